// Pellorin's window doing its job: a movie opens with the progress sheet and its remaining time, the edit
// points fill the table with thumbnails and timecodes, the slider and Recalculate give a new list, and the
// movie opened again shows its list from the cache without a sheet.
#include "Alert.h"
#include "DocumentController.h"
#include "FilePanels.h"
#include "PellorinAppController.h"
#include "PellorinDocument.h"
#include "PellorinFrameCache.h"
#include "PellorinPreferences.h"
#include "PellorinTesting.h"
#include "TWQTMovieView.h"
#include "TWTableView.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace pellorintesting;

namespace {

// 140 frames of 160 × 120 at 25 fps with cuts at 50, 80 and 100, timecode from 01:00:00:00.
MovieSpec cutsSpec()
{
    MovieSpec spec;
    spec.segments = {{"testsrc2", 50}, {"smptebars", 30}, {"color=c=red", 20}, {"mandelbrot", 40}};
    spec.extraArguments = {"-timecode", "01:00:00:00"};
    return spec;
}

// What the window showed while a document opened and was processed.
struct Observed
{
    bool sheetShown = false;
    QStringList remainingTexts;
};

// Opens the movie in a window as the program does, with the given scanner, and waits until the scan and
// the detection have ended, noting what the progress sheet showed meanwhile.
pellorin::MyDocument *openAndWait(const QString &moviePath, const QString &scanner, Observed &observed)
{
    auto made = std::make_unique<pellorin::MyDocument>();
    made->model()->setScannerPath(scanner);
    made->model()->setLumtickPath(lumtickProgram());
    made->model()->setCacheVersion(QStringLiteral("test"));
    QString error;
    if (!made->readFromURL(moviePath, pellorin::MyDocument::kTypeName, &error))
        return nullptr;
    auto *document = static_cast<pellorin::MyDocument *>(
        platform::DocumentController::sharedDocumentController().addDocument(std::move(made)));
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!document->progressSheet().isVisible())
            return;
        observed.sheetShown = true;
        const QString detail = document->progressSheet().detailText();
        if (!detail.isEmpty() && !observed.remainingTexts.contains(detail))
            observed.remainingTexts.append(detail);
    });
    watch.start(5);
    document->makeWindowControllers();
    document->showWindows();
    const bool idle = QTest::qWaitFor(
        [&] {
            return !document->model()->isProcessing() && !document->model()->isDetecting()
                   && !document->model()->frameAverageArray().empty();
        },
        240000);
    watch.stop();
    return idle ? document : nullptr;
}

QStringList tableTimecodes(pellorin::MyDocument &document)
{
    QStringList timecodes;
    TWTableView &table = *document.editTableView();
    for (int row = 0; row < document.numberOfRows(table); ++row)
        timecodes.append(document.objectValue(table, pellorin::MyDocument::kTimecodeColumn, row).toString());
    return timecodes;
}

} // namespace

TEST(PellorinWindow, OpenScanRecalculateAndReopenFromTheCache)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "ffmpeg is not installed";
    QDir(pellorin::FrameCache::cacheFolder()).removeRecursively();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.registerDefaults(pellorin::prefs::registeredDefaults(QThread::idealThreadCount()));
    defaults.removeObjectForKey(pellorin::prefs::kSensitivity);
    defaults.setInteger(3, pellorin::prefs::kInstances);
    pellorin::MyDocument::registerDocumentType();
    const MovieSpec spec = cutsSpec();
    const QString movie = joinedMovie(spec);
    ASSERT_FALSE(movie.isEmpty());

    // Lines come a little slower than the scanner writes them, so that the sheet is seen with its estimate.
    const QString slowScanner = standInScanner(
        QStringLiteral("set -o pipefail\n\"%1\" \"$@\" | while IFS= read -r line; do printf '%s\\n' \"$line\"; "
                       "sleep 0.01; done")
            .arg(scannerProgram()));
    Observed first;
    pellorin::MyDocument *document = openAndWait(movie, slowScanner, first);
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(first.sheetShown);
    EXPECT_FALSE(document->progressSheet().isVisible());
    ASSERT_FALSE(first.remainingTexts.isEmpty());
    EXPECT_TRUE(first.remainingTexts.first().endsWith(QStringLiteral(" remaining")))
        << first.remainingTexts.first().toStdString();

    // The default sensitivity finds the first frame and the three cuts, each with its thumbnail.
    const QStringList expected = {"01:00:00:00", "01:00:02:00", "01:00:03:05", "01:00:04:00"};
    EXPECT_EQ(tableTimecodes(*document), expected);
    EXPECT_EQ(document->itemCountLabel()->text(), QStringLiteral("4 items"));
    TWTableView &table = *document->editTableView();
    for (int row = 0; row < document->numberOfRows(table); ++row)
        EXPECT_FALSE(document->objectValue(table, pellorin::MyDocument::kThumbnailColumn, row).isNull()) << row;
    EXPECT_TRUE(document->sensitivitySlider()->isEnabled());
    EXPECT_FALSE(document->recalculateButton()->isVisible());

    // The most sensitive setting also takes the larger changes inside the moving pictures; Recalculate shows the
    // new list.
    document->sensitivitySlider()->setValue(pellorin::MyDocument::kSliderMaximum);
    EXPECT_TRUE(document->recalculateButton()->isVisible());
    QTest::mouseClick(document->recalculateButton(), Qt::LeftButton);
    EXPECT_FALSE(document->recalculateButton()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->model()->isDetecting(); }, 60000));
    EXPECT_TRUE(document->sensitivitySlider()->isEnabled());
    const QStringList mostSensitive = tableTimecodes(*document);
    EXPECT_GT(mostSensitive.size(), expected.size());
    for (const QString &timecode : expected)
        EXPECT_TRUE(mostSensitive.contains(timecode)) << timecode.toStdString();
    EXPECT_EQ(document->itemCountLabel()->text(), QStringLiteral("%1 items").arg(mostSensitive.size()));

    // Reset Sensitivity brings back the default and the list it gives.
    document->performAction(QStringLiteral("resetSensitivity"));
    EXPECT_EQ(document->sensitivitySlider()->value(), 900);
    QTest::mouseClick(document->recalculateButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->model()->isDetecting(); }, 60000));
    EXPECT_EQ(tableTimecodes(*document), expected);
    document->close();

    // Opened again, the movie shows the same list at once from the cache, without a sheet.
    Observed again;
    document = openAndWait(movie, slowScanner, again);
    ASSERT_NE(document, nullptr);
    EXPECT_FALSE(again.sheetShown);
    EXPECT_EQ(tableTimecodes(*document), expected);
    document->close();
}

namespace {

// Answers every alert with the button of the code, noting its message.
struct AlertAnswers
{
    explicit AlertAnswers(int code)
    {
        platform::Alert::setPresentationObserverForTesting([this, code](platform::Alert &alert) {
            messages.append(alert.messageText());
            QTimer::singleShot(0, [button = QPointer<QAbstractButton>(alert.buttonWithReturnCode(code))] {
                if (button)
                    button->click();
            });
        });
    }
    ~AlertAnswers() { platform::Alert::setPresentationObserverForTesting({}); }
    QStringList messages;
};

// Answers export panels with OK for a file in the folder, choosing the format first.
struct PanelAnswers
{
    PanelAnswers(pellorin::MyDocument &document, const QString &folder)
        : folder(folder)
    {
        platform::SavePanel::setRunnerForTesting([this, &document](platform::SavePanel &panel) {
            proposedNames.append(panel.nameFieldStringValue());
            preselected.append(document.fileTypeAccessoryPopup().indexOfSelectedItem());
            document.fileTypeAccessoryPopup().selectItemAtIndex(format);
            panel.setAllowedFileTypes(document.fileTypeAccessoryPopup().fileTypesOfSelectedItem());
            panel.setChosenPathsForTesting({this->folder + "/" + name});
            return platform::SavePanel::kOKButton;
        });
    }
    ~PanelAnswers() { platform::SavePanel::setRunnerForTesting({}); }
    QString folder;
    int format = 0;
    QString name;
    QStringList proposedNames;
    QList<int> preselected;
};

} // namespace

TEST(PellorinWindow, CorrectTheListAndExportIt)
{
    if (!testsupport::haveTool(QStringLiteral("ffmpeg")))
        GTEST_SKIP() << "ffmpeg is not installed";
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.registerDefaults(pellorin::prefs::registeredDefaults(QThread::idealThreadCount()));
    defaults.removeObjectForKey(pellorin::prefs::kSensitivity);
    defaults.removeObjectForKey(pellorin::MyDocument::kLastExportKey);
    pellorin::MyDocument::registerDocumentType();
    const QString movie = joinedMovie(cutsSpec());
    ASSERT_FALSE(movie.isEmpty());
    Observed observed;
    pellorin::MyDocument *document = openAndWait(movie, scannerProgram(), observed);
    ASSERT_NE(document, nullptr);
    TWTableView &table = *document->editTableView();
    TWQTMovieView &view = *document->movieView();
    const pellorin::EditPointList &points = document->model()->editPointArray();
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(document->objectValue(table, "other", 0).toString(), "Unknown");

    // Selecting a row shows its edit, selected up to the next edit point; the last one runs to the end.
    table.selectRowIndexes({0}, false);
    EXPECT_EQ(view.currentTime(), points[0]->qtTimeStart());
    EXPECT_EQ(view.selection().end(), points[1]->qtTimeStart());
    table.selectRowIndexes({3}, false);
    EXPECT_EQ(view.currentTime(), points[3]->qtTimeStart());
    EXPECT_EQ(view.selection().end(), view.duration());
    // The arrow keys step the display movie.
    document->performAction("stepMovieForward");
    EXPECT_GT(view.currentTime(), points[3]->qtTimeStart());
    document->performAction("stepMovieBackward");
    EXPECT_EQ(view.currentTime(), points[3]->qtTimeStart());

    // Added at the very end: one frame before it (frame 139 of 140).
    view.gotoEnd();
    QTest::mouseClick(document->addButton(), Qt::LeftButton);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_EQ(points[4]->timecode(), "01:00:05:14");
    EXPECT_EQ(points[4]->thumbnail().size(), QSize(60, 40));
    EXPECT_EQ(table.selectedRowIndexes(), QList<int>({4}));
    EXPECT_EQ(document->itemCountLabel()->text(), "5 items");
    // Where an edit point starts already, its row is selected and nothing is added.
    view.setCurrentTime(points[1]->qtTimeStart());
    document->performAction("insertEditPoint");
    EXPECT_EQ(points.size(), 5u);
    EXPECT_EQ(table.selectedRowIndexes(), QList<int>({1}));

    // Removing asks first; Cancel keeps every row.
    table.selectRowIndexes({3, 4}, false);
    {
        AlertAnswers cancel(platform::Alert::kAlternateReturn);
        document->performAction("removeEditPoint");
        EXPECT_EQ(cancel.messages, QStringList({"Are you sure you wish to remove these edit points?"}));
    }
    EXPECT_EQ(points.size(), 5u);
    table.selectRowIndexes({4}, false);
    {
        AlertAnswers remove(platform::Alert::kDefaultReturn);
        document->performAction("removeEditPoint");
        EXPECT_EQ(remove.messages, QStringList({"Are you sure you wish to remove this edit point?"}));
    }
    EXPECT_EQ(points.size(), 4u);
    EXPECT_TRUE(table.selectedRowIndexes().isEmpty());
    EXPECT_EQ(document->itemCountLabel()->text(), "4 items");

    // A typed timecode that another row has, or outside the movie, is refused with its alert.
    {
        AlertAnswers ok(platform::Alert::kDefaultReturn);
        document->setObjectValue(table, "2:00", pellorin::MyDocument::kTimecodeColumn, 0);
        document->setObjectValue(table, "9:00", pellorin::MyDocument::kTimecodeColumn, 0);
        EXPECT_EQ(ok.messages, QStringList({"Duplicate edit point", "Timecode out of range"}));
    }
    EXPECT_EQ(tableTimecodes(*document), QStringList({"01:00:00:00", "01:00:02:00", "01:00:03:05", "01:00:04:00"}));

    // Exports: the panel proposes "<movie> Edits"; the format chosen last is preselected next time.
    const QString folder = testsupport::makeTempDir("pellorin-window-export");
    const QString name = QFileInfo(movie).completeBaseName();
    {
        PanelAnswers panels(*document, folder);
        panels.format = int(pellorin::ExportFormat::EditDecisionList);
        panels.name = "list.edl";
        document->performAction("export");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(folder + "/list.edl"); }, 10000));
        const QByteArray edl = testsupport::readFile(folder + "/list.edl");
        EXPECT_TRUE(edl.startsWith("TITLE: ")) << edl.constData();
        EXPECT_EQ(edl.count("AX AA/V"), 4);
        EXPECT_EQ(defaults.integerForKey(pellorin::MyDocument::kLastExportKey), 6);

        // Selected only: the second and third rows.
        document->exportSelectedOnlyCheck()->setChecked(true);
        table.selectRowIndexes({1, 2}, false);
        panels.format = int(pellorin::ExportFormat::Text);
        panels.name = "selected.txt";
        document->performAction("export");
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(folder + "/selected.txt"); }, 10000));
        EXPECT_EQ(testsupport::readFile(folder + "/selected.txt"), "01:00:02:00\n01:00:03:05\n");
        EXPECT_EQ(panels.proposedNames, QStringList({name + " Edits", name + " Edits"}));
        EXPECT_EQ(panels.preselected, QList<int>({0, 6}));

        // Selected only without a selection, and a place that cannot be written: told, nothing written.
        table.clearSelection();
        AlertAnswers ok(platform::Alert::kDefaultReturn);
        panels.name = "none.txt";
        document->performAction("export");
        EXPECT_FALSE(QFileInfo::exists(folder + "/none.txt"));
        document->exportSelectedOnlyCheck()->setChecked(false);
        ASSERT_TRUE(testsupport::writeFile(folder + "/not a folder", "x"));
        panels.folder = folder + "/not a folder";
        document->performAction("export");
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok.messages.size() == 2; }, 10000));
        EXPECT_EQ(ok.messages, QStringList({"Unable to export edits", "Unable to export edits"}));
    }
    document->close();
}

TEST(PellorinWindow, PreferencesCachesAndLaunch)
{
    // The "instances" default is the processor count shifted right; the pop-up offers 1 to processors + 4.
    struct Case
    {
        int processors;
        qint64 stored;
        qint64 defaultInstances;
        int index;
    } cases[] = {{1, 0, 0, 0}, {8, 4, 4, 3}, {8, 99, 4, 11}, {8, -2, 4, 0}, {3, 7, 1, 6}};
    for (const Case &c : cases) {
        EXPECT_EQ(pellorin::prefs::registeredDefaults(c.processors).value("instances").toLongLong(),
                  c.defaultInstances);
        EXPECT_EQ(pellorin::prefs::instancesPopUpIndex(c.stored, c.processors), c.index)
            << c.processors << " " << c.stored;
    }
    EXPECT_EQ(pellorin::prefs::registeredDefaults(8).value("showOpenDialogAtStartup").toInt(), 1);

    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    pellorin::AppController controller;
    controller.registerDefaults();
    defaults.setInteger(0, pellorin::prefs::kInstances);
    controller.showPreferences();
    QComboBox &popUp = *controller.prefsInstancesPopUp();
    EXPECT_EQ(popUp.count(), QThread::idealThreadCount() + 4);
    EXPECT_EQ(popUp.itemText(0), "1");
    EXPECT_EQ(popUp.currentIndex(), 0); // a stored 0 shows as 1
    popUp.setCurrentIndex(2);
    emit popUp.activated(2);
    EXPECT_EQ(defaults.integerForKey(pellorin::prefs::kInstances), 3);

    // Trashing the caches asks first; Cancel keeps them.
    const QString cache = pellorin::FrameCache::cacheFolder();
    ASSERT_TRUE(testsupport::writeFile(cache + "/cacheindex.plist", "<plist/>"));
    {
        AlertAnswers cancel(platform::Alert::kAlternateReturn);
        controller.trashCaches();
        EXPECT_EQ(cancel.messages, QStringList({"Are you sure you wish to trash caches?"}));
    }
    EXPECT_TRUE(QFileInfo::exists(cache));
    {
        AlertAnswers trash(platform::Alert::kDefaultReturn);
        controller.trashCaches();
    }
    EXPECT_FALSE(QFileInfo::exists(cache));

    // A file from the command line or a second start: no open panel at launch.
    EXPECT_TRUE(controller.showOpenDialog());
    AlertAnswers ok(platform::Alert::kDefaultReturn); // the file cannot be opened
    controller.openFile("/nonexistent/movie.mov");
    EXPECT_FALSE(controller.showOpenDialog());
    EXPECT_FALSE(controller.applicationShouldOpenUntitledFile());
}
