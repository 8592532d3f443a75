// Sorrelby's window as a person uses it: a project opens with its stored tree in the outline, an XML file saves its
// bins, a project sends them to Final Cut Pro with Command-S, and a sequence-only file is refused.

#include "SorrelbyDocument.h"

#include "SorrelbyAppController.h"

#include "Alert.h"
#include "Application.h"
#include "Controls.h"
#include "DocumentController.h"
#include "FileIcons.h"
#include "FilePanels.h"
#include "MenuValidation.h"
#include "ProgressSheet.h"
#include "Sheet.h"
#include "SorrelbyImageTextCell.h"
#include "TWFinalCutProDouble.h"
#include "TWSmartBinParser.h"
#include "TableView.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

using namespace sorrelby;

namespace {

// Two clips carry the scene Kitchen and one the scene Garden, so a Kitchen filter must yield
// Kitchen wide and Kitchen close, in this order. The expected outline rows in the tests rest on
// these names and scenes.
const char kProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Feature</name><children>
<clip id="c1"><uuid>C1</uuid><name>Kitchen wide</name><logginginfo><scene>Kitchen</scene></logginginfo></clip>
<clip id="c2"><uuid>C2</uuid><name>Kitchen close</name><logginginfo><scene>Kitchen</scene></logginginfo></clip>
<clip id="c3"><uuid>C3</uuid><name>Garden</name><logginginfo><scene>Garden</scene></logginginfo></clip>
</children></project></xmeml>
)";

// Each test gets its own folder, Application and Final Cut Pro double. Alerts never wait for a
// person: they are answered at once and their texts kept, so a test checks the alerts list for
// what was told, and an empty list means nothing was.
class DocumentWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("window"));
        // Set before the Application is made, so that no open panel appears in tests that do not
        // ask for one. The startup test sets it to 1 itself.
        platform::UserDefaults::standardUserDefaults().setInteger(0, AppController::kShowOpenDialogAtStartup);
        application = std::make_unique<platform::Application>(std::make_unique<AppController>());
        // fileItem() searches the window's menu bar, so the builder must be in place before a test
        // opens its first document.
        application->setMainMenuBuilder([](QMenuBar &bar) { AppController::buildMainMenu(bar); });
        editor = TWFinalCutProDouble::install();
        // Every alert is recorded in the order shown and dismissed with its default button.
        // Without the click a modal alert would hold up the test. The lambda captures the fixture,
        // so it must not outlive it.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText());
            alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)->click();
        });
    }
    void TearDown() override
    {
        // Documents are closed first, while the application, the editor double and the alert
        // observer are still there to serve whatever the closing sets off. The events it queues
        // are then run before any of these is taken away.
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        QApplication::processEvents();
        platform::Alert::setPresentationObserverForTesting({});
        // The startup test installs a runner that holds references to its own local variables.
        // They are gone by now, so the runner has to be dropped before another test could call it.
        platform::SavePanel::setRunnerForTesting({});
        TWFinalCutProDouble::uninstall();
        application.reset();
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder + QLatin1Char('/') + name;
        testsupport::writeFile(path, bytes);
        return path;
    }
    // Returns null when the file is refused, and also when the document found under that path is
    // not a MyDocument. The lookup uses the absolute path, so the controller must know the
    // document by that form.
    MyDocument *open(const QString &path)
    {
        if (!openProjectDocument(path))
            return nullptr;
        return qobject_cast<MyDocument *>(platform::DocumentController::sharedDocumentController().documentForURL(
            QFileInfo(path).absoluteFilePath()));
    }
    // Finds an item by its exact title, one level below the menu bar, and returns null when there
    // is none. Hidden items are found too, which lets tests check that an item is there but not
    // visible. Every entry of the menu bar must have a menu, as it is followed without a check.
    static QAction *fileItem(MyDocument *document, const QString &title)
    {
        QMainWindow *window = document->windowMain();
        QApplication::setActiveWindow(window);
        // Validation sets visibility and shortcuts for the document in front, so the window is
        // made active first and the items are looked up afterwards. A caller that keeps an action
        // across a change of front document would see old state.
        platform::MenuValidation::validateMenuBar(window);
        for (QAction *menu : window->menuBar()->actions()) {
            for (QAction *item : menu->menu()->actions()) {
                if (item->text() == title)
                    return item;
            }
        }
        return nullptr;
    }
    // The outline's rows as shown, each indented by two blanks a level.
    static QStringList rows(MyDocument *document)
    {
        platform::OutlineView *outline = document->outlineView();
        QStringList shown;
        for (const void *item : outline->visibleItems()) {
            int depth = 0;
            // The depth is the number of parents up to the root. Kitchen wide lies under Kitchen
            // and Selects, so it gets depth 2 and four blanks; Reel 1 has no parent and gets none.
            for (const void *up = outline->parentForItem(item); up; up = outline->parentForItem(up))
                ++depth;
            shown.append(QString(depth * 2, QLatin1Char(' '))
                         + document->objectValue(*outline, MyDocument::kNameColumn, item).toString());
        }
        return shown;
    }
    // Two range bins and a regular bin holding a smart bin of the Kitchen scene, filled from the document's clips.
    static BinItemList sampleTree(MyDocument *document)
    {
        // The document must already be open with its clips, because the smart bin is filled from
        // its clipSource(). With kProject that gives Selects one child, Kitchen, with two clips.
        auto selects = std::make_shared<TWRegularBin>();
        selects->setBinName(QStringLiteral("Selects"));
        auto kitchen = std::make_shared<TWSmartBin>();
        kitchen->setBinName(QStringLiteral("Kitchen"));
        kitchen->setFilterArray({std::make_shared<TWSmartBinFilter>(10, 2, QStringLiteral("Kitchen"))});
        kitchen->setChildren(TWSmartBinParser::arrayFromFilterArray(
            kitchen->filterArray(), kitchen->binName(), 0, *document->clipSource()));
        // The link is made in both directions by hand: the child is told its parent here and the
        // parent gets its child on the next line.
        kitchen->setParent(selects);
        selects->addChild(kitchen);
        BinItemList tree;
        // Both bins carry the same expression and the count 2, and differ by their index: i = 0
        // gives Reel 1 and i = 1 gives Reel 2.
        for (int i = 0; i < 2; ++i)
            tree.append(std::make_shared<TWBinRangeItem>(
                QStringLiteral("Reel %1").arg(i + 1), QStringLiteral("Reel [1-2]"), nullptr, 2, i));
        tree.append(selects);
        return tree;
    }

    // Held without a trailing slash; write() and the tests add it before the file name.
    QString folder;
    std::unique_ptr<platform::Application> application;
    std::shared_ptr<TWFinalCutProDouble> editor;
    QStringList alerts;
};

} // namespace

// A person opens a project, sends the bins with Command-S and opens the project again: the tree comes back, refilled.
TEST_F(DocumentWindowTest, AProjectSendsWithCommandSAndReopensWithItsTree)
{
    const QString path = folder + QStringLiteral("/Feature.fcp");
    // The project's content is handed to the double, and the project is opened there before the
    // document is, so that the document can get its clips from the editor.
    editor->addProject(path, kProject);
    editor->openProject(path);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    // The project has clips but no stored bins yet, so the outline starts empty. This makes the
    // rows after reopening proof that the send stored them.
    EXPECT_TRUE(rows(document).isEmpty());
    ASSERT_NE(document->btnSendToFCP(), nullptr);
    document->setDataArray(sampleTree(document));
    // The change is marked explicitly, so that the later check for an unedited document shows that
    // the send cleared the mark.
    document->updateChangeCount(platform::ChangeType::Done);
    const QStringList tree{"Reel 1", "Reel 2", "Selects", "  Kitchen", "    Kitchen wide", "    Kitchen close"};
    EXPECT_EQ(rows(document), tree);

    EXPECT_FALSE(fileItem(document, QStringLiteral("Save"))->isVisible());
    EXPECT_FALSE(fileItem(document, QStringLiteral("Revert to Saved"))->isVisible());
    QAction *send = fileItem(document, QStringLiteral("Send to Final Cut Pro"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isVisible());
    // Qt's Ctrl in a key sequence means the Command key on macOS.
    EXPECT_EQ(send->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    send->trigger();
    // The send goes on after trigger() returns. qWaitFor keeps the event loop running while it
    // polls, for at most 20 seconds, so results posted to this thread can arrive; the worker is
    // then waited for before its effects are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->isBusy(); }, 20000));
    document->waitForWorker();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(document->windowProgress()->isVisible());
    // One command must make exactly one import request; a second would mean the bins were sent
    // twice.
    ASSERT_EQ(editor->requests(QStringLiteral("iXML")).size(), 1);
    // Without closing, opening the path again could hand back the document still in memory, and
    // the test would say nothing about the stored tree.
    platform::DocumentController::sharedDocumentController().closeAllDocuments();
    QApplication::processEvents();

    MyDocument *again = open(path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rows(again),
              (QStringList{"Reel 1", "Reel 2", "Selects", "  Kitchen", "    Kitchen wide", "    Kitchen close"}));
}

// A send that Final Cut Pro does not take is told, and the document keeps its changes for another try.
TEST_F(DocumentWindowTest, AFailedSendIsToldAndKeepsTheChanges)
{
    const QString path = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(path, kProject);
    editor->openProject(path);
    // Only iXML requests are made to fail, and before the document is opened. Opening still has to
    // succeed, so that the send is the step that goes wrong.
    editor->setFailure(QStringLiteral("iXML"), -1708);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    document->setDataArray(sampleTree(document));
    document->updateChangeCount(platform::ChangeType::Done);
    // This send goes through the toolbar button, where the test above used the menu item, so both
    // ways into the command are covered. The window's first toolbar is taken to be the one with
    // the button.
    QTest::mouseClick(document->windowMain()->findChild<QToolBar *>()->widgetForAction(document->btnSendToFCP()),
                      Qt::LeftButton);
    // The wait is for the alert, since that is the sign of failure under test; the worker is
    // waited for afterwards so that it is done before the document is inspected.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 20000));
    document->waitForWorker();
    EXPECT_EQ(alerts, QStringList{SorrelbyProject::kSendFailedMessage});
    EXPECT_TRUE(document->isDocumentEdited());
    // Nothing was sent earlier in this test, so a settings file found here could only come from
    // the failed send, and would record bins the editor never took.
    EXPECT_FALSE(QFileInfo::exists(SorrelbyProject::settingsPathForProject(path)));
}

// An XML file saves its bins with Save (Command-S); no Send shows.
TEST_F(DocumentWindowTest, AnXMLFileSavesItsBins)
{
    const QString path = write(QStringLiteral("Feature.xml"), kProject);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(document->btnSendToFCP()->isVisible());
    // The bins go in after opening, so the file on disk still holds only clips until Save runs.
    document->setDataArray(sampleTree(document));
    document->updateChangeCount(platform::ChangeType::Done);
    EXPECT_FALSE(fileItem(document, QStringLiteral("Send to Final Cut Pro"))->isVisible());
    QAction *save = fileItem(document, QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->isVisible());
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    save->trigger();
    // Checked straight after trigger() with no waiting: saving an XML file is expected to be
    // finished when the command returns, unlike a send.
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(alerts.isEmpty());
    // The saved file is read by xmllint, a separate program, so the check does not lean on
    // Sorrelby's own reader. The path goes from Selects to its child bin to that bin's clips, and
    // must give the two Kitchen clips in order. The tool has to be installed where the tests run.
    const testsupport::ProcessResult names
        = testsupport::run(QStringLiteral("xmllint"),
                           {QStringLiteral("--xpath"),
                            QStringLiteral("//bin[name='Selects']/children/bin/children/clip/name/text()"),
                            path});
    EXPECT_EQ(names.standardOutput.trimmed(), "Kitchen wide\nKitchen close");
}

// A file exported from a single sequence is refused with the reason.
TEST_F(DocumentWindowTest, ASequenceFileIsRefused)
{
    const QString path
        = write(QStringLiteral("Cut.xml"),
                "<?xml version=\"1.0\"?><xmeml version=\"4\"><sequence><name>Cut</name></sequence></xmeml>");
    // The refusal has to leave no trace: no document returned, exactly one alert, and nothing left
    // in the document controller.
    EXPECT_EQ(open(path), nullptr);
    EXPECT_EQ(alerts, QStringList{SorrelbyProject::kIncompatibleMessage});
    EXPECT_TRUE(platform::DocumentController::sharedDocumentController().documents().isEmpty());
}

// Started with a file, the program shows it and no panel; started plainly it shows the panel (files chosen there
// open in order, one that fails does not stop the others), or with "showOpenDialogAtStartup" 0 nothing at all.
TEST_F(DocumentWindowTest, TheProgramStartsWithAFileThePanelOrNothing)
{
    const QString good = write(QStringLiteral("Feature.xml"), kProject);
    const QString sequence = write(QStringLiteral("Cut.xml"), "<?xml version=\"1.0\"?><xmeml><sequence/></xmeml>");
    int panels = 0;
    // Stands in for a person at the open panel, counting each showing. The refused file is chosen
    // before the good one on purpose; the other way round, the good file would open even if a
    // failure stopped the rest.
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        ++panels;
        EXPECT_EQ(panel.allowedFileTypes(), AppController::kOpenFileTypes);
        EXPECT_EQ(panel.message(), AppController::kOpenPanelMessage);
        panel.setChosenPathsForTesting({sequence, good});
        return int(platform::SavePanel::kOKButton);
    });
    // The panel is allowed here, so the count of 0 after the launch is owed to the file that was
    // passed, not to the setting.
    platform::UserDefaults::standardUserDefaults().setInteger(1, AppController::kShowOpenDialogAtStartup);
    application->launch({good});
    EXPECT_EQ(panels, 0);
    auto *controller = dynamic_cast<AppController *>(application->delegate());
    ASSERT_NE(controller, nullptr);
    EXPECT_FALSE(controller->showOpenDialog());
    // This reference is used again after each replacement of the application below, so the shared
    // controller has to outlive any one Application.
    platform::DocumentController &documents = platform::DocumentController::sharedDocumentController();
    ASSERT_EQ(documents.documents().size(), 1);
    documents.closeAllDocuments();
    QApplication::processEvents();

    // Started plainly.
    application.reset();
    // The old application is reset before the new one is built. Assigning alone would construct
    // the second while the first still existed, since the right side is evaluated before the old
    // object is destroyed.
    application = std::make_unique<platform::Application>(std::make_unique<AppController>());
    application->launch({});
    // The count runs on through the whole test: 0 after the start with a file, 1 after this plain
    // start, and still 1 after the start with the setting at 0.
    EXPECT_EQ(panels, 1);
    // The sequence file gives the only alert, and the good file chosen after it is the only
    // document open.
    EXPECT_EQ(alerts, QStringList{SorrelbyProject::kIncompatibleMessage});
    ASSERT_EQ(documents.documents().size(), 1);
    EXPECT_EQ(documents.documents().first()->fileURL(), good);
    documents.closeAllDocuments();
    QApplication::processEvents();

    platform::UserDefaults::standardUserDefaults().setInteger(0, AppController::kShowOpenDialogAtStartup);
    application.reset();
    application = std::make_unique<platform::Application>(std::make_unique<AppController>());
    application->launch({});
    EXPECT_EQ(panels, 1);
    EXPECT_TRUE(documents.documents().isEmpty());
    // With no document the menus are an XML file's: Save with Command-S, no Send.
    platform::MenuItem send;
    // validateMenuItem() answers through its return value and also writes into the item it is
    // given, so hidden and the key equivalent are read back from the same object.
    send.action = QStringLiteral("sendToFCP");
    EXPECT_FALSE(application->delegate()->validateMenuItem(send));
    EXPECT_TRUE(send.hidden);
    platform::MenuItem save;
    save.action = QStringLiteral("saveDocument");
    // The return value is left unchecked: this test fixes only that Save is shown with its
    // shortcut, not whether it is enabled without a document.
    application->delegate()->validateMenuItem(save);
    EXPECT_FALSE(save.hidden);
    EXPECT_EQ(save.keyEquivalent, QKeySequence(QStringLiteral("Ctrl+S")));
}

namespace {

// Clips of three kinds of media file, one without a path, and a master clip.
const char kMediaProject[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="5"><project><name>Media</name><children>
<clip id="m1"><uuid>M1</uuid><name>Wide</name><masterclipid>m1</masterclipid><media><video><track><clipitem>
<file id="f1"><name>Wide.mov</name><pathurl>file://localhost/Volumes/Media/Wide.mov</pathurl></file>
</clipitem></track></video></media><logginginfo><scene>Kitchen</scene></logginginfo></clip>
<clip id="m2"><uuid>M2</uuid><name>Close</name><media><video><track><clipitem>
<file id="f2"><name>Close.MXF</name><pathurl>file://localhost/Volumes/Media/Close.MXF</pathurl></file>
</clipitem></track></video></media><logginginfo><scene>Kitchen</scene></logginginfo></clip>
<clip id="m3"><uuid>M3</uuid><name>Room tone</name><media><audio><track><clipitem>
<file id="f3"><name>Tone.wav</name><pathurl>file://localhost/Volumes/Media/Tone.wav</pathurl></file>
</clipitem></track></audio></media><logginginfo><scene>Garden</scene></logginginfo></clip>
</children></project></xmeml>
)";

// Works on an XML document whose clips differ both by scene and by file extension, so that smart
// bins and smart ranges have something to tell apart. The tests rely on the fixed order in which
// addEveryKind() adds its bins, and reach them by index.
class BinSheetsTest : public DocumentWindowTest
{
protected:
    // Writes the file anew into the test's folder and brings its window to the front. Returns null
    // if the file is refused, so callers assert on it before going on.
    MyDocument *openMedia()
    {
        MyDocument *document = open(write(QStringLiteral("Media.xml"), kMediaProject));
        if (document)
            QApplication::setActiveWindow(document->windowMain());
        return document;
    }
    static QStringList topNames(MyDocument *document)
    {
        QStringList names;
        for (const BinItemPtr &item : document->dataArray())
            names.append(item->binName());
        return names;
    }
    static QStringList names(const BinItemList &items)
    {
        QStringList shown;
        for (const BinItemPtr &item : items)
            shown.append(item->binName());
        return shown;
    }
    // The add commands place new bins by the selection. Clearing it before each one puts the bin
    // at the top level rather than inside the bin just added.
    static void selectNothing(MyDocument *document) { document->outlineView()->clearSelection(); }
    // Looks at the top level only and keeps the order of the data array, so that lists taken
    // before and after an edit can be compared position by position.
    static QStringList rangeIdentifiers(MyDocument *document)
    {
        QStringList identifiers;
        for (const BinItemPtr &item : document->dataArray()) {
            if (item->kind() == TWBinItem::Kind::BinRangeItem)
                identifiers.append(item->uuid());
        }
        return identifiers;
    }
    // Adds an empty bin, the range "Reel [1-10]", a smart bin of two filters and a smart range by file extension,
    // each at the top level.
    void addEveryKind(MyDocument *document)
    {
        selectNothing(document);
        document->emptyBinClick();
        EXPECT_TRUE(document->outlineView()->isEditing());
        // A new bin opens with its name being edited. Moving the focus to the outline ends that,
        // and the bin keeps the name Untitled Bin that the tests expect.
        document->outlineView()->setFocus();
        selectNothing(document);

        document->binRangeClick();
        EXPECT_TRUE(platform::Sheet::hasAttachedSheet(document->windowMain()));
        // The sheet opens with an expression already filled in that gives ten names, so Create
        // without typing makes Reel 1 to Reel 10.
        EXPECT_EQ(document->rangeCount()->text(), QStringLiteral("10 items"));
        document->createRangeClick();
        EXPECT_FALSE(platform::Sheet::hasAttachedSheet(document->windowMain()));
        selectNothing(document);

        document->smartBinClick();
        // The sheet starts with one filter and the button adds the second; both sizes are asserted
        // because the filters are then reached by index. A failed assertion leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(document->filters().size(), 1);
        document->smartBinAddItem();
        ASSERT_EQ(document->filters().size(), 2);
        // Scene contains "kitchen", file extension is not "wav".
        document->filters().at(0)->setFilterType(10);
        // The lower-case text must match the scene Kitchen, so case is ignored. Wide (mov) and
        // Close (mxf) pass both filters; Room tone fails both, being a Garden clip in a wav file.
        document->filters().at(0)->setFilterString(QStringLiteral("kitchen"));
        document->filters().at(1)->setFilterType(2);
        document->filters().at(1)->setFilterMatch(3);
        document->filters().at(1)->setFilterString(QStringLiteral("wav"));
        document->smartBinNameTextField()->setText(QStringLiteral("Kitchen"));
        document->createSmartBinClick();
        // Create may still be at work when it returns, so the sheet is checked only after its work
        // is done.
        document->waitForSheetWork();
        EXPECT_FALSE(platform::Sheet::hasAttachedSheet(document->windowMain()));
        selectNothing(document);

        document->smartRangeClick();
        document->waitForSheetWork();
        // No criterion is chosen, so the sheet's initial one, the file extension, applies.
        // Close.MXF is grouped as mxf: extensions are put in lower case, and the groups come in
        // alphabetical order.
        EXPECT_EQ(names(document->previewGroups()), (QStringList{"mov", "mxf", "wav"}));
        document->createSmartRangeClick();
        document->waitForSheetWork();
        EXPECT_FALSE(platform::Sheet::hasAttachedSheet(document->windowMain()));
    }
};

} // namespace

// With nothing selected a person adds every kind of bin; the document is edited, and Save writes each bin into the
// file to be replaced or added.
TEST_F(BinSheetsTest, EveryKindOfBinIsAddedAndSaved)
{
    MyDocument *document = openMedia();
    ASSERT_NE(document, nullptr);
    addEveryKind(document);
    // The order of adding gives the positions used throughout these tests: 0 is Untitled Bin, 1 to
    // 10 are the reels, 11 is Kitchen, and 12 to 14 are mov, mxf and wav.
    QStringList expected{QStringLiteral("Untitled Bin")};
    for (int reel = 1; reel <= 10; ++reel)
        expected.append(QStringLiteral("Reel %1").arg(reel));
    expected << "Kitchen"
             << "mov"
             << "mxf"
             << "wav";
    EXPECT_EQ(topNames(document), expected);
    EXPECT_EQ(names(document->dataArray().at(11)->children()), (QStringList{"Wide", "Close"}));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(alerts.isEmpty());

    QAction *save = fileItem(document, QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    save->trigger();
    EXPECT_FALSE(document->isDocumentEdited());
    // Each name must occur exactly once among the bins at any depth of the saved file, with the
    // update behaviour replaceoradd. A count of 0 means a bin was lost or lacks the behaviour, 2
    // that it was written twice.
    for (const QString &name : expected) {
        const testsupport::ProcessResult count
            = testsupport::run(QStringLiteral("xmlstarlet"),
                               {"sel",
                                "-t",
                                "-v",
                                QStringLiteral("count(//bin[name='%1'][updatebehavior='replaceoradd'])").arg(name),
                                document->fileURL()});
        EXPECT_EQ(count.standardOutput.trimmed(), "1") << name.toStdString();
    }
}

// The bin range sheet counts its names: ten, one, none.
TEST_F(BinSheetsTest, TheRangeSheetCountsItsNames)
{
    MyDocument *document = openMedia();
    ASSERT_NE(document, nullptr);
    document->binRangeClick();
    const struct
    {
        const char *expression;
        const char *count;
    } cases[]
        = {{"Reel [1-10]", "10 items"}, {"Day 1", "1 item"}, {"Reel [1-5", "0 items"}, {"Cam [A,B,C]", "3 items"}};
    // An expression without brackets stands for itself and gives one name, with the singular
    // wording; an unclosed bracket gives none. The count and the table must follow setText() at
    // once, as no events are run in between.
    for (const auto &entry : cases) {
        document->rangeTextField()->setText(QString::fromUtf8(entry.expression));
        EXPECT_EQ(document->rangeCount()->text(), QString::fromUtf8(entry.count)) << entry.expression;
        EXPECT_EQ(document->rangeTableView()->numberOfRows(), document->rangeNames().size());
    }
    document->cancelCreateRange();
    EXPECT_FALSE(platform::Sheet::hasAttachedSheet(document->windowMain()));
    EXPECT_TRUE(document->dataArray().isEmpty());
}

// A range is selected whole and turns the add buttons off; removal takes bins only; a range edited into more names
// keeps its bins' identifiers and moves to the end of its parent.
TEST_F(BinSheetsTest, RangesAreSelectedRemovedAndEditedWhole)
{
    MyDocument *document = openMedia();
    ASSERT_NE(document, nullptr);
    addEveryKind(document);
    platform::OutlineView *outline = document->outlineView();
    // A copy of the list, so positions and items stay usable after the document's own list
    // changes: top.at(11) is still Kitchen once the first bin has been removed.
    const BinItemList top = document->dataArray();

    outline->selectItem(top.at(3).get()); // "Reel 3"
    // Selecting Reel 3 alone must bring in all ten bins of its range.
    EXPECT_EQ(outline->selectedItems().size(), 10);
    for (QAction *button :
         {document->btnBin(), document->btnBinRange(), document->btnSmartBin(), document->btnSmartBinRange()})
        EXPECT_FALSE(button->isEnabled());
    outline->selectItem(top.at(0).get());
    for (QAction *button :
         {document->btnBin(), document->btnBinRange(), document->btnSmartBin(), document->btnSmartBinRange()})
        EXPECT_TRUE(button->isEnabled());

    // Save once so that the range bins carry identifiers.
    fileItem(document, QStringLiteral("Save"))->trigger();
    // Taken after the first Save and compared twice below: with the bins after the edit, and with
    // the file after the second Save.
    const QStringList identifiers = rangeIdentifiers(document);
    ASSERT_EQ(identifiers.size(), 10);
    EXPECT_FALSE(identifiers.contains(QString()));

    // The regular bin and a clip of the smart bin: the bin goes, the clip stays.
    const BinItemPtr kitchen = top.at(11);
    // The selection mixes what may be removed with what may not: a clip in a smart bin comes from
    // its filters, so Kitchen must still have both clips afterwards.
    outline->selectItems({top.at(0).get(), kitchen->children().first().get()}, false);
    document->remove();
    EXPECT_EQ(topNames(document).first(), QStringLiteral("Reel 1"));
    EXPECT_EQ(kitchen->children().size(), 2);

    // Double click on the third bin of the range: the sheet opens on its expression.
    outline->selectItem(document->dataArray().at(2).get());
    // With Untitled Bin gone the reels start at index 0, so index 2 is Reel 3. Opening any bin of
    // a range shows the expression of the whole range.
    document->outlineViewDoubleClick(document->dataArray().at(2).get());
    ASSERT_TRUE(platform::Sheet::hasAttachedSheet(document->windowMain()));
    EXPECT_EQ(document->rangeTextField()->text(), QStringLiteral("Reel [1-10]"));
    document->rangeTextField()->setText(QStringLiteral("Reel [1-12]"));
    EXPECT_EQ(document->rangeCount()->text(), QStringLiteral("12 items"));
    document->createRangeClick();
    const QStringList now = topNames(document);
    // Of 15 bins one was removed, and the ten reels were replaced by twelve: 15 - 1 - 10 + 12 =
    // 16. The new range goes to the end, which leaves Kitchen first.
    ASSERT_EQ(now.size(), 16);
    EXPECT_EQ(now.first(), QStringLiteral("Kitchen"));
    EXPECT_EQ(now.last(), QStringLiteral("Reel 12"));
    // Reel 1 to Reel 10 keep their identifiers in order; only Reel 11 and Reel 12 are new. Bins
    // are saved to be replaced or added, so a changed identifier could make an old bin look like a
    // new one.
    EXPECT_EQ(rangeIdentifiers(document).mid(0, 10), identifiers);

    fileItem(document, QStringLiteral("Save"))->trigger();
    const testsupport::ProcessResult saved = testsupport::run(QStringLiteral("xmlstarlet"),
                                                              {"sel",
                                                               "-t",
                                                               "-m",
                                                               "/xmeml/project/children/bin[starts-with(name,'Reel ')]",
                                                               "-v",
                                                               "uuid",
                                                               "-n",
                                                               document->fileURL()});
    // The tool prints one identifier a line in file order; the first ten must be those from before
    // the edit, and the two added reels are cut off.
    EXPECT_EQ(saved.standardOutput.trimmed().split('\n').mid(0, 10).join(','), identifiers.join(','));
}

// With a smart bin selected the add commands refuse; a smart bin needs a filter.
TEST_F(BinSheetsTest, CommandsRefuseBinsUnderASmartBin)
{
    MyDocument *document = openMedia();
    ASSERT_NE(document, nullptr);
    addEveryKind(document);
    alerts.clear();
    const BinItemPtr kitchen = document->dataArray().at(11);
    const qsizetype count = document->dataArray().size();
    document->outlineView()->selectItem(kitchen.get());

    // The empty bin is refused at once. The range and smart bin sheets do open, and a refused
    // Create leaves them attached, so each has to be cancelled by the test.
    document->emptyBinClick();
    document->binRangeClick();
    document->createRangeClick();
    EXPECT_TRUE(platform::Sheet::hasAttachedSheet(document->windowMain()));
    document->cancelCreateRange();
    document->smartBinClick();
    document->createSmartBinClick();
    document->waitForSheetWork();
    EXPECT_TRUE(platform::Sheet::hasAttachedSheet(document->windowMain()));
    // Removing the sheet's only filter changes the refusal. Kitchen is still selected, yet this
    // Create gives just the missing filter message, so the filters are checked before the place of
    // the new bin.
    document->smartBinTableView()->selectRowIndexes({0}, false);
    document->smartBinRemoveItem();
    document->createSmartBinClick();
    document->cancelCreateSmartBin();
    EXPECT_EQ(alerts,
              (QStringList{MyDocument::kBinRefusal,
                           MyDocument::kRangeRefusal,
                           MyDocument::kSmartBinRefusal,
                           MyDocument::kNoFilterMessage}));
    EXPECT_EQ(document->dataArray().size(), count);
    EXPECT_EQ(kitchen->children().size(), 2);
}

// Criteria changed quickly, then Create: the groups of the last criterion are added, once.
TEST_F(BinSheetsTest, CreateAddsThePreviewOfTheLastCriterion)
{
    MyDocument *document = openMedia();
    ASSERT_NE(document, nullptr);
    document->smartRangeClick();
    // No wait between the changes, so work for an earlier criterion may still be running when the
    // next one is chosen. Only the groups of the last, the scenes Garden and Kitchen, may reach
    // the document.
    for (int criterion : {1, 2, 0, 16, 7}) {
        document->smartRangeCriteriaPopUp()->selectItemAtIndex(criterion);
        document->smartRangeChangeCriteria();
    }
    document->createSmartRangeClick();
    // The button goes off as soon as Create is pressed, so a second press during the wait cannot
    // add the groups again.
    EXPECT_FALSE(document->smartRangeCreateBtn()->isEnabled());
    document->waitForSheetWork();
    EXPECT_EQ(topNames(document), (QStringList{"Garden", "Kitchen"}));
    EXPECT_TRUE(document->isDocumentEdited());
}

// Command-S, pressed without opening a menu, sends the project in front and saves the XML file in front.
TEST_F(DocumentWindowTest, CommandSFollowsTheFrontDocument)
{
    const QString projectPath = folder + QStringLiteral("/Feature.fcp");
    editor->addProject(projectPath, kProject);
    editor->openProject(projectPath);
    MyDocument *project = open(projectPath);
    ASSERT_NE(project, nullptr);
    const QString xmlPath = write(QStringLiteral("Other.xml"), kProject);
    MyDocument *xml = open(xmlPath);
    ASSERT_NE(xml, nullptr);
    project->setDataArray(sampleTree(project));
    xml->setDataArray(sampleTree(xml));
    // Only the XML document is marked as changed here; the project is expected to send on
    // Command-S without such a mark.
    xml->updateChangeCount(platform::ChangeType::Done);

    QApplication::setActiveWindow(project->windowMain());
    // The key goes straight to the window and fileItem() is not used, as it would validate the
    // menus first. The XML document was opened last, so its Save must not be what answers here.
    QTest::keyClick(project->windowMain(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !project->isBusy(); }, 20000));
    project->waitForWorker();
    EXPECT_EQ(editor->requests(QStringLiteral("iXML")).size(), 1);
    // Selects occurs in the sample tree but not in kProject, so its presence in the file tells
    // whether the XML document has been saved.
    EXPECT_FALSE(testsupport::readFile(xmlPath).contains("Selects"));

    QApplication::setActiveWindow(xml->windowMain());
    QTest::keyClick(xml->windowMain(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(testsupport::readFile(xmlPath).contains("Selects"));
    // Still one request, the project's own: saving the XML document must send nothing to the
    // editor.
    EXPECT_EQ(editor->requests(QStringLiteral("iXML")).size(), 1);
}

// The cell's arithmetic: the image strip, the image's place in flipped and unflipped frames, the natural size.
TEST(ImageTextCell, PlacesTheImageAndTheText)
{
    const struct
    {
        double frameHeight;
        bool flipped;
        double imageTop; // from the frame's top
    } cases[] = {{18, true, 1}, {18, false, 1}, {21, true, 3}, {21, false, 2}};
    // The image is centred in the height and sits 3 to the right of the frame's edge, 10 + 3 = 13.
    // At height 18 the spare 2 gives 1 above. At 21 the spare 5 halves to 2.5, rounded up to 3:
    // measured from the top when flipped, from the bottom otherwise, which leaves 2 above.
    for (const auto &c : cases) {
        const QRectF frame(10, 100, 200, c.frameHeight);
        const QRectF image = TWImageTextCell::imageRectInFrame(frame, QSizeF(16, 16), c.flipped);
        EXPECT_EQ(image, QRectF(13, 100 + c.imageTop, 16, 16)) << c.frameHeight << " " << c.flipped;
    }
    TWImageTextCell cell;
    cell.setStringValue(QStringLiteral("Reel 1"));
    const QSizeF plain = cell.cellSize();
    const QRectF frame(10, 100, 200, 21);
    EXPECT_TRUE(cell.imageRectForBounds(frame).isNull());
    // Without an image the text starts 7 in from the left, and the width shrinks by the same 7, so
    // the right edge stays at 210.
    EXPECT_EQ(cell.editFrameForBounds(frame), QRectF(17, 100, 193, 21));

    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    cell.setImage(image);
    EXPECT_EQ(cell.imageRectForBounds(frame), QRectF(13, 103, 16, 16));
    // The 16 wide image moves the text from 17 to 33 and takes 16 from its width, 193 to 177. The
    // natural width grows by the same 16.
    EXPECT_EQ(cell.titleRectForBounds(frame), QRectF(33, 100, 177, 21));
    EXPECT_EQ(cell.editFrameForBounds(frame), QRectF(33, 100, 177, 21));
    EXPECT_DOUBLE_EQ(cell.cellSize().width(), plain.width() + 16);
}

// A clip without a path shows a movie's icon.
TEST_F(BinSheetsTest, AClipWithoutAPathShowsAMovieIcon)
{
    MyDocument *document = openMedia();
    ASSERT_NE(document, nullptr);
    auto bin = std::make_shared<TWRegularBin>();
    // Built by hand with an empty path, because each clip in kMediaProject names a media file.
    auto clip = std::make_shared<TWMediaItem>(QString(), QStringLiteral("Lost"), QStringLiteral("L1"));
    bin->addChild(clip);
    clip->setParent(bin);
    document->setDataArray({bin});
    TWImageTextCell cell;
    document->willDisplayCell(*document->outlineView(), cell, MyDocument::kNameColumn, clip.get());
    // The icon is expected to follow from the name's extension alone, so /x.mov need not exist.
    EXPECT_EQ(cell.image(), platform::FileIcons::iconForFile(QStringLiteral("/x.mov")).pixmap(16, 16).toImage());
    // The same cell is used again, as an outline does for its rows, so the clip's icon must be
    // replaced. The bin shows empty-bin-small although it holds a clip.
    document->willDisplayCell(*document->outlineView(), cell, MyDocument::kNameColumn, bin.get());
    EXPECT_EQ(cell.image(), resourceImage(QStringLiteral("empty-bin-small")));
}

// The same bins on a project through the editor: Send imports them, reopening restores them, and a smart range bin
// renamed in the outline is refilled by its new name (or dropped when no clip has that value).
TEST_F(BinSheetsTest, AProjectSendsItsNewBinsAndRestoresThem)
{
    const QString path = folder + QStringLiteral("/Media.fcp");
    editor->addProject(path, kMediaProject);
    editor->openProject(path);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    QApplication::setActiveWindow(document->windowMain());
    addEveryKind(document);
    // Taken before the renames, so it still has mov, mxf and wav at 12 to 14; it is adjusted
    // further down to what reopening should give.
    QStringList expected = topNames(document);
    ASSERT_EQ(expected.size(), 15);
    // "mxf" renamed to "wav" is refilled with the wav clip; "mov" renamed to "avi" matches nothing and goes.
    document->setObjectValue(
        *document->outlineView(), QStringLiteral("wav"), MyDocument::kNameColumn, document->dataArray().at(13).get());
    // The renames go from index 13 down to 12, so this index would still be right even if the
    // first rename had moved the bins after it.
    document->setObjectValue(
        *document->outlineView(), QStringLiteral("avi"), MyDocument::kNameColumn, document->dataArray().at(12).get());
    // A clip's name stays.
    const BinItemPtr clip = document->dataArray().at(11)->children().first();
    EXPECT_FALSE(document->shouldEditTableColumn(*document->outlineView(), MyDocument::kNameColumn, clip.get()));

    fileItem(document, QStringLiteral("Send to Final Cut Pro"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->isBusy(); }, 20000));
    document->waitForWorker();
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_EQ(editor->requests(QStringLiteral("iXML")).size(), 1);
    platform::DocumentController::sharedDocumentController().closeAllDocuments();
    QApplication::processEvents();

    MyDocument *again = open(path);
    ASSERT_NE(again, nullptr);
    // Removing mov brings mxf to index 12, where it takes its new name. The list then ends with
    // two bins called wav, the renamed one and the original, and 14 bins are left.
    expected.removeAt(12);
    expected[12] = QStringLiteral("wav");
    EXPECT_EQ(topNames(again), expected);
    // Room tone is the only clip in a wav file. Finding it here shows that the renamed bin was
    // refilled by its new name and did not keep the mxf clip.
    EXPECT_EQ(names(again->dataArray().at(12)->children()), QStringList{"Room tone"});
}
