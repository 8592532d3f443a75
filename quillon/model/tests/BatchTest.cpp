/*
 * Drives the batch model through RecordingBatch, covering batch files, adding from folders,
 * previews, conflict marks and row dragging. Preview tests put the item list, the selected tag and
 * the settings in place first, because a preview is worked out from all three, then read the
 * results back from the items' preview objects or from previewNames(). The OnThread calls are made
 * directly and checked as soon as they return, while generatePreviews() needs waitForThreads()
 * before its result is read. Tests that touch the disk work in a QTemporaryDir, and the others use
 * paths such as "/f" that are never created.
 */
#include "QuillonTestSupport.h"

#include "PropertyList.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <thread>

using namespace quillon;
using quillon::testing::RecordingBatch;
using quillon::testing::touch;

namespace {

ItemList itemsNamed(const QString &folder, int count, const char *pattern = "shot_%1.dpx")
{
    ItemList items;
    for (int i = 1; i <= count; ++i)
        items.append(TWFileItem::fileItemWithFile(folder + QLatin1Char('/')
                                                  + QString::fromLatin1(pattern).arg(i, 4, 10, QLatin1Char('0'))));
    return items;
}

} // namespace

// Each case makes the round trip with a fresh batch on either side, so nothing read back can be
// left over from the batch that saved it.
TEST(BatchTest, BatchFileKeepsFilesTaskAndSettings)
{
    QTemporaryDir folder;
    struct Case
    {
        int tag;
        QVariantMap settings;
    } const cases[] = {
        {tags::Conform,
         {{"formatArray",
           BatchDocumentModel::formatComponentsFromArray({"@@ Filename @@", "_v2.", "@@ File Extension @@"})}}},
        {tags::OffsetNumbers, {{"offset", QVariant::fromValue<qint64>(-25)}}},
        {tags::FindAndReplace,
         {{"find", "a"}, {"matchCase", 1}, {"regex", 0}, {"includeExtension", 0}, {"replace", "b"}}},
        {tags::CloseGaps, {}},
    };
    for (const Case &c : cases) {
        const QString path = folder.filePath(QStringLiteral("batch%1.qlb").arg(c.tag));
        RecordingBatch saved;
        // The first path is listed twice on purpose: saving and reading must keep duplicates,
        // whereas adding files drops them.
        saved.setFileArray({TWFileItem::fileItemWithFile("/f/a_1.dpx"),
                            TWFileItem::fileItemWithFile("/f/a_1.dpx"),
                            TWFileItem::fileItemWithFile("/g/b.mov")});
        saved.setSelectedTag(c.tag);
        saved.setSettingsValues(c.settings);
        QString error;
        ASSERT_TRUE(saved.writeBatchFile(path, &error)) << error.toStdString();

        // The file is also read without the model, so a mistake shared by its writer and its
        // reader cannot cancel out.
        const std::optional<QVariant> root = platform::PropertyList::readFile(path);
        ASSERT_TRUE(root);
        const QVariantMap dict = root->toMap();
        EXPECT_EQ(dict.value("version"), QVariant("1.0"));
        EXPECT_EQ(dict.value("selectedAction").toInt(), c.tag);
        EXPECT_EQ(dict.value("settings").toMap(), c.settings);
        // QVariantMap keeps its keys sorted, so this alphabetical list also proves that no further
        // key was written.
        EXPECT_EQ(dict.keys(), QStringList({"files", "selectedAction", "settings", "version"}));

        RecordingBatch read;
        ASSERT_TRUE(read.readBatchFile(path, &error)) << error.toStdString();
        EXPECT_EQ(read.fileNames(), QStringList({"a_1.dpx", "a_1.dpx", "b.mov"})) << "a file listed twice shows twice";
        EXPECT_EQ(read.selectedTag(), c.tag);
        EXPECT_EQ(read.dictionaryFromSettings(), c.settings);
        // The dictionary that was read can be taken once; the second call must find nothing left.
        EXPECT_TRUE(read.takeBatchFileDict());
        EXPECT_FALSE(read.takeBatchFileDict());
    }
    // Runs only where plistutil is installed. The name batch3.qlb depends on tags::OffsetNumbers
    // being 3, since that is the case which stores -25; renumbering the tags breaks this check.
    if (!QStandardPaths::findExecutable("plistutil").isEmpty()) {
        QProcess plistutil;
        plistutil.start("plistutil", {"-i", folder.filePath("batch3.qlb"), "-f", "xml"});
        ASSERT_TRUE(plistutil.waitForFinished());
        EXPECT_EQ(plistutil.exitCode(), 0);
        EXPECT_TRUE(plistutil.readAllStandardOutput().contains("<integer>-25</integer>"));
    }
}

// Three failures are told apart: bytes that do not parse, a valid property list whose root is an
// array instead of a dictionary, and a path with no file. Each must set an error text and leave
// the batch empty.
TEST(BatchTest, AnUnreadableBatchFileFailsAndAddsNothing)
{
    QTemporaryDir folder;
    const QString garbage = touch(folder.path(), "broken.qlb", "not a property list");
    const QString array = folder.filePath("array.qlb");
    ASSERT_TRUE(platform::PropertyList::writeFile(QVariantList{"x"}, array));
    for (const QString &path : {garbage, array, folder.filePath("missing.qlb")}) {
        RecordingBatch batch;
        QString error;
        EXPECT_FALSE(batch.readBatchFile(path, &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(batch.count(), 0);
    }
}

TEST(BatchTest, AddingWalksFoldersSkipsHiddenNamesAndDuplicates)
{
    QTemporaryDir folder;
    const QString root = folder.filePath("Shots");
    touch(root, "a_0001.dpx");
    touch(root, "sub/deeper/b_0001.dpx");
    touch(root, ".DS_Store");
    touch(root, ".hidden/c_0001.dpx");
    RecordingBatch batch;
    batch.addItemsOnThread({root});
    QStringList paths;
    for (const TWFileItem::Ptr &item : batch.fileArray())
        paths.append(item->fullPath().mid(root.size() + 1));
    EXPECT_EQ(paths, QStringList({"a_0001.dpx", "sub/deeper/b_0001.dpx"}));
    // Repeats the folder, then names one of its files and a hidden file directly. The count stays
    // at 2, so duplicates are caught across calls and a hidden name is skipped even when given
    // explicitly.
    batch.addItemsOnThread({root, root + "/a_0001.dpx", root + "/.DS_Store"});
    EXPECT_EQ(batch.count(), 2) << "the same files added again show once";

    // Here the folder itself becomes an item instead of being walked, and adding it twice still
    // gives one entry: 2 files + 1 folder = 3.
    batch.addFileToList(root, true, true);
    batch.addFileToList(root, true, true);
    ASSERT_EQ(batch.count(), 3);
    EXPECT_TRUE(batch.fileArray().last()->isDir());
    EXPECT_EQ(batch.fileArray().last()->fileName(), QStringLiteral("Shots"));
}

TEST(BatchTest, ClosingTheWindowStopsAnAddAtTheNextItem)
{
    QTemporaryDir folder;
    for (int i = 0; i < 200; ++i)
        touch(folder.path(), QStringLiteral("f_%1.dpx").arg(i));
    RecordingBatch batch;
    // The flag is set before the add begins, so not even the first of the 200 files may get in.
    batch.setWindowClosing(true);
    batch.addItemsOnThread({folder.path()});
    EXPECT_EQ(batch.count(), 0);
}

TEST(BatchTest, PreviewsRunInBatchesOfFifty)
{
    EXPECT_EQ(BatchDocumentModel::previewBatchSizes(50, tags::FindAndReplace), QList<int>({50}));
    EXPECT_EQ(BatchDocumentModel::previewBatchSizes(51, tags::FindAndReplace), QList<int>({50, 1}));
    EXPECT_EQ(BatchDocumentModel::previewBatchSizes(120, tags::OffsetNumbers), QList<int>({50, 50, 20}));
    // These two tags take the whole list as one batch, whatever its length, while the tags above
    // are cut at 50.
    EXPECT_EQ(BatchDocumentModel::previewBatchSizes(120, tags::CloseGaps), QList<int>({120}));
    EXPECT_EQ(BatchDocumentModel::previewBatchSizes(120, tags::ReverseNumbers), QList<int>({120}));
    EXPECT_TRUE(BatchDocumentModel::previewBatchSizes(0, tags::FindAndReplace).isEmpty());

    // Renumbering 50, 51 and 120 files counts on across the batches.
    for (int count : {50, 51, 120}) {
        // The names already run from 1, so correct renumbering gives them back unchanged. If
        // counting restarted with each batch, the 51st item would show x_0001.dpx instead of
        // x_0051.dpx.
        RecordingBatch batch;
        batch.setFileArray(itemsNamed("/f", count, "x_%1.dpx"));
        batch.setSelectedTag(tags::ReorderFrames);
        batch.setSettingsValues({{"startFrame", 1}});
        batch.generatePreviewsOnThread();
        QStringList expected;
        for (int i = 1; i <= count; ++i)
            expected.append(QStringLiteral("x_%1.dpx").arg(i, 4, 10, QLatin1Char('0')));
        EXPECT_EQ(batch.previewNames(), expected) << count;
    }
}

TEST(BatchTest, ConflictsAreMarkedByExactFullPath)
{
    RecordingBatch batch;
    batch.setFileArray({TWFileItem::fileItemWithFile("/f/shot_1.dpx"),
                        TWFileItem::fileItemWithFile("/f/SHOT_1.dpx"),
                        TWFileItem::fileItemWithFile("/f/other.dpx"),
                        TWFileItem::fileItemWithFile("/f/Shot_1.dpx"),
                        TWFileItem::fileItemWithFile("/g/shot_1.dpx"),
                        TWFileItem::fileItemWithFile("/f/SHOT_2.dpx")});
    batch.setSelectedTag(tags::FindAndReplace);
    batch.setSettingsValues({{"find", "shot"}, {"replace", "shot"}, {"matchCase", 0}});
    batch.generatePreviewsOnThread();
    std::vector<bool> marks;
    for (const TWFileItem::Ptr &item : batch.fileArray())
        marks.push_back(item->previewObject()->isConflicting());
    // Ignoring case, items 1, 2 and 4 all become /f/shot_1.dpx and are marked. The one in /g has
    // the same name in another folder, and SHOT_2 becomes shot_2.dpx, which nothing else claims.
    EXPECT_EQ(marks, std::vector<bool>({true, true, false, true, false, false}));
    // SHOT_1, Shot_1 and SHOT_2 change; the two names already in lower case and other.dpx stay as
    // they are.
    EXPECT_EQ(batch.changedCount(), 3);

    // Nothing matches, so each item proposes its own name. Three of these differ only in letter
    // case, which must not count as a conflict.
    batch.setSettingsValues({{"find", "zzz"}, {"replace", "y"}});
    batch.generatePreviewsOnThread();
    for (const TWFileItem::Ptr &item : batch.fileArray())
        EXPECT_FALSE(item->previewObject()->isConflicting()) << "a new preview starts without marks";
    EXPECT_EQ(batch.changedCount(), 0);
}

TEST(BatchTest, TheLastSettingsWinWhenPreviewsOverlap)
{
    RecordingBatch batch;
    batch.setFileArray(itemsNamed("/f", 2000));
    batch.setSelectedTag(tags::OffsetNumbers);
    // Twenty previews are started without waiting in between, so earlier ones may still be running
    // when the settings change.
    for (int offset = 1; offset <= 20; ++offset) {
        batch.setSettingsValues({{"offset", offset}});
        batch.generatePreviews();
    }
    batch.waitForThreads();
    const QStringList shown = batch.previewNames();
    // Only the last offset, 20, may show: 1 + 20 = 21 and 2000 + 20 = 2020. A late result from an
    // earlier preview would leave smaller numbers.
    EXPECT_EQ(shown.first(), QStringLiteral("shot_0021.dpx"));
    EXPECT_EQ(shown.last(), QStringLiteral("shot_2020.dpx"));
}

TEST(BatchTest, DraggedItemsMoveAboveTheDropRow)
{
    struct Case
    {
        QList<int> rows;
        // An index into the list as it was before the move, from 0 to the item count. With rows
        // {1, 3} and 1, B and D are lifted out and put back after A, giving ABDCEF.
        int above;
        QString expected;
    } const cases[] = {
        {{2, 4}, 0, "CEABDF"},     // rows 3 and 5 above row 1
        {{0, 2}, 6, "BDEFAC"},     // below the last row
        {{1, 3}, 1, "ABDCEF"},     // above a dragged row
        {{4, 2}, 1, "ACEBDF"},     // the list's order, not the drag's
        {{7, -1, 1}, 0, "BACDEF"}, // indexes outside the list are ignored
    };
    for (const Case &c : cases) {
        quillon::testing::RecordingBatch batch;
        quillon::ItemList items;
        for (QChar letter : QStringLiteral("ABCDEF"))
            items.append(quillon::TWFileItem::fileItemWithFile(QStringLiteral("/f/") + letter));
        batch.setFileArray(items);
        // Held across the move to show that reordering does not reach into a list already handed
        // out.
        const quillon::ItemList before = batch.fileArray();
        EXPECT_TRUE(batch.moveItemsAbove(c.rows, c.above));
        EXPECT_EQ(batch.fileNames().join(QString()), c.expected);
        QString snapshot;
        for (const quillon::TWFileItem::Ptr &item : before)
            snapshot += item->fileName();
        EXPECT_EQ(snapshot, QStringLiteral("ABCDEF")) << "a snapshot taken before keeps its order";
    }
    // With an empty list no row is valid, so nothing moves and the call reports false.
    quillon::testing::RecordingBatch batch;
    EXPECT_FALSE(batch.moveItemsAbove({0}, 0));
}
