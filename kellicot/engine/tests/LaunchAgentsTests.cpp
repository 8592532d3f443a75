// Automatic transfer's two launch agents: their job files, the units the service manager gets, and the state
// "automatic transfer on".
#include "LaunchAgents.h"

#include "PropertyList.h"
#include "ServiceManager.h"
#include "TWLaunchd.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

using kellicot::LaunchAgents;
using platform::ServiceManager;

namespace {

class LaunchAgentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_units = testsupport::makeTempDir(QStringLiteral("kellicot-units"));
        ServiceManager::Environment env;
        // Each command is kept as one line with its arguments joined by spaces and answers 0, the
        // exit code of success, so the agents carry on as if it had worked.
        env.command = [this](const QStringList &arguments) {
            m_commands << arguments.join(QLatin1Char(' '));
            return 0;
        };
        // Answering true for every scope keeps the tests independent of whether the machine has a
        // running service manager.
        env.isAvailable = [](ServiceManager::Scope) { return true; };
        env.unitFolder = [this](ServiceManager::Scope) { return m_units; };
        ServiceManager::setEnvironment(env);
        // These stops must follow setEnvironment, so that whatever they ask of the service manager
        // goes to the recorder. The list is cleared after them, so a test sees only its own
        // commands.
        LaunchAgents::stopListener();
        LaunchAgents::stopSetupJob();
        m_commands.clear();
    }
    void TearDown() override
    {
        // Stopped while the recorder is still in place. The environment is reset afterwards
        // because its functions hold a pointer to this fixture, which is about to be destroyed.
        LaunchAgents::stopListener();
        LaunchAgents::stopSetupJob();
        ServiceManager::resetEnvironment();
    }

    static QString job(const QString &label) { return TWLaunchd::jobPath(label, true, true); }
    QString unit(const QString &name) const
    {
        return QString::fromUtf8(testsupport::readFile(m_units + QLatin1Char('/') + name));
    }

    QString m_units;
    QStringList m_commands;
};

TEST_F(LaunchAgentsTest, BothAgentsPointIntoTheBundleAndTheMountAgentWatchesTheVolumeRoots)
{
    // Only the temporary parent folder is made. The bundle itself does not exist on disk, and both
    // starts must succeed all the same.
    const QString bundle = testsupport::makeTempDir(QStringLiteral("apps")) + QStringLiteral("/Kellicot.app");
    ASSERT_TRUE(LaunchAgents::startListener({}, bundle));
    ASSERT_TRUE(LaunchAgents::startSetupJob({}, bundle));
    EXPECT_TRUE(LaunchAgents::kellicotEnabled());

    // The job files read back as written (plistutil reads them as any property list tool would).
    const QString helper = bundle + QStringLiteral("/Contents/MacOS/KellicotHelper");
    // The whole map is compared, so an extra key in the job file fails the test just as a missing
    // one does.
    EXPECT_EQ(platform::PropertyList::readFile(job(QStringLiteral("com.tarnwell.Kellicot")))->toMap(),
              (QVariantMap{{QStringLiteral("Label"), QStringLiteral("com.tarnwell.Kellicot")},
                           {QStringLiteral("Program"), helper},
                           {QStringLiteral("WorkingDirectory"), bundle},
                           {QStringLiteral("StartOnMount"), true}}));
    const QVariantMap setup
        = platform::PropertyList::readFile(job(QStringLiteral("com.tarnwell.KellicotSetup")))->toMap();
    EXPECT_EQ(setup.value(QStringLiteral("ProgramArguments")).toStringList(),
              (QStringList{QStringLiteral("KellicotHelper"), QStringLiteral("-setup")}));
    EXPECT_TRUE(setup.value(QStringLiteral("RunAtLoad")).toBool());
    if (testsupport::haveTool(QStringLiteral("plistutil"))) {
        const testsupport::ProcessResult read = testsupport::run(QStringLiteral("plistutil"),
                                                                 {QStringLiteral("-i"),
                                                                  job(QStringLiteral("com.tarnwell.KellicotSetup")),
                                                                  QStringLiteral("-f"),
                                                                  QStringLiteral("xml")});
        EXPECT_EQ(read.exitCode, 0);
        EXPECT_TRUE(read.standardOutput.contains("<string>-setup</string>"));
    }

    // The mount agent becomes a service started by a watcher of the volume roots; the login agent runs at load.
    EXPECT_TRUE(
        unit(QStringLiteral("com.tarnwell.Kellicot.service")).contains(QStringLiteral("WorkingDirectory=") + bundle));
    EXPECT_TRUE(unit(QStringLiteral("com.tarnwell.Kellicot-mount.path")).contains(QStringLiteral("PathChanged=")));
    // The list is searched for a whole entry, so the scope, the verb and the unit name must all
    // match in this order.
    EXPECT_TRUE(m_commands.contains(QStringLiteral("--user enable --now com.tarnwell.Kellicot-mount.path")));
    EXPECT_TRUE(m_commands.contains(QStringLiteral("--user enable --now com.tarnwell.KellicotSetup.service")));
    if (testsupport::haveTool(QStringLiteral("systemd-analyze"))) {
        // Only complaints with the word "Unknown", such as one about a misspelt key, count here.
        // The exit code is not checked, since the helper the unit names does not exist on disk.
        const testsupport::ProcessResult verify
            = testsupport::run(QStringLiteral("systemd-analyze"),
                               {QStringLiteral("verify"),
                                QStringLiteral("--man=no"),
                                m_units + QStringLiteral("/com.tarnwell.KellicotSetup.service")});
        EXPECT_FALSE(verify.standardError.contains("Unknown")) << verify.standardError.toStdString();
    }

    // Stopping the listener must remove its watcher unit but leave the job file of the login
    // agent, as the last check shows.
    LaunchAgents::stopListener();
    EXPECT_FALSE(LaunchAgents::kellicotEnabled()) << "the login agent alone is not automatic transfer";
    EXPECT_FALSE(QFileInfo::exists(m_units + QStringLiteral("/com.tarnwell.Kellicot-mount.path")));
    EXPECT_TRUE(QFileInfo::exists(job(QStringLiteral("com.tarnwell.KellicotSetup"))));
}

TEST_F(LaunchAgentsTest, TheJobFileAloneSaysWhetherAutomaticTransferIsOn)
{
    const QString old = testsupport::makeTempDir(QStringLiteral("apps")) + QStringLiteral("/Old.app");
    ASSERT_TRUE(LaunchAgents::startListener({}, old));
    // Removed by hand: off.
    ASSERT_TRUE(QFile::remove(job(QStringLiteral("com.tarnwell.Kellicot"))));
    // Only the job file was deleted and no stop was called, so the answer must follow the file and
    // not the units left in place.
    EXPECT_FALSE(LaunchAgents::kellicotEnabled());
    // The application moved: the agent keeps the old place until it is written again.
    ASSERT_TRUE(LaunchAgents::startListener({}, old));
    const QString moved = QFileInfo(old).path() + QStringLiteral("/Moved.app");
    EXPECT_EQ(platform::PropertyList::readFile(job(QStringLiteral("com.tarnwell.Kellicot")))
                  ->toMap()
                  .value(QStringLiteral("WorkingDirectory")),
              old);
    // Stopping first removes the old job, so the next start writes the file afresh with the new
    // bundle path.
    LaunchAgents::stopListener();
    ASSERT_TRUE(LaunchAgents::startListener({}, moved));
    EXPECT_EQ(platform::PropertyList::readFile(job(QStringLiteral("com.tarnwell.Kellicot")))
                  ->toMap()
                  .value(QStringLiteral("WorkingDirectory")),
              moved);
}

TEST_F(LaunchAgentsTest, WithoutABundlePathNothingIsInstalledAndTheUserIsTold)
{
    // The test program does not run from an application bundle.
    QStringList alerts;
    // Joining both texts with a bar lets one string comparison check the message and its
    // informative text together.
    const auto alert = [&alerts](const QString &message, const QString &informative) {
        alerts << message + QLatin1Char('|') + informative;
    };
    EXPECT_FALSE(LaunchAgents::startListener(alert));
    EXPECT_FALSE(LaunchAgents::startSetupJob(alert));
    // Two equal entries, one from each refused start; a missing or repeated alert would change the
    // count and fail.
    EXPECT_EQ(alerts,
              QStringList(2,
                          QStringLiteral("Error - unable to determine application path|Please report this error to "
                                         "Tarnwell.")));
    EXPECT_FALSE(QFileInfo::exists(job(QStringLiteral("com.tarnwell.Kellicot"))));
    EXPECT_FALSE(QFileInfo::exists(job(QStringLiteral("com.tarnwell.KellicotSetup"))));
    // The refusal must come before the service manager is asked for anything. This can be checked
    // because SetUp emptied the list.
    EXPECT_TRUE(m_commands.isEmpty());
}

} // namespace
