/*
 * Checks how applications are found on disk, how the launcher's list is built from them, and the
 * small decisions around launching and repairing. The discovery tests build real bundles and links
 * in a temporary folder, walk it, and compare titles in order along with the lines sent to the
 * system log. The list and repair tests work on records made in memory and on lambdas that answer
 * for the system, so they need no files. Many tests are tables in which a row differs from its
 * neighbours in one fact.
 */
#include "LaunchList.h"
#include "LauncherApp.h"
#include "LauncherFixtures.h"
#include "SystemLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using launcher::AppDiscovery;
using launcher::LaunchAppList;
using launcher::TWLaunchApp;
using launcher::testing::BundleFixture;
using launcher::testing::makeBundle;

namespace {

// Keeps the order and any repeated titles, so one comparison with a literal list checks sorting as
// well as which records are present.
QStringList titles(const LaunchAppList &apps)
{
    QStringList out;
    for (const auto &app : apps)
        out << app->title;
    return out;
}

// Makes a record without touching the disk; the path is only text. With no identifier given, the
// title supplies it: "Loose" becomes "com.tarnwell.Loose" with an empty group.
std::shared_ptr<TWLaunchApp> record(const QString &title, const QString &group = {}, const QString &id = {})
{
    auto app = std::make_shared<TWLaunchApp>();
    app->title = title;
    app->groupName = group;
    app->bundleID = id.isEmpty() ? QStringLiteral("com.tarnwell.") + title : id;
    app->appPath = QStringLiteral("/Applications/") + title + QStringLiteral(".app");
    return app;
}

// Gives each test its own applications folder and collects the system log's lines in console,
// where a test can count them or read the last one.
class Discovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apps = testsupport::makeTempDir(QStringLiteral("apps"));
        platform::SystemLog::setSinkForTesting([this](const QString &line) { console << line; });
    }
    // The sink holds a pointer to this fixture, so it must be removed before the fixture is
    // destroyed; a later log line would otherwise write into a dead object.
    void TearDown() override { platform::SystemLog::setSinkForTesting({}); }

    QString apps;
    QStringList console;
};

} // namespace

// Which bundles are listed, one fact per row: marker place, identifier prefix, title, group fallback.
TEST_F(Discovery, BundleRecognitionTable)
{
    struct Case
    {
        const char *folder;
        BundleFixture bundle;
        bool listed;
        const char *group;
    };
    using M = BundleFixture::Marker;
    // "NoDot.app" and "CaseDiffers.app" fix the identifier rule: a bare prefix is enough, but its
    // case must match. "UpdatesGroup.app" has a group only in the fallback file, and
    // "MarkerWins.app" has one in both, where the marker's must be taken.
    const Case cases[] = {
        {"ResourcesMarker.app", {"A", "com.tarnwell.A", "Corvina", "desc", M::Resources, {}}, true, "Corvina"},
        {"ContentsMarker.app", {"B", "com.tarnwell.B", "Corvina", {}, M::Contents, {}}, true, "Corvina"},
        {"NoMarker.app", {"C", "com.tarnwell.C", "Corvina", {}, M::None, {}}, false, ""},
        {"NoDot.app", {"D", "com.tarnwellfoo", {}, {}, M::Resources, {}}, true, ""},
        {"Foreign.app", {"E", "org.tarnwell.E", "Corvina", {}, M::Resources, {}}, false, ""},
        {"CaseDiffers.app", {"F", "com.Tarnwell.F", "Corvina", {}, M::Resources, {}}, false, ""},
        {"NoName.app", {{}, "com.tarnwell.G", "Corvina", {}, M::Resources, {}}, false, ""},
        {"UpdatesGroup.app", {"H", "com.tarnwell.H", {}, {}, M::Resources, "Fallowen"}, true, "Fallowen"},
        {"MarkerWins.app", {"I", "com.tarnwell.I", "Corvina", {}, M::Resources, "Fallowen"}, true, "Corvina"},
    };
    for (const Case &c : cases) {
        const QString path = apps + QLatin1Char('/') + QString::fromUtf8(c.folder);
        makeBundle(path, c.bundle);
        const std::shared_ptr<TWLaunchApp> app = AppDiscovery::appForBundle(path);
        SCOPED_TRACE(c.folder);
        // ASSERT ends the whole test at the first row whose listing is wrong, so later rows are
        // not run; the trace above names the row that failed.
        ASSERT_EQ(app != nullptr, c.listed);
        if (app) {
            EXPECT_EQ(app->title, c.bundle.name);
            EXPECT_EQ(app->groupName, QString::fromUtf8(c.group));
            EXPECT_EQ(app->description, c.bundle.description);
            EXPECT_EQ(app->bundleID, c.bundle.identifier);
            EXPECT_EQ(app->appPath, path);
            EXPECT_FALSE(app->hasDuplicate);
        }
    }
}

// The rows cover each way a name is refused: a whole name in any case, a part within a longer
// name, a leading dot and the "wacom" prefix. "helpers" shows that "help" must match the whole
// name.
TEST(DiscoveryBlacklist, FolderNamesTable)
{
    const struct
    {
        const char *name;
        bool refused;
    } cases[] = {
        {"Help", true},
        {"HELP", true},
        {"My Adobe Things", true},
        {".hidden", true},
        {"Wacom Tablet", true},
        {"AppleWorks", true},
        {"Final Cut Pro.app", true},
        {"tutorial", true},
        {"Tarnwell", false},
        {"Corvina", false},
        {"Utilities", false},
        {"helpers", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppDiscovery::isFileBlacklisted(QStringLiteral("/Applications/") + QString::fromUtf8(c.name)),
                  c.refused)
            << c.name;
}

// The walk: name order with a sub-folder's records at its place; refused, extension and package folders
// are not entered.
TEST_F(Discovery, WalkOrderAndRefusedFolders)
{
    // Bundles are created out of name order, so the expected order cannot come from the order of
    // creation. Quillon and Vantry sit two folders down and must appear where "Tarnwell" sorts,
    // between Outer and Zeta.
    makeBundle(apps + "/Zeta.app", {"Zeta", "com.tarnwell.Zeta", "Corvina", {}});
    makeBundle(apps + "/Tarnwell/Corvina/Vantry.app", {"Vantry", "com.tarnwell.Vantry", "Corvina", {}});
    makeBundle(apps + "/Tarnwell/Corvina/Quillon.app", {"Quillon", "com.tarnwell.Quillon", "Corvina", {}});
    makeBundle(apps + "/Alpha.app", {"Alpha", "com.tarnwell.Alpha", "Corvina", {}});
    makeBundle(apps + "/Help/InHelp.app", {"InHelp", "com.tarnwell.InHelp", "Corvina", {}});
    makeBundle(apps + "/Adobe Stuff/InAdobe.app", {"InAdobe", "com.tarnwell.InAdobe", "Corvina", {}});
    makeBundle(apps + "/.hidden/InHidden.app", {"InHidden", "com.tarnwell.InHidden", "Corvina", {}});
    makeBundle(apps + "/Things.localized/InExt.app", {"InExt", "com.tarnwell.InExt", "Corvina", {}});
    makeBundle(apps + "/Outer.app", {"Outer", "com.tarnwell.Outer", "Corvina", {}});
    // This bundle would be listed if it stood on its own; its absence from the result shows that
    // Outer.app is not entered.
    makeBundle(apps + "/Outer.app/Contents/Resources/Inner.app", {"Inner", "com.tarnwell.Inner", "Corvina", {}});
    makeBundle(apps + "/Plugin.bundle", {"Plugin", "com.tarnwell.Plugin", "Corvina", {}});
    // Opening for writing creates the file, which gives the walk an entry that is not a folder.
    QFile(apps + "/notes.txt").open(QIODevice::WriteOnly);

    AppDiscovery discovery(apps);
    EXPECT_EQ(titles(discovery.appsForFolder(apps)), (QStringList{"Alpha", "Outer", "Quillon", "Vantry", "Zeta"}));
}

// Links: one back into the Applications folder is refused with the console line; a relative loop and a link
// to "/" neither loop nor walk the disk; a link to a folder outside is followed.
TEST_F(Discovery, LinksAreResolvedAndLoopsEnd)
{
    makeBundle(apps + "/Nested/Tools/Brenmoor.app", {"Brenmoor", "com.tarnwell.Brenmoor", "Fallowen", {}});
    const QString outside = testsupport::makeTempDir(QStringLiteral("outside"));
    makeBundle(outside + "/Linked.app", {"Linked", "com.tarnwell.Linked", "Corvina", {}});
    ASSERT_TRUE(QFile::link(apps + "/Nested", apps + "/Back"));
    // The relative target is resolved from the folder that holds the link, so ".." in Nested means
    // the applications folder itself.
    ASSERT_TRUE(QFile::link(QStringLiteral(".."), apps + "/Nested/Loop"));
    // "/" is not inside the applications folder but contains it, which exercises the second half
    // of the check for links that lead back.
    ASSERT_TRUE(QFile::link(QStringLiteral("/"), apps + "/Nested/Root"));
    ASSERT_TRUE(QFile::link(outside, apps + "/Elsewhere"));

    AppDiscovery discovery(apps);
    // Entries are walked as Back, Elsewhere, Nested. Back is refused, Elsewhere gives Linked, and
    // Nested gives Brenmoor through Tools, so Linked comes first. The three warnings counted next
    // belong to Back, Loop and Root.
    EXPECT_EQ(titles(discovery.appsForFolder(apps)), (QStringList{"Linked", "Brenmoor"}));
    EXPECT_EQ(console.count(QStringLiteral("Warning: Symbolic link links back to itself.")), 3)
        << console.join('\n').toStdString();
}

TEST_F(Discovery, UnreadableFolderIsReportedAndSkipped)
{
    const QString missing = apps + "/Gone";
    AppDiscovery discovery(apps);
    // A folder that does not exist ends the walk at stat, before anything is listed, and adds no
    // line to the console.
    EXPECT_TRUE(discovery.appsForFolder(missing).isEmpty());
    makeBundle(apps + "/Locked/In.app", {"In", "com.tarnwell.In", "Corvina", {}});
    makeBundle(apps + "/Open.app", {"Open", "com.tarnwell.Open", "Corvina", {}});
    // Without read permission the folder can still be found by stat, but opendir fails, and that
    // is the path which writes the message checked below.
    QFile::setPermissions(apps + "/Locked", QFileDevice::WriteOwner);
    // Permissions do not stop root from listing a folder, so the expected failure could not
    // happen; the checks made before this point have still run.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists every folder";
    AppDiscovery again(apps);
    EXPECT_EQ(titles(again.appsForFolder(apps)), QStringList{"Open"});
    ASSERT_FALSE(console.isEmpty());
    EXPECT_TRUE(console.last().startsWith("Unable to get contents of directory " + apps + "/Locked - "));
}

// ---- The list builder

TEST(LaunchList, HiddenGroupsSortAndDuplicates)
{
    // "vantry" and "Vantry" differ only in case and stand in different groups, and "vantry"
    // precedes "Quillon" here although it sorts after it. That makes both the handling of ties and
    // the order within a group visible.
    const LaunchAppList found{record("vantry", "Corvina"),
                              record("Brenmoor", "Fallowen"),
                              record("Quillon", "Corvina"),
                              record("Vantry", "Legacy"),
                              record("Loose")};
    struct Case
    {
        QStringList hidden;
        qint64 sortType;
        QStringList expected;
    };
    // Sort type 7 must give the same order as 0. Type 1 orders by group, with the record without a
    // group first, and keeps the found order inside a group: vantry, then Quillon. With all three
    // groups hidden, Loose remains because it belongs to none.
    const Case cases[] = {
        {{}, 0, {"Brenmoor", "Loose", "Quillon", "vantry", "Vantry"}},
        {{}, 7, {"Brenmoor", "Loose", "Quillon", "vantry", "Vantry"}},
        {{}, 1, {"Loose", "vantry", "Quillon", "Brenmoor", "Vantry"}},
        {{"Corvina"}, 0, {"Brenmoor", "Loose", "Vantry"}},
        {{"Corvina", "Fallowen", "Legacy"}, 1, {"Loose"}},
    };
    for (const Case &c : cases) {
        // The cases share the same records through pointers, so a mark set by one build would
        // still be there for the next; each row therefore starts with the marks cleared.
        for (const auto &app : found)
            app->hasDuplicate = false;
        const launcher::LaunchListBuild build = launcher::buildLaunchList(found, c.hidden, c.sortType);
        EXPECT_EQ(titles(build.shown), c.expected) << c.hidden.join(',').toStdString() << " " << c.sortType;
        // Groups are met once each, in walk order, hidden or not.
        EXPECT_EQ(build.groups, (QStringList{"Corvina", "Fallowen", "Legacy"}));
    }
}

TEST(LaunchList, DuplicateTitlesShowTheirGroup)
{
    const LaunchAppList found{record("Vantry", "Corvina"), record("Vantry", "Legacy"), record("vantry", "Other")};
    const launcher::LaunchListBuild build = launcher::buildLaunchList(found, {}, 0);
    int duplicates = 0;
    for (const auto &app : build.shown) {
        // The flag adds 1 or 0. The expected total of 2 means that both records titled "Vantry"
        // are marked, not just the second one met.
        duplicates += app->hasDuplicate;
        EXPECT_EQ(launcher::subtitleFor(*app, false), app->hasDuplicate ? app->groupName : QString());
        EXPECT_EQ(launcher::subtitleFor(*app, true), app->groupName);
    }
    EXPECT_EQ(duplicates, 2); // titles that differ only in case are not the same
}

// One call serves for hiding and showing: a group not in the list is added at its end, and one
// already there is taken out while the others stay.
TEST(LaunchList, HideToggle)
{
    QStringList hidden = launcher::toggledHiddenGroups({}, "Corvina");
    EXPECT_EQ(hidden, QStringList{"Corvina"});
    hidden = launcher::toggledHiddenGroups(hidden, "Fallowen");
    EXPECT_EQ(hidden, (QStringList{"Corvina", "Fallowen"}));
    EXPECT_EQ(launcher::toggledHiddenGroups(hidden, "Corvina"), QStringList{"Fallowen"});
}

TEST(LaunchList, ReturnAfterTheLaunchedApplicationQuits)
{
    using launcher::ReturnState;
    // The one state that brings the launcher back: a program was launched, the return setting is
    // the number 1, quitting after launch is unset and the launcher is hidden. The copies below
    // each change a single field, so a failing row points to one condition.
    const ReturnState base{"com.tarnwell.Vantry", 1, QVariant(), true};
    struct Case
    {
        const char *what;
        ReturnState state;
        QString ended;
        bool back;
    };
    ReturnState nothingLaunched = base;
    nothingLaunched.launchedIdentifier.clear();
    ReturnState unhideOff = base;
    unhideOff.unhideOnLaunchedAppExit = 0;
    ReturnState unhideText = base;
    // The text "1" must not count as switched on, unlike the number 1 in the base state.
    unhideText.unhideOnLaunchedAppExit = QStringLiteral("1");
    ReturnState quits = base;
    quits.quitAfterLaunching = 1;
    ReturnState shownAgain = base;
    shownAgain.launcherHidden = false;
    const Case cases[] = {
        {"the launched one, other case", base, "COM.TARNWELL.VANTRY", true},
        {"another application", base, "com.tarnwell.Quillon", false},
        {"nothing launched", nothingLaunched, "com.tarnwell.Vantry", false},
        {"unhide switched off", unhideOff, "com.tarnwell.Vantry", false},
        {"unhide stored as text", unhideText, "com.tarnwell.Vantry", false},
        {"quit after launching", quits, "com.tarnwell.Vantry", false},
        {"shown again meanwhile", shownAgain, "com.tarnwell.Vantry", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(launcher::shouldReturnAfterExit(c.state, c.ended), c.back) << c.what;
}

// ---- The repair run's look-ups

TEST(Repair, BlockingNamesFollowTheIdentifierOrder)
{
    // The running programs are given with Premiere first, but the expected names put Final Cut Pro
    // first: the order comes from the identifier list, not from this one.
    const QStringList running{"com.adobe.AdobePremierePro", "com.apple.FinalCutPro", "com.apple.motion"};
    const auto isRunning = [&](const QString &id) { return running.contains(id); };
    const auto path = [](const QString &id) -> QString {
        if (id == "com.adobe.AdobePremierePro")
            return "/Applications/Adobe Premiere Pro.app";
        if (id == "com.apple.FinalCutPro")
            return "/Applications/Final Cut Pro.app";
        return {}; // motion runs but has no installed bundle
    };
    EXPECT_EQ(launcher::repair::editorIdentifiers().size(), 19);
    EXPECT_EQ(launcher::repair::blockingApplicationNames(isRunning, path),
              (QStringList{"Final Cut Pro", "Adobe Premiere Pro"}));
    // With each identifier reported as running but no bundle path for any, the result must be
    // empty, so a program is not named by its bare identifier.
    EXPECT_TRUE(launcher::repair::blockingApplicationNames([](const QString &) { return true; },
                                                           [](const QString &) { return QString(); })
                    .isEmpty());
}

// The paths differ so that the result shows which record was chosen among equal titles. The one in
// "Fallowen" wins although another follows it; without that group the last one is taken.
// "brenmoor" in lower case is not a match.
TEST(Repair, ToolCandidateInTheShownList)
{
    auto fallowen = record("Brenmoor", "Fallowen");
    fallowen->appPath = "/A/Brenmoor.app";
    auto later = record("Brenmoor", "Corvina");
    later->appPath = "/B/Brenmoor.app";
    auto last = record("Brenmoor", "Other");
    last->appPath = "/C/Brenmoor.app";
    EXPECT_EQ(launcher::repair::toolPathInList({fallowen, later}), "/A/Brenmoor.app");
    EXPECT_EQ(launcher::repair::toolPathInList({later, last}), "/C/Brenmoor.app");
    EXPECT_EQ(launcher::repair::toolPathInList({record("brenmoor"), record("Vantry")}), QString());
}

TEST(Repair, ProcessesACancelEnds)
{
    // The two fixed names come first and the names from the setting follow in the order given.
    EXPECT_EQ(launcher::repair::processNamesToKill({"A", "B", "C"}),
              (QStringList{"Brenmoor", "Tessaly", "A", "B", "C"}));
    // These defaults apply until a preference is stored: three tool names for a cancel, the
    // launcher's return switched on, and sort type 0, which orders by title.
    const QVariantMap defaults = launcher::prefs::registeredDefaults();
    EXPECT_EQ(defaults.value("repairToolNames").toStringList().size(), 3);
    EXPECT_EQ(defaults.value("unhideOnLaunchedAppExit"), QVariant(1));
    EXPECT_EQ(defaults.value("sortType"), QVariant(0));
}
