// Template bundles, the tree editor and the library.
#include "KeyedArchiver.h"
#include "StrandbyPreferences.h"
#include "StrandbyTestSupport.h"
#include "TWDataController.h"
#include "TWFileManager.h"
#include "TWTemplateOutlineController.h"
#include "TWTemplateTableController.h"
#include "TWTemplateTree.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

using namespace strandby;
using strandby::testing::RecordingInterface;
using strandby::testing::StrandbyTest;

namespace {

// The library controller comes from a static accessor and not from the fixture, so SetUp hands it
// this test's interface and preferences before the body runs. What the controller reports then
// lands in this test's own `ui`.
class TemplateLibraryTest : public StrandbyTest
{
protected:
    // The base SetUp goes first because the preferences and the folders that the lines below and
    // the tests rely on are prepared there.
    void SetUp() override
    {
        StrandbyTest::SetUp();
        library()->setInterface(&ui);
        library()->setUserDefaults(&defaults());
    }
    // Reached afresh on each use, so the tests and SetUp talk to the same controller without the
    // fixture holding a pointer to it.
    static TWDataController *library() { return TWDataController::sharedController(); }
    // The names of the Trash's files, as the desktop's own tool lists them.
    static QString trashListing()
    {
        // The whole listing comes back as one text, so callers search it for a bundle's name and
        // do not compare it whole. Tests check first that the tool is installed.
        return QString::fromUtf8(testsupport::run(QStringLiteral("trash-list"), {}).standardOutput);
    }
    // Records alerts and questions and plays the queued answers. With an empty queue a question
    // gets the alternate button, which the tests use as Cancel.
    RecordingInterface ui;
};

TEST_F(TemplateLibraryTest, FreshInstallationGetsTheDefaultTemplatesOnce)
{
    // The first call on an empty library has to install the defaults and list them; no other step
    // here creates a template.
    library()->populateTemplates();
    QStringList names = library()->templates();
    // Sorted because the order of the list is not what is checked here, only which names are in
    // it.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Editing Template", "Photo Shoot"}));
    // Shows the layout the other tests build on: a template named N is the folder N.sbt in the
    // library, with its contents below Files.
    EXPECT_TRUE(QFileInfo::exists(m_location + "/Editing Template.sbt/Files/Project Files/Template.fcp"));
    EXPECT_TRUE(ui.alerts().isEmpty()) << ui.alerts().join("\n").toStdString();

    // Removing a default does not bring it back until the defaults are restored.
    ASSERT_TRUE(TWFileManager::removeFile(m_location + "/Photo Shoot.sbt"));
    // The second call must notice the missing bundle and still not install it again. An
    // installation judged by presence alone would bring Photo Shoot back and fail the next check.
    library()->populateTemplates();
    EXPECT_EQ(library()->templates(), QStringList{"Editing Template"});
}

TEST_F(TemplateLibraryTest, RestoringDefaultsTrashesOnlyTheModifiedDefault)
{
    // Where the replaced bundle went can only be seen through this tool, so the test is skipped as
    // a whole without it.
    if (!testsupport::haveTool("trash-list"))
        GTEST_SKIP() << "trash-list (trash-cli) is not installed";
    library()->populateTemplates();
    makeTemplate("Mine", {"Keep/"});
    // One extra file is enough to make the installed default differ from the one delivered, and it
    // doubles as the marker that tells the old bundle from the restored one.
    testsupport::writeFile(m_location + "/Editing Template.sbt/Files/modified.txt", "changed");
    library()->populateDefaultTemplates(true);
    // The marker gone means the default was replaced as a whole and not merged with its old
    // contents. The user's own template, whose name matches no default, must keep its folder.
    EXPECT_FALSE(QFileInfo::exists(m_location + "/Editing Template.sbt/Files/modified.txt"));
    EXPECT_TRUE(QFileInfo::exists(m_location + "/Mine.sbt/Files/Keep"));
    // The listing is read once after the restore, so both checks below judge the same state: the
    // modified default was moved to the Trash and the user's template was not.
    const QString trash = trashListing();
    EXPECT_TRUE(trash.contains("Editing Template.sbt")) << trash.toStdString();
    EXPECT_FALSE(trash.contains("Mine.sbt")) << trash.toStdString();
}

TEST_F(TemplateLibraryTest, SettingsAreWrittenWholeAndReadBackByPlistutil)
{
    // A trailing slash makes a folder, so ".hidden/" is a hidden folder and ".DS_Store" a hidden
    // file. The pair shows that the tree treats the two differently.
    const QString bundle = makeTemplate("Edit", {"Footage/", "Audio/", "notes.txt", ".hidden/", ".DS_Store"});
    RecordingInterface outlineUi;
    TWTemplateOutlineController outline(&outlineUi, defaults());
    // Loading is followed by waitUntilIdle before any item is read, an order every outline test
    // here keeps. Reading the items straight after the load could meet a tree that is not filled
    // yet.
    outline.loadDataFromFile(bundle);
    outline.waitUntilIdle();
    QStringList shown;
    for (const auto &item : outline.dataArray())
        shown.append(item->name());
    shown.sort();
    EXPECT_EQ(shown, (QStringList{".hidden", "Audio", "Footage", "notes.txt"}))
        << "hidden folders listed, hidden files not";

    // Without a settings file every folder has the default destination; one destination writes one key.
    const auto footage = outline.itemFromFilename(bundle + "/Files/Footage");
    // Stops the test here when the folder was not found, because the pointer is used in the steps
    // that follow.
    ASSERT_TRUE(footage);
    // Loading and listing must not write anything: the settings file appears only once a
    // destination is set.
    EXPECT_FALSE(QFileInfo::exists(TWTemplateBundle::settingsPath(bundle)));
    outline.setCustomDestination(footage, m_scratch + "/Media Drive/");
    // Converted to the binary form and back by the peer tool: what it reads is what was set.
    const QString binary = m_scratch + "/settings.bin";
    // The file has to be a property list that a separate parser accepts, which reading it back
    // with the program's own code would not prove. The exit code is asserted, as the next step
    // reads the converted file.
    ASSERT_EQ(testsupport::run("plistutil", {"-i", TWTemplateBundle::settingsPath(bundle), "-o", binary, "-f", "bin"})
                  .exitCode,
              0);
    const QString xml = QString::fromUtf8(testsupport::run("plistutil", {"-i", binary, "-f", "xml"}).standardOutput);
    EXPECT_TRUE(xml.contains("<key>customDestinations</key>")) << xml.toStdString();
    // The destination was given with a trailing slash and is stored without it: ".../Media Drive/"
    // becomes ".../Media Drive". The key is the folder's name within the template, not its full
    // path.
    EXPECT_TRUE(xml.contains("<key>Footage</key>") && xml.contains("<string>" + m_scratch + "/Media Drive</string>"))
        << xml.toStdString();
    // Audio still has the default destination, and a default is expressed by having no key at all.
    EXPECT_FALSE(xml.contains("Audio")) << xml.toStdString();

    // A rename keeps the destination under the new name; a file cannot carry one.
    EXPECT_TRUE(outline.renameItem(footage, "Camera Media"));
    // Comparing the complete key list also proves that the old key Footage is gone, not just that
    // the new one was added.
    EXPECT_EQ(TWTemplateBundle::customDestinations(bundle).keys(), QStringList{"Camera Media"});
    // The call on a file reports nothing back, so the unchanged count of one in the next line is
    // the sign that it was ignored.
    outline.setCustomDestination(outline.itemFromFilename(bundle + "/Files/notes.txt"), m_scratch);
    EXPECT_EQ(TWTemplateBundle::customDestinations(bundle).size(), 1);
    // The item is looked up by its new path, which also shows that the tree knows the renamed
    // folder under that path.
    outline.setDefaultDestination(outline.itemFromFilename(bundle + "/Files/Camera Media"));
    EXPECT_TRUE(TWTemplateBundle::customDestinations(bundle).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(TWTemplateBundle::settingsPath(bundle))) << "an empty dictionary is still written";
}

TEST_F(TemplateLibraryTest, TreeRenamesRefuseInvalidAndTakenNames)
{
    const QString bundle = makeTemplate("Edit", {"Footage/", "Audio/", "Exports/Final/"});
    TWTemplateOutlineController outline(&ui, defaults());
    outline.loadDataFromFile(bundle);
    outline.waitUntilIdle();
    const auto footage = outline.itemFromFilename(bundle + "/Files/Footage");
    ASSERT_TRUE(footage);
    // One rename attempt. `alert` is the start of the expected message; null means that the alerts
    // are not checked for that case, not that there must be none.
    struct Case
    {
        const char *entered;
        bool renamed;
        const char *alert;
    };
    // The cases run in order on the same node, so a successful rename is the starting point of the
    // next one: "Media/../.." is entered when the folder is already called "footage". Audio is
    // taken because the template was made with it.
    const Case cases[] = {
        {"..", false, "Invalid filename"},
        {"...", false, "Invalid filename"},
        {"/", false, "Invalid filename"},
        {"Audio", false, "Item already exists"},
        {"footage", true, nullptr},     // another letter case of the same name is allowed
        {"Media/../..", true, nullptr}, // cleaned into one name inside the folder
    };
    for (const Case &c : cases) {
        // Alerts pile up over the whole loop, so each case compares with the count before it:
        // exactly one more is expected.
        const int before = static_cast<int>(ui.alerts().size());
        EXPECT_EQ(outline.renameItem(footage, c.entered), c.renamed) << c.entered;
        if (c.alert) {
            // Asserted and not just expected, since the next line takes the last alert and needs
            // one to be there.
            ASSERT_EQ(ui.alerts().size(), before + 1) << c.entered;
            EXPECT_TRUE(ui.alerts().last().startsWith(c.alert)) << ui.alerts().last().toStdString();
        }
    }
    // Checked after all cases because the last one contains "..": the node must still lie directly
    // in Files, whatever name came out of the cleaning.
    EXPECT_EQ(QFileInfo(footage->filename()).absolutePath(), bundle + "/Files") << "never moved out of its folder";
    EXPECT_TRUE(QFileInfo::exists(footage->filename()));

    // A renamed folder's children follow it.
    const auto exports = std::static_pointer_cast<TWFolderItem>(outline.itemFromFilename(bundle + "/Files/Exports"));
    ASSERT_TRUE(outline.renameItem(exports, "Deliveries"));
    // The child's stored path changes from Files/Exports/Final to Files/Deliveries/Final with no
    // reload in between, so the rename itself has to update the nodes below.
    EXPECT_EQ(exports->children().front()->filename(), bundle + "/Files/Deliveries/Final");
}

TEST_F(TemplateLibraryTest, EditorAddsDuplicatesImportsAndRemoves)
{
    const QString bundle = makeTemplate("Edit", {"Footage/", "Audio/music.wav"});
    TWTemplateOutlineController outline(&ui, defaults());
    outline.loadDataFromFile(bundle);
    outline.waitUntilIdle();
    const QString files = bundle + "/Files";

    // With nothing selected the new folder goes to the top of the template. The return value lists
    // the created paths, so the result can be checked without waiting for the tree.
    EXPECT_EQ(outline.addFolder({}), QStringList{files + "/New Folder"});
    // The first name is taken now, and numbering starts at 2, without a "New Folder 1".
    EXPECT_EQ(outline.addFolder({}), QStringList{files + "/New Folder 2"});
    // A selected file adds into its folder; a selected folder into itself.
    outline.waitUntilIdle();
    const auto music = outline.itemFromFilename(files + "/Audio/music.wav");
    ASSERT_TRUE(music);
    // One new folder is made for each selected item, in the order of the selection: the file leads
    // to its parent Audio, the folder to itself. Both get the plain name because uniqueness counts
    // within one folder, not across the template.
    EXPECT_EQ(outline.addFolder({music, outline.itemFromFilename(files + "/Footage")}),
              (QStringList{files + "/Audio/New Folder", files + "/Footage/New Folder"}));

    const QStringList documents = TWTemplateOutlineController::projectDocuments();
    ASSERT_FALSE(documents.isEmpty());
    const QString fcp
        = *std::find_if(documents.begin(), documents.end(), [](const QString &p) { return p.endsWith(".fcp"); });
    EXPECT_EQ(outline.addProject(fcp, {}), QStringList{files + "/Template.fcp"});
    // The number goes before the extension, "Template 2.fcp", so the copy keeps its file type. The
    // duplicate below follows the same rule with its suffix.
    EXPECT_EQ(outline.addProject(fcp, {}), QStringList{files + "/Template 2.fcp"});

    outline.waitUntilIdle();
    EXPECT_EQ(outline.duplicateFiles({outline.itemFromFilename(files + "/Template.fcp")}),
              QStringList{files + "/Template Duplicate.fcp"});

    // Import of a folder structure: leaf folders with their parents, no files, labels kept.
    const QString outside = m_scratch + "/Outside";
    // Three leaf folders are made: Card A, Day 2 and Lonely. Shoot and Day 1 are not leaves and
    // have to arrive as parents of those.
    QDir().mkpath(outside + "/Shoot/Day 1/Card A");
    QDir().mkpath(outside + "/Shoot/Day 2");
    QDir().mkpath(outside + "/Lonely");
    testsupport::writeFile(outside + "/Shoot/Day 1/clip.mov", "x");
    // The label is put on the source before the import so that there is something to carry over.
    // Whether it was stored depends on the file system, which is why the check below first reads
    // it back from the source.
    TWFileManager::setFinderColorIndex(2, outside + "/Shoot/Day 2");
    outline.createFolderStructureOnThread({outside + "/Shoot", outside + "/Lonely"}, files);
    outline.waitUntilIdle();
    EXPECT_TRUE(QFileInfo(files + "/Shoot/Day 1/Card A").isDir());
    EXPECT_TRUE(QFileInfo(files + "/Shoot/Day 2").isDir());
    EXPECT_TRUE(QFileInfo(files + "/Lonely").isDir());
    EXPECT_FALSE(QFileInfo::exists(files + "/Shoot/Day 1/clip.mov"));
    if (TWFileManager::finderColorIndexForPath(outside + "/Shoot/Day 2") == 2) { // the file system keeps labels
        EXPECT_EQ(TWFileManager::finderColorIndexForPath(files + "/Shoot/Day 2"), 2);
    }

    // Removal asks; Cancel keeps the items.
    const auto newFolder2 = outline.itemFromFilename(files + "/New Folder 2");
    ASSERT_TRUE(newFolder2);
    // No answer is queued, so the question gets the alternate button and removeFiles returns false
    // with the folder untouched.
    EXPECT_FALSE(outline.removeFiles({newFolder2}));
    EXPECT_TRUE(QFileInfo::exists(files + "/New Folder 2"));
    ui.answer(1);
    // The single queued answer 1 confirms the whole selection: both items go after one question,
    // not one question each.
    EXPECT_TRUE(outline.removeFiles({newFolder2, outline.itemFromFilename(files + "/Template 2.fcp")}));
    EXPECT_FALSE(QFileInfo::exists(files + "/New Folder 2"));
    EXPECT_FALSE(QFileInfo::exists(files + "/Template 2.fcp"));
    // The recorded question joins its texts with " | ", and the first section is the message. Its
    // wording is the plural one, as two items were selected.
    EXPECT_EQ(ui.questions().last().section(" | ", 0, 0),
              QStringLiteral("Are you sure you wish to remove these items?"));
}

TEST_F(TemplateLibraryTest, DraggedNodesTravelAsAKeyedArchive)
{
    const QString bundle = makeTemplate("Edit", {"Footage/Camera A/", "Footage/notes.txt", "cut.mov"});
    const QString files = bundle + "/Files";
    // Set before the outline loads, because a node can only take up a label that is already on the
    // folder when the tree is read.
    TWFileManager::setFinderColorIndex(6, files + "/Footage");
    TWTemplateOutlineController outline(&ui, defaults());
    outline.loadDataFromFile(bundle);
    outline.waitUntilIdle();
    // One folder with contents and one plain file are archived together, so that both kinds of
    // node pass through the same list.
    const QVariantList dragged = {platform::archivedObject(outline.itemFromFilename(files + "/Footage")),
                                  platform::archivedObject(outline.itemFromFilename(files + "/cut.mov"))};
    const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(dragged);
    ASSERT_TRUE(bytes);
    // Unarchiving takes the list of classes that may appear, and both node kinds must be covered
    // by it for the list to come back.
    const auto read = platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes, TWFileItem::archiveClasses());
    ASSERT_TRUE(read);
    const QVariantList nodes = read->toList();
    ASSERT_EQ(nodes.size(), 2);
    const auto footage = platform::archivedObjectCast<TWFolderItem>(nodes.at(0));
    ASSERT_TRUE(footage);
    EXPECT_EQ(footage->name(), QStringLiteral("Footage"));
    EXPECT_EQ(footage->filename(), files + "/Footage");
    EXPECT_FALSE(footage->parent()) << "an unarchived node has no parent";
    // Camera A and notes.txt travel inside the archived folder, so the receiver gets the subtree
    // and not only its top node.
    ASSERT_EQ(footage->children().size(), 2u);
    if (TWFileManager::finderColorIndexForPath(files + "/Footage") == 6) { // the file system keeps labels
        EXPECT_EQ(footage->color(), TWFileManager::finderColorForColorIndex(6));
    }
    const auto movie = platform::archivedObjectCast<TWFileItem>(nodes.at(1));
    ASSERT_TRUE(movie);
    // The dynamic cast shows that a file comes back as a plain item. The successful cast to
    // TWFileItem above would hold for a folder as well, since a folder item is also a file item.
    EXPECT_FALSE(dynamic_cast<TWFolderItem *>(movie.get()));
    EXPECT_EQ(movie->filename(), files + "/cut.mov");

    // The moved node goes under its own name into the target folder; a node dropped on its own folder stays.
    EXPECT_TRUE(outline.moveItems({outline.itemFromFilename(files + "/cut.mov")}, files + "/Footage"));
    EXPECT_TRUE(QFileInfo::exists(files + "/Footage/cut.mov"));
    outline.waitUntilIdle();
    // The source and the target are the same path here. It must count as success, leave the file
    // in place and raise no question about an existing item, which the last line checks for both
    // moves.
    EXPECT_TRUE(outline.moveItems({outline.itemFromFilename(files + "/Footage/notes.txt")}, files + "/Footage"));
    EXPECT_TRUE(QFileInfo::exists(files + "/Footage/notes.txt"));
    EXPECT_TRUE(ui.questions().isEmpty());
}

TEST_F(TemplateLibraryTest, CopyingInAsksAboutExistingItems)
{
    const QString bundle = makeTemplate("Edit", {"a.txt", "b.txt", "c.txt", "d.txt"});
    const QString files = bundle + "/Files";
    const QString outside = m_scratch + "/In";
    // The incoming files hold "new" while those in the template are empty, so the contents tell
    // afterwards which of them were overwritten.
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        testsupport::writeFile(outside + "/" + name, "new");
    TWTemplateOutlineController outline(&ui, defaults());
    outline.loadDataFromFile(bundle);
    outline.waitUntilIdle();

    // Ignore leaves the item, its neighbours are still asked about; then Overwrite All answers for the rest.
    ui.answer(-1);
    // The queue is used up in the order of the files: -1 leaves a.txt, 1 overwrites b.txt, and 0
    // overwrites c.txt and everything after it.
    ui.answer(1);
    ui.answer(0);
    outline.copyFilesOnThread({outside + "/a.txt", outside + "/b.txt", outside + "/c.txt", outside + "/d.txt"}, files);
    // Three questions for four conflicts: d.txt is covered by the answer to c.txt. A fourth
    // question would find the queue empty and get the alternate button.
    EXPECT_EQ(ui.questions().size(), 3);
    EXPECT_EQ(testsupport::readFile(files + "/a.txt"), QByteArray());
    EXPECT_EQ(testsupport::readFile(files + "/b.txt"), QByteArray("new"));
    EXPECT_EQ(testsupport::readFile(files + "/c.txt"), QByteArray("new"));
    EXPECT_EQ(testsupport::readFile(files + "/d.txt"), QByteArray("new"));
    // The ignored file must not stay marked as being copied; a skipped item has to clear its mark
    // like a finished one.
    EXPECT_FALSE(outline.isBeingCopied(files + "/a.txt"));
}

TEST_F(TemplateLibraryTest, LibraryActionsNameTemplatesUniquely)
{
    TWTemplateTableController table(library());
    makeTemplate("Edit", {"Footage/"});
    library()->populateTemplates();

    // The calls return the name actually given, which is how a caller learns about the number
    // added to a taken name.
    EXPECT_EQ(table.createNewTemplate(), QStringLiteral("Untitled"));
    EXPECT_EQ(table.createNewTemplate(), QStringLiteral("Untitled 2"));
    EXPECT_TRUE(QFileInfo(m_location + "/Untitled 2.sbt/Files").isDir());
    EXPECT_EQ(table.duplicateTemplate("Edit"), QStringLiteral("Edit Duplicate"));
    EXPECT_TRUE(QFileInfo(m_location + "/Edit Duplicate.sbt/Files/Footage").isDir());

    // Renames: taken names refused, letter case allowed, invalid names refused, the default follows.
    table.setDefaultTemplate("Untitled");
    // A refused rename returns the old name, so the caller can show the return value whatever
    // happened. Edit is taken by another template, and ".." is no usable name.
    EXPECT_EQ(table.renameTemplate("Untitled", "Edit"), QStringLiteral("Untitled"));
    EXPECT_TRUE(ui.alerts().last().startsWith("Template already exists"));
    EXPECT_EQ(table.renameTemplate("Untitled", ".."), QStringLiteral("Untitled"));
    EXPECT_TRUE(ui.alerts().last().startsWith("Invalid filename"));
    EXPECT_EQ(table.renameTemplate("Untitled", "Promo"), QStringLiteral("Promo"));
    // The default is remembered by name, so the rename has to update the preference or the default
    // would point to a template that no longer exists.
    EXPECT_TRUE(table.isDefaultTemplate("Promo"));
    // Only the letter case differs, so the name that looks taken is the template's own and the
    // rename must go through.
    EXPECT_EQ(table.renameTemplate("Edit", "edit"), QStringLiteral("edit"));
    EXPECT_TRUE(library()->templates().contains("edit"));

    ui.answer(1);
    EXPECT_TRUE(table.removeTemplate("Promo"));
    EXPECT_FALSE(QFileInfo::exists(m_location + "/Promo.sbt"));
    EXPECT_EQ(defaults().stringForKey(keys::defaultTemplate), QStringLiteral("Promo"))
        << "the default is left as it was";
    // The first toggle makes "edit" the default in place of the leftover name; the second, on the
    // current default, clears it.
    table.toggleDefault("edit");
    EXPECT_TRUE(table.isDefaultTemplate("edit"));
    table.toggleDefault("edit");
    // No default means that the key is absent, not that it holds an empty text.
    EXPECT_FALSE(defaults().objectForKey(keys::defaultTemplate).isValid());
}

TEST_F(TemplateLibraryTest, DroppedAndOpenedBundles)
{
    TWTemplateTableController table(library());
    makeTemplate("Edit", {"Footage/"});
    const QString elsewhere = m_scratch + "/Downloads";
    // The outside bundle has the same name as the library's Edit but other contents, so "From
    // Outside" and "Footage" tell later which of the two is where.
    QDir().mkpath(elsewhere + "/Edit.sbt/Files/From Outside");
    QDir().mkpath(elsewhere + "/Plain folder");

    // A drop is refused when none of its paths is a template bundle, and accepted as soon as one
    // is. The other paths are sorted out when the templates are added.
    EXPECT_FALSE(TWTemplateTableController::validateDrop({elsewhere + "/Plain folder"}));
    ASSERT_TRUE(TWTemplateTableController::validateDrop({elsewhere + "/Plain folder", elsewhere + "/Edit.sbt"}));

    // Drops need the authorization when edits are locked.
    defaults().setInteger(1, keys::requireAdminPasswordForEditing);
    ui.authorize = false;
    EXPECT_FALSE(table.acceptDrop({elsewhere + "/Edit.sbt"}));
    EXPECT_FALSE(QFileInfo::exists(m_location + "/Edit 2.sbt"));
    // Creating a template passes the same lock as dropping one. The empty name stands for the
    // refusal, and no folder may be left behind.
    EXPECT_TRUE(table.createNewTemplate().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_location + "/Untitled.sbt"));
    ui.authorize = true;

    // The plain folder is passed over without failing the call, so one unsuitable path does not
    // hold back the bundle beside it.
    ASSERT_TRUE(table.addTemplatesOnThread({elsewhere + "/Edit.sbt", elsewhere + "/Plain folder"}));
    EXPECT_TRUE(QFileInfo(m_location + "/Edit 2.sbt/Files/From Outside").isDir()) << "a dropped Edit becomes Edit 2";
    EXPECT_TRUE(QFileInfo(m_location + "/Edit.sbt/Files/Footage").isDir());
    EXPECT_FALSE(QFileInfo::exists(m_location + "/Plain folder"));

    // Opening the same bundle replaces the library's Edit, whose old form goes to the Trash.
    ASSERT_TRUE(table.addTemplateFromFile(elsewhere + "/Edit.sbt"));
    EXPECT_TRUE(QFileInfo(m_location + "/Edit.sbt/Files/From Outside").isDir());
    // Footage gone shows a replacement and not a merge. This is the difference from a drop, which
    // keeps both templates by numbering the new one.
    EXPECT_FALSE(QFileInfo::exists(m_location + "/Edit.sbt/Files/Footage"));
    if (testsupport::haveTool("trash-list")) {
        EXPECT_TRUE(trashListing().contains("Edit.sbt"));
    }
    // A bundle already in the library is only listed.
    EXPECT_TRUE(table.addTemplateFromFile(m_location + "/Edit 2.sbt"));
    // The bundle's path already lies in the library, so no copy is needed and it keeps its name
    // "Edit 2".
    EXPECT_TRUE(library()->templates().contains("Edit 2"));
}

} // namespace
