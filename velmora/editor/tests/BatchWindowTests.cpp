// The batch window, headless: its panels record edits into the queue, Delete in the queue, the submit
// button, the close question, and a run started from the run sheet.

#include "Alert.h"
#include "AppController.h"
#include "ChoiceCells.h"
#include "Controls.h"
#include "DocumentController.h"
#include "EditorTestSupport.h"
#include "FilePanels.h"
#include "Movie.h"
#include "MovieFixtures.h"
#include "TWBatchDocument.h"
#include "TWQTMovieView.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using editortest::AlertLog;
using editortest::answerAlerts;
using editortest::waitFor;

namespace {

// Each test gets its own writable copies of two movies and a standing answer to alerts. The panel
// runner and the alert observer are static hooks that outlive a test, so TearDown resets them, and
// a test that swaps one has to restore it before its locals go out of scope.
class BatchWindowTest : public ::testing::Test
{
protected:
    // GoogleTest skips the test body after a skip here but still calls TearDown, which therefore
    // has to work when nothing was set up.
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
            GTEST_SKIP() << "ffmpeg is needed to make the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        m_folder = testsupport::makeTempDir(QStringLiteral("batchwindow"));
        // The tests work on copies so that the shared fixtures stay unchanged. QFile::copy carries
        // over the source's permissions, so owner read and write are set explicitly. The order
        // matters: mjpeg_df comes first, and the panels show the first movie.
        for (const char *fixture : {"mjpeg_df", "h264_fast"}) {
            const QString path = m_folder + QLatin1Char('/') + QString::fromLatin1(fixture) + QStringLiteral(".mov");
            QFile::copy(moviefixtures::fixture(QString::fromLatin1(fixture)), path);
            QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            m_movies << path;
        }
        // From here on, alerts are answered with their default button and their texts collect in
        // m_alerts, so an alert raised by a test does not wait for a user.
        answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
    }

    // The hooks are cleared first because they can refer to members of this fixture or to locals
    // of the test that has just ended. The documents belong to the shared controller and would
    // otherwise still be open in the next test.
    void TearDown() override
    {
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    // The shared controller takes ownership of the document, so the returned pointer is only
    // borrowed and ends with closeAllDocuments. The window is created and shown here by hand, as
    // the tests act on its controls straight away.
    TWBatchDocument *openBatch(const QStringList &paths)
    {
        platform::Document *document = platform::DocumentController::sharedDocumentController().addDocument(
            std::make_unique<TWBatchDocument>(paths));
        document->makeWindowControllers();
        document->showWindows();
        return qobject_cast<TWBatchDocument *>(document);
    }

    // Reads the descriptions through the table's data source calls and not from taskQueue(), so a
    // comparison covers the rows as the queue table shows them, in order.
    QStringList queueTexts(TWBatchDocument &batch)
    {
        QStringList texts;
        for (int row = 0; row < batch.numberOfRows(*batch.taskQueueTableView()); ++row)
            texts << batch.objectValue(*batch.taskQueueTableView(), QStringLiteral("desc"), row).toString();
        return texts;
    }

    QString m_folder;
    QStringList m_movies;
    AlertLog m_alerts;
};

} // namespace

TEST_F(BatchWindowTest, PanelsRecordIntoTheQueue)
{
    TWBatchDocument *batch = openBatch(m_movies);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->windowMain()->windowTitle(), QStringLiteral("Untitled Batch"));
    EXPECT_EQ(batch->numberOfRows(*batch->fileTableView()), 2);
    // The seven tabs in order, Quick Tasks chosen.
    QStringList labels;
    QStringList identifiers;
    // The title is what the user sees, while the identifier is kept as data on the tab bar. Both
    // lists are read by index, so the two comparisons also fix the order of the tabs.
    for (int index = 0; index < batch->tabView()->count(); ++index) {
        labels << batch->tabView()->tabText(index);
        identifiers << batch->tabView()->tabBar()->tabData(index).toString();
    }
    EXPECT_EQ(
        labels,
        (QStringList{"Info", "Quick Tasks", "Settings", "Conform", "Timecode", "Metadata", "Encoding Attributes"}));
    EXPECT_EQ(
        identifiers,
        (QStringList{
            "tabInfo", "tabQuickTasks", "tabSettings", "tabConform", "tabTimecode", "tabMetadata", "tabAttributes"}));
    EXPECT_EQ(batch->tabView()->currentIndex(), 1);
    // The first movie is loaded for the panels: Title and Copyright first.
    ASSERT_TRUE(batch->processMovie());
    // This has to be an ASSERT, because the next check reads row 1.
    ASSERT_GE(batch->numberOfRows(*batch->metaTableView()), 2);
    EXPECT_EQ(batch->objectValue(*batch->metaTableView(), QStringLiteral("description"), 1),
              QStringLiteral("Copyright"));
    // Loading a movie into the panels must not record anything, so there is nothing to submit yet.
    EXPECT_FALSE(batch->batchSubmitBtn()->isEnabled());
    // The field is filled from the loaded movie. The later 23,976 is therefore a real change of
    // rate.
    EXPECT_EQ(batch->conformFPSCombo()->text(), QStringLiteral("29.97"));

    // Writing the value column of row 0, the title, records an edit at once, with no button in
    // between. The queue names it by its metadata key.
    batch->setObjectValue(*batch->metaTableView(), QStringLiteral("New title"), QStringLiteral("value"), 0);
    // A decimal comma is accepted as well as a point: "23,976" ends up in the queue as 23.976 fps.
    batch->conformFPSCombo()->setText(QStringLiteral("23,976"));
    batch->conformFrameRate();
    EXPECT_EQ(m_alerts.messages.last(), QStringLiteral("Conform queued"));
    EXPECT_EQ(queueTexts(*batch),
              (QStringList{QStringLiteral("Set metadata field com.apple.quicktime.displayname to New title"),
                           QStringLiteral("Conform movie to 23.976 fps")}));
    EXPECT_TRUE(batch->batchSubmitBtn()->isEnabled());

    // Delete in the queue removes the selected record; without a selection, or in the file table, nothing.
    batch->taskQueueTableView()->clearSelection();
    // The key goes to the table with focus on no row, and both records have to survive.
    QTest::keyClick(batch->taskQueueTableView(), Qt::Key_Backspace);
    EXPECT_EQ(queueTexts(*batch).size(), 2);
    // Here a row is selected, so the unchanged count of two shows that the key is ignored by the
    // file table itself and not for want of a selection.
    batch->fileTableView()->selectRow(0);
    QTest::keyClick(batch->fileTableView(), Qt::Key_Backspace);
    EXPECT_EQ(batch->fileArray().size(), 2);
    batch->taskQueueTableView()->selectRow(1);
    QTest::keyClick(batch->taskQueueTableView(), Qt::Key_Backspace);
    EXPECT_EQ(queueTexts(*batch).size(), 1);
    // Deleting the conform record also has to reset the rate kept by the document to 0. Otherwise
    // the window would still hold a conform that is no longer in the queue.
    EXPECT_EQ(batch->conformFPS(), 0.0);
    batch->taskQueueTableView()->selectRow(0);
    QTest::keyClick(batch->taskQueueTableView(), Qt::Key_Backspace);
    // With the last record gone, the submit button goes back to its disabled state from the start
    // of the test.
    EXPECT_FALSE(batch->batchSubmitBtn()->isEnabled());
}

// Each case opens a fresh batch, queues one conform and asks the window whether it may close, with
// a different alert button as the answer.
TEST_F(BatchWindowTest, ClosingWithQueuedTasksAsks)
{
    // One row per alert button: the answer given, whether the window may then close, and whether
    // the run sheet is up afterwards. At most one of the two flags is set, as submitting keeps the
    // window open for its sheet.
    struct Case
    {
        const char *name;
        int answer;
        bool closes;
        bool runSheet;
    };
    for (const Case &c : {Case{"Cancel keeps the window", platform::Alert::kOtherReturn, false, false},
                          Case{"Submit Batch opens the run sheet", platform::Alert::kDefaultReturn, false, true},
                          Case{"Discard closes it", platform::Alert::kAlternateReturn, true, false}}) {
        SCOPED_TRACE(c.name);
        TWBatchDocument *batch = openBatch(m_movies);
        // With an empty queue the window may close without a question. This is checked before
        // anything is recorded, so the same batch shows both sides of the rule.
        EXPECT_TRUE(batch->windowShouldClose(batch->windowMain()));
        batch->conformFPSCombo()->setText(QStringLiteral("25"));
        batch->conformFrameRate();
        // A log per case makes the exact comparison below possible: one question, and no alert
        // left over from queuing the conform, which went to m_alerts.
        AlertLog log;
        answerAlerts(log, c.answer);
        // The call only gives the answer and does not close the window itself, which is why batch
        // is still used below even in the Discard case.
        EXPECT_EQ(batch->windowShouldClose(batch->windowMain()), c.closes);
        EXPECT_EQ(log.messages, QStringList{QStringLiteral("You haven't submitted a batch yet")});
        EXPECT_EQ(batch->windowBatchProcess()->isVisible(), c.runSheet);
        // Called in all three cases, also when no sheet is up. Cancelling the sheet must leave the
        // one queued record in place.
        batch->cancelBatchProcess();
        EXPECT_EQ(batch->taskQueue().size(), 1u);
        // The log declared in this pass is about to go out of scope, so alerts are sent back to
        // the fixture's log before the documents are closed.
        answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }
}

// The run sheet's controls follow the preferences; Process runs the batch on its own thread and ends with
// the closing alert.
TEST_F(BatchWindowTest, TheRunSheetRunsTheBatch)
{
    // The preferences are set before the window is opened, since the run sheet takes its choice
    // from them. Type 1 writes next to the source with a text appended to the name, and type 2
    // uses a chosen folder.
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setInteger(1, QStringLiteral("batchUpdateType"));
    defaults.setObject(QStringLiteral("-processed"), QStringLiteral("batchExtension"));
    TWBatchDocument *batch = openBatch(m_movies);
    batch->addMetadataPreset(QStringLiteral("com.apple.quicktime.comment"));
    // The preset has just added its row at the end of the table, so the value goes into the last
    // row, whatever number of fields the movie brought along.
    batch->setObjectValue(*batch->metaTableView(),
                          QStringLiteral("from the window"),
                          QStringLiteral("value"),
                          batch->numberOfRows(*batch->metaTableView()) - 1);
    batch->showBatchProcessWindow();
    ASSERT_TRUE(batch->windowBatchProcess()->isVisible());
    // With type 1 the text to append can be edited, while the folder field and the forced resave
    // stay disabled.
    EXPECT_TRUE(batch->batchProcessAppendText()->isEnabled());
    EXPECT_FALSE(batch->batchProcessDirectoryText()->isEnabled());
    EXPECT_FALSE(batch->batchProcessForceResave()->isEnabled());
    // button(2) looks the radio button up by its id, which equals the stored type. A click must
    // both save the preference and enable the folder controls.
    batch->batchProcessType()->button(2)->click();
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("batchUpdateType")), 2);
    EXPECT_TRUE(batch->batchProcessDirectoryBrowseBtn()->isEnabled());
    // Back to type 1 before the run, so the results land beside the sources, where the loop below
    // looks for them.
    batch->batchProcessType()->button(1)->click();
    batch->batchProcess();
    // The run goes on after batchProcess returns. The results, the closing alert and the emptied
    // queue can only be checked once isProcessing turns false.
    ASSERT_TRUE(waitFor([&] { return !batch->isProcessing(); }));
    EXPECT_EQ(m_alerts.messages.last(), QStringLiteral("Batch complete"));
    // The player, emptied for the run, shows the selected movie again.
    EXPECT_TRUE(batch->qtMovieView()->hasMovie());
    EXPECT_TRUE(batch->taskQueue().empty());
    EXPECT_FALSE(batch->batchSubmitBtn()->isEnabled());
    for (const QString &movie : m_movies) {
        // chopped(4) drops ".mov", so mjpeg_df.mov is looked for as mjpeg_df-processed.mov.
        const QString output = movie.chopped(4) + QStringLiteral("-processed.mov");
        const platform::Movie::OpenResult opened = platform::Movie::open(output);
        ASSERT_TRUE(opened.movie) << output.toStdString();
        // Stays empty if the field was not written, so a missing comment fails the comparison just
        // as a wrong one does.
        QString comment;
        for (const platform::MetadataItem &item : opened.movie->metadataItems())
            if (item.key == "com.apple.quicktime.comment")
                comment = item.valueText();
        EXPECT_EQ(comment, QStringLiteral("from the window"));
    }
}

// The quick tasks, settings, timecode and attribute panels of the window record through their controls.
TEST_F(BatchWindowTest, TheEditPanelsRecordTheirControls)
{
    TWBatchDocument *batch = openBatch(m_movies);
    ASSERT_NE(batch, nullptr);

    // Quick tasks: the second item is offered first with its explanation.
    platform::PopUpButton *tasks = batch->quickTaskPopup();
    EXPECT_EQ(tasks->indexOfSelectedItem(), 1);
    EXPECT_EQ(batch->quickTaskDescription()->text(),
              TWBatchDocument::quickTaskExplanationForTag(tasks->representedObjectOfSelectedItem().toInt()));
    EXPECT_EQ(tasks->numberOfItems(), 29);
    // Finds the item by its tag and not by its position, then emits activated by hand, so that the
    // window reacts as it does to a user's choice. A tag that is not in the menu leaves the
    // selection as it was.
    const auto selectTag = [tasks](int tag) {
        for (int index = 0; index < tasks->numberOfItems(); ++index)
            if (tasks->itemData(index).toInt() == tag) {
                tasks->selectItemAtIndex(index);
                emit tasks->activated(index);
                return;
            }
    };
    selectTag(8);
    EXPECT_TRUE(batch->quickTaskDescription()->text().startsWith(
        "Sets the pixel aspect ratio to compensate for anamorphic NTSC"));
    batch->performQuickTask();
    EXPECT_EQ(m_alerts.messages.last(), QStringLiteral("Quick Task queued"));
    // Tag 23 asks for a folder: cancelled, nothing; chosen, the task is queued.
    int panels = 0;
    // The runner captures this variable by reference, so changing it later switches the same
    // runner from Cancel to OK.
    int answer = platform::SavePanel::kCancelButton;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        ++panels;
        panel.setChosenPathsForTesting({m_folder});
        return answer;
    });
    selectTag(23);
    const int alertsBefore = int(m_alerts.messages.size());
    batch->performQuickTask();
    EXPECT_EQ(panels, 1);
    // The cancelled panel still counts as opened, but it must bring neither a "queued" alert nor a
    // record.
    EXPECT_EQ(int(m_alerts.messages.size()), alertsBefore);
    answer = platform::SavePanel::kOKButton;
    batch->performQuickTask();
    EXPECT_EQ(panels, 2);
    // The record may arrive after performQuickTask has returned, so the test waits for it. Two is
    // the right size, because tag 8 queued the first one.
    ASSERT_TRUE(waitFor([&] { return batch->taskQueue().size() == 2; }, 5000));

    // Settings: the controls show the first movie; a click records the control's state.
    EXPECT_TRUE(batch->settingsScrollView()->widget()->isAncestorOf(batch->movieSettingsAutoplay()));
    EXPECT_FALSE(batch->movieSettingsAutoplay()->isChecked());
    // Two clicks bring the box back to unchecked, yet both are kept as separate records, one with
    // true and one with false. The queue does not merge or cancel opposite edits.
    batch->movieSettingsAutoplay()->click();
    batch->movieSettingsAutoplay()->click();
    batch->movieSettingsControllerHidden()->click();
    // Selecting in code is followed by an explicit activated, as in selectTag, since the record is
    // made in response to the signal.
    batch->movieSettingsAperturePopUp()->selectItemAtIndex(1);
    emit batch->movieSettingsAperturePopUp()->activated(1);

    // Timecode: completed before it is recorded; a bad text alerts.
    batch->timecodeStartText()->setText(QStringLiteral("1"));
    batch->timecodeReelName()->setText(QStringLiteral("A001"));
    batch->updateTimecode();
    batch->timecodeStartText()->setText(QStringLiteral("1:2:3:4:5:6"));
    // Six groups are no timecode, so this call only alerts. The queue checked below holds a single
    // timecode record, the "1" completed to 00:00:00:01.
    batch->updateTimecode();
    EXPECT_EQ(m_alerts.messages.last(), QStringLiteral("Invalid timecode format"));

    // Attributes: the first movie's rows (its Color among them), the menu of the others, a pop-up cell for
    // Color and its value set through the table.
    batch->showAddAttributeMenu(nullptr);
    QStringList offered;
    for (QAction *item : batch->addAttributeMenuPopup()->actions())
        offered << item->text();
    EXPECT_EQ(offered, batch->addAttributeMenuTitles());
    // Color already has a row, so the menu must not offer it a second time, and Gamma is left out
    // too.
    EXPECT_FALSE(offered.contains("Color"));
    EXPECT_FALSE(offered.contains("Gamma"));
    // The row is searched for by its description because its position depends on the movie's
    // attributes. The -1 makes the ASSERT below stop the test if Color is missing.
    int colorRow = -1;
    for (int row = 0; row < batch->numberOfRows(*batch->attributeTableView()); ++row)
        if (batch->objectValue(*batch->attributeTableView(), QStringLiteral("description"), row) == "Color")
            colorRow = row;
    ASSERT_GE(colorRow, 0);
    EXPECT_TRUE(qobject_cast<platform::PopUpButtonCell *>(
        batch->dataCell(*batch->attributeTableView(), QStringLiteral("value"), colorRow)));
    // Only the value column gets a special cell. A null here leaves the description as plain text.
    EXPECT_EQ(batch->dataCell(*batch->attributeTableView(), QStringLiteral("description"), colorRow), nullptr);
    // The first value is recorded. The second, "(various)", is a placeholder and no value, so it
    // must add nothing: the list below ends with "Set attribute Color to 1".
    batch->setObjectValue(*batch->attributeTableView(), 1, QStringLiteral("value"), colorRow);
    batch->setObjectValue(*batch->attributeTableView(), QStringLiteral("(various)"), QStringLiteral("value"), colorRow);

    // The whole queue in the order of the edits. The refused timecode, the cancelled folder panel
    // and the placeholder value have left no trace in it.
    EXPECT_EQ(queueTexts(*batch),
              (QStringList{"Quick Task: Set NTSC anamorphic pixel aspect ratio",
                           "Quick Task: Set timecode from QuickTime movie",
                           "Toggle autoplay",
                           "Toggle autoplay",
                           "Hide movie controller",
                           "Change aperture mode",
                           "Set timecode to 00:00:00:01 and reel to A001",
                           "Set attribute Color to 1"}));
    // The last autoplay record carries the box's last state.
    const std::vector<TWQueuedTask> queue = batch->taskQueue();
    // Records 0 and 1 are the quick tasks, so 2 and 3 are the two autoplay clicks. Argument 2
    // carries the state of the box after its click, and std::get throws if the argument does not
    // hold a bool.
    EXPECT_FALSE(std::get<bool>(queue[3].invocation->argument(2)));
    EXPECT_TRUE(std::get<bool>(queue[2].invocation->argument(2)));
}

// The add panel carries the file-type accessory; choosing an item narrows the panel to its types.
TEST_F(BatchWindowTest, TheAddPanelNarrowsToTheChosenFileType)
{
    TWBatchDocument *batch = openBatch(m_movies);
    // The runner fills these from inside addFile, so they can be compared as soon as addFile
    // returns.
    QStringList before;
    QStringList after;
    bool carried = false;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        carried = panel.accessoryView() == batch->viewFileTypeAccessory();
        // Read before the pop-up is touched, so it holds the types the panel opened with. The
        // second addFile overwrites it.
        before = panel.allowedFileTypes();
        batch->fileTypeAccessoryPopup()->setCurrentIndex(1);
        batch->changePanelFileType(&panel);
        after = panel.allowedFileTypes();
        // Cancelling keeps the file list as it was, which the last check of this test relies on.
        return platform::SavePanel::kCancelButton;
    });
    batch->addFile();
    EXPECT_TRUE(carried);
    EXPECT_EQ(before, (QStringList{"public.movie", "mov", "qt", "mp4", "m4v", "'MooV'"}));
    EXPECT_EQ(after, (QStringList{"mov", "qt", "'MooV'"}));
    // Without a panel nothing happens; the next panel starts from every movie type again.
    batch->changePanelFileType(nullptr);
    // The first panel left the pop-up on its narrowed item, so the full list in before shows that
    // each panel starts afresh and does not carry over the last choice.
    batch->addFile();
    EXPECT_EQ(before, (QStringList{"public.movie", "mov", "qt", "mp4", "m4v", "'MooV'"}));
    EXPECT_EQ(batch->numberOfRows(*batch->fileTableView()), 2);
}

// File ▸ New Batch asks for the movies at once, once the new window is on the screen, so that the panel is a
// sheet in front of it; the movies chosen fill the list.
TEST_F(BatchWindowTest, ANewBatchAsksForItsMoviesInFrontOfItsWindow)
{
    bool windowShown = false;
    int panels = 0;
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        ++panels;
        // The runner finds the new batch as the last document of the controller, as it is set up
        // before openBatch has returned a pointer.
        const auto *batch = qobject_cast<TWBatchDocument *>(
            platform::DocumentController::sharedDocumentController().documents().back());
        windowShown = batch && batch->windowMain() && batch->windowMain()->isVisible();
        panel.setChosenPathsForTesting(m_movies);
        return platform::SavePanel::kOKButton;
    });
    TWBatchDocument *batch = openBatch({});
    // The request for movies is put off until after showWindows has returned. The panel opens only
    // when waitFor lets events run, by which time the window is visible.
    EXPECT_EQ(panels, 0) << "not before the window is shown";
    ASSERT_TRUE(waitFor([&] { return panels == 1; }));
    EXPECT_TRUE(windowShown);
    // The chosen paths are taken over in the order the panel gave them.
    EXPECT_EQ(batch->fileArray(), m_movies);
}
