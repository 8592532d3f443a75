// Quillon's batch window as a person uses it: a batch file opens with its task and settings, files given to the
// program join the batch, the previews follow the settings, and Rename renames after the question.

#include "QuillonAppController.h"
#include "QuillonDocument.h"

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "PropertyList.h"
#include "TWImageTextCell.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

using quillon::MyDocument;

namespace {

// Runs batch windows in this process on real files; gtest builds a new fixture for each test, so
// folder, application and alert list start fresh. Input goes in through document calls, the
// table's model and the settings widgets, and results are read back from the table, the saved
// property lists and the disk. Adding files, previewing and renaming finish while the event loop
// runs, so the tests wait for a result with a time limit before they build on it. Alerts are
// answered by an observer that also records their text. The last test starts the built program as
// separate processes instead.
class BatchWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("batch"));
        application = std::make_unique<platform::Application>(std::make_unique<quillon::AppController>());
        // Pressing the default button lets a rename run to its end with nobody at the screen. The
        // lambda holds the fixture's pointer, so TearDown must take it out before the fixture
        // goes.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            // Recorded before the click, so the text is already in the list when the answer takes
            // effect.
            alerts.append(alert.messageText() + QStringLiteral(" / ") + alert.informativeText());
            alert.buttonWithReturnCode(platform::Alert::kDefaultReturn)->click();
        });
    }
    void TearDown() override
    {
        // The documents close first, while the application and the alert observer still exist: an
        // alert raised by closing is still answered, and events queued by it run before the
        // application goes.
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        QApplication::processEvents();
        platform::Alert::setPresentationObserverForTesting({});
        application.reset();
    }

    // Calling this is what creates the file: 5 writes "5" into Shots/shot_0005.dpx and returns the
    // path. The differing contents let files be told apart even after a rename.
    QString frame(int number)
    {
        const QString path = folder + QStringLiteral("/Shots/shot_%1.dpx").arg(number, 4, 10, QLatin1Char('0'));
        testsupport::writeFile(path, QByteArray::number(number));
        return path;
    }
    // Asks the document for its values as the table does, row by row, so the list has the order of
    // the rows and not that of the disk.
    static QStringList column(MyDocument *document, const QString &identifier)
    {
        QStringList values;
        for (int row = 0; row < document->numberOfRows(*document->fileTable()); ++row)
            values.append(document->objectValue(*document->fileTable(), identifier, row).toString());
        return values;
    }
    // Waits until the previews on show are the expected ones.
    static bool previewsBecome(MyDocument *document, const QStringList &expected)
    {
        // qWaitFor keeps the event loop turning between its checks, which lets queued work reach
        // the table, and gives false after 10000 ms. The whole list is compared, so a wrong order
        // or a missing row fails as well as a wrong name.
        return QTest::qWaitFor([&] { return column(document, MyDocument::kPreviewColumn) == expected; }, 10000);
    }

    QString folder;
    std::unique_ptr<platform::Application> application;
    QStringList alerts;
};

} // namespace

TEST_F(BatchWindowTest, ABatchFileOpensWithItsTaskAndSettingsAndRenames)
{
    // The hole between 2 and 5 is there for the gap closing later on.
    const QStringList files{frame(1), frame(2), frame(5)};
    const QString batchPath = folder + QStringLiteral("/offset.qlb");
    // The batch is put together here and not saved by a document, so opening is checked apart from
    // saving. Selected action 3 with an offset of 10 turns frame 5 into 15.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        QVariantMap{{"version", "1.0"},
                    {"files", QVariantList(files.begin(), files.end())},
                    {"selectedAction", 3},
                    {"settings", QVariantMap{{"offset", QVariant::fromValue<qint64>(10)}}}},
        batchPath));
    QString error;
    // The cast gives null both when nothing opened and when the document is of another class; the
    // assertion ends the test before the pointer is used.
    auto *document = qobject_cast<MyDocument *>(
        platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(
            batchPath, true, &error));
    ASSERT_NE(document, nullptr) << error.toStdString();
    // The pop-up's item data carries the same number that the file stores as selectedAction.
    EXPECT_EQ(document->taskPopUp()->currentData().toInt(), 3);
    EXPECT_EQ(document->field("offsetField")->text(), QStringLiteral("10"));
    ASSERT_TRUE(previewsBecome(document, {"shot_0011.dpx", "shot_0012.dpx", "shot_0015.dpx"}));
    // Previews are proposals: the names in the first column stay as they are until a rename.
    EXPECT_EQ(column(document, MyDocument::kFilenameColumn),
              QStringList({"shot_0001.dpx", "shot_0002.dpx", "shot_0005.dpx"}));

    // Close the gap instead, then rename: the question is answered with Rename.
    document->selectTask(quillon::tags::CloseGaps);
    // Frames 1, 2 and 5 become 1, 2 and 3. Two names stay the same, which is why the alerts below
    // speak of 1 file and not of 3.
    ASSERT_TRUE(previewsBecome(document, {"shot_0001.dpx", "shot_0002.dpx", "shot_0003.dpx"}));
    // The question comes up inside the rename's course and is answered by the observer; the
    // closing alert arrives later, so the next step waits for it.
    document->process();
    // The list is searched for a whole entry, so message, separator and the singular "file" must
    // all match exactly.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.contains("Rename complete / 1 file renamed."); }, 10000))
        << alerts.join('\n').toStdString();
    EXPECT_TRUE(alerts.contains("Are you sure you wish to rename 1 file? / This cannot be undone."));
    // The disk itself is listed, sorted by name: shot_0005.dpx must be gone and not just shown
    // under another name.
    EXPECT_EQ(QDir(folder + "/Shots").entryList(QDir::Files, QDir::Name),
              QStringList({"shot_0001.dpx", "shot_0002.dpx", "shot_0003.dpx"}));
    // The next previews are built on the new names, so the last row must show its new one before
    // the test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return column(document, MyDocument::kFilenameColumn).last() == "shot_0003.dpx"; },
                                10000));

    // Saved with find and replace settings, the batch reads back with them.
    document->selectTask(quillon::tags::FindAndReplace);
    document->field("findStringField")->setText("shot");
    document->field("replaceStringField")->setText("take");
    document->checkBox("findMatchCaseCheck")->setChecked(true);
    // Seeing the previews change first shows that the three settings were taken from the widgets
    // before they are saved.
    ASSERT_TRUE(previewsBecome(document, {"take_0001.dpx", "take_0002.dpx", "take_0003.dpx"}));
    const QString saved = folder + QStringLiteral("/find.qlb");
    ASSERT_TRUE(document->saveToURL(saved, MyDocument::kBatchType, platform::SaveOperation::SaveAs, &error))
        << error.toStdString();
    const QVariantMap dict = platform::PropertyList::readFile(saved)->toMap();
    // The find and replace task is stored by its number, here 1.
    EXPECT_EQ(dict.value("selectedAction").toInt(), 1);
    EXPECT_EQ(dict.value("settings").toMap().value("find").toString(), QStringLiteral("shot"));
    // Read as a number, a stored true and a stored 1 both give 1, so the check holds for either
    // form.
    EXPECT_EQ(dict.value("settings").toMap().value("matchCase").toInt(), 1);
}

TEST_F(BatchWindowTest, FilesGivenToTheProgramJoinTheBatchAndConflictsShow)
{
    frame(1);
    frame(2);
    // The folder is given, not its files, so the two rows below also show that a folder is opened
    // up into its contents.
    application->delegate()->openFiles({folder + QStringLiteral("/Shots")});
    // The test opens no document itself: the current one has to come from openFiles.
    auto *document
        = qobject_cast<MyDocument *>(platform::DocumentController::sharedDocumentController().currentDocument());
    ASSERT_NE(document, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->shownRowCount() == 2; }, 10000));
    EXPECT_TRUE(document->renameButton()->isEnabled());
    // Removing the frame numbers gives both files one name: both are marked.
    document->selectTask(quillon::tags::RemoveFrameNumber);
    ASSERT_TRUE(previewsBecome(document, {"shot.dpx", "shot.dpx"}));
    // The marks follow once every batch of the run is in.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // all_of is also true for an empty list; the two rows waited for above are what give
            // this check its meaning.
            const quillon::ItemList items = document->fileArray();
            return std::all_of(
                items.begin(), items.end(), [](const auto &item) { return item->previewObject()->isConflicting(); });
        },
        10000));
    // The table shows why, as the preview cells' tool tip.
    const QModelIndex previewCell = document->fileTable()->model()->index(0, 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return previewCell.data(Qt::ToolTipRole).toString()
                   == QStringLiteral("The proposed filename conflicts with another file in the list.");
        },
        10000));
    // The conflict is told on the preview alone: the name cell gives an invalid value, not an
    // empty text.
    EXPECT_FALSE(document->fileTable()->model()->index(0, 0).data(Qt::ToolTipRole).isValid());
    // The preview cells carry the caution mark (amber, drawn when the program was built) and the changed name
    // in bold; the name cells the file's icon.
    // A preview run that was still on its way when the marks showed marks the rows again when it ends.
    TWImageTextCell cell;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The document fills in the cell as it does before drawing, so image and font can be
            // checked without painting the table.
            document->willDisplayCell(*document->fileTable(), cell, MyDocument::kPreviewColumn, 0);
            const QImage &image = cell.image();
            // The point lies at 3/10 of the width and 3/4 of the height: in the 64-pixel drawing x
            // 19, y 48, within the triangle's left half and clear of the exclamation mark. The
            // fill there has red 255, far above 150, while a transparent pixel would give 0.
            return !image.isNull() && cell.font().bold()
                   && QColor(image.pixel(image.width() * 3 / 10, image.height() * 3 / 4)).red() > 150;
        },
        10000));
    // The size is counted without the device pixel ratio, so it stays 16 by 16 on a dense screen
    // where the image has more pixels.
    EXPECT_EQ(cell.image().deviceIndependentSize(), QSizeF(16, 16));
    // The same cell object is used again on purpose: it is still bold from the preview column, so
    // the document must set the font back for a name.
    document->willDisplayCell(*document->fileTable(), cell, MyDocument::kFilenameColumn, 0);
    EXPECT_FALSE(cell.image().isNull());
    EXPECT_FALSE(cell.font().bold());

    // The conform format field: tokens from the menu with their separators, typed text between them that
    // Return leaves as text.
    document->selectTask(quillon::tags::Conform);
    document->insertToken("Filename");
    document->insertToken("File Extension");
    // Inserted last, yet shown second: the frame number goes in front of the file extension, as
    // the next check shows.
    document->insertToken("Frame Number");
    platform::TokenField *format = document->formatField();
    EXPECT_EQ(format->tokenDisplayStrings(), QStringList({"Filename", "Frame Number", "File Extension"}));
    QTest::keyClick(format, Qt::Key_Home);
    // A token counts as one step for the cursor, so Home and one Right put the typing directly
    // behind Filename.
    QTest::keyClick(format, Qt::Key_Right);
    QTest::keyClicks(format, "_final");
    QTest::keyClick(format, Qt::Key_Return);
    // Still three tokens: the typed text has not become a fourth.
    EXPECT_EQ(format->tokenDisplayStrings().size(), 3);
    // The typed "_final" and the separator "." behind it touch, so they come out as one piece of
    // text between two tokens.
    EXPECT_EQ(document->formatObjects(),
              QStringList({"@@ Filename @@", "_final.", "@@ Frame Number @@", ".", "@@ File Extension @@"}));
    // The settings hold the converted components and not the field's raw pieces, so both sides go
    // through the same conversion.
    EXPECT_EQ(document->dictionaryFromSettings().value("formatArray"),
              QVariant(MyDocument::formatComponentsFromArray(document->formatObjects())));
    // For frame 1 the pieces give "shot", "_final.", "0001", "." and "dpx". The Filename token
    // therefore stands for the name without its number and the underscore before it.
    ASSERT_TRUE(previewsBecome(document, {"shot_final.0001.dpx", "shot_final.0002.dpx"}));
}

TEST_F(BatchWindowTest, NameTasksReadTheirOwnPanesAndSaveTheirSettings)
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    QString error;
    auto *document = qobject_cast<MyDocument *>(controller.openUntitledDocumentAndDisplay(true, &error));
    ASSERT_NE(document, nullptr) << error.toStdString();
    // Adding goes on after the call returns; the rows are waited for before a task is chosen.
    document->startAddingItems({frame(1), frame(2)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->shownRowCount() == 2; }, 10000));

    // Removing and replacing a range keep their positions apart.
    document->selectTask(quillon::tags::RemoveCharacterRange);
    document->field("removeCharRangeStartField")->setText("0");
    document->field("removeCharRangeEndField")->setText("4");
    // Both ends of the range count: 0 to 4 takes out the five characters "shot_".
    ASSERT_TRUE(previewsBecome(document, {"0001.dpx", "0002.dpx"}));
    document->selectTask(quillon::tags::ReplaceCharactersInRange);
    document->field("replaceRangeStartPosition")->setText("0");
    document->field("replaceRangeEndPosition")->setText("3");
    document->field("replaceRangeText")->setText("take");
    // Here 0 to 3 covers the four characters "shot", and "_0001" stays behind the new text. Had
    // the pane read the other one's end of 4, the underscore would be lost.
    ASSERT_TRUE(previewsBecome(document, {"take_0001.dpx", "take_0002.dpx"}));
    const QString saved = folder + QStringLiteral("/replace.qlb");
    ASSERT_TRUE(document->saveToURL(saved, MyDocument::kBatchType, platform::SaveOperation::SaveAs, &error))
        << error.toStdString();
    const QVariantMap dict = platform::PropertyList::readFile(saved)->toMap();
    EXPECT_EQ(dict.value("selectedAction").toInt(), 26);
    // The whole map is compared, so a setting left over from the remove pane would fail the check.
    // The positions are stored as text, as typed.
    EXPECT_EQ(dict.value("settings").toMap(), QVariantMap({{"rangeStart", "0"}, {"rangeEnd", "3"}, {"text", "take"}}));

    // Upper case renames the names and leaves the extensions.
    document->selectTask(quillon::tags::Uppercase);
    ASSERT_TRUE(previewsBecome(document, {"SHOT_0001.dpx", "SHOT_0002.dpx"}));
    document->process();
    // The previews were waited for first, and both names change, so the plural form is expected
    // here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.contains("Rename complete / 2 files renamed."); }, 10000))
        << alerts.join('\n').toStdString();
    EXPECT_EQ(QDir(folder + "/Shots").entryList(QDir::Files, QDir::Name),
              QStringList({"SHOT_0001.dpx", "SHOT_0002.dpx"}));
}

TEST_F(BatchWindowTest, UnsavedBatchesAreTitledUntitledBatch)
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    QString error;
    auto *first = qobject_cast<MyDocument *>(controller.openUntitledDocumentAndDisplay(true, &error));
    auto *second = qobject_cast<MyDocument *>(controller.openUntitledDocumentAndDisplay(true, &error));
    ASSERT_TRUE(first && second) << error.toStdString();
    const auto title = [](MyDocument *document) {
        // The title as set still holds "[*]", the place where Qt shows the mark of an unsaved
        // change; it is taken out so the pattern can match the whole text.
        return document->windowControllers().first()->window()->windowTitle().remove(QStringLiteral("[*]"));
    };
    // The untitled number counts through the program's run: earlier tests have made untitled batches too.
    const QRegularExpression untitled(QStringLiteral("^Untitled Batch( (\\d+))?$"));
    const QRegularExpressionMatch firstTitle = untitled.match(title(first));
    const QRegularExpressionMatch secondTitle = untitled.match(title(second));
    ASSERT_TRUE(firstTitle.hasMatch()) << title(first).toStdString();
    ASSERT_TRUE(secondTitle.hasMatch()) << title(second).toStdString();
    // A title without a number captures nothing, which reads as 0 and is raised to 1, so the
    // second must be 2. After "Untitled Batch 4" it must be 5.
    EXPECT_EQ(secondTitle.captured(2).toInt(), std::max(firstTitle.captured(2).toInt(), 1) + 1);
    // The file name itself begins with "Untitled", so the check below fails if a saved batch is
    // still titled like an unsaved one.
    const QString saved = folder + QStringLiteral("/Untitled reel.qlb");
    ASSERT_TRUE(second->saveToURL(saved, MyDocument::kBatchType, platform::SaveOperation::SaveAs, &error))
        << error.toStdString();
    EXPECT_EQ(title(second), QStringLiteral("Untitled reel.qlb"));
}

TEST_F(BatchWindowTest, DraggedRowsMoveAboveTheDropRowAndRenumberingFollows)
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    QString error;
    auto *document = qobject_cast<MyDocument *>(controller.openUntitledDocumentAndDisplay(true, &error));
    ASSERT_NE(document, nullptr) << error.toStdString();
    document->startAddingItems({frame(1), frame(2), frame(3), frame(4), frame(5)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->shownRowCount() == 5; }, 10000));
    document->selectTask(quillon::tags::ReorderFrames);
    // The numbering starts at 1 and runs along the rows, which makes the previews depend on the
    // row order.
    document->field("reorderStartFrameField")->setText("1");

    platform::TableView &table = *document->fileTable();
    // Rows count from 0, so 2 and 4 are shot_0003.dpx and shot_0005.dpx.
    const QByteArray data = document->dataForDraggedRows(table, {2, 4});
    int row = 0;
    platform::DropOperation operation = platform::DropOperation::On;
    // Row and operation are passed on to be changed: a drop on row 0 becomes one above it, and
    // acceptRowDrop must get these adjusted values.
    ASSERT_TRUE(document->validateRowDrop(table, data, row, operation));
    EXPECT_EQ(operation, platform::DropOperation::Above);
    ASSERT_TRUE(document->acceptRowDrop(table, data, row, operation));
    // The dragged rows keep their order among themselves and land in front of the others, which
    // close up behind them.
    EXPECT_EQ(column(document, MyDocument::kFilenameColumn),
              QStringList({"shot_0003.dpx", "shot_0005.dpx", "shot_0001.dpx", "shot_0002.dpx", "shot_0004.dpx"}));
    EXPECT_TRUE(previewsBecome(document,
                               {"shot_0001.dpx", "shot_0002.dpx", "shot_0003.dpx", "shot_0004.dpx", "shot_0005.dpx"}));
    // The first row is now proposed as shot_0001.dpx but keeps its own name, since nothing has
    // been renamed.
    EXPECT_EQ(document->objectValue(table, MyDocument::kFilenameColumn, 0).toString(), QStringLiteral("shot_0003.dpx"));
}

// What the table takes in by drag and drop: files and folders from a file manager (a folder's files at any
// depth), rows of its own table; never rows dragged from another batch window.
TEST_F(BatchWindowTest, DropsAddFilesAndRefuseRowsOfAnotherWindow)
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    QString error;
    auto *document = qobject_cast<MyDocument *>(controller.openUntitledDocumentAndDisplay(true, &error));
    auto *other = qobject_cast<MyDocument *>(controller.openUntitledDocumentAndDisplay(true, &error));
    ASSERT_TRUE(document && other) << error.toStdString();
    platform::TableView &table = *document->fileTable();
    QAbstractItemModel &model = *table.model();
    // The buttons of an empty batch: nothing to rename or remove.
    EXPECT_FALSE(document->renameButton()->isEnabled());
    EXPECT_FALSE(document->removeButton()->isEnabled());

    const QString loose = frame(1);
    testsupport::writeFile(folder + QStringLiteral("/Reel/A/B/deep_0001.dpx"), "x");
    testsupport::writeFile(folder + QStringLiteral("/Reel/A/mid_0001.dpx"), "x");
    testsupport::writeFile(folder + QStringLiteral("/Reel/top_0001.dpx"), "x");
    // A dot file in the same folder: if it were taken in, there would be five rows below instead
    // of four.
    testsupport::writeFile(folder + QStringLiteral("/Reel/.hidden"), "x");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(loose), QUrl::fromLocalFile(folder + QStringLiteral("/Reel"))});
    // The empty parent index with row 0 means the top of the list. Asking first and dropping
    // second is the order a view uses.
    ASSERT_TRUE(model.canDropMimeData(&files, Qt::CopyAction, 0, 0, {}));
    ASSERT_TRUE(model.dropMimeData(&files, Qt::CopyAction, 0, 0, {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->shownRowCount() == 4; }, 10000));
    QStringList names = column(document, MyDocument::kFilenameColumn);
    // Sorted because the order in which a folder is walked is not what is checked here.
    names.sort();
    EXPECT_EQ(names, QStringList({"deep_0001.dpx", "mid_0001.dpx", "shot_0001.dpx", "top_0001.dpx"}));
    EXPECT_TRUE(document->renameButton()->isEnabled());
    // Rows alone do not turn Remove on; it needs a selection, and none has been made.
    EXPECT_FALSE(document->removeButton()->isEnabled());

    // A drag that carries no files, and rows dragged from the other batch's table, are refused.
    QMimeData text;
    // The path of a real file as plain text: without a file URL it does not count as a file.
    text.setText(loose);
    EXPECT_FALSE(model.canDropMimeData(&text, Qt::CopyAction, 0, 0, {}));
    other->startAddingItems({frame(2), frame(3)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->shownRowCount() == 2; }, 10000));
    QAbstractItemModel &otherModel = *other->fileTable()->model();
    // The caller owns the data that a model's mimeData returns, so it is held here until the end
    // of the test.
    std::unique_ptr<QMimeData> foreign(otherModel.mimeData({otherModel.index(0, 0), otherModel.index(1, 0)}));
    ASSERT_NE(foreign, nullptr);
    EXPECT_FALSE(model.canDropMimeData(foreign.get(), Qt::MoveAction, 0, 0, {}));
    // Dropped in spite of the refusal above: the drop has to refuse by itself, and the four rows
    // must stay as they were.
    EXPECT_FALSE(model.dropMimeData(foreign.get(), Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(column(document, MyDocument::kFilenameColumn).size(), 4);
    // The same drag from its own table moves the rows.
    EXPECT_TRUE(otherModel.canDropMimeData(foreign.get(), Qt::MoveAction, 0, 0, {}));

    // Remove follows the selection; Rename follows the list.
    table.selectRowIndexes({0, 1}, false);
    EXPECT_TRUE(document->removeButton()->isEnabled());
    document->remove();
    EXPECT_EQ(document->shownRowCount(), 2);
    // Removing takes the selection away with the rows, so the button goes off although two rows
    // are left.
    EXPECT_FALSE(document->removeButton()->isEnabled());
    EXPECT_TRUE(document->renameButton()->isEnabled());
    // The two remaining rows have moved up to 0 and 1, so the same indexes empty the list.
    table.selectRowIndexes({0, 1}, false);
    document->remove();
    EXPECT_EQ(document->shownRowCount(), 0);
    EXPECT_FALSE(document->renameButton()->isEnabled());
    EXPECT_FALSE(document->removeButton()->isEnabled());
}

// The preferences window's analytics box shows and writes "logQC" of the suite's analytics file.
TEST_F(BatchWindowTest, ThePreferencesAnalyticsBoxReadsAndWritesTheSuiteSetting)
{
    auto *controller = dynamic_cast<quillon::AppController *>(application->delegate());
    ASSERT_NE(controller, nullptr);
    // Without the file the setting has no stored value, and the box must then come up unchecked.
    QFile::remove(TWQC::qcPlistPath());
    // Sent by name through the application, so the action's lookup is checked along with the
    // window.
    ASSERT_TRUE(application->sendAction("showPreferences"));
    ASSERT_NE(controller->windowPrefs(), nullptr);
    EXPECT_TRUE(controller->windowPrefs()->isVisible());
    QCheckBox *box = controller->qcLoggingCheck();
    EXPECT_FALSE(box->isChecked());
    box->click();
    // Read straight after the click: the setting is written at once and does not wait for the
    // window to close.
    EXPECT_EQ(platform::PropertyList::readFile(TWQC::qcPlistPath())->toMap().value("logQC"), QVariant(true));
    box->click();
    EXPECT_EQ(platform::PropertyList::readFile(TWQC::qcPlistPath())->toMap().value("logQC"), QVariant(false));

    // Set elsewhere (another program of the suite), the box follows when the window shows again.
    controller->windowPrefs()->close();
    // Written as the number 1, where the box itself writes a boolean, so reading must take both.
    ASSERT_TRUE(platform::PropertyList::writeFile(QVariantMap{{"logQC", 1}}, TWQC::qcPlistPath()));
    controller->showPreferences();
    // The box pointer is from before the closing: window and box must outlive close() and be
    // brought up to date when shown again.
    EXPECT_TRUE(box->isChecked());
}

// With Quillon running, a batch file and two images opened together (a second start, as from a file manager)
// reach the running copy as one request: the batch opens and the images join it.
TEST_F(BatchWindowTest, ASecondStartHandsABatchAndImagesToTheRunningCopy)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString identifier = QStringLiteral("com.tarnwell.Quillon");
    // A copy that is already there would receive the request in place of the one started below.
    ASSERT_FALSE(platform::Application::isRunning(identifier)) << "a Quillon of this session runs already";
    const QString batchPath = folder + QStringLiteral("/reel.qlb");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        QVariantMap{
            {"version", "1.0"}, {"files", QVariantList{frame(1)}}, {"selectedAction", 20}, {"settings", QVariantMap()}},
        batchPath));
    const QString first = folder + QStringLiteral("/Stills/first.png");
    const QString second = folder + QStringLiteral("/Stills/second.png");
    testsupport::writeFile(first, "x");
    testsupport::writeFile(second, "x");
    // The log of an earlier run is removed, so a line found below can only come from this one.
    const QString log = TWLog::logFolder() + QStringLiteral("/Quillon.1.log");
    QFile::remove(log);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both processes run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess running;
    running.setProcessEnvironment(env);
    running.start(QStringLiteral(TW_QUILLON_EXECUTABLE), {});
    ASSERT_TRUE(running.waitForStarted(10000));
    // The second start must wait for this: before the first copy can be found, there would be
    // nobody to hand the files to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform::Application::isRunning(identifier); }, 30000));

    QProcess launch;
    launch.setProcessEnvironment(env);
    launch.start(QStringLiteral(TW_QUILLON_EXECUTABLE), {batchPath, first, second});
    // The second process has to end by itself with code 0 after handing over; a copy that opened
    // its own window would run into the time limit.
    ASSERT_TRUE(launch.waitForFinished(30000));
    EXPECT_EQ(launch.exitCode(), 0);
    // The batch held one file: three items mean the images joined it, not the untitled batch of the launch.
    EXPECT_TRUE(QTest::qWaitFor([&] { return testsupport::readFile(log).contains("3 item(s) added"); }, 30000))
        << testsupport::readFile(log).toStdString();
    // Two items added together would mean that the images went into a batch of their own.
    EXPECT_FALSE(testsupport::readFile(log).contains("2 item(s) added"));
    running.kill();
    // Waiting lets the killed process be seen as ended before its QProcess is destroyed.
    running.waitForFinished(10000);
}
