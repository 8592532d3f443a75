/*
 * These tests check how a program's crash reports are found and written, how its start and quit
 * dates are stored, and how its logs are viewed or gathered into a zip. A shared fixture swaps the
 * service hooks for recorders, so a test calls the real utility and then reads the recorded lists
 * to see what would have been shown, opened or run. Files are real ones in the folders that
 * TWLocalPaths names, so tests clear leftovers before they count anything. The fatal-signal test
 * drives a separate probe program, because the crash ends the process it happens in. Tests that
 * need a second user or root's rights skip themselves where the machine cannot provide them.
 */
#include "LogCapture.h"
#include "Machine.h"
#include "PrivilegeTesting.h"
#include "PropertyList.h"
#include "SystemLog.h"
#include "TWBugReporter.h"
#include "TWCrashReportWriter.h"
#include "TWLocalPaths.h"
#include "TWServiceHooks.h"
#include "TWTroubleshootingUtils.h"
#include "UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Writes a small file and then sets its modification time, so a test can place a report before or
// after a launch without waiting. False when either step fails.
bool touch(const QString &path, const QDateTime &modified)
{
    if (!testsupport::writeFile(path, "report\n"))
        return false;
    // The time is set through an open file, after the content is written, since a later write
    // would move it to the present again. ReadWrite without Truncate keeps the content.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// Gives each test default hooks with recorders on top, and empty report, log and desktop folders.
// The application folders are not cleared here, so a test that installs a bundle has to remove it
// itself.
class ServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reset comes first: the recorders below replace single hooks, and those not replaced,
        // such as copyItem, keep their default behaviour.
        TWServiceHooks::resetToDefaults();
        TWServiceHooks &hooks = TWServiceHooks::shared();
        hooks.modalAlert = [this](const QString &message, const QString &) { m_alerts << message; };
        // Recorded as "bundle|file|file", so one string comparison covers both the application and
        // the files handed to it.
        hooks.openApplication = [this](const QString &bundle, const QStringList &files) {
            m_opened << bundle + QLatin1Char('|') + files.join(QLatin1Char('|'));
            return true;
        };
        hooks.openURL = [this](const QUrl &url) {
            m_opened << url.toString();
            return true;
        };
        const auto realRunTask = hooks.runTask;
        // Answers 0 without running anything, so a caller sees a tool that succeeded and the test
        // sees the command line in m_tools.
        hooks.runTask = [this](const QString &path, const QStringList &arguments, int) {
            m_tools << path + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            return 0;
        };
        platform::SystemLog::setSinkForTesting([this](const QString &line) { m_systemLog << line; });
        // These folders outlive a test. A report left by an earlier one could be newer than this
        // test's launch date and be found in place of the expected one.
        for (const QString &folder : TWBugReporter::crashReportFolders())
            QDir(folder).removeRecursively();
        QDir(TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell")).removeRecursively();
        QDir(TWLocalPaths::desktopDirectory()).removeRecursively();
        // Removes the "disable-crash-reporter" switch that one of the tests stores here; left in
        // place it would keep the bug reporter closed in later tests.
        QFile::remove(globalPlist());
    }

    // The sink and the hooks hold lambdas that capture this fixture, so they must be gone before
    // it is destroyed.
    void TearDown() override
    {
        platform::SystemLog::setSinkForTesting({});
        TWServiceHooks::resetToDefaults();
    }

    static QString globalPlist()
    {
        return TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.global.plist");
    }

    // Stores "launch" and, when a valid date is given, "exit". With the default argument the
    // "exit" key is left out altogether, which stands for a program that never quit normally.
    QString datesPlist(const QDateTime &launch, const QDateTime &exit = QDateTime())
    {
        const QString path = testsupport::makeTempDir(QStringLiteral("dates")) + QStringLiteral("/dates.plist");
        QVariantMap values{{QStringLiteral("launch"), launch}};
        if (exit.isValid())
            values.insert(QStringLiteral("exit"), exit);
        EXPECT_TRUE(platform::PropertyList::writeFile(values, path));
        return path;
    }

    QStringList m_alerts;
    // Holds two kinds of entry: "bundle|files" from openApplication and plain URLs from openURL.
    QStringList m_opened;
    QStringList m_tools;
    QStringList m_systemLog;
};

} // namespace

// Runs one search per table row and compares the path found. What counts is the modification time
// set by touch; the dates in the file names are fixed and play no part in the expected results.
TEST_F(ServicesTest, CrashReportNewerThanLaunchIsFoundAndOlderIsNot)
{
    // An hour back, so that reports placed up to 20 seconds after the launch still lie in the
    // past.
    const QDateTime launch = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QString userLogs = TWLocalPaths::logDirectory(true);
    const QString localLogs = TWLocalPaths::logDirectory(false);
    struct Case
    {
        const char *what;
        QList<QPair<QString, qint64>> reports; // path, seconds after launch
        QDateTime exit;
        QString expected;
    };
    const QString older = userLogs + QStringLiteral("/CrashReporter/Velmora_2026-01-01-000000_host.crash");
    const QString newer = userLogs + QStringLiteral("/DiagnosticReports/velmora_2026-01-02-000000_host.ips");
    const QString local = localLogs + QStringLiteral("/CrashReporter/Velmora_2026-01-03-000000_host.crash");
    const QString other = userLogs + QStringLiteral("/DiagnosticReports/Pembrill_2026-01-02-000000_host.crash");
    // With a launch at 12:00:00, an offset of 10 gives a report from 12:00:10, which counts, and
    // -10 one from 11:59:50, which does not. An exit at +5 is later than the launch and ends the
    // matter even though a newer report exists; an exit at -5 belongs to an earlier run, so the
    // search goes ahead.
    const Case cases[] = {
        {"newer report in other letter case and kind", {{newer, 10}}, {}, newer},
        {"older report does not count", {{older, -10}}, {}, QString()},
        {"an older report is passed over for a newer one further on", {{older, -10}, {newer, 10}}, {}, newer},
        {"the local domain is searched last", {{local, 20}}, {}, local},
        {"another program's report does not count", {{other, 10}}, {}, QString()},
        {"a normal quit means no search", {{newer, 10}}, launch.addSecs(5), QString()},
        {"a quit before the launch counts as a crash", {{newer, 10}}, launch.addSecs(-5), newer},
    };
    for (const Case &c : cases) {
        // Each row starts with empty folders, or the newer report of the first row would also be
        // found in the second, which expects none.
        for (const QString &folder : TWBugReporter::crashReportFolders())
            QDir(folder).removeRecursively();
        for (const auto &report : c.reports)
            ASSERT_TRUE(touch(report.first, launch.addSecs(report.second)));
        m_opened.clear();
        const std::optional<QString> found
            = TWBugReporter::checkForCrashes(QStringLiteral("Velmora"), datesPlist(launch, c.exit));
        // No report comes back as an empty optional; value_or turns it into the empty string that
        // the table uses for "none".
        EXPECT_EQ(found.value_or(QString()), c.expected) << c.what;
        // Without the bug reporter application installed, nothing is opened.
        EXPECT_TRUE(m_opened.isEmpty()) << c.what;
    }

    // No "launch" stored: no search at all.
    const QString empty = testsupport::makeTempDir(QStringLiteral("nolaunch")) + QStringLiteral("/none.plist");
    // The file at this path is never written, so there is no launch date to compare with. The
    // check is on the optional itself: it must hold no value.
    EXPECT_FALSE(TWBugReporter::checkForCrashes(QStringLiteral("Velmora"), empty));
}

// Finding a report and opening the bug reporter are separate outcomes: the switch stops the
// opening, while the path of the report is still returned.
TEST_F(ServicesTest, CrashReportOpensTheBugReporterUnlessSwitchedOff)
{
    const QDateTime launch = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QString report = TWLocalPaths::logDirectory(true) + QStringLiteral("/DiagnosticReports/Velmora_1.crash");
    ASSERT_TRUE(touch(report, launch.addSecs(30)));
    // The installed application is just a folder with an Info.plist that carries the identifier.
    // That is enough here because the openApplication hook records the call and starts nothing.
    const QString reporter = TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Tarnwell/Bug Reporter.app");
    ASSERT_TRUE(QDir().mkpath(reporter + QStringLiteral("/Contents")));
    ASSERT_TRUE(platform::PropertyList::writeFile(
        QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.tarnwell.BugReporter")}},
        reporter + QStringLiteral("/Contents/Info.plist")));

    EXPECT_EQ(TWBugReporter::checkForCrashes(QStringLiteral("Velmora"), datesPlist(launch)), report);
    EXPECT_EQ(m_opened, QStringList{reporter + QLatin1Char('|') + report});

    // The switch may be stored as a boolean, a string or an integer, so three spellings of "on"
    // are tried. The list is emptied in each round because the enabled run above left an entry in
    // it.
    for (const QVariant &off : {QVariant(true), QVariant(QStringLiteral("1")), QVariant(qint64(1))}) {
        m_opened.clear();
        QDir().mkpath(TWLocalPaths::prefsDirectory(true));
        ASSERT_TRUE(platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("disable-crash-reporter"), off}},
                                                      globalPlist()));
        EXPECT_EQ(TWBugReporter::checkForCrashes(QStringLiteral("Velmora"), datesPlist(launch)), report);
        EXPECT_TRUE(m_opened.isEmpty());
        EXPECT_TRUE(m_systemLog.contains(QStringLiteral("Crash reporter disabled")));
    }
    // SetUp does not clear this folder. A bundle left here would be opened in tests that expect
    // m_opened to stay empty.
    QDir(TWLocalPaths::applicationDirectory(false)).removeRecursively();
}

// A program running as root for the user at the console starts only the bug reporter of the local domain: one in the
// user's own Applications folder is that user's program, and root would run it with root's rights. Without a local
// copy, none is started and the log says why. A program of the user itself still finds the user's copy.
TEST_F(ServicesTest, AsRootOnlyTheLocalDomainsBugReporterIsStarted)
{
    const QString home = testsupport::makeTempDir(QStringLiteral("console-home"));
    const QDateTime launch = QDateTime::currentDateTimeUtc().addSecs(-60);
    const auto install = [](const QString &applications) {
        const QString bundle = applications + QStringLiteral("/Tarnwell/Bug Reporter.app");
        EXPECT_TRUE(platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.tarnwell.BugReporter")}},
            bundle + QStringLiteral("/Contents/Info.plist"),
            nullptr,
            true));
        return bundle;
    };
    struct Case
    {
        const char *what;
        bool asRoot;
        bool userCopy;
        bool localCopy;
        // Read together with startsNone, which is looked at first: the first row gives an empty
        // list, the second the local copy with the report, and the third, with both flags false,
        // the user's copy with the report.
        bool startsLocal; // otherwise the user's copy, or none
        bool startsNone;
    };
    const Case cases[] = {
        {"as root with a copy in the user's folder only", true, true, false, false, true},
        {"as root with copies in both domains", true, true, true, true, false},
        {"as the user with a copy in the user's folder only", false, true, false, false, false},
    };
    for (const Case &c : cases) {
        // The overrides are set before any folder is asked for, because the paths can depend on
        // who is running and who is at the console. Install, report and search then agree on the
        // same places.
        platform::Machine::Overrides machine;
        // Copies the flag into the lambda, which is stored in the machine's overrides, so it does
        // not depend on the loop variable.
        machine.isRoot = [asRoot = c.asRoot] { return asRoot; };
        machine.consoleUser = [] { return std::optional<QString>(QStringLiteral("someone")); };
        machine.homeOfUser = [home](const QString &) { return home; };
        platform::Machine::setOverrides(machine);
        QDir(TWLocalPaths::applicationDirectory(true)).removeRecursively();
        QDir(TWLocalPaths::applicationDirectory(false)).removeRecursively();
        for (const QString &folder : TWBugReporter::crashReportFolders())
            QDir(folder).removeRecursively();
        const QString userCopy = c.userCopy ? install(TWLocalPaths::applicationDirectory(true)) : QString();
        const QString localCopy = c.localCopy ? install(TWLocalPaths::applicationDirectory(false)) : QString();
        // Looked up again in each round, since the user's log folder can differ between running as
        // root and as the user.
        const QString report = TWLocalPaths::logDirectory(true) + QStringLiteral("/DiagnosticReports/Velmora_1.crash");
        ASSERT_TRUE(touch(report, launch.addSecs(30)));
        m_opened.clear();
        EXPECT_EQ(TWBugReporter::checkForCrashes(QStringLiteral("Velmora"), datesPlist(launch)), report) << c.what;
        const QStringList expected = c.startsNone    ? QStringList()
                                     : c.startsLocal ? QStringList{localCopy + QLatin1Char('|') + report}
                                                     : QStringList{userCopy + QLatin1Char('|') + report};
        EXPECT_EQ(m_opened, expected) << c.what;
        if (c.startsNone)
            EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Bug Reporter not started: running as root")))
                << c.what;
        // The copies are removed while the overrides still apply. After the reset the same calls
        // could name other folders and leave these bundles behind.
        QDir(TWLocalPaths::applicationDirectory(true)).removeRecursively();
        QDir(TWLocalPaths::applicationDirectory(false)).removeRecursively();
        platform::Machine::resetOverrides();
    }
}

// Stores both dates in a property list that already has a value, which must survive: the dates are
// merged into the file and do not replace its content.
TEST_F(ServicesTest, DatesGoToThePropertyListAndItsOwner)
{
    const QString path
        = testsupport::makeTempDir(QStringLiteral("kellicot")) + QStringLiteral("/com.tarnwell.Kellicot.plist");
    ASSERT_TRUE(
        platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("ignoredVolumes"), QVariantList{}}}, path));
    TWBugReporter::startBugReporter(QStringLiteral("Kellicot"), path);
    TWBugReporter::stopBugReporter(path);
    const QVariantMap values = platform::PropertyList::readFile(path)->toMap();
    EXPECT_TRUE(values.contains(QStringLiteral("ignoredVolumes")));
    ASSERT_TRUE(values.value(QStringLiteral("launch")).toDateTime().isValid());
    // Equal dates are accepted, because start and stop follow each other at once and property
    // lists keep whole seconds.
    EXPECT_GE(values.value(QStringLiteral("exit")).toDateTime(), values.value(QStringLiteral("launch")).toDateTime());
    // The test's folder is not under a home folder: nobody to give it back to, and no tool is run for it.
    EXPECT_TRUE(m_tools.isEmpty());
    // This path does look like one in a home folder, but it belongs to a user who does not exist,
    // so no tool may be run for it either.
    TWBugReporter::chownPlist(QStringLiteral("/home/nobody-here/.config/tarnwell/com.tarnwell.Kellicot.plist"));
    EXPECT_TRUE(m_tools.isEmpty());
}

// Running as root, the dates go into a property list in a user's folder. A link the user planted at its name
// (here to a file only root may read) must neither be written through nor handed to the user.
TEST_F(ServicesTest, AsRootALinkPlantedForTheDatesIsNeitherFollowedNorGivenAway)
{
    QString whyNot;
    const struct passwd *nobody = privtest::nobody(&whyNot);
    if (!nobody)
        GTEST_SKIP() << whyNot.toStdString();
    // Mode 0600 and root as owner make both kinds of damage visible later: a changed owner if the
    // file was given away, changed content if it was written through.
    const QString secret = testsupport::makeTempDir(QStringLiteral("secret")) + QStringLiteral("/shadow");
    ASSERT_TRUE(testsupport::writeFile(secret, "root only"));
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    const QString home = testsupport::makeTempDir(QStringLiteral("homes")) + QStringLiteral("/Users/nobody");
    const QString prefs = home + QStringLiteral("/Library/Preferences");
    ASSERT_TRUE(QDir().mkpath(prefs));
    // Each folder down to the preferences is given to the user, as in a real home. The user can
    // then put a link at the property list's name.
    for (const QString &folder : {home, home + QStringLiteral("/Library"), prefs})
        ::chown(QFile::encodeName(folder).constData(), nobody->pw_uid, nobody->pw_gid);
    const QString plist = prefs + QStringLiteral("/com.tarnwell.Kellicot.plist");
    // The link itself is then given to the user with lchown. A plain chown would follow it and
    // hand over the secret file before the code under test had run.
    ASSERT_TRUE(QFile::link(secret, plist));
    ::lchown(QFile::encodeName(plist).constData(), nobody->pw_uid, nobody->pw_gid);

    TWBugReporter::startBugReporter(QStringLiteral("Kellicot"), plist);
    TWBugReporter::chownPlist(plist);

    struct stat st
    {
    };
    // The link's target is checked first: it must still belong to root and hold its old bytes.
    ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(testsupport::readFile(secret), QByteArray("root only"));
    // lstat looks at the name itself. With stat, a link still in place would show its target, a
    // regular file, and the check for a regular file would pass wrongly.
    ASSERT_EQ(::lstat(QFile::encodeName(plist).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by the user's own file";
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_TRUE(platform::PropertyList::readFile(plist)->toMap().contains(QStringLiteral("launch")));
}

// Follows one report through separate runs of the probe: a run that crashes and writes it, a start
// that finds it, and another start that must not find it again.
TEST_F(ServicesTest, AFatalSignalLeavesAReportTheNextStartFinds)
{
    const QString probe = QStringLiteral(TW_CRASH_PROBE_BUNDLE) + QStringLiteral("/Contents/MacOS/TWCrashProbe");
    // As root the reports go to the local domain's folder, never into a folder a user controls.
    const QString reports = TWLocalPaths::logDirectory(::geteuid() != 0) + QStringLiteral("/DiagnosticReports");
    EXPECT_EQ(TWCrashReportWriter::defaultFolder(), reports);
    QDir(reports).removeRecursively();

    const testsupport::ProcessResult crashed = testsupport::run(probe, {QStringLiteral("crash")});
    EXPECT_NE(crashed.exitCode, 0);
    const QStringList written = QDir(reports).entryList({QStringLiteral("TWCrashProbe_*.crash")}, QDir::Files);
    // Stops the test unless there is exactly one report, since the lines below read
    // written.first(), which must not be called on an empty list.
    ASSERT_EQ(written.size(), 1) << crashed.standardError.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^TWCrashProbe_\\d{4}-\\d\\d-\\d\\d-\\d{6}_\\d+\\.crash$"))
                    .match(written.first())
                    .hasMatch())
        << qPrintable(written.first());
    const QString text = QString::fromUtf8(testsupport::readFile(reports + QLatin1Char('/') + written.first()));
    EXPECT_TRUE(text.contains(QStringLiteral("Process:         TWCrashProbe\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Exception Type:  SIGABRT (6)"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Thread backtrace:\n"))) << qPrintable(text);

    // Dates in property lists keep whole seconds: start the next run in a later second than the crash.
    QThread::msleep(1100);
    // Say the crash leaves a report at 10:00:00.9. A check in that same second would store its
    // launch as 10:00:00, and the report would still look newer at the next start. After the pause
    // the stored launch is 10:00:01 or later, so the report is older and the second check prints
    // "none".
    const testsupport::ProcessResult checked = testsupport::run(probe, {QStringLiteral("check")});
    EXPECT_EQ(QString::fromUtf8(checked.standardOutput).trimmed(), reports + QLatin1Char('/') + written.first());
    // That start stored a new "launch": the same report does not count twice.
    const testsupport::ProcessResult again = testsupport::run(probe, {QStringLiteral("check")});
    EXPECT_EQ(QString::fromUtf8(again.standardOutput).trimmed(), QStringLiteral("none"));

    // A segmentation fault is reported too (the handler that was there before still runs afterwards).
    QDir(reports).removeRecursively();
    // The folder has just been emptied, so the single report expected below can come only from
    // this run.
    testsupport::run(probe, {QStringLiteral("segv")});
    const QStringList segv = QDir(reports).entryList({QStringLiteral("TWCrashProbe_*.crash")}, QDir::Files);
    ASSERT_EQ(segv.size(), 1);
    EXPECT_TRUE(testsupport::readFile(reports + QLatin1Char('/') + segv.first()).contains("SIGSEGV (11)"));
}

// Gathers for two programs plus one additional file, then lists and unpacks the zip with an
// outside tool to compare names and content.
TEST_F(ServicesTest, GatheredLogsUnzipWithTheExpectedNames)
{
    if (!testsupport::haveTool(QStringLiteral("unzip")))
        GTEST_SKIP() << "unzip missing";
    const QString logs = TWLocalPaths::logDirectory(true);
    const QString prefs = TWLocalPaths::prefsDirectory(true);
    const QStringList wanted = {logs + QStringLiteral("/Tarnwell/Kellicot.1.log"),
                                logs + QStringLiteral("/Tarnwell/KellicotHelper.2.log"),
                                logs + QStringLiteral("/DiagnosticReports/Kellicot_2026-01-01-000000_host.crash"),
                                prefs + QStringLiteral("/com.tarnwell.Kellicot.plist")};
    // Each of these misses for its own reason: another program's log, a task log, a crash report
    // in other letter case, and a report of the .ips kind. The last two differ from the crash
    // search, which accepts both lower case and .ips.
    const QStringList unwanted = {logs + QStringLiteral("/Tarnwell/Pembrill.1.log"),
                                  logs + QStringLiteral("/Tarnwell/Kellicot.1.task.txt"),
                                  logs + QStringLiteral("/DiagnosticReports/kellicot_2026-01-01-000000_host.crash"),
                                  logs + QStringLiteral("/CrashReporter/Kellicot_2026-01-01-000000_host.ips")};
    for (const QString &path : wanted + unwanted)
        ASSERT_TRUE(testsupport::writeFile(path, path.toUtf8()));
    // A link to a log is gathered as the log's content under the link's name.
    const QString linked = testsupport::makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/real.log");
    ASSERT_TRUE(testsupport::writeFile(linked, "linked content"));
    ASSERT_TRUE(QFile::link(linked, logs + QStringLiteral("/Tarnwell/KellicotHelper.1.log")));
    const QString extra = testsupport::makeTempDir(QStringLiteral("extra")) + QStringLiteral("/settings.xml");
    ASSERT_TRUE(testsupport::writeFile(extra, "<x/>"));

    // Two names are given, and the zip is named after the first one, "Kellicot Logs.zip". The call
    // is not silent, so success is announced with one alert.
    ASSERT_TRUE(TWTroubleshootingUtils::gatherLogsForAppsWithNames(
        {QStringLiteral("Kellicot"), QStringLiteral("KellicotHelper")}, false, {extra}));
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("Logs gathered successfully")});
    EXPECT_FALSE(QFileInfo::exists(TWTroubleshootingUtils::workingFolder()));

    const QString zip = TWLocalPaths::desktopDirectory() + QStringLiteral("/Kellicot Logs.zip");
    const testsupport::ProcessResult listed = testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-l"), zip});
    ASSERT_EQ(listed.exitCode, 0) << listed.standardError.constData();
    // "  Length      Date    Time    Name" rows: size, date, time, then the name (which may hold blanks).
    QStringList names;
    // A row such as "  12  2026-01-01 10:00   TW_App_Logs/a b.log" gives "TW_App_Logs/a b.log".
    // The heading and the totals line have no hh:mm column in that place and do not match.
    const QRegularExpression row(QStringLiteral("^\\s*\\d+\\s+\\S+\\s+\\d\\d:\\d\\d\\s+(.+)$"));
    for (const QString &line : QString::fromUtf8(listed.standardOutput).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = row.match(line);
        // Names that end in a slash are folder entries, which the expected list does not contain.
        if (match.hasMatch() && !match.captured(1).endsWith(QLatin1Char('/')))
            names << match.captured(1);
    }
    QStringList expected;
    // An entry keeps the whole absolute path below TW_App_Logs, so files of the same name from
    // different folders cannot collide.
    for (const QString &path : wanted + QStringList{logs + QStringLiteral("/Tarnwell/KellicotHelper.1.log"), extra})
        expected << QStringLiteral("TW_App_Logs") + path;
    // The order inside the zip does not matter, so both lists are sorted. Comparing them whole
    // also catches an unwanted or doubled entry.
    names.sort();
    expected.sort();
    EXPECT_EQ(names, expected);

    const QString unpacked = testsupport::makeTempDir(QStringLiteral("unpacked"));
    ASSERT_EQ(
        testsupport::run(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), unpacked}).exitCode,
        0);
    EXPECT_EQ(testsupport::readFile(unpacked + QStringLiteral("/TW_App_Logs") + logs
                                    + QStringLiteral("/Tarnwell/KellicotHelper.1.log")),
              QByteArray("linked content"));

    // A second gathering keeps the first zip and dates the new one.
    ASSERT_TRUE(TWTroubleshootingUtils::gatherLogsForAppsWithNames({QStringLiteral("Kellicot")}, true));
    // Sorted by name, "Kellicot Logs.zip" comes before "Kellicot Logs_20260101100000.zip", because
    // "." sorts before "_". That makes first() the old zip and last() the dated one.
    const QStringList zips = QDir(TWLocalPaths::desktopDirectory()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(zips.size(), 2);
    EXPECT_EQ(zips.first(), QStringLiteral("Kellicot Logs.zip"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Kellicot Logs_\\d{14}\\.zip$")).match(zips.last()).hasMatch())
        << qPrintable(zips.last());
}

TEST_F(ServicesTest, NothingToGatherOrViewIsSaid)
{
    EXPECT_FALSE(TWTroubleshootingUtils::gatherLogsForAppWithName(QString()));
    EXPECT_FALSE(TWTroubleshootingUtils::gatherLogsForAppWithName(QStringLiteral("Ombrel")));
    // Two failing calls leave just one message between them. The silent call below also fails and
    // must not add a second.
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("No logs found")});
    EXPECT_FALSE(TWTroubleshootingUtils::gatherLogsForAppsWithNames({QStringLiteral("Ombrel")}, true));
    EXPECT_EQ(m_alerts.size(), 1);
    EXPECT_TRUE(QDir(TWLocalPaths::desktopDirectory()).entryList(QDir::Files).isEmpty());

    m_alerts.clear();
    EXPECT_FALSE(TWTroubleshootingUtils::viewLogForApp(QStringLiteral("Ombrel")));
    EXPECT_FALSE(TWTroubleshootingUtils::viewTaskLogForApp(QStringLiteral("Ombrel")));
    // The extra parentheses keep the comma between the two strings from splitting the macro's
    // arguments.
    EXPECT_EQ(m_alerts, (QStringList{QStringLiteral("No log found"), QStringLiteral("No log found")}));
    EXPECT_TRUE(m_opened.isEmpty());

    const QString log = TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell/Ombrel.1.log");
    ASSERT_TRUE(testsupport::writeFile(log, "x"));
    EXPECT_TRUE(TWTroubleshootingUtils::viewLogForApp(QStringLiteral("Ombrel")));
    // The log is opened as a file URL through the openURL hook, not by starting a named
    // application.
    EXPECT_EQ(m_opened, QStringList{QUrl::fromLocalFile(log).toString()});
}

// Anyone can make "tarnwell-<uid>" in a shared temporary folder before us. The programs then make a private
// folder of their own, never the shared folder itself, so another user cannot read the logs being gathered.
TEST_F(ServicesTest, WithTheTemporaryNameTakenTheGatheredLogsStayPrivate)
{
    QString whyNot;
    const std::optional<testsupport::OtherUser> other = testsupport::otherUser(&whyNot);
    if (!other)
        GTEST_SKIP() << whyNot.toStdString();
    // Mode 01777 is that of a usual shared temporary folder: everyone may create entries, and the
    // sticky bit keeps users from removing or renaming those of others.
    const QString shared = testsupport::makeSharedDir(QStringLiteral("tmp"));
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    // Takes the name this user's programs would use and gives it to the other user, open to
    // everyone, before tempDirectory is asked for it.
    const QString taken = shared + QStringLiteral("/tarnwell-%1").arg(::getuid());
    ASSERT_TRUE(QDir().mkpath(taken));
    ::chown(QFile::encodeName(taken).constData(), other->uid, other->gid);
    ::chmod(QFile::encodeName(taken).constData(), 0777);
    const QByteArray savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(shared));
    // The destructor puts TMPDIR back however the test ends, including when a failed ASSERT
    // returns early.
    struct Restore
    {
        QByteArray tmp;
        ~Restore() { qputenv("TMPDIR", tmp); }
    } restore{savedTmp};

    const QString temporary = TWLocalPaths::tempDirectory();
    // The private folder has the taken name plus "-" and a further part, so it lies beside the
    // taken folder and not inside it.
    EXPECT_TRUE(temporary.startsWith(taken + QLatin1Char('-'))) << qPrintable(temporary);
    EXPECT_EQ(TWLocalPaths::tempDirectory(), temporary) << "one folder for the whole process";
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(temporary).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    // The mask keeps the nine permission bits; 0700 leaves nothing for the group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(testsupport::writeFile(TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell/Kellicot.1.log"),
                                       "private log"));
    // While the logs are being gathered, the other user tries to read each copy.
    QStringList readByOther;
    TWServiceHooks &hooks = TWServiceHooks::shared();
    const auto realCopy = hooks.copyItem;
    // Wraps the real copy and looks right after each one, because the working folder is gone once
    // gathering ends. The lambda refers to this test's local variables, so it must not be called
    // after the test body; TearDown resets the hooks.
    hooks.copyItem = [&](const QString &from, const QString &to, QString *error) {
        const bool copied = realCopy(from, to, error);
        const testsupport::ProcessResult r
            = testsupport::run(QStringLiteral("setpriv"), other->command(QStringLiteral("/bin/cat"), {to}));
        // Either sign counts as a leak: a read that succeeded, or the log's text in the output
        // despite an error code.
        if (r.exitCode == 0 || r.standardOutput.contains("private log"))
            readByOther << to;
        // Qt reports the owner's bits and the current user's bits separately, so a folder of mode
        // 0700 that we own shows both sets. A group or other bit makes the comparison fail.
        if (QFileInfo(TWTroubleshootingUtils::workingFolder()).permissions()
            != (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser | QFileDevice::ExeUser))
            readByOther << QStringLiteral("the working folder is open to others");
        return copied;
    };
    ASSERT_TRUE(TWTroubleshootingUtils::gatherLogsForAppsWithNames({QStringLiteral("Kellicot")}, true));
    EXPECT_TRUE(TWTroubleshootingUtils::workingFolder().startsWith(temporary + QLatin1Char('/')));
    EXPECT_TRUE(readByOther.isEmpty()) << qPrintable(readByOther.join(QLatin1Char('\n')));
    EXPECT_TRUE(QDir(taken).isEmpty()) << "nothing of ours went into the folder another user made";
    // The two entries are the taken folder and our private one; a third would mean something was
    // left in the shared folder.
    EXPECT_TRUE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() == 2);
}

// As root the logs are gathered onto the console user's desktop: a missing desktop is made for that user, and
// a desktop that is a link to somewhere else is not written through.
TEST_F(ServicesTest, AsRootGatheredLogsLandOnTheConsoleUsersOwnDesktop)
{
    QString whyNot;
    const struct passwd *nobody = privtest::nobody(&whyNot);
    if (!nobody)
        GTEST_SKIP() << whyNot.toStdString();
    const QString home = testsupport::makeTempDir(QStringLiteral("console-home"));
    const privtest::NobodyAtTheConsole console(*nobody, home);
    const QString log = TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell/Kellicot.1.log");
    // Checked before anything is written: the log path must lie in the temporary home, or the
    // test, running as root, would write into a real folder.
    ASSERT_TRUE(log.startsWith(home + QLatin1Char('/'))) << qPrintable(log);
    ASSERT_TRUE(testsupport::writeFile(log, "log"));
    // The folders were just made by root while writing the log; handing them over restores the
    // ownership a user's home would have.
    console.giveFoldersToUser(QFileInfo(log).path());
    const QString desktop = TWLocalPaths::desktopDirectory();
    ASSERT_TRUE(desktop.startsWith(home + QLatin1Char('/'))) << qPrintable(desktop);
    // The desktop must be missing at this point, otherwise the ownership check below would not
    // show that gathering creates it for the user.
    ASSERT_FALSE(QFileInfo::exists(desktop));

    ASSERT_TRUE(TWTroubleshootingUtils::gatherLogsForAppsWithNames({QStringLiteral("Kellicot")}, true));
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(desktop).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, console.uid()) << "the desktop root made is the user's";
    ASSERT_EQ(::lstat(QFile::encodeName(desktop + QStringLiteral("/Kellicot Logs.zip")).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, console.uid());

    // The desktop swapped for a link to a folder of root's: nothing is written there.
    const QString elsewhere = testsupport::makeTempDir(QStringLiteral("root-only"));
    ASSERT_TRUE(QDir(desktop).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, desktop));
    // The link belongs to the user, like one the user had made. Gathering must then report failure
    // and leave the folder it points to empty.
    console.giveToUser(desktop);
    EXPECT_FALSE(TWTroubleshootingUtils::gatherLogsForAppsWithNames({QStringLiteral("Kellicot")}, true));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}
