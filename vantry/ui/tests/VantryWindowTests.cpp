// Vantry's window doing its job with a stand-in frame scanner and metadata scanner in a test bundle: a run
// with its sheet and closing alert, coloured rows, the filter, sorting kept for the next window, a selected row
// moving the movie, the report printed to PDF, the four exports, a failed export and the close question.
#include "Alert.h"
#include "Bundle.h"
#include "DocumentController.h"
#include "PrintOperation.h"
#include "TWQTMovieView.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VantryAppController.h"
#include "VantryColoredTableView.h"
#include "VantryDocument.h"
#include "VantryPreferences.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <tuple>

using namespace vantry;

namespace {

class VantryWindowTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes googletest skip the test body, but TearDown still runs, so the
    // process-wide hooks are cleared either way.
    void SetUp() override
    {
        m_root = testsupport::makeTempDir(QStringLiteral("vantry-window"));
        const QString macOS = m_root + QStringLiteral("/Vantry.app/Contents/MacOS");
        ASSERT_TRUE(QDir().mkpath(macOS));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VANTRY_SCANNER_DOUBLE), macOS + QStringLiteral("/VantryFrameScanAVF")));
        const QString meta = macOS + QStringLiteral("/VantryMetaScan");
        ASSERT_TRUE(testsupport::writeFile(meta,
                                           "#!/bin/sh\necho 'meta:Timecode track missing'\n"
                                           "echo '48@00:00:01:23@1920@Long frame (2 frames)'\n"));
        // The script is started as a program, so its owner needs the execute bit as well as read
        // and write.
        QFile::setPermissions(meta, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        platform::Bundle::setMainBundlePathForTesting(m_root + QStringLiteral("/Vantry.app"));
        m_movie = m_root + QStringLiteral("/Reel 1.mov");
        // Four seconds at 25 frames a second gives 100 frames, 0 to 99, which leaves room for the
        // results at frames 48 and 90.
        ASSERT_EQ(testsupport::runFfmpeg(
                      {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=4", "-c:v", "mpeg4", "-q:v", "5", m_movie})
                      .exitCode,
                  0);
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        // Registered values are fallbacks that apply where nothing has been stored, so the
        // settings these tests depend on are stored or removed explicitly below.
        defaults.registerDefaults(prefs::registeredDefaults(QThread::idealThreadCount()));
        defaults.setInteger(0, prefs::kCheckAudioPeaks);
        // Two scanner processes per run; ClosingDuringARunAsksFirst waits for exactly this many
        // process identifiers.
        defaults.setInteger(2, prefs::kInstances);
        // The defaults object is shared by the whole process, so a sort order saved by one test
        // would otherwise decide the row order of the next.
        defaults.removeObjectForKey(prefs::kResultsSortedColumn);
        defaults.removeObjectForKey(prefs::kResultsSortedDescending);
        m_environment.set("VANTRY_DOUBLE", QStringLiteral("ok"));
        // Records the alert's text, then clicks a button for the user. The code comes from the
        // front of m_answers, or is the default button once that list is empty. The closure holds
        // the fixture, so TearDown has to remove it.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            m_alerts.append(alert.messageText() + QStringLiteral(" / ") + alert.informativeText());
            const int code = m_answers.isEmpty() ? platform::Alert::kDefaultReturn : m_answers.takeFirst();
            alert.buttonWithReturnCode(code)->click();
        });
    }

    void TearDown() override
    {
        // The panel runner captures local variables of the test body by reference, and those are
        // gone by now, so it is dropped before anything else happens.
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
        platform::Bundle::setMainBundlePathForTesting(QString());
    }

    // Opens a movie as a document with its window on screen. The shared document controller takes
    // ownership, so the returned pointer is good until closeAllDocuments in TearDown. The downcast
    // holds because the object was created here as a MyDocument.
    MyDocument *open(const QString &path)
    {
        MyDocument::registerDocumentType();
        auto made = std::make_unique<MyDocument>();
        QString error;
        made->readFromURL(path, MyDocument::kTypeName, &error);
        made->setFileURL(path);
        auto *document = static_cast<MyDocument *>(
            platform::DocumentController::sharedDocumentController().addDocument(std::move(made)));
        document->makeWindowControllers();
        document->showWindows();
        return document;
    }

    // Clicks Process and waits up to 60 seconds for the run to end. The result is true only if the
    // run ended and the progress sheet was seen on the way.
    bool runAndWait(MyDocument &document)
    {
        bool sheetShown = false;
        // The sheet is gone again once the run is over, so a 5 ms timer samples it while qWaitFor
        // keeps the event loop turning. The flag is declared before the timer and so outlives it.
        QTimer watch;
        QObject::connect(
            &watch, &QTimer::timeout, [&] { sheetShown = sheetShown || document.progressSheet().isVisible(); });
        watch.start(5);
        document.processButton()->click();
        const bool ended = QTest::qWaitFor([&] { return !document.model()->isProcessing(); }, 60000);
        return ended && sheetShown;
    }

    // One column of the rows on show, in their displayed order, so an index into the list is also
    // a table row. Values come back as text, hence comparisons with "90" and "48".
    static QStringList column(const MyDocument &document, const QString &key)
    {
        QStringList values;
        for (const ResultRow &row : document.resultsArray())
            values.append(row.value(key).toString());
        return values;
    }

    QString m_root;
    QString m_movie;
    testsupport::ScopedEnvironment m_environment;
    // Alerts in the order shown, as "message / informative text".
    QStringList m_alerts;
    // Button codes for coming alerts, used up from the front.
    QList<int> m_answers;
};

} // namespace

TEST_F(VantryWindowTest, RunFilterColoursSortingAndSelection)
{
    MyDocument *document = open(m_movie);
    ASSERT_TRUE(runAndWait(*document));
    // Twelve is ten black-level rows plus the two lines of the metadata script. Comparing the
    // whole list also proves that no other alert appeared.
    EXPECT_EQ(m_alerts, QStringList{"Processing complete / 12 errors found"});
    ASSERT_EQ(document->resultsTable()->numberOfRows(), 12);

    // Rows of a kind with a colour code are filled with it; the others stay white.
    platform::UserDefaults::standardUserDefaults().setInteger(4, prefs::kColorCodeBlacks);
    // The colour was set after the run, so the checks below also show that existing rows pick up a
    // changed preference without another scan.
    document->resultsTable()->deselectAll();
    for (int row = 0; row < document->resultsTable()->numberOfRows(); ++row) {
        const QString description = document->resultsArray()[row].value("description").toString();
        EXPECT_EQ(document->resultsTable()->colorOfRow(row),
                  description.startsWith("Blacks") ? colorFromIndex(4) : QColor(Qt::white))
            << description.toStdString();
    }

    // The filter narrows the table, the report and the exports alike.
    document->filterPopUp()->setCurrentIndex(5);
    EXPECT_EQ(column(*document, "description"), QStringList{"Long frame (2 frames)"});
    document->filterPopUp()->setCurrentIndex(9);
    EXPECT_EQ(column(*document, "description"), QStringList{"Timecode track missing"});
    // Index 0 shows all the rows again, which the sorting and selection checks need.
    document->filterPopUp()->setCurrentIndex(0);

    // Sorted by timecode at first; two clicks on the frame column give descending order, kept for the next window.
    QHeaderView *header = document->resultsTable()->horizontalHeader();
    const int frameColumn = document->resultsTable()->columnWithIdentifier("frame");
    // The first click sorts ascending by frame and the second reverses it, so frame 90, the
    // highest, comes first.
    emit header->sectionClicked(frameColumn);
    emit header->sectionClicked(frameColumn);
    EXPECT_EQ(column(*document, "frame").first(), QStringLiteral("90"));
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(prefs::kResultsSortedColumn), "frame");
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults().boolForKey(prefs::kResultsSortedDescending));
    emit header->sectionClicked(frameColumn);
    EXPECT_FALSE(platform::UserDefaults::standardUserDefaults().boolForKey(prefs::kResultsSortedDescending));
    // A fourth click returns to descending order, so the window opened below has to restore
    // something other than the ascending default.
    emit header->sectionClicked(frameColumn);

    // Selecting a row moves the movie to it; a metadata row moves it to the start.
    const int fortyEight = int(column(*document, "frame").indexOf("48"));
    // indexOf gives -1 when frame 48 is absent, which must not be passed on as a row.
    ASSERT_GE(fortyEight, 0);
    document->resultsTable()->selectRowIndexes({fortyEight}, false);
    // 48 / 25 = 1.92 seconds; the tolerance is far below the 0.04 seconds of one frame.
    EXPECT_NEAR(document->movieView()->currentTime().seconds(), 1.92, 0.001);
    document->resultsTable()->selectRowIndexes({int(column(*document, "type").indexOf("meta"))}, false);
    EXPECT_EQ(document->movieView()->currentTime().timeValue, 0);

    const QString secondMovie = m_root + QStringLiteral("/Reel 2.mov");
    ASSERT_TRUE(QFile::copy(m_movie, secondMovie));
    MyDocument *second = open(secondMovie);
    const QList<platform::SortDescriptor> restored = second->resultsTable()->sortDescriptors();
    // Stops here if nothing was restored, because first() may not be called on an empty list.
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored.first().key, QStringLiteral("frame"));
    EXPECT_FALSE(restored.first().ascending);
}

TEST_F(VantryWindowTest, ReportPrintsToPdfAndFourExports)
{
    MyDocument *document = open(m_movie);
    ASSERT_TRUE(runAndWait(*document));
    document->filterPopUp()->setCurrentIndex(2); // blacks too low: frames 0, 10, ..., 90

    const QString pdf = m_root + QStringLiteral("/report.pdf");
    document->printDocumentWithSettings({{platform::PrintInfo::kJobDisposition, platform::PrintInfo::kSaveJob},
                                         {platform::PrintInfo::kJobSavingURL, pdf}},
                                        false);
    // The PDF arrives after the call returns, and the file can exist before it has content, so its
    // size is checked too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pdf) && QFileInfo(pdf).size() > 0; }, 20000));
    // The text checks need pdftotext and are skipped on a machine without it; the PDF's existence
    // has been checked already.
    if (testsupport::haveTool("pdftotext")) {
        const auto text = testsupport::run("pdftotext", {"-layout", pdf, "-"});
        const QString printed = QString::fromUtf8(text.standardOutput);
        EXPECT_TRUE(printed.contains("Reel 1")) << printed.toStdString();
        EXPECT_TRUE(printed.contains("Problem Report"));
        EXPECT_EQ(printed.count("Blacks too low (12, 3.00%)"), 10);
    }

    struct Case
    {
        int format;
        QString extension;
        QString firstLine;
    };
    // Formats 0 and 2 begin with a header line; 1 and 3 begin directly with the problem at frame
    // 0.
    for (const Case &c : {Case{0, "txt", "Name\tType\tMarker Name\tComment\tStart\tDuration\tColor"},
                          Case{1, "txt", "Vantry\t00:00:00:00\tV1\tred\tBlacks too low (12, 3.00%)"},
                          Case{2, "csv", "Timecode,Description"},
                          Case{3, "txt", "00:00:00:00 Blacks too low (12, 3.00%)"}}) {
        // The chosen name has no extension; the export adds the one belonging to the format, so
        // "export 2" is written as "export 2.csv".
        const QString chosen = m_root + QStringLiteral("/export %1").arg(c.format);
        platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
            EXPECT_EQ(panel.nameFieldStringValue(), QStringLiteral("Reel 1 Vantry Results"));
            EXPECT_TRUE(panel.canCreateDirectories());
            QComboBox *popUp = document->exportPopUp().popUp();
            EXPECT_EQ(popUp->count(), 4);
            popUp->setCurrentIndex(c.format);
            // setCurrentIndex does not emit activated, which Qt reserves for a user's choice, so
            // the test emits it itself.
            emit popUp->activated(c.format);
            panel.setChosenPathsForTesting({chosen});
            return platform::SavePanel::kOKButton;
        });
        document->exportResults();
        const QString written = chosen + QLatin1Char('.') + c.extension;
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(written); }, 5000)) << written.toStdString();
        const QStringList lines = QString::fromUtf8(testsupport::readFile(written)).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.first(), c.firstLine);
        // Ten problem rows, plus one header line in formats 0 and 2. Skipping empty parts keeps a
        // trailing newline from counting as a line.
        EXPECT_EQ(lines.size(), c.format == 0 || c.format == 2 ? 11 : 10);
    }

    // A destination that cannot be written (its folder is a file, which stops root too): the user is told.
    const QString notAFolder = m_root + QStringLiteral("/plain file");
    ASSERT_TRUE(testsupport::writeFile(notAFolder, "x"));
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        panel.setChosenPathsForTesting({notAFolder + QStringLiteral("/out.txt")});
        return platform::SavePanel::kOKButton;
    });
    // Drops the alert from the finished run, so the wait below ends on the export's alert.
    m_alerts.clear();
    document->exportResults();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_alerts.isEmpty(); }, 5000));
    EXPECT_TRUE(m_alerts.first().startsWith(QStringLiteral("The results could not be exported / ")));
}

TEST_F(VantryWindowTest, BitDepthSetsTheReferenceLevels)
{
    MyDocument *document = open(m_movie);
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // Index 1 is 10-bit with levels 64 and 940, index 0 is 8-bit with 16 and 235. Going from one
    // to the other makes the second pass change both fields instead of finding them already right.
    for (const auto &[index, black, white] : {std::tuple{1, 64, 940}, std::tuple{0, 16, 235}}) {
        document->bitDepthPopUp()->setCurrentIndex(index);
        emit document->bitDepthPopUp()->activated(index);
        EXPECT_EQ(document->refBlackField()->text(), QString::number(black));
        EXPECT_EQ(document->refWhiteField()->text(), QString::number(white));
        EXPECT_EQ(defaults.integerForKey(prefs::kMinBlack), black);
        EXPECT_EQ(defaults.integerForKey(prefs::kMaxWhite), white);
        EXPECT_EQ(defaults.integerForKey(prefs::kBitDepth), index == 1 ? 10 : 8);
    }
}

TEST_F(VantryWindowTest, ClosingDuringARunAsksFirst)
{
    m_environment.set("VANTRY_DOUBLE", QStringLiteral("wait"));
    MyDocument *document = open(m_movie);
    document->processButton()->click();
    // With both scanners alive the run is certainly under way when the window is asked to close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return document->model()->scannerProcessIdentifiers().size() == 2; }, 30000));
    // The alternate button keeps the window: the close is refused and the run carries on. The
    // default button, used further down, lets it close.
    m_answers = {platform::Alert::kAlternateReturn};
    EXPECT_FALSE(document->windowShouldClose(document->mainWindow()));
    EXPECT_EQ(m_alerts.last(),
              QStringLiteral("Vantry is currently processing / Are you sure you wish to close this window?"));
    EXPECT_TRUE(document->model()->isProcessing());
    m_answers = {platform::Alert::kDefaultReturn};
    EXPECT_TRUE(document->windowShouldClose(document->mainWindow()));
}

// Uses no fixture, so it registers the defaults itself and needs neither a bundle nor a movie.
TEST(VantryAppControllerTest, PreferencesWindowOffersScannerCounts)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.registerDefaults(prefs::registeredDefaults(QThread::idealThreadCount()));
    defaults.setInteger(0, prefs::kInstances);
    AppController controller;
    controller.showPreferences();
    QComboBox *popUp = controller.instancesPopUp();
    ASSERT_NE(popUp, nullptr);
    EXPECT_EQ(popUp->count(), QThread::idealThreadCount() + 4);
    // A stored count of 0 is shown as the first entry, "1".
    EXPECT_EQ(popUp->currentText(), QStringLiteral("1"));
    popUp->setCurrentIndex(2);
    emit popUp->activated(2);
    // The stored value is the number of scanners, one more than the index: index 2 gives 3.
    EXPECT_EQ(defaults.integerForKey(prefs::kInstances), 3);

    // The colour pop-up is found by its object name, which is the preference key it edits. Unlike
    // the scanner count, its index is stored unchanged, so 4 stays 4.
    auto *flash = controller.preferencesWindow()->findChild<QComboBox *>(prefs::kColorCodeFlashFrame);
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->itemText(4), QStringLiteral("Green"));
    flash->setCurrentIndex(4);
    emit flash->activated(4);
    EXPECT_EQ(defaults.integerForKey(prefs::kColorCodeFlashFrame), 4);
}
