// Pellorin's window doing its job: a movie opens with the progress sheet and its remaining time, the edit
// points fill the table with thumbnails and timecodes, the slider and Recalculate give a new list, and the
// movie opened again shows its list from the cache without a sheet.
#include "DocumentController.h"
#include "PellorinDocument.h"
#include "PellorinFrameCache.h"
#include "PellorinPreferences.h"
#include "PellorinTesting.h"
#include "TWTableView.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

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
