/*
 * Checks which updater program is chosen and when it is started, and the addresses of the help
 * pages. The fixture builds an application bundle in a temporary folder, makes it the main bundle
 * and replaces the hooks that start programs with ones that record the path, so no updater runs.
 * Tests then place small fake updaters at the installed or the carried location and compare the
 * chosen path or the recorded starts. The record is guarded by a mutex, because a start may be
 * noted on a thread other than the test's.
 */
#include "Bundle.h"
#include "MainThread.h"
#include "PropertyList.h"
#include "TWHelpLinks.h"
#include "TWLocalPaths.h"
#include "TWServiceHooks.h"
#include "TWSoftwareUpdate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>

namespace {

// An updater bundle with an executable and a version.
QString makeUpdater(const QString &path, const QVariant &version)
{
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    QVariantMap info{{QStringLiteral("CFBundleExecutable"), QStringLiteral("Tarnwell Software Update")}};
    // An invalid version leaves the key out altogether, giving a bundle that states no version.
    if (version.isValid())
        info.insert(QStringLiteral("CFBundleVersion"), version);
    platform::PropertyList::writeFile(info, path + QStringLiteral("/Contents/Info.plist"));
    const QString executable = path + QStringLiteral("/Contents/MacOS/Tarnwell Software Update");
    testsupport::writeFile(executable, "#!/bin/sh\nexit 0\n");
    // A freshly written file has no execute permission. It is set here because the selection test
    // expects the copied updater to be executable.
    QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class SoftwareUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = testsupport::makeTempDir(QStringLiteral("app")) + QStringLiteral("/Velmora.app");
        QDir().mkpath(m_app + QStringLiteral("/Contents/Resources"));
        platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.tarnwell.Velmora")},
                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("4.2 beta")},
                        {QStringLiteral("TWShortName"), QStringLiteral("velmora")}},
            m_app + QStringLiteral("/Contents/Info.plist"));
        platform::Bundle::setMainBundlePathForTesting(m_app);
        // The updater folders and the global plist are not part of the temporary bundle, so what
        // an earlier test left there is cleared; otherwise an old updater or switch could decide
        // the result.
        QDir(TWLocalPaths::applicationDirectory(false)).removeRecursively();
        QDir(TWSoftwareUpdate::temporaryUpdaterPath()).removeRecursively();
        QFile::remove(globalPlist());

        TWServiceHooks::resetToDefaults();
        // Notes path and arguments in one string, joined by bars, so a single comparison covers
        // both: "<executable>|-checkpath|<application>".
        TWServiceHooks::shared().runTaskAndReturn = [this](const QString &path, const QStringList &arguments) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_started << path + QLatin1Char('|') + arguments.join(QLatin1Char('|'));
            return true;
        };
        // Notes the path alone, which sets an opened bundle apart from a task run with arguments.
        TWServiceHooks::shared().openApplication = [this](const QString &path, const QStringList &) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_started << path;
            return true;
        };
    }

    // The hooks capture this fixture, so they must be gone before it is destroyed.
    void TearDown() override
    {
        TWServiceHooks::resetToDefaults();
        platform::Bundle::setMainBundlePathForTesting(QString());
    }

    static QString globalPlist()
    {
        return TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.global.plist");
    }

    // Hands out a copy made under the lock, so a test can compare it while a hook may still be
    // adding to the record.
    QStringList started()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }

    QString m_app;
    std::mutex m_mutex;
    QStringList m_started;
};

} // namespace

TEST_F(SoftwareUpdateTest, ANewerCarriedUpdaterRunsFromTheUsersTemporaryFolder)
{
    struct Case
    {
        QVariant installed; // invalid: not installed
        QVariant carried;   // invalid: not carried
        bool carriedRuns;
    };
    // The carried updater must be strictly newer: 13 beats 12, but equal versions keep the
    // installed one. "14b" still counts as newer than 13 in spite of its letter, and where just
    // one of the two exists, that one is used.
    const Case cases[] = {
        {QStringLiteral("12"), QStringLiteral("13"), true},
        {QStringLiteral("13"), QStringLiteral("13"), false},
        {QStringLiteral("14b"), QStringLiteral("13"), false},
        {QVariant(), QStringLiteral("2"), true},
        {QStringLiteral("2"), QVariant(), false},
    };
    for (const Case &c : cases) {
        // Both source locations are emptied for each case, but the temporary copy is not. Version
        // 13 from the first case can still be there when the fourth carries version 2, and the
        // version comparison below then shows that the copy was replaced.
        QDir(TWLocalPaths::applicationDirectory(false)).removeRecursively();
        QDir(m_app + QStringLiteral("/Contents/Resources")).removeRecursively();
        if (c.installed.isValid())
            makeUpdater(TWSoftwareUpdate::installedUpdaterPath(), c.installed);
        if (c.carried.isValid())
            makeUpdater(TWSoftwareUpdate::carriedUpdaterPath(), c.carried);
        const QString path = TWSoftwareUpdate::updaterPath();
        if (c.carriedRuns) {
            EXPECT_EQ(path, TWSoftwareUpdate::temporaryUpdaterPath());
            EXPECT_TRUE(QFileInfo(path + QStringLiteral("/Contents/MacOS/Tarnwell Software Update")).isExecutable());
            EXPECT_EQ(TWSoftwareUpdate::bundleVersion(path),
                      TWSoftwareUpdate::bundleVersion(TWSoftwareUpdate::carriedUpdaterPath()));
        } else {
            EXPECT_EQ(path, TWSoftwareUpdate::installedUpdaterPath());
        }
    }
    // The temporary folder is the user's own.
    EXPECT_EQ(QFileInfo(TWLocalPaths::tempDirectory()).permissions()
                  & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
}

TEST_F(SoftwareUpdateTest, TheStartupCheckStartsTheUpdaterUnlessSwitchedOff)
{
    makeUpdater(TWSoftwareUpdate::installedUpdaterPath(), QStringLiteral("5"));
    const QString expected = TWSoftwareUpdate::installedUpdaterPath()
                             + QStringLiteral("/Contents/MacOS/Tarnwell Software Update|-checkpath|") + m_app;

    QDir().mkpath(TWLocalPaths::prefsDirectory(true));
    // A false boolean and a zero of either number type switch the check off.
    for (const QVariant &off : {QVariant(false), QVariant(qint64(0)), QVariant(0.0)}) {
        ASSERT_TRUE(
            platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("SUCheckAtStartup"), off}}, globalPlist()));
        TWSoftwareUpdate update;
        EXPECT_FALSE(update.startup());
    }
    // The check stays on for true, for the string "0", which is not read as a number, and for a
    // missing key, which the invalid QVariant stands for.
    for (const QVariant &on : {QVariant(true), QVariant(QStringLiteral("0")), QVariant()}) {
        QVariantMap values;
        if (on.isValid())
            values.insert(QStringLiteral("SUCheckAtStartup"), on);
        ASSERT_TRUE(platform::PropertyList::writeFile(values, globalPlist()));
        m_started.clear();
        TWSoftwareUpdate update;
        update.awakeFromNib();
        // The start happens some time after awakeFromNib(), so the main thread's events are run
        // until it has been recorded. Failing here keeps the comparison from running on an empty
        // list.
        ASSERT_TRUE(platform::MainThread::runUntil([&] { return !started().isEmpty(); }, 5, 5000));
        EXPECT_EQ(started(), QStringList{expected});
    }

    m_started.clear();
    // A manual check opens the updater bundle itself, so the expected entry is the bundle path
    // with neither executable nor arguments.
    TWSoftwareUpdate().manualUpdateCheck();
    EXPECT_EQ(started(), QStringList{TWSoftwareUpdate::installedUpdaterPath()});
}

TEST_F(SoftwareUpdateTest, NoUpdaterIsLoggedNotStarted)
{
    // SetUp has left no updater installed and the test bundle carries none, so there is nothing to
    // start.
    TWSoftwareUpdate::automaticallyCheckForUpdates();
    EXPECT_TRUE(started().isEmpty());
    // A bundle without its executable.
    makeUpdater(TWSoftwareUpdate::installedUpdaterPath(), QStringLiteral("5"));
    // The folder and its Info.plist stay behind, which shows that a bundle alone is not enough for
    // a start.
    QFile::remove(TWSoftwareUpdate::installedUpdaterPath()
                  + QStringLiteral("/Contents/MacOS/Tarnwell Software Update"));
    TWSoftwareUpdate::automaticallyCheckForUpdates();
    EXPECT_TRUE(started().isEmpty());
}

TEST_F(SoftwareUpdateTest, HelpPagesCarryTheShortNameAndVersion)
{
    // The version comes from the bundle, where it is "4.2 beta"; the space must be escaped as %20
    // in the query.
    EXPECT_EQ(TWHelpLinks::reportBugPage().toString(QUrl::FullyEncoded),
              QStringLiteral("http://support.tarnwell.com/corvina/bugreport?app=velmora&version=4.2%20beta"));
    EXPECT_EQ(TWHelpLinks::suggestFeaturePage().toString(),
              QStringLiteral("http://support.tarnwell.com/corvina/featurerequest?app=velmora"));
    EXPECT_EQ(TWHelpLinks::suiteHomePage().toString(), QStringLiteral("http://www.tarnwell.com/corvina/"));
    EXPECT_EQ(TWHelpLinks::supportPage().toString(), QStringLiteral("http://support.tarnwell.com/corvina/"));
    EXPECT_TRUE(TWHelpLinks::userManualPath().endsWith(
        QStringLiteral("/Library/Documentation/Tarnwell/Corvina User Manual.pdf")));
    // Without TWShortName in the Info.plist the short name falls back to "corvina". The bundle
    // path is set again after the plist has been rewritten, not before.
    platform::PropertyList::writeFile(QVariantMap{}, m_app + QStringLiteral("/Contents/Info.plist"));
    platform::Bundle::setMainBundlePathForTesting(m_app);
    EXPECT_EQ(TWHelpLinks::shortName(), QStringLiteral("corvina"));
}
