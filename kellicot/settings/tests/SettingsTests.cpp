/*
 * Checks the list arithmetic behind the settings (destination rows, recent names, metadata
 * columns) and the matching of project files. The first three tests work on values in memory; the
 * last creates real files in a temporary folder, because a file's type can sit in an extended
 * attribute rather than in its name. The tests share no state, so they can run in any order.
 */
#include "FileTypes.h"
#include "KellicotSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <QVariantMap>

#include <gtest/gtest.h>

#include <sys/xattr.h>

using namespace kellicot;

namespace {

// Comparing two of these maps compares both keys, so one EXPECT_EQ against a fresh record checks
// the path and the selected flag together.
QVariantMap destination(const QString &path, int selected)
{
    return {{QStringLiteral("selected"), selected}, {QStringLiteral("path"), path}};
}

} // namespace

TEST(KellicotSettings, DestinationsAreAddedOnceInPanelOrderAndRemovedByRow)
{
    const QVariantList start{destination(QStringLiteral("/media/a"), 1), destination(QStringLiteral("/media/b"), 0)};
    // Listed folders (selected or not) are not added again; new ones come selected, in order.
    const QVariantList added = destinationListAddingFolders(start,
                                                            {QStringLiteral("/media/b"),
                                                             QStringLiteral("/x"),
                                                             QStringLiteral("/media/a"),
                                                             QStringLiteral("/y"),
                                                             QStringLiteral("/z"),
                                                             QStringLiteral("/x")});
    // Six folders are offered, but two are already listed and "/x" comes twice, so 2 + 3 = 5. The
    // ASSERT stops the test here, because the lines below would index past the end of a shorter
    // list.
    ASSERT_EQ(added.size(), 5);
    // Offering a listed folder again does not select it: "/media/b" keeps its 0.
    EXPECT_EQ(added[1], destination(QStringLiteral("/media/b"), 0));
    EXPECT_EQ(added[2], destination(QStringLiteral("/x"), 1));
    EXPECT_EQ(added[3], destination(QStringLiteral("/y"), 1));
    EXPECT_EQ(added[4], destination(QStringLiteral("/z"), 1));
    // Exact path text: a trailing slash is another record.
    EXPECT_EQ(destinationListAddingFolders(start, {QStringLiteral("/media/a/")}).size(), 3);

    // Row numbers refer to the list as it was before the removal: 0 and 3 take "/media/a" and
    // "/y". Removing row 0 first and then row 3 of the shortened list would take "/z" instead.
    EXPECT_EQ(destinationListRemovingRows(added, {0, 3}), (QVariantList{added[1], added[2], added[4]}));
    EXPECT_EQ(destinationListRemovingRows(added, {}), added);
    // A row past the end is ignored.
    EXPECT_EQ(destinationListRemovingRows(added, {9}), added);
}

TEST(KellicotSettings, RecentListsKeepFifteenNewestFirstWithoutMovingRepeats)
{
    QStringList list;
    // Each call returns true because the list changed, and puts its name at the front.
    for (int index = 1; index <= 15; ++index)
        EXPECT_TRUE(addRecentEntry(list, QStringLiteral("P%1").arg(index)));
    ASSERT_EQ(list.size(), 15);
    EXPECT_EQ(list.first(), QStringLiteral("P15"));

    // A sixteenth name: the fifteen newest stay, the new one first.
    EXPECT_TRUE(addRecentEntry(list, QStringLiteral("P16")));
    ASSERT_EQ(list.size(), 15);
    EXPECT_EQ(list.first(), QStringLiteral("P16"));
    // P1 was the oldest, so it drops off the end and P2 becomes the last.
    EXPECT_EQ(list.last(), QStringLiteral("P2"));
    EXPECT_FALSE(list.contains(QStringLiteral("P1")));

    // A listed name does not move; an empty one changes nothing.
    const QStringList before = list;
    EXPECT_FALSE(addRecentEntry(list, QStringLiteral("P5")));
    EXPECT_FALSE(addRecentEntry(list, QString()));
    EXPECT_EQ(list, before);
}

TEST(KellicotSettings, MetadataColumnsFollowTheVisibleFields)
{
    const auto field = [](const QString &title, int visible) {
        return QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("visible"), visible}};
    };
    // The starting layout holds a leftover metadata column. No case has a field "Old", so
    // TWMetaOld must vanish in all of them, which leaves status as the last ordinary column.
    const QList<TableColumnLayout> table{{QStringLiteral("icon"), QStringLiteral(""), 40, 0},
                                         {QStringLiteral("status"), QStringLiteral("Status"), 200, 0},
                                         {QStringLiteral("TWMetaOld"), QStringLiteral("Old"), 70, 60}};
    struct Case
    {
        const char *name;
        QVariantList fields;
        QList<TableColumnLayout> expected;
    };
    // Status gives up 70 once, however many columns arrive: 200 - 70 = 130 with two new ones, and
    // it stays at 200 with none. An identifier is "TWMeta" plus the title without its space, so
    // "Reel 2" becomes TWMetaReel2 while the shown title keeps the space.
    const QList<Case> cases{
        {"two visible fields narrow a wide last column once",
         {field(QStringLiteral("Day"), 1), field(QStringLiteral("Timestamp"), 0), field(QStringLiteral("Reel 2"), 1)},
         {{QStringLiteral("icon"), QStringLiteral(""), 40, 0},
          {QStringLiteral("status"), QStringLiteral("Status"), 130, 0},
          {QStringLiteral("TWMetaDay"), QStringLiteral("Day"), 70, 60},
          {QStringLiteral("TWMetaReel2"), QStringLiteral("Reel 2"), 70, 60}}},
        {"a hidden field loses its column, the others keep field order",
         {field(QStringLiteral("Reel"), 1), field(QStringLiteral("Day"), 0), field(QStringLiteral("Cam"), 1)},
         {{QStringLiteral("icon"), QStringLiteral(""), 40, 0},
          {QStringLiteral("status"), QStringLiteral("Status"), 130, 0},
          {QStringLiteral("TWMetaReel"), QStringLiteral("Reel"), 70, 60},
          {QStringLiteral("TWMetaCam"), QStringLiteral("Cam"), 70, 60}}},
        {"no visible field removes every metadata column",
         {field(QStringLiteral("Reel"), 0)},
         {{QStringLiteral("icon"), QStringLiteral(""), 40, 0},
          {QStringLiteral("status"), QStringLiteral("Status"), 200, 0}}},
    };
    for (const Case &test : cases)
        EXPECT_EQ(metadataColumnsLayout(table, test.fields), test.expected) << test.name;
}

TEST(KellicotSettings, ProjectBrowseTakesFcpFilesAndFilesOfTypeFCPF)
{
    QTemporaryDir folder;
    // Opening for writing creates an empty file, and the QFile closes it on return. With no
    // content, a match can rest only on the name or the attribute.
    const auto make = [&](const char *name) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    };
    const QString typed = make("Cut 3");
    // The first four bytes carry the type the test is about; the 24 bytes not listed are zero.
    const char info[32] = {'F', 'C', 'P', 'F', 'K', 'G', 'K', 'C'};
    // Some file systems refuse user attributes. The call then fails and the typed check below is
    // skipped instead of failing the test.
    const bool attributes
        = ::setxattr(QFile::encodeName(typed).constData(), "user.com.apple.FinderInfo", info, sizeof info, 0) == 0;
    EXPECT_TRUE(platform::FileTypes::fileMatchesTypes(make("Edit.fcp"), projectFileTypes()));
    EXPECT_TRUE(platform::FileTypes::fileMatchesTypes(make("EDIT.FCP"), projectFileTypes()));
    // The whole extension counts, not its beginning: "fcpxml" starts with "fcp" and is still
    // refused.
    EXPECT_FALSE(platform::FileTypes::fileMatchesTypes(make("Edit.fcpxml"), projectFileTypes()));
    // Without extension and attribute there is no match, so "Cut 3" can pass below only through
    // its attribute.
    EXPECT_FALSE(platform::FileTypes::fileMatchesTypes(make("Untyped"), projectFileTypes()));
    if (attributes) {
        EXPECT_TRUE(platform::FileTypes::fileMatchesTypes(typed, projectFileTypes()));
    }
}
