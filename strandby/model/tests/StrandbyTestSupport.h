#pragma once

#include "StrandbyInterface.h"
#include "UserDefaults.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>
#include <gtest/gtest.h>

namespace strandby::testing {

// The windows as the tests play them: alerts and questions recorded, questions answered from a queue (the
// alternate button when it is empty), the authorization granted or refused.
class RecordingInterface : public StrandbyInterface
{
public:
    void showAlert(const QString &messageText, const QString &informativeText) override;
    long askQuestion(const QString &messageText,
                     const QString &informativeText,
                     const QString &defaultButton,
                     const QString &alternateButton,
                     const QString &otherButton) override;
    bool authorizeEditing() override { return authorize; }
    void templatesChanged() override { ++templateRefreshes; }
    void chooseProjectDestination(const QString &proposedName, std::function<void(const QString &)> done) override;

    QStringList alerts() const;
    QStringList questions() const;
    void answer(long code);

    bool authorize = true;
    int authorizations = 0;
    int templateRefreshes = 0;
    QString destinationChoice;
    QString proposedDestinationName;

private:
    mutable QMutex m_mutex;
    QStringList m_alerts;
    QStringList m_questions;
    std::deque<long> m_answers;
};

// A test with Strandby's preferences registered (resources from the source tree and the built default templates)
// and a scratch folder.
class StrandbyTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A template bundle in the library made of relative paths ("Folder/" makes a folder, else an empty file).
    QString makeTemplate(const QString &name, const QStringList &entries, const QVariantMap &destinations = {});
    // A parameter list stored as "filenameTemplate".
    void setParameters(const QVariantList &parameters);
    static QVariantMap parameter(const QString &title, const QString &value, bool folder = false);
    static QStringList tree(const QString &folder);

    platform::UserDefaults &defaults();
    QString m_scratch;
    QString m_location;
};

} // namespace strandby::testing
