#pragma once

#include "TolvaneHelperController.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace agenttest {

// The mail account of the tests: sender, recipient and the password the relay double accepts.
inline const QString kFrom = QStringLiteral("render@example.com");
inline const QString kTo = QStringLiteral("editor@example.com");
inline const QString kPassword = QStringLiteral("sécret pass");
// The settings of that account at the relay double's port: log-in, TLS, the relay as "localhost".
QVariantMap mailSettings(int port);
// Stores the sender's mail password in the keychain as Tolvane does (replacing an earlier one).
bool storeMailPassword(const QString &from, const QString &password);

// A settings application around the agent's bundle in a folder of the test: "<folder>/Tolvane.app" with the real
// resources, and its "Contents/MacOS/TolvaneHelper.app". Returns the agent's bundle path.
QString makeSettingsApplication();
// Replaces Tolvane's settings file.
void writeSettings(const QVariantMap &values);
// A file holding those bytes (its folders made), executable by its owner when asked.
void writeFile(const QString &path, const QByteArray &bytes, bool executable = false);
// A file of that many bytes, modified at the given time (now when invalid).
void writeFileOfSize(const QString &path, qint64 bytes, const QDateTime &modified = {});

// Lets the main thread's events flow for that long.
void waitMs(int ms);

// The agent program's log ("TolvaneHelper.1.log" in the log folder) as text; empty before its first line.
QString programLog();

// A clock the test moves; the environment's pauses only advance it (or run the hook given).
struct TestClock
{
    QDateTime now = QDateTime::currentDateTime();
};

tolvanehelper::AgentEnvironment testEnvironment(std::shared_ptr<TestClock> clock, const QString &bundlePath);

// A controller that records the renders it is told before telling them (or instead, with tell false).
class RecordingController : public tolvanehelper::AppController
{
public:
    using AppController::AppController;
    bool tell = false;
    QList<QVariantMap> finished;
    QList<QVariantMap> failed;

    void renderDidFinishSuccessfully(const QVariantMap &record) override;
    void renderDidFail(const QVariantMap &record) override;
};

} // namespace agenttest
