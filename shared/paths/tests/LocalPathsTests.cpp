/*
 * Checks the folder answers, the rebasing for root, the system folder guard, the temporary names
 * and the version tests. Expected paths are mostly built from the environment and from
 * Machine::localRoot(), so the tests need HOME and the XDG variables to be set beforehand. Root is
 * simulated by RootWithConsoleUser, which replaces the Machine queries for as long as it lives.
 * Several tests change state shared by the whole process, such as overrides, environment variables
 * and files in the preferences folder, and have to put it back.
 */
#include "TWLocalPaths.h"
#include "TWOSDetect.h"

#include "Machine.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using platform::Machine;

namespace {
// Pretends to run as root with a user at the console whose home is a test folder.
struct RootWithConsoleUser
{
    // The home is returned whatever user name is asked for, so a test needs no real account. The
    // lambdas hold copies and do not depend on the constructor's arguments staying alive.
    explicit RootWithConsoleUser(std::optional<QString> user, QString home)
    {
        Machine::setOverrides({[] { return true; }, [user] { return user; }, [home](const QString &) { return home; }});
    }
    // Runs on an early return from a failed ASSERT too, so the pretended root does not leak into
    // the next test.
    ~RootWithConsoleUser() { Machine::resetOverrides(); }
};
} // namespace

TEST(TWLocalPaths, UserAndLocalFolders)
{
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    const QString local = Machine::localRoot();
    EXPECT_EQ(TWLocalPaths::prefsDirectory(true),
              QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/tarnwell"));
    EXPECT_EQ(TWLocalPaths::prefsDirectory(false), local + QStringLiteral("/Library/Preferences"));
    EXPECT_EQ(TWLocalPaths::logDirectory(true),
              QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")) + QStringLiteral("/Logs"));
    EXPECT_EQ(TWLocalPaths::logDirectory(false), local + QStringLiteral("/Library/Logs"));
    // Application support is the data home itself, with no folder of its own below it, whereas the
    // trash is a subfolder.
    EXPECT_EQ(TWLocalPaths::appSupportDirectory(true), data);
    EXPECT_EQ(TWLocalPaths::applicationDirectory(false), local + QStringLiteral("/Applications"));
    EXPECT_EQ(TWLocalPaths::trashDirectory(), data + QStringLiteral("/Trash"));
    EXPECT_EQ(TWLocalPaths::userDirectory(), QString::fromLocal8Bit(qgetenv("HOME")));
    EXPECT_FALSE(TWLocalPaths::username().isEmpty());
}

TEST(TWLocalPaths, AsRootUserFoldersBelongToTheConsoleUser)
{
    // The overrides leave HOME alone, so this remains the process home that rebaseForRoot() looks
    // for at the start of a path.
    const QString rootHome = QString::fromLocal8Bit(qgetenv("HOME"));
    const QString console = testsupport::makeTempDir(QStringLiteral("console-home"));
    RootWithConsoleUser root(QStringLiteral("editor"), console);
    // The environment is the superuser's; every user-domain answer moves to the console user's home.
    EXPECT_EQ(TWLocalPaths::userDirectory(), console);
    EXPECT_EQ(TWLocalPaths::username(), QStringLiteral("editor"));
    // With HOME "/h" and XDG_CONFIG_HOME "/h/.config" this is ".config", and the expected folder
    // is the console home plus "/.config/tarnwell". The config home must lie below HOME, because
    // paths outside it are not rebased.
    const QString rel = QDir(rootHome).relativeFilePath(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")));
    EXPECT_EQ(TWLocalPaths::prefsDirectory(true), console + QLatin1Char('/') + rel + QStringLiteral("/tarnwell"));
    EXPECT_TRUE(TWLocalPaths::libraryDirectory(true).startsWith(console + QLatin1Char('/')));
    EXPECT_TRUE(TWLocalPaths::trashDirectory().startsWith(console + QLatin1Char('/')));
    EXPECT_TRUE(TWLocalPaths::trashDirectory().endsWith(QStringLiteral("/Trash")));
    // the local domain is not rebased
    EXPECT_EQ(TWLocalPaths::prefsDirectory(false), Machine::localRoot() + QStringLiteral("/Library/Preferences"));
}

// The suite-wide switches live in the user's Preferences folder: as root, the console user's, not root's own.
TEST(TWLocalPaths, AsRootTheGlobalSwitchesAreTheConsoleUsers)
{
    // Has to be worked out before the override is in place; the same call gives the console user's
    // folder afterwards.
    const QString own = TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.global.plist");
    ASSERT_TRUE(
        testsupport::writeFile(own, "<plist><dict><key>disable-logging</key><string>root</string></dict></plist>"));
    // Shows that the file is found and parsed, so the empty result further down can only come from
    // the change of folder.
    EXPECT_EQ(TWLocalPaths::globalSwitches().value(QStringLiteral("disable-logging")).toString(),
              QStringLiteral("root"));
    const QString console = testsupport::makeTempDir(QStringLiteral("console-home"));
    RootWithConsoleUser root(QStringLiteral("editor"), console);
    // The same expression as for the first file, now answered for the console user.
    const QString users = TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.global.plist");
    EXPECT_TRUE(users.startsWith(console + QLatin1Char('/')));
    EXPECT_TRUE(TWLocalPaths::globalSwitches().isEmpty()) << "root's own file is not read";
    ASSERT_TRUE(
        testsupport::writeFile(users, "<plist><dict><key>disable-logging</key><string>1</string></dict></plist>"));
    // The value "1" differs from "root" in the other file, which tells the two sources apart.
    EXPECT_EQ(TWLocalPaths::globalSwitches().value(QStringLiteral("disable-logging")).toString(), QStringLiteral("1"));
    // This file lies in the preferences folder that other tests share, so leaving it would give
    // them switches they did not set.
    QFile::remove(own);
}

TEST(TWLocalPaths, AsRootWithNobodyAtTheConsoleNothingIsRebased)
{
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    // The home "/nonexistent" is a tripwire: without a console user it must not be consulted, and
    // if it were, the checks on the home below would fail.
    RootWithConsoleUser root(std::nullopt, QStringLiteral("/nonexistent"));
    EXPECT_FALSE(TWLocalPaths::currentConsoleUser().has_value());
    EXPECT_EQ(TWLocalPaths::userDirectory(), home);
    EXPECT_TRUE(TWLocalPaths::prefsDirectory(true).startsWith(home + QLatin1Char('/')));
}

TEST(TWLocalPaths, SystemFolderGuard)
{
    const QString scratch = testsupport::makeTempDir(QStringLiteral("guard"));
    const QString apps = TWLocalPaths::applicationDirectory(false);
    // Creates the folder so that the cases below resolve against something that exists, not only
    // against kept text.
    QDir().mkpath(apps + QStringLiteral("/Tarnwell"));
    // The target must exist before the link is tested, since a link to a missing folder cannot be
    // resolved to it.
    QDir().mkpath(TWLocalPaths::prefsDirectory(true));
    const QString linkToPrefs = scratch + QStringLiteral("/prefs-link");
    QFile::link(TWLocalPaths::prefsDirectory(true), linkToPrefs);
    const QString linkToEtc = scratch + QStringLiteral("/etc-link");
    QFile::link(QStringLiteral("/etc"), linkToEtc);

    struct Case
    {
        QString path;
        // Expected from the overload without a flag, which also refuses what lies inside the
        // system trees.
        bool nonExact;
        // Expected with exact matching. Where this is false and the other true, only the tree rule
        // refuses the path.
        bool exact;
    };
    // The last two cases must be allowed in both modes; they show that the guard does not simply
    // refuse everything. They need the test's temporary folder to lie outside the system trees.
    const Case cases[] = {
        {QStringLiteral("/"), true, true},
        {QStringLiteral("ab"), true, true},
        {QStringLiteral("/a"), true, true},
        {apps + QLatin1Char('/'), true, true},                // a standard folder with a trailing slash
        {apps + QStringLiteral("/Tarnwell"), false, false},   // a folder inside it
        {apps + QStringLiteral("/Tarnwell/../"), true, true}, // ".." resolved back to it
        {TWLocalPaths::userDirectory(), true, true},
        {TWLocalPaths::desktopDirectory(), true, true},
        {TWLocalPaths::trashDirectory(), true, true},
        {linkToPrefs, true, true},                        // a link to a standard folder
        {QStringLiteral("/usr/share/doc"), true, false},  // below /usr
        {QStringLiteral("/various"), true, true},         // a top-level folder itself
        {QStringLiteral("/various/deeper"), true, false}, // a plain prefix, as before
        {QStringLiteral("/etc/passwd"), true, false},
        {QStringLiteral("/lib64/x"), true, false},
        {QStringLiteral("/home"), true, true},
        {QStringLiteral("/tmp"), true, true},
        {linkToEtc + QStringLiteral("/hosts"), true, false}, // through a link into /etc
        {QStringLiteral("/usr/../etc/shadow"), true, false},
        {scratch + QStringLiteral("/clip.mov"), false, false},
        {scratch, false, false},
    };
    for (const Case &c : cases) {
        // The path is printed with a failure because the loop would otherwise not show which case
        // went wrong.
        EXPECT_EQ(TWLocalPaths::isPathSystemDirectory(c.path), c.nonExact) << c.path.toStdString();
        EXPECT_EQ(TWLocalPaths::isPathSystemDirectory(c.path, true), c.exact) << c.path.toStdString();
    }
}

TEST(TWLocalPaths, TheSuitesOwnLocalFoldersStayAllowedEvenUnderUsr)
{
    // The variable is process-wide, and later tests build their expected paths from the local
    // root.
    const QByteArray saved = qgetenv("TARNWELL_LOCAL_ROOT");
    qputenv("TARNWELL_LOCAL_ROOT", "/usr/local/lib/tarnwell");
    // Below "/usr", yet allowed, because it lies inside the local root and is not itself a
    // standard folder.
    EXPECT_FALSE(
        TWLocalPaths::isPathSystemDirectory(QStringLiteral("/usr/local/lib/tarnwell/Applications/Tarnwell/Corvina")));
    // Being inside the local root does not free the standard folders themselves: this one is what
    // applicationDirectory(false) returns.
    EXPECT_TRUE(TWLocalPaths::isPathSystemDirectory(QStringLiteral("/usr/local/lib/tarnwell/Applications")));
    EXPECT_TRUE(TWLocalPaths::isPathSystemDirectory(QStringLiteral("/usr/local/lib/tarnwell")));
    // A sibling of the local root gets no exemption and falls under the rule for "/usr".
    EXPECT_TRUE(TWLocalPaths::isPathSystemDirectory(QStringLiteral("/usr/local/lib/other")));
    // The checks above use EXPECT, not ASSERT, so this line is reached even when one of them
    // fails.
    qputenv("TARNWELL_LOCAL_ROOT", saved);
}

TEST(TWLocalPaths, RandomNamesAndTemporaryFiles)
{
    EXPECT_TRUE(TWLocalPaths::randomString(0).isEmpty());
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QSet<QString> seen;
    // 200 strings make 19,900 pairs, against 36 to the power of 8, about 2.8 trillion, possible
    // values. A repeat by chance is so unlikely that one points to a broken generator.
    for (int i = 0; i < 200; ++i) {
        const QString s = TWLocalPaths::randomString(8);
        // Stops at the first wrong length, before the characters are looked at.
        ASSERT_EQ(s.size(), 8);
        for (QChar c : s)
            ASSERT_TRUE(alphabet.contains(c));
        seen.insert(s);
    }
    // Two calls in the same instant never give the same string.
    EXPECT_EQ(seen.size(), 200);
    const QString t = TWLocalPaths::tempFile();
    EXPECT_TRUE(t.startsWith(TWLocalPaths::tempDirectory() + QLatin1Char('/')));
    // 36 characters of UUID and 8 random ones make 44.
    EXPECT_EQ(QFileInfo(t).fileName().size(), TWLocalPaths::uuid().size() + 8);
    // The name is only reserved in the sense of being new; creating the file is left to the
    // caller.
    EXPECT_FALSE(QFile::exists(t));
    EXPECT_NE(TWLocalPaths::uuid(), TWLocalPaths::uuid());
}

// When no private temporary folder can be made there is no temporary name either: the caller reports the error,
// instead of writing at "/<uuid>".
TEST(TWLocalPaths, WithoutAPrivateTemporaryFolderThereAreNoTemporaryNames)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("no-temporary"));
    // An ordinary file stands where the first case wants its folder, so no folder can be made
    // there.
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/a-file"), "x"));
    testsupport::ScopedEnvironment environment;
    const std::pair<const char *, QString> cases[] = {
        {"the temporary folder is a file", dir + QStringLiteral("/a-file")},
        {"the temporary folder does not exist", dir + QStringLiteral("/missing/deeper")},
    };
    for (const auto &[what, temporary] : cases) {
        // Each round replaces the value of the one before, so the two cases do not mix.
        environment.set("TMPDIR", temporary);
        EXPECT_EQ(TWLocalPaths::tempDirectory(), QString()) << what;
        // Both name functions are checked because tempFile() relies on tempPath() to pass the
        // empty answer on.
        EXPECT_EQ(TWLocalPaths::tempFile(), QString()) << what;
        EXPECT_EQ(TWLocalPaths::tempPath(QStringLiteral("TW_App_Logs")), QString()) << what;
    }
}

TEST(TWLocalPaths, TimeMachineVolumes)
{
    // The "/Volumes/" prefix is accepted as text, so no such volume has to be mounted.
    EXPECT_TRUE(TWLocalPaths::isPathOnTimeMachineVolume(QStringLiteral("/Volumes/Backup/Backups.backupdb/x")));
    EXPECT_FALSE(TWLocalPaths::isPathOnTimeMachineVolume(QStringLiteral("/Volumes/Backup/Footage/x")));
    // The folder name alone is not enough; the path must also lie on a volume.
    EXPECT_FALSE(TWLocalPaths::isPathOnTimeMachineVolume(QStringLiteral("/home/Backups.backupdb/x")));
}

TEST(TWOSDetect, VersionComparisons)
{
    struct Case
    {
        long run[3];
        // The version asked for, compared with run as major, minor and bugfix.
        long asked[3];
        bool expected;
    };
    // The cases cover equality, a lower bugfix, a higher minor with a lower bugfix, a lower minor
    // with a higher bugfix, and a higher major with a lower minor. The third and the last fail if
    // the parts are compared independently of each other.
    const Case cases[] = {
        {{10, 7, 0}, {10, 7, 0}, true},
        {{10, 7, 4}, {10, 7, 5}, false},
        {{10, 7, 0}, {10, 6, 8}, true},
        {{10, 6, 8}, {10, 7, 0}, false},
        {{11, 0, 0}, {10, 15, 7}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TWOSDetect::versionAtLeast(c.run[0], c.run[1], c.run[2], c.asked[0], c.asked[1], c.asked[2]),
                  c.expected);
    // Every branch for newer systems runs.
    EXPECT_TRUE(TWOSDetect::isElCapitanOrHigher());
    // The fixed version itself: equal counts as reached, despite the method's name.
    EXPECT_TRUE(TWOSDetect::isOSVersionHigherThan(10, 15, 0));
    // The upper limit: minor 15 is below 16, so the test fails there.
    EXPECT_FALSE(TWOSDetect::isOSVersionHigherThan(10, 16, 0));
    EXPECT_EQ(TWOSDetect::osxVersion(), QStringLiteral("10.15.0"));
    EXPECT_EQ(TWOSDetect::OSXVersionString(), TWOSDetect::osxVersion());
    uint32_t major = 0, minor = 0;
    // The null pointer checks that a part nobody wants is skipped and not written.
    TWOSDetect::getSystemVersionMajor(&major, &minor, nullptr);
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 15u);
    // Holds on any distribution, because the kernel name from uname() is appended even when the
    // pretty name does not mention Linux.
    EXPECT_TRUE(TWOSDetect::systemDescription().contains(QStringLiteral("Linux")));
}
