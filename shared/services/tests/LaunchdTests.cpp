/*
 * Checks how launchd jobs are written as property lists and turned into systemd units, without
 * touching the machine's own service manager. The fixture swaps the service manager's environment
 * and several service hooks for recorders, so a test calls TWLaunchd or ServiceManager and then
 * compares the recorded commands, tools, alerts and log lines with the files left on disk. Job
 * files are really written, at the paths TWLaunchd gives, while units go to a temporary folder.
 * The order of the recorded commands is part of what is checked. Tests of administrator rights add
 * an authorizer that records the requests made to it.
 */
#include "PrivilegeTesting.h"
#include "PropertyList.h"
#include "ServiceManager.h"
#include "SystemLog.h"
#include "TWFileManager.h"
#include "TWLaunchd.h"
#include "TWServiceHooks.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <QDir>

#include <unistd.h>

using platform::ServiceManager;

namespace {

// A service manager that only records what it was told and keeps its units in a test folder.
class LaunchdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The wrappers below keep the hooks they find, so these have to be the defaults and not
        // another test's recorders.
        TWServiceHooks::resetToDefaults();
        m_unitFolder = testsupport::makeTempDir(QStringLiteral("units"));
        ServiceManager::Environment env;
        // Returning 0 makes each command count as successful. Nothing is run.
        env.command = [this](const QStringList &arguments) {
            m_commands << arguments.join(QLatin1Char(' '));
            return 0;
        };
        // Reads the member at each call, so a test can take the service manager away after SetUp.
        env.isAvailable = [this](ServiceManager::Scope) { return m_available; };
        // The scope is ignored: units of the user and of the whole machine land in the same
        // folder.
        env.unitFolder = [this](ServiceManager::Scope) { return m_unitFolder; };
        ServiceManager::setEnvironment(env);

        TWServiceHooks &hooks = TWServiceHooks::shared();
        // The real hook is copied before it is replaced. A wrapper that called hooks.runTask
        // itself would call itself without end.
        const auto realRunTask = hooks.runTask;
        hooks.runTask = [this, realRunTask](const QString &path, const QStringList &arguments, int timeout) {
            m_tools << path + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            return realRunTask(path, arguments, timeout);
        };
        // Recorded in the same list as runTask, so m_tools shows in one sequence what ran with and
        // without administrator rights.
        const auto realAuthExecTask = hooks.authExecTask;
        hooks.authExecTask = [this, realAuthExecTask](const QString &path, const QStringList &arguments) {
            m_tools << path + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            return realAuthExecTask(path, arguments);
        };
        hooks.alertSheet = [this](const QString &message, const QString &) { m_alerts << message; };
        platform::SystemLog::setSinkForTesting([this](const QString &line) { m_systemLog << line; });
    }

    // The sink, the environment and the hooks are global and their recorders capture this fixture,
    // so they must be gone before it is destroyed.
    void TearDown() override
    {
        platform::SystemLog::setSinkForTesting({});
        ServiceManager::resetEnvironment();
        TWServiceHooks::resetToDefaults();
    }

    QString unit(const QString &name) const
    {
        return QString::fromUtf8(testsupport::readFile(m_unitFolder + QLatin1Char('/') + name));
    }

    QString m_unitFolder;
    bool m_available = true;
    QStringList m_commands;
    QStringList m_tools;
    QStringList m_alerts;
    QStringList m_systemLog;
};

// The label names both files of a job: com.tarnwell.Tolvane.plist for launchd and
// com.tarnwell.Tolvane.service for systemd.
const QString kLabel = QStringLiteral("com.tarnwell.Tolvane");

// The blank in the program's path is there to test quoting. KeepAlive with SuccessfulExit false
// asks for a restart only after a failure.
QVariantMap agentSettings()
{
    return {{QStringLiteral("Label"), kLabel},
            {QStringLiteral("ProgramArguments"),
             QVariantList{QStringLiteral("/opt/Tolvane Helper"), QStringLiteral("-watch")}},
            {QStringLiteral("RunAtLoad"), true},
            {QStringLiteral("KeepAlive"), QVariantMap{{QStringLiteral("SuccessfulExit"), false}}}};
}

} // namespace

TEST_F(LaunchdTest, AgentIsWrittenLoadedUnloadedAndRemoved)
{
    ASSERT_TRUE(TWLaunchd::startLaunchAgent(kLabel, agentSettings(), true));

    const QString jobPath = TWLaunchd::jobPath(kLabel, true, true);
    EXPECT_TRUE(jobPath.endsWith(QStringLiteral("/LaunchAgents/com.tarnwell.Tolvane.plist")));
    const std::optional<QVariant> written = platform::PropertyList::readFile(jobPath);
    ASSERT_TRUE(written);
    // Compares the whole map, so the nested KeepAlive dictionary and the booleans must survive
    // writing and reading.
    EXPECT_EQ(written->toMap(), agentSettings());
    // The mask keeps the read, write and execute bits of Qt's four classes: owner, user, group and
    // other. Mode 644 gives the owner read and write, and Qt repeats these under user because the
    // test's own user owns the file.
    EXPECT_EQ(QFileInfo(jobPath).permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
                  | QFile::ReadOther);

    // A user-domain agent is only given its mode, never a new owner.
    EXPECT_EQ(m_tools, QStringList{QStringLiteral("/bin/chmod 644 ") + jobPath});

    const QString service = unit(QStringLiteral("com.tarnwell.Tolvane.service"));
    // systemd splits ExecStart at blanks, so unquoted the path would become the program
    // /opt/Tolvane with an argument Helper.
    EXPECT_TRUE(service.contains(QStringLiteral("ExecStart=\"/opt/Tolvane Helper\" \"-watch\"\n")))
        << qPrintable(service);
    EXPECT_TRUE(service.contains(QStringLiteral("Restart=on-failure\n")));
    EXPECT_TRUE(service.contains(QStringLiteral("WantedBy=default.target\n")));
    // The reload comes first so that systemd knows the new unit before it is asked to start it.
    // RunAtLoad is what leads to enable --now.
    EXPECT_EQ(m_commands,
              (QStringList{QStringLiteral("--user daemon-reload"),
                           QStringLiteral("--user enable --now com.tarnwell.Tolvane.service")}));

    m_commands.clear();
    TWLaunchd::removeLaunchAgent(kLabel, true);
    EXPECT_FALSE(QFileInfo::exists(jobPath));
    EXPECT_FALSE(QFileInfo::exists(m_unitFolder + QStringLiteral("/com.tarnwell.Tolvane.service")));
    // Disabling comes first, while the unit file with its [Install] section still exists, and the
    // reload follows once the file is gone. The last two commands stop the job by its label and
    // clear a failed state; a job without a file gets these two as well.
    EXPECT_EQ(m_commands,
              (QStringList{QStringLiteral("--user disable --now com.tarnwell.Tolvane.service"),
                           QStringLiteral("--user stop com.tarnwell.Tolvane.service"),
                           QStringLiteral("--user daemon-reload"),
                           QStringLiteral("--user stop com.tarnwell.Tolvane.service"),
                           QStringLiteral("--user reset-failed com.tarnwell.Tolvane.service")}));
    EXPECT_TRUE(m_alerts.isEmpty());
}

TEST_F(LaunchdTest, StartingAnExistingJobReplacesIt)
{
    ASSERT_TRUE(TWLaunchd::startLaunchAgent(kLabel, agentSettings(), true));
    QVariantMap changed = agentSettings();
    changed.insert(QStringLiteral("RunAtLoad"), false);
    // Forgets the first start, so that first() below is the first command of the replacement.
    m_commands.clear();
    ASSERT_TRUE(TWLaunchd::startLaunchAgent(kLabel, changed, true));

    EXPECT_EQ(platform::PropertyList::readFile(TWLaunchd::jobPath(kLabel, true, true))->toMap(), changed);
    // The old job is stopped and its unit taken away before the new one is loaded (not started: no RunAtLoad).
    ASSERT_GE(m_commands.size(), 3);
    EXPECT_EQ(m_commands.first(), QStringLiteral("--user disable --now com.tarnwell.Tolvane.service"));
    EXPECT_EQ(m_commands.last(), QStringLiteral("--user daemon-reload"));
    // WantedBy stands in the [Install] section and comes from RunAtLoad. Without that key there is
    // nothing to enable, so the reload is the last command.
    EXPECT_FALSE(unit(QStringLiteral("com.tarnwell.Tolvane.service")).contains(QStringLiteral("[Install]")));
}

TEST_F(LaunchdTest, RemovingAMissingJobStillStopsItAndShowsNothing)
{
    // With no job file there is no unit to disable or remove, but a service of that name might
    // still run, so it is stopped by its label.
    TWLaunchd::removeLaunchAgent(QStringLiteral("com.tarnwell.Nothing"), true);
    EXPECT_EQ(m_commands,
              (QStringList{QStringLiteral("--user stop com.tarnwell.Nothing.service"),
                           QStringLiteral("--user reset-failed com.tarnwell.Nothing.service")}));
    EXPECT_TRUE(m_alerts.isEmpty());

    m_commands.clear();
    // An empty label must end before any command is made, or systemd would be asked to stop a unit
    // called ".service".
    TWLaunchd::stopJob(QString(), true, true, false);
    EXPECT_TRUE(m_commands.isEmpty());
}

TEST_F(LaunchdTest, WithoutAServiceManagerTheJobIsWrittenAndTheLogSaysSo)
{
    m_available = false;
    // The start still counts as a success: the job file is what it promises, and the loading is
    // only reported in the log.
    ASSERT_TRUE(TWLaunchd::startLaunchAgent(kLabel, agentSettings(), true));
    EXPECT_TRUE(QFileInfo::exists(TWLaunchd::jobPath(kLabel, true, true)));
    EXPECT_TRUE(m_commands.isEmpty());
    EXPECT_TRUE(m_systemLog.join(QLatin1Char('\n')).contains(QStringLiteral("No service manager runs for this user")))
        << qPrintable(m_systemLog.join(QLatin1Char('\n')));
    TWLaunchd::removeLaunchAgent(kLabel, true);
    EXPECT_FALSE(QFileInfo::exists(TWLaunchd::jobPath(kLabel, true, true)));

    // The real service manager finds no systemd of the user in the test's runtime folder and says so too.
    ServiceManager::resetEnvironment();
    // The job file has just been removed, yet the error must speak of the service manager: its
    // presence is checked before the missing file is complained about.
    const ServiceManager::Result result
        = ServiceManager::load(TWLaunchd::jobPath(kLabel, true, true), ServiceManager::Scope::UserAgent);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(QStringLiteral("No service manager runs for this user")));
}

TEST_F(LaunchdTest, AnUnwritableFolderFailsWithItsAlert)
{
    // The folder cannot be written and the privileged move fails too.
    const QString folder = TWLaunchd::jobFolder(true, true);
    QDir().mkpath(folder);
    // Without the write bit the folder can still be entered and listed, but no file can be created
    // in it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    TWServiceHooks::shared().moveFile = [](const QString &, const QString &, int) { return false; };
    // The result is only kept here and checked later, because the folder must become writable
    // again before an assertion or the skip can leave the test.
    const bool started = TWLaunchd::startLaunchAgent(kLabel, agentSettings(), true);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Mode bits do not hold root back, so the start would succeed and the checks below would say
    // nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    EXPECT_FALSE(started);
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("Error: Unable to create LaunchAgent")});
    // Compares a whole log line, not a part of one. Unlike the alert, the log also names the
    // folder.
    EXPECT_TRUE(m_systemLog.contains(
        QStringLiteral(
            "Error: Unable to create LaunchAgent. Please check you have correct permissions for the directory ")
        + folder));
    // A job that could not be written must not be loaded either.
    EXPECT_TRUE(m_commands.isEmpty());
}

// Needs no fixture, as serviceUnitText only turns a map into text.
TEST(ServiceUnits, LaunchdKeysBecomeUnitSettings)
{
    struct Case
    {
        // A job's keys, then the text its unit must contain and the text it must not contain.
        QVariantMap job;
        QStringList present;
        QStringList absent;
    };
    // The first job has KeepAlive but no RunAtLoad: it restarts always, yet has no [Install]. In
    // the second, Program is the file to run and the first argument its argv[0], which systemd
    // writes with a leading @; % and $ are doubled because they start specifiers and variables, so
    // 50%$ becomes 50%%$$. The third must escape a quote inside the quoted word, and its
    // SuccessfulExit true means a restart after success.
    const Case cases[] = {
        {{{QStringLiteral("Program"), QStringLiteral("/opt/a b")}, {QStringLiteral("KeepAlive"), true}},
         {QStringLiteral("ExecStart=\"/opt/a b\"\n"), QStringLiteral("Restart=always\n")},
         {QStringLiteral("[Install]")}},
        {{{QStringLiteral("Program"), QStringLiteral("/opt/helper")},
          {QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("helper"), QStringLiteral("50%$")}},
          {QStringLiteral("WorkingDirectory"), QStringLiteral("/tmp/w")}},
         {QStringLiteral("ExecStart=@\"/opt/helper\" \"helper\" \"50%%$$\"\n"),
          QStringLiteral("WorkingDirectory=/tmp/w\n")},
         {QStringLiteral("Restart=")}},
        {{{QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/bin/q\"uote")}},
          {QStringLiteral("KeepAlive"), QVariantMap{{QStringLiteral("SuccessfulExit"), true}}}},
         {QStringLiteral("ExecStart=\"/bin/q\\\"uote\"\n"), QStringLiteral("Restart=on-success\n")},
         {}},
    };
    for (const Case &c : cases) {
        const QString text = ServiceManager::serviceUnitText(c.job, QStringLiteral("com.tarnwell.X"));
        for (const QString &line : c.present)
            EXPECT_TRUE(text.contains(line)) << qPrintable(text) << " lacks " << qPrintable(line);
        for (const QString &line : c.absent)
            EXPECT_FALSE(text.contains(line)) << qPrintable(text) << " has " << qPrintable(line);
    }
}

TEST_F(LaunchdTest, AJobStartedOnMountsGetsAMountWatcher)
{
    QVariantMap settings{{QStringLiteral("Label"), QStringLiteral("com.tarnwell.KellicotHelper")},
                         {QStringLiteral("ProgramArguments"), QVariantList{QStringLiteral("/opt/KellicotHelper")}},
                         {QStringLiteral("StartOnMount"), true}};
    ASSERT_TRUE(TWLaunchd::startLaunchAgent(QStringLiteral("com.tarnwell.KellicotHelper"), settings, true));
    // A systemd path unit starts the service named in Unit= when the watched path changes. That is
    // how a mount starts the job, so here the watcher is enabled as a second unit beside the
    // service.
    const QString watcher = unit(QStringLiteral("com.tarnwell.KellicotHelper-mount.path"));
    EXPECT_TRUE(watcher.contains(QStringLiteral("PathChanged=")));
    EXPECT_TRUE(watcher.contains(QStringLiteral("Unit=com.tarnwell.KellicotHelper.service\n")));
    EXPECT_TRUE(m_commands.contains(QStringLiteral("--user enable --now com.tarnwell.KellicotHelper-mount.path")));

    TWLaunchd::removeLaunchAgent(QStringLiteral("com.tarnwell.KellicotHelper"), true);
    // A watcher left behind would go on trying to start a service that no longer exists.
    EXPECT_FALSE(QFileInfo::exists(m_unitFolder + QStringLiteral("/com.tarnwell.KellicotHelper-mount.path")));
}

TEST_F(LaunchdTest, UnitsOfTheWholeMachineAreInstalledAndRemovedWithAdministratorRights)
{
    // The file is called com.tarnwell.Local while the Label inside says com.tarnwell.Tolvane. The
    // unit name expected below shows that the label counts, not the file name.
    const QString job = testsupport::makeTempDir(QStringLiteral("job")) + QStringLiteral("/com.tarnwell.Local.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(agentSettings(), job));
    auto recording = std::make_shared<privtest::FakeAuthorizer>(true);
    privtest::AsUser user(recording);
    const ServiceManager::Result loaded = ServiceManager::load(job, ServiceManager::Scope::LocalAgent);
    EXPECT_TRUE(loaded.ok) << qPrintable(loaded.error);
    // Written privately, then installed owned by root; nothing was written into the folder by the user.
    ASSERT_EQ(recording->runs.size(), 1) << qPrintable(recording->runs.join(QLatin1Char('\n')));
    EXPECT_TRUE(recording->runs[0].startsWith(QStringLiteral("install ")));
    EXPECT_TRUE(recording->runs[0].endsWith(QStringLiteral(" ") + m_unitFolder
                                            + QStringLiteral("/com.tarnwell.Tolvane.service 644")))
        << qPrintable(recording->runs[0]);
    // The authorizer only records the installation, so a unit found here would have been written
    // directly, without the rights.
    EXPECT_FALSE(QFileInfo::exists(m_unitFolder + QStringLiteral("/com.tarnwell.Tolvane.service")));

    // Unloading removes the unit with the same rights.
    ASSERT_TRUE(testsupport::writeFile(m_unitFolder + QStringLiteral("/com.tarnwell.Tolvane.service"), "[Unit]\n"));
    recording->runs.clear();
    ServiceManager::unload(job, ServiceManager::Scope::LocalAgent);
    EXPECT_EQ(recording->runs,
              QStringList{QStringLiteral("remove ") + m_unitFolder + QStringLiteral("/com.tarnwell.Tolvane.service")});
    // A user's own agent needs nothing of the kind.
    recording->runs.clear();
    // The same job in the user's scope: its unit is written directly, and no request may be
    // recorded.
    EXPECT_TRUE(ServiceManager::load(job, ServiceManager::Scope::UserAgent).ok);
    EXPECT_TRUE(recording->runs.isEmpty());
}

TEST_F(LaunchdTest, AnOldJobFileInTheWayIsRemovedWithTheAdministratorRetry)
{
    // A local-domain folder nobody may write in (locked): the job goes through the temporary folder and the
    // privileged move; the old job file is removed with the administrator retry first, as is its mode set.
    const QString folder = TWLaunchd::jobFolder(false, true);
    const QString path = TWLaunchd::jobPath(kLabel, false, true);
    // Written before the folder is locked, as nothing can be created in it afterwards.
    ASSERT_TRUE(testsupport::writeFile(path, "old"));
    if (!TWFileManager::lockFile(folder))
        GTEST_SKIP() << "the immutable flag needs root and a file system that keeps it";
    // Unlocks in a destructor because a failed ASSERT returns from the test early, and an
    // immutable folder would stay behind.
    struct Unlock
    {
        QString folder;
        ~Unlock() { TWFileManager::unlockFile(folder); }
    } unlock{folder};
    QStringList removedWaiting;
    QStringList moved;
    TWServiceHooks &hooks = TWServiceHooks::shared();
    // Reports success without removing anything; the path and the timeout are recorded.
    hooks.removeFileWaiting = [&removedWaiting](const QString &p, int timeout) {
        removedWaiting << p + QStringLiteral(" %1").arg(timeout);
        return true;
    };
    // Also only reports success, so the old file stays where it is and the steps after the move
    // are still asked for.
    hooks.moveFile = [&moved](const QString &from, const QString &to, int timeout) {
        moved << from + QLatin1String(" -> ") + to + QStringLiteral(" %1").arg(timeout);
        return true;
    };
    auto recording = std::make_shared<privtest::FakeAuthorizer>(true);
    privtest::AsUser user(recording);
    EXPECT_TRUE(TWLaunchd::startJob(kLabel, agentSettings(), false, true, false, QString()));
    EXPECT_EQ(removedWaiting, QStringList{path + QStringLiteral(" 5")});
    ASSERT_EQ(moved.size(), 1);
    // Only the end is compared, as the source is a file in a temporary folder whose name the test
    // does not know.
    EXPECT_TRUE(moved[0].endsWith(QStringLiteral(" -> ") + path + QStringLiteral(" 10"))) << qPrintable(moved[0]);
    // In the local domain the job gets root as its owner and then its mode, both through the
    // authorizer. The user's own agent in the first test gets the chmod alone.
    EXPECT_EQ(recording->runs,
              (QStringList{QStringLiteral("chown root:root ") + path, QStringLiteral("chmod 644 ") + path}));
}
