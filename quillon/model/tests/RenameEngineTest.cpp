/*
 * Renames real files in temporary folders and checks what is then on disk, in the item list and in
 * the alerts. The usual path is add(), a tag with its settings, and rename(), which generates the
 * previews and passes the number of changed names to startProcessing. Some tests put components
 * straight into the items and call copyFiles, to propose names of their own choice. Files made
 * without content hold their first name, so the contents show which file ended up where. The
 * callbacks of the recording batch let a test add a file or cancel in the middle of a run.
 */
#include "QuillonTestSupport.h"

#include "Mounts.h"
#include "TWFileManager.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillon;
using quillon::testing::contents;
using quillon::testing::listing;
using quillon::testing::RecordingBatch;
using quillon::testing::touch;

namespace {

class RenameEngineTest : public ::testing::Test
{
protected:
    // Declared before the batch and therefore destroyed after it: the folder is removed once the
    // batch has waited for its threads.
    QTemporaryDir m_folder;
    RecordingBatch m_batch;

    QString path(const QString &relative) const { return m_folder.filePath(relative); }
    // The items stand in the list in the order given here, and the checks on fileNames and on the
    // failure texts depend on that order.
    void add(std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            m_batch.addFileToList(touch(m_folder.path(), QString::fromUtf8(name)), true, false);
    }
    void findReplace(const QString &find, const QString &replace, bool regex = false, bool includeExtension = false)
    {
        m_batch.setSelectedTag(tags::FindAndReplace);
        m_batch.setSettingsValues({{"find", find},
                                   {"replace", replace},
                                   {"matchCase", 1},
                                   {"regex", regex ? 1 : 0},
                                   {"includeExtension", includeExtension ? 1 : 0}});
    }
    RenameOutcome rename()
    {
        // The previews come first because changedCount depends on them.
        m_batch.generatePreviewsOnThread();
        return m_batch.startProcessing(m_batch.changedCount());
    }
    QString lastAlert() const
    {
        const auto alerts = m_batch.alerts();
        // Headline and text are joined with "|", so that one comparison covers both. The result is
        // empty when there was no alert.
        return alerts.empty() ? QString() : alerts.back().message + QLatin1Char('|') + alerts.back().informativeText;
    }
};

// Names in the folder with any time stamp replaced by STAMP.
QStringList stampedListing(const QString &folder)
{
    QStringList names = listing(folder);
    // The stamp contains the time of the run, so it has to be masked before a listing can be
    // compared with fixed names.
    static const QRegularExpression stamp(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d"));
    for (QString &name : names)
        name.replace(stamp, QStringLiteral("STAMP"));
    return names;
}

} // namespace

TEST_F(RenameEngineTest, RenamesAndReportsTheCount)
{
    add({"shot_0001.dpx", "shot_0002.dpx", "other.mov"});
    findReplace("shot", "take");
    const RenameOutcome outcome = rename();
    EXPECT_TRUE(outcome.operationSucceeded);
    // other.mov does not contain the search text, so it keeps its name and is not counted.
    EXPECT_EQ(outcome.renamed, 2);
    EXPECT_EQ(listing(m_folder.path()), QStringList({"other.mov", "take_0001.dpx", "take_0002.dpx"}));
    // The content is the name the file was made with, so this shows that the second file got the
    // second name.
    EXPECT_EQ(contents(path("take_0002.dpx")), QByteArray("shot_0002.dpx"));
    EXPECT_EQ(m_batch.fileNames(), QStringList({"take_0001.dpx", "take_0002.dpx", "other.mov"}));
    EXPECT_EQ(lastAlert(), QStringLiteral("Rename complete|2 files renamed."));
}

TEST_F(RenameEngineTest, SwappedNamesGoThroughATimeStampedName)
{
    // a.dpx becomes b.dpx and b.dpx becomes a.dpx.
    add({"a.dpx", "b.dpx"});
    // The paths under /x serve to get the components of a name. The folder is not part of the
    // components, so both files stay in their own folder.
    m_batch.fileArray()[0]->setComponents(TWFileItem::fileItemWithFile("/x/b.dpx")->components());
    m_batch.fileArray()[1]->setComponents(TWFileItem::fileItemWithFile("/x/a.dpx")->components());
    // copyFiles takes the new names from the items' components, so no preview is needed here.
    ASSERT_TRUE(m_batch.copyFiles());
    // The folder looks just as it did before the swap. The contents checked next are what prove
    // that the two files changed places.
    EXPECT_EQ(listing(m_folder.path()), QStringList({"a.dpx", "b.dpx"}));
    EXPECT_EQ(contents(path("a.dpx")), QByteArray("b.dpx"));
    EXPECT_EQ(contents(path("b.dpx")), QByteArray("a.dpx"));
    EXPECT_EQ(m_batch.fileNames(), QStringList({"b.dpx", "a.dpx"}));
}

TEST_F(RenameEngineTest, AnOutsideFileInTheWayIsHandledByTheConflictAction)
{
    struct Case
    {
        // What happens to the outside file: 0 moves it into the folder Conflicting files, 1 adds a
        // time stamp to its name, 2 puts it into the Trash, and 3 leaves it where it is, so that
        // the listed item fails instead.
        int action;
        QStringList folder;
        QStringList conflicting;
        bool renamed;
    } const cases[] = {
        {0, {"Conflicting files", "take.dpx"}, {"take.dpx"}, true},
        {1, {"take.dpx", "take_STAMP.dpx"}, {}, true},
        {2, {"take.dpx"}, {}, true},
        {3, {"shot.dpx", "take.dpx"}, {}, false},
    };
    for (const Case &c : cases) {
        QTemporaryDir folder;
        RecordingBatch batch;
        batch.setConflictAction(c.action);
        // On disk but not added to the list, which is what makes it an outside file to the batch.
        touch(folder.path(), "take.dpx", "outside");
        batch.addFileToList(touch(folder.path(), "shot.dpx", "inside"), true, false);
        batch.setSelectedTag(tags::FindAndReplace);
        batch.setSettingsValues({{"find", "shot"}, {"replace", "take"}});
        batch.generatePreviewsOnThread();
        const RenameOutcome outcome = batch.startProcessing(1);
        EXPECT_EQ(stampedListing(folder.path()), c.folder) << c.action;
        // Listing a folder that does not exist gives an empty list, so the empty expectation also
        // holds where no such folder was made.
        EXPECT_EQ(listing(folder.filePath("Conflicting files")), c.conflicting) << c.action;
        EXPECT_EQ(outcome.renamed, c.renamed ? 1 : 0) << c.action;
        if (c.renamed) {
            EXPECT_EQ(contents(folder.filePath("take.dpx")), QByteArray("inside")) << c.action;
        } else {
            EXPECT_EQ(outcome.failed, QStringList({"shot.dpx"})) << c.action;
            EXPECT_EQ(batch.alerts().back().informativeText,
                      QStringLiteral("The following files were not renamed:\n\nshot.dpx"));
        }
    }
    // The Trash got the outside file of action 2.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    // The Trash can hold other files too, so the test looks for one name and does not compare the
    // whole listing.
    EXPECT_TRUE(listing(trash).contains("take.dpx")) << trash.toStdString();
}

TEST_F(RenameEngineTest, ASecondConflictInTheConflictingFolderGetsATimeStamp)
{
    // Already has the name that the outside file would get in this folder, as after an earlier
    // conflict. Both files have to survive.
    touch(m_folder.path(), "Conflicting files/take.dpx", "older");
    touch(m_folder.path(), "take.dpx", "outside");
    add({"shot.dpx"});
    findReplace("shot", "take");
    // The conflict action was not set, so 0 applies, the one that uses this folder.
    rename();
    EXPECT_EQ(stampedListing(path("Conflicting files")), QStringList({"take.dpx", "take_STAMP.dpx"}));
    EXPECT_EQ(contents(path("take.dpx")), QByteArray("shot.dpx"));
}

TEST_F(RenameEngineTest, AFolderItemCarriesItsListedItemsAlong)
{
    const QString reel = path("Reel");
    touch(reel, "a_1.dpx");
    // Reel2 begins with the same letters as Reel. A plain comparison of the start of the path
    // would take its file along to Roll2.
    touch(m_folder.path(), "Reel2/b_1.dpx");
    m_batch.addFileToList(reel, true, true);
    m_batch.addFileToList(reel + "/a_1.dpx", true, false);
    m_batch.addFileToList(path("Reel2/b_1.dpx"), true, false);
    // Reel becomes Roll, and every name with a 1 gets a 2.
    const ItemList items = m_batch.fileArray();
    // Sets the proposed components and leaves the current name alone, so the batch can still find
    // each file under its old path.
    items[0]->generateComponentsFromFile("Roll");
    items[1]->generateComponentsFromFile("a_2.dpx");
    items[2]->generateComponentsFromFile("b_2.dpx");
    ASSERT_TRUE(m_batch.copyFiles());
    EXPECT_EQ(listing(path("Roll")), QStringList({"a_2.dpx"}));
    EXPECT_EQ(listing(path("Reel2")), QStringList({"b_2.dpx"})) << "a sibling with the same first letters stays";
    EXPECT_FALSE(QFileInfo::exists(reel));
    // The folder of a listed item has to follow the renamed folder. Otherwise a later rename would
    // look for the file under Reel, which is gone.
    EXPECT_EQ(items[1]->containerDir(), path("Roll"));
    EXPECT_EQ(items[2]->containerDir(), path("Reel2"));
}

TEST_F(RenameEngineTest, CaseOnlyRenamesNeverDestroyAFileOfTheNewName)
{
    // Alone: ending under the new case.
    add({"photo.JPG"});
    m_batch.setSelectedTag(tags::FindAndReplace);
    // The change is in the extension, which the search would skip without includeExtension.
    m_batch.setSettingsValues({{"find", "JPG"}, {"replace", "jpg"}, {"matchCase", 1}, {"includeExtension", 1}});
    EXPECT_EQ(rename().renamed, 1);
    EXPECT_EQ(listing(m_folder.path()), QStringList({"photo.jpg"}));

    // Beside another file of the new name (a case-sensitive volume holds both): the other one is an outside file
    // in the way, so the conflict action moves it aside; nothing is overwritten.
    QTemporaryDir other;
    RecordingBatch batch;
    touch(other.path(), "clip.mov", "lower");
    batch.addFileToList(touch(other.path(), "clip.MOV", "upper"), true, false);
    batch.setSelectedTag(tags::FindAndReplace);
    batch.setSettingsValues({{"find", "MOV"}, {"replace", "mov"}, {"matchCase", 1}, {"includeExtension", 1}});
    // With action 3 both files must be left as they are, which shows that clip.mov is recognised
    // as another file and not as clip.MOV under a different case.
    batch.setConflictAction(3);
    batch.generatePreviewsOnThread();
    EXPECT_EQ(batch.startProcessing(1).renamed, 0);
    EXPECT_EQ(contents(other.filePath("clip.mov")), QByteArray("lower"));
    EXPECT_EQ(contents(other.filePath("clip.MOV")), QByteArray("upper"));
    batch.setConflictAction(0);
    // The refused run left the item as clip.MOV, so a new preview proposes clip.mov once more,
    // this time with an action that clears the way.
    batch.generatePreviewsOnThread();
    EXPECT_EQ(batch.startProcessing(1).renamed, 1);
    EXPECT_EQ(contents(other.filePath("clip.mov")), QByteArray("upper"));
    EXPECT_EQ(contents(other.filePath("Conflicting files/clip.mov")), QByteArray("lower"));
}

// On a card that ignores letter case (exFAT, FAT32), the new name finds the file itself: the change goes through a
// temporary name and ends under the new case, and a second file that differs only in case cannot exist.
TEST(RenameEngineCardTest, CaseOnlyRenamesOnCardsThatIgnoreCase)
{
    QString whyNot;
    if (!testsupport::Mounts::canMountCards(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    QTemporaryDir work;
    for (const bool exfat : {true, false}) {
        testsupport::Mounts mounts;
        const QString card = work.filePath(exfat ? "EXFAT" : "FAT32");
        // The mount point has to exist before the card is mounted on it.
        ASSERT_TRUE(QDir().mkpath(card));
        const QString image = work.filePath(exfat ? "exfat.img" : "fat.img");
        ASSERT_TRUE(exfat ? mounts.mountExfatCard(image, 64 << 20, "CARD", card)
                          : mounts.mountFatCard(image, 64 << 20, card))
            << mounts.why().toStdString();
        // Declared after mounts and therefore destroyed before it, so its threads have ended while
        // the card is still mounted.
        RecordingBatch batch;
        batch.addFileToList(touch(card, "A001C002.MOV", "clip"), true, false);
        batch.setSelectedTag(tags::LowercaseFileExtension);
        batch.setSettingsValues({});
        batch.generatePreviewsOnThread();
        // A count of 1 shows that the file was not taken for an obstacle to its own new name.
        EXPECT_EQ(batch.startProcessing(batch.changedCount()).renamed, 1) << (exfat ? "exFAT" : "FAT32");
        // The exact listing proves two things: the new case was stored, and no temporary name
        // stayed behind.
        EXPECT_EQ(listing(card), QStringList({"A001C002.mov"})) << (exfat ? "exFAT" : "FAT32");
        EXPECT_EQ(contents(card + "/A001C002.mov"), QByteArray("clip"));
    }
}

// A proposed name has to be a single path component. The four items try a path out of the folder,
// the parent folder itself, a path into a subfolder, and an empty name. One bad item does not end
// the run, so the alert names all four.
TEST_F(RenameEngineTest, ProposedNamesThatAreNotOneNameFail)
{
    add({"a_1.dpx", "b_1.dpx", "c_1.dpx", "d_1.dpx"});
    const ItemList items = m_batch.fileArray();
    items[0]->setComponents({Component::text(kinds::kFilename, "../escaped.dpx")});
    items[1]->setComponents({Component::text(kinds::kFilename, "..")});
    items[2]->setComponents({Component::text(kinds::kFilename, "sub/c.dpx")});
    items[3]->setComponents({});
    EXPECT_FALSE(m_batch.copyFiles());
    EXPECT_EQ(listing(m_folder.path()), QStringList({"a_1.dpx", "b_1.dpx", "c_1.dpx", "d_1.dpx"}));
    EXPECT_FALSE(QFileInfo::exists(m_folder.filePath("../escaped.dpx")));
    EXPECT_EQ(m_batch.alerts().back().informativeText,
              QStringLiteral("The following files were not renamed:\n\na_1.dpx\nb_1.dpx\nc_1.dpx\nd_1.dpx"));
}

TEST_F(RenameEngineTest, AFileMadeAtTheNewNameJustBeforeTheMoveIsKept)
{
    add({"shot.dpx"});
    findReplace("shot", "take");
    // The file appears after the conflict action had its turn; otherwise action 0 would have moved
    // it aside. The move itself must therefore refuse an existing target, where a plain POSIX
    // rename would replace it.
    m_batch.beforeMove
        = [&](const QString &, const QString &to) { touch(QFileInfo(to).path(), QFileInfo(to).fileName(), "late"); };
    const RenameOutcome outcome = rename();
    EXPECT_EQ(outcome.renamed, 0);
    EXPECT_EQ(contents(path("take.dpx")), QByteArray("late"));
    EXPECT_EQ(contents(path("shot.dpx")), QByteArray("shot.dpx"));
    EXPECT_EQ(m_batch.alerts().back().message, QStringLiteral("Some files could not be renamed"));
}

TEST_F(RenameEngineTest, ACancelStopsAfterTheCurrentItemAndSaysSo)
{
    add({"f_0001.dpx", "f_0002.dpx", "f_0003.dpx", "f_0004.dpx"});
    m_batch.setSelectedTag(tags::OffsetNumbers);
    // An offset of 100 keeps the new names clear of the old ones, so no conflict gets mixed into
    // this test.
    m_batch.setSettingsValues({{"offset", 100}});
    int done = 0;
    m_batch.afterItem = [&] {
        // The flag is set once the second item is finished, so the third must not be started.
        if (++done == 2)
            m_batch.setProcessingCancelled(true);
    };
    const RenameOutcome outcome = rename();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.renamed, 2);
    EXPECT_EQ(listing(m_folder.path()), QStringList({"f_0003.dpx", "f_0004.dpx", "f_0101.dpx", "f_0102.dpx"}));
    EXPECT_EQ(lastAlert(), QStringLiteral("Rename cancelled|2 files renamed before the rename was cancelled."));
    // The items not reached keep their names, and a new preview offsets them once.
    m_batch.afterItem = nullptr;
    m_batch.generatePreviewsOnThread();
    // The two finished files move on from their new numbers, 101 + 100 = 201. The others start
    // from the numbers still on disk, 3 + 100 = 103; a result of 203 would mean that the cancelled
    // run had left its offset in the item.
    EXPECT_EQ(m_batch.previewNames(), QStringList({"f_0201.dpx", "f_0202.dpx", "f_0103.dpx", "f_0104.dpx"}));
}

TEST_F(RenameEngineTest, FailedItemsInAReadOnlyFolderPreviewFromTheirOwnNamesAgain)
{
    add({"f_0001.dpx", "f_0002.dpx"});
    // The super-user writes into read-only folders; an immutable folder stops it too.
    const bool root = ::geteuid() == 0;
    if (root && !TWFileManager::lockFile(m_folder.path()))
        GTEST_SKIP() << "this file system has no immutable flag";
    ::chmod(QFile::encodeName(m_folder.path()).constData(), 0555);
    m_batch.setSelectedTag(tags::OffsetNumbers);
    m_batch.setSettingsValues({{"offset", 10}});
    const RenameOutcome outcome = rename();
    ::chmod(QFile::encodeName(m_folder.path()).constData(), 0755);
    // Write access comes back before the first check, so that the second rename can work and the
    // temporary folder can be removed at the end.
    if (root)
        TWFileManager::unlockFile(m_folder.path());
    EXPECT_FALSE(outcome.operationSucceeded);
    EXPECT_EQ(outcome.renamed, 0);
    EXPECT_EQ(m_batch.alerts().back().informativeText,
              QStringLiteral("The following files were not renamed:\n\nf_0001.dpx\nf_0002.dpx"));
    // The failed run must not leave its numbers in the items. If it did, this preview would start
    // from 11 and show 21.
    m_batch.generatePreviewsOnThread();
    EXPECT_EQ(m_batch.previewNames(), QStringList({"f_0011.dpx", "f_0012.dpx"})) << "the offset is applied once";
    EXPECT_EQ(rename().renamed, 2);
    EXPECT_EQ(listing(m_folder.path()), QStringList({"f_0011.dpx", "f_0012.dpx"}));
}

TEST_F(RenameEngineTest, AFrameNumberBelowZeroIsAnItemError)
{
    // With the offset of -5, frame 2 would become -3 and is refused, while frame 9 becomes 4. One
    // bad item does not stop the other.
    add({"f_0002.dpx", "f_0009.dpx"});
    m_batch.setSelectedTag(tags::OffsetNumbers);
    m_batch.setSettingsValues({{"offset", -5}});
    const RenameOutcome outcome = rename();
    EXPECT_EQ(outcome.renamed, 1);
    // In the preview this item keeps its current name, yet the run reports it as failed and not as
    // unchanged.
    EXPECT_EQ(outcome.failed, QStringList({"f_0002.dpx"}));
    EXPECT_EQ(listing(m_folder.path()), QStringList({"f_0002.dpx", "f_0004.dpx"}));
    EXPECT_EQ(m_batch.alerts().back().informativeText,
              QStringLiteral("The following files were not renamed:\n\nf_0002.dpx"));
}

TEST_F(RenameEngineTest, NothingToRenameWhenNamesStay)
{
    add({"f_0001.dpx"});
    m_batch.setSelectedTag(tags::GapReport);
    m_batch.generatePreviewsOnThread();
    // A gap report proposes no new names, so each preview equals the current name and nothing
    // counts as changed.
    EXPECT_EQ(m_batch.changedCount(), 0);
}
