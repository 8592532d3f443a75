/*
 * Checks how shortcuts are set, cleared and read in a property-list file that several programs
 * share. Most of the tests build a temporary list with entries of two programs, change it through
 * setShortcut or clearShortcut, and read the file again to compare the entries and their order.
 * The rule behind them is that a change touches the caller's own matching entry and leaves the
 * rest of the file as it was. Files that are missing or cannot be used are covered separately, and
 * so is the place of the real list.
 */
#include "PropertyList.h"
#include "ShortcutKeyTestSupport.h"
#include "ShortcutWatchList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace watchlist = shortcutkeys::watchlist;
using shortcutkeytests::watchListEntry;

namespace {

// Two owners, so that the tests can tell a match on the command alone from a match on program and
// command together.
const QString strandby = QStringLiteral("com.tarnwell.Strandby");
const QString launcher = QStringLiteral("com.tarnwell.AppLauncher");

// A watch list other programs have written to, with a key of the manager's own.
QString sharedWatchList()
{
    const QString path = testsupport::makeTempDir(QStringLiteral("watch")) + QStringLiteral("/watch.plist");
    // The tests rely on this order: the launcher's open, newProject, the launcher's entry with
    // parameters instead of an id, createProject.
    const QVariantMap root{
        {QStringLiteral("managerVersion"), QStringLiteral("2.1")},
        {QStringLiteral("watchlist"),
         QVariantList{watchListEntry(launcher, QStringLiteral("open"), 0x1F, 0x100),
                      watchListEntry(strandby, QStringLiteral("newProject"), 0x2D, 0x300),
                      QVariantMap{{QStringLiteral("bundleid"), launcher},
                                  {QStringLiteral("commandparams"), QVariantList{QStringLiteral("Velmora")}},
                                  {QStringLiteral("keycode"), 9},
                                  {QStringLiteral("modifiers"), 0x1800}},
                      watchListEntry(strandby, QStringLiteral("createProject"), 0x08, 0x300)}}};
    // The function returns a value, so the fatal ASSERT form cannot be used here.
    EXPECT_TRUE(platform::PropertyList::writeFile(root, path));
    return path;
}

} // namespace

TEST(ShortcutWatchList, ReplacedEntryMovesToTheEndAndOthersStayAsTheyWere)
{
    const QString path = sharedWatchList();
    // Key code 0 is a real key, the A key of the US layout, and must be stored like any other.
    ASSERT_TRUE(watchlist::setShortcut(path, strandby, QStringLiteral("newProject"), {}, 0x00, 0x300));

    // Read back by the peers, not by our own reader.
    const std::optional<QVariantMap> root = shortcutkeytests::readWithPeers(path);
    if (!root)
        GTEST_SKIP() << "plistutil or python3 missing";
    EXPECT_EQ(root->value(QStringLiteral("managerVersion")).toString(), QStringLiteral("2.1"));
    const QVariantList list = root->value(QStringLiteral("watchlist")).toList();
    // Still four entries: newProject left place 1, the two behind it moved up to places 1 and 2,
    // and the new version stands at place 3.
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.at(0).toMap().value(QStringLiteral("commandid")).toString(), QStringLiteral("open"));
    EXPECT_EQ(list.at(1).toMap().value(QStringLiteral("commandparams")).toList(), QVariantList{"Velmora"});
    EXPECT_EQ(list.at(1).toMap().value(QStringLiteral("modifiers")).toInt(), 0x1800);
    EXPECT_EQ(list.at(2).toMap().value(QStringLiteral("commandid")).toString(), QStringLiteral("createProject"));
    const QVariantMap last = list.at(3).toMap();
    EXPECT_EQ(last.value(QStringLiteral("bundleid")).toString(), strandby);
    EXPECT_EQ(last.value(QStringLiteral("commandid")).toString(), QStringLiteral("newProject"));
    EXPECT_EQ(last.value(QStringLiteral("keycode")).toInt(), 0);
    EXPECT_EQ(last.value(QStringLiteral("modifiers")).toInt(), 0x300);
    // Empty parameters are left out of the entry instead of being written as an empty list.
    EXPECT_FALSE(last.contains(QStringLiteral("commandparams")));
}

TEST(ShortcutWatchList, OnlyTheWritingProgramsEntryIsReplaced)
{
    const QString path = sharedWatchList();
    // The launcher's "open" is not Strandby's: a new entry is added, the launcher's stays.
    ASSERT_TRUE(watchlist::setShortcut(path, strandby, QStringLiteral("open"), {}, 0x01, 0x100));
    QVariantList list = watchlist::entries(watchlist::read(path));
    // Four entries plus the new one. Both programs now have an entry named open, told apart by
    // their bundle identifiers.
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list.at(0).toMap(), watchListEntry(launcher, QStringLiteral("open"), 0x1F, 0x100));

    // Without an id the parameters pick the entry.
    ASSERT_TRUE(
        watchlist::setShortcut(path, launcher, QString(), QVariantList{QStringLiteral("Velmora")}, 0x0A, 0x200));
    list = watchlist::entries(watchlist::read(path));
    // The count stays at five because the launcher's old entry with the same parameters was
    // replaced. Its new version is the last one.
    ASSERT_EQ(list.size(), 5);
    const QVariantMap last = list.last().toMap();
    EXPECT_EQ(last.value(QStringLiteral("commandparams")).toList(), QVariantList{QStringLiteral("Velmora")});
    // An empty id is not written either, so the entry is still identified by its parameters.
    EXPECT_FALSE(last.contains(QStringLiteral("commandid")));
    EXPECT_EQ(last.value(QStringLiteral("keycode")).toInt(), 0x0A);
}

TEST(ShortcutWatchList, ClearingRemovesOneEntryOrRewritesTheListUnchanged)
{
    const QString path = sharedWatchList();
    const QVariantMap before = watchlist::read(path);

    // Finding nothing to clear counts as success, not as an error.
    ASSERT_TRUE(watchlist::clearShortcut(path, strandby, QStringLiteral("noSuchCommand")));
    // Compares the whole root, so the manager's own key and the order of the entries are covered
    // too.
    EXPECT_EQ(watchlist::read(path), before);

    ASSERT_TRUE(watchlist::clearShortcut(path, strandby, QStringLiteral("newProject")));
    const QVariantMap after = watchlist::read(path);
    EXPECT_EQ(after.value(QStringLiteral("managerVersion")), before.value(QStringLiteral("managerVersion")));
    const QVariantList list = watchlist::entries(after);
    // One of the four entries is gone, and the loop makes sure it was the right one.
    ASSERT_EQ(list.size(), 3);
    for (const QVariant &e : list)
        EXPECT_NE(e.toMap().value(QStringLiteral("commandid")).toString(), QStringLiteral("newProject"));
}

TEST(ShortcutWatchList, MissingOrDamagedFilesStartANewList)
{
    const QString folder = testsupport::makeTempDir(QStringLiteral("fresh"));
    // Content that cannot be used is treated like an empty list, whether the file does not parse,
    // has the wrong type at its root, or has the wrong type under watchlist. Empty bytes mean that
    // no file is written.
    const struct
    {
        const char *what;
        QByteArray bytes;
    } cases[] = {{"missing", QByteArray()},
                 {"not a property list", QByteArrayLiteral("garbage\n")},
                 {"an array at the root", QByteArrayLiteral("<?xml version=\"1.0\"?><plist><array/></plist>")},
                 {"watchlist as text",
                  QByteArrayLiteral("<?xml version=\"1.0\"?><plist><dict><key>watchlist</key>"
                                    "<string>x</string></dict></plist>")}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases get separate folders, numbered from 1. In the missing case the test creates
        // neither the file nor its Preferences folder, so setShortcut has to make both.
        const QString path = QStringLiteral("%1/%2/Preferences/watch.plist").arg(folder).arg(++n);
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(testsupport::writeFile(path, c.bytes));
        }
        ASSERT_TRUE(watchlist::setShortcut(path, strandby, QStringLiteral("newProject"), {}, 0x2D, 0x300));
        const QVariantList list = watchlist::entries(watchlist::read(path));
        // The new entry must be the only one, with nothing carried over from the damaged content.
        ASSERT_EQ(list.size(), 1);
        EXPECT_EQ(list.first().toMap(), watchListEntry(strandby, QStringLiteral("newProject"), 0x2D, 0x300));
    }
}

TEST(ShortcutWatchList, LivesInTheUsersPreferencesFolder)
{
    // The file is named after the shortcut keys and not after one program, which is why its
    // entries carry a bundle identifier.
    EXPECT_TRUE(watchlist::path().endsWith(QStringLiteral("/tarnwell/com.tarnwell.shortcutkeys.plist")));
    EXPECT_TRUE(watchlist::path().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
}
