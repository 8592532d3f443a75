/*
 * Builds the surroundings of an agent test: a bundle tree with resources, a mail account split
 * between settings and keychain, files of known content or age, and an environment whose clock the
 * test moves. Settings and password have to be in place before a message is composed, since the
 * agent reads them at that moment. The recording controller notes each render and passes it on to
 * the real notices only when told to.
 */
#include "AgentTestSupport.h"

#include "MainThread.h"
#include "PropertyList.h"
#include "TWKeychain.h"
#include "TWLog.h"
#include "TolvaneSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace agenttest {

QString makeSettingsApplication()
{
    const QString application = testsupport::makeTempDir(QStringLiteral("apps")) + QStringLiteral("/Tolvane.app");
    const QString resources = application + QStringLiteral("/Contents/Resources");
    const QString helper = application + QStringLiteral("/Contents/MacOS/TolvaneHelper.app");
    QDir().mkpath(resources);
    QDir().mkpath(helper + QStringLiteral("/Contents/MacOS"));
    // Just these two resources are copied, so icon paths inside this tree lead to no image.
    for (const char *name : {"carriers.plist", "TolvanePassphrases.plist"}) {
        QFile::copy(QStringLiteral(TW_TOLVANE_RESOURCES_DIR "/") + QLatin1String(name),
                    resources + QLatin1Char('/') + QLatin1String(name));
    }
    return helper;
}

// Holds neither the password, which storeMailPassword() keeps in the keychain, nor the switches
// that turn mail and text on.
QVariantMap mailSettings(int port)
{
    namespace keys = tolvane::keys;
    return {{keys::emailFromAddress, kFrom},
            {keys::emailToAddress, kTo},
            {keys::emailServer, QStringLiteral("localhost")},
            {keys::emailUseAuth, 1},
            {keys::emailUseTLS, 1},
            {keys::emailAccountName, kFrom},
            {keys::emailRelayPorts, QVariantList{port}}};
}

bool storeMailPassword(const QString &from, const QString &password)
{
    // Label and kind must match what AppController::newMessage() looks up.
    TWKeychain::deleteAllKeychainItems(QStringLiteral("Tolvane - ") + from, QStringLiteral("Email password"));
    return TWKeychain::addKeychainItem(
        QStringLiteral("Tolvane - ") + from, QStringLiteral("Email password"), from, password, QString());
}

void writeSettings(const QVariantMap &values)
{
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(platform::PropertyList::writeFile(values, tolvane::TolvaneSettings::preferencePath(), nullptr, true));
}

void writeFile(const QString &path, const QByteArray &bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    if (executable) {
        // These permissions replace the old ones, leaving group and others without access.
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
}

void writeFileOfSize(const QString &path, qint64 bytes, const QDateTime &modified)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(bytes));
    // Set after resizing, which would itself change the modification time.
    ASSERT_TRUE(file.setFileTime(modified.isValid() ? modified : QDateTime::currentDateTime(),
                                 QFileDevice::FileModificationTime));
}

void waitMs(int ms)
{
    // The condition is never true, so the full time passes.
    platform::MainThread::runUntil([] { return false; }, 10, ms);
}

QString programLog()
{
    QFile file(TWLog::logFolder() + QStringLiteral("/TolvaneHelper.1.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Whatever is not replaced here stays the real environment. Pauses return at once and just advance
// the clock, and no program counts as active.
tolvanehelper::AgentEnvironment testEnvironment(std::shared_ptr<TestClock> clock, const QString &bundlePath)
{
    tolvanehelper::AgentEnvironment env = tolvanehelper::defaultEnvironment();
    env.now = [clock] { return clock->now; };
    env.sleep = [clock](int seconds) { clock->now = clock->now.addSecs(seconds); };
    env.frontmostApplication = [] { return QString(); };
    env.bundlePath = [bundlePath] { return bundlePath; };
    env.computerName = [] { return QStringLiteral("Edit Bay 3"); };
    return env;
}

void RecordingController::renderDidFinishSuccessfully(const QVariantMap &record)
{
    // Noted first, so the record is kept even if the real notice returns early.
    finished << record;
    if (tell)
        AppController::renderDidFinishSuccessfully(record);
}

void RecordingController::renderDidFail(const QVariantMap &record)
{
    failed << record;
    if (tell)
        AppController::renderDidFail(record);
}

} // namespace agenttest
