// The movie document's Chapters tab, headless, on fixture movies made by ffmpeg: adding at the current time,
// removing, the chapter table's edits, imports from movies, lists and Final Cut Pro X projects, the five
// export formats read back, and the saved chapter track read by ffprobe.
#include "Alert.h"
#include "AppController.h"
#include "DocumentController.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "Movie.h"
#include "MyDocument.h"
#include "TWMovTrack.h"
#include "TWQuickTime.h"
#include "TableView.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

using velmora::MyDocument;

namespace {

// Runs ffmpeg quietly and overwrites an existing output, so it never stops to ask. True means exit
// code 0.
bool runFfmpeg(const QStringList &arguments)
{
    QStringList all
        = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y")};
    all += arguments;
    return testsupport::run(QStringLiteral("ffmpeg"), all).exitCode == 0;
}

// A 2-second movie: 25 fps MJPEG video of 64 × 48 and a timecode track starting at 01:00:00:00.
QString makeMovie(const QString &folder)
{
    // At 25 fps a frame lasts 0.04 s, so the 50 frames start at 0 to 1.96 s and the movie ends at
    // 2.0 s. The expected times in these tests are built on these numbers, for example 01:00:00:10
    // as 10 / 25 = 0.4 s.
    const QString path = folder + QStringLiteral("/clip.mov");
    const bool made = runFfmpeg({QStringLiteral("-f"),
                                 QStringLiteral("lavfi"),
                                 QStringLiteral("-i"),
                                 QStringLiteral("testsrc=size=64x48:rate=25:duration=2"),
                                 QStringLiteral("-c:v"),
                                 QStringLiteral("mjpeg"),
                                 QStringLiteral("-timecode"),
                                 QStringLiteral("01:00:00:00"),
                                 path});
    // An empty path stands for failure, which SetUp turns into a failed ASSERT.
    return made ? path : QString();
}

// Chapter names and start times as seconds.
struct Marks
{
    // The two lists run in parallel: entry i of each belongs to chapter i. Keeping them apart lets
    // a test compare names and times with plain lists.
    QStringList names;
    std::vector<double> seconds;
};

// Keeps the order of the movie's own list, so the comparisons also check that chapters stay sorted
// by start.
Marks marksOf(const std::vector<platform::Chapter> &chapters)
{
    Marks marks;
    for (const platform::Chapter &chapter : chapters) {
        marks.names << chapter.name;
        marks.seconds.push_back(chapter.startTime.seconds());
    }
    return marks;
}

// Puts the times on a scale of 1000, so 0.4 becomes 400/1000. Rounding keeps a product just below
// a whole number from losing a millisecond. The order given is kept, which lets a test hand over
// unsorted chapters.
std::vector<platform::Chapter> chaptersAt(const std::vector<std::pair<QString, double>> &list)
{
    std::vector<platform::Chapter> chapters;
    for (const auto &[name, seconds] : list)
        chapters.push_back({name, platform::MovieTime(int64_t(std::llround(seconds * 1000)), 1000)});
    return chapters;
}

// One of the two record forms insertChapters takes: the start as timecode text. The other, below,
// gives it as seconds.
QVariantMap timecodeRecord(const QString &name, const QString &timecode)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("startTimecode"), timecode}};
}

// The time is a QVariant so that a test can also pass values that are no valid start, such as a
// negative number or NaN.
QVariantMap secondsRecord(const QString &name, const QVariant &seconds)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("seconds"), seconds}};
}

// A comma and quotes would break a comma-separated line unless the field is quoted and its quotes
// are escaped.
const QString kCommaName = QStringLiteral("Comma, \"quoted\"");
// A tab would split the name in two in a tab-separated list, so the export has to replace it
// there.
const QString kTabName = QStringLiteral("Tab\there");
// The literal is cut before "c" and "d" because a hex escape takes in every hex digit that
// follows: written in one piece, \xAF and the c would become a single, oversized escape.
const QString kAccentName = QString::fromUtf8("\xC3\x9Cn\xC3\xAF"
                                              "c\xC3\xB8"
                                              "d\xC3\xA9 \xC3\x9F\xE2\x80\x93\xE6\x97\xA5");

// Opens a fresh two-second movie per test and drives the document without a user: alerts are
// logged and confirmed, and file panels are answered by a runner the test installs.
class ChaptersTabTest : public ::testing::Test
{
protected:
    // Without the tools the test is skipped. A failed ASSERT here also keeps the test body from
    // running, so the tests can count on m_movie being there.
    void SetUp() override
    {
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and read the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        m_folder = testsupport::makeTempDir(QStringLiteral("chapters"));
        m_movie = makeMovie(m_folder);
        ASSERT_FALSE(m_movie.isEmpty());
        // Logs the message and presses the default button. The observer captures this fixture, so
        // TearDown has to remove it before the fixture goes away.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            m_alerts << alert.messageText();
            // The click is put off by 10 ms, until the observer has returned. The QPointer turns
            // null if the alert and its button are gone by then, and the click is dropped.
            QPointer<QAbstractButton> button = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn);
            QTimer::singleShot(10, [button] {
                if (button)
                    button->click();
            });
        });
    }

    // Both hooks refer to this test, the runner often to its document, so they are cleared before
    // the documents are closed.
    void TearDown() override
    {
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    // Returns null if the file does not open as a movie document, which the tests check first. The
    // controller owns the document. Row 0, the movie itself, is selected because the selected row
    // decides how imported timecodes are based.
    MyDocument *open(const QString &path)
    {
        QString error;
        platform::Document *document
            = platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(
                path, true, &error);
        auto *movieDocument = qobject_cast<MyDocument *>(document);
        if (movieDocument)
            movieDocument->selectRow(0);
        return movieDocument;
    }

    // Starts at row 1, since row 0 stands for the movie and not for a track. Type 3 is the
    // timecode track, and -1 means there is none.
    static int timecodeRow(MyDocument &document)
    {
        for (int row = 1; row < document.trackRowCount(); ++row)
            if (document.trackAtRow(row)->trackType() == 3)
                return row;
        return -1;
    }

    // The panel answers OK with the path after the file-type pop-up was set to the index.
    static void answerPanel(MyDocument &document, const QString &path, int popUpIndex)
    {
        // Stays installed until another runner replaces it, so the path is captured by value,
        // while the document must outlive it. The pop-up is set first, and its types are then
        // applied to the panel, as when a user picks a format before choosing a file.
        platform::SavePanel::setRunnerForTesting([&document, path, popUpIndex](platform::SavePanel &panel) {
            platform::FileTypePopUp &popUp = document.fileTypeAccessoryPopup();
            popUp.selectItemAtIndex(popUpIndex);
            platform::FileTypePopUp::changePanelFileType(&panel, popUp.fileTypesOfSelectedItem());
            panel.setChosenPathsForTesting({path});
            return platform::SavePanel::kOKButton;
        });
    }

    // Installs the answer before starting the import, because the panel asks for it from inside
    // importChapters.
    void importFile(MyDocument &document, const QString &path, int popUpIndex)
    {
        answerPanel(document, path, popUpIndex);
        document.importChapters();
    }

    void exportFile(MyDocument &document, const QString &path, int popUpIndex)
    {
        answerPanel(document, path, popUpIndex);
        document.exportChapters();
    }

    // The path comes back even if writing failed. The EXPECT reports that failure by itself.
    QString writeList(const QString &name, const QByteArray &contents)
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        EXPECT_TRUE(testsupport::writeFile(path, contents));
        return path;
    }

    // m_alerts grows over the whole test. A test that compares it exactly either expects it to be
    // empty so far or clears it first.
    QString m_folder;
    QString m_movie;
    QStringList m_alerts;
};

} // namespace

// Adds chapters first in the middle of the movie and then on its last frame, where stepping the
// movie forward cannot give the frame length.
TEST_F(ChaptersTabTest, AddingAtTheCurrentTimeFindsAFreeStart)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    platform::Movie &movie = *document->qtMov();
    ASSERT_EQ(movie.duration().seconds(), 2.0);
    EXPECT_TRUE(document->tabIdentifiers().contains(QStringLiteral("tabChapters")));

    // A taken start moves the new chapter on by one frame, as often as needed.
    movie.setCurrentTime(platform::MovieTime(400, 1000));
    // The first chapter takes 0.4. The second finds it taken and moves to 0.44, and the third
    // passes both and lands on 0.48.
    for (int i = 0; i < 3; ++i)
        document->addChapter();
    Marks marks = marksOf(movie.chapters());
    EXPECT_EQ(marks.names, QStringList(3, QStringLiteral("New Chapter")));
    EXPECT_EQ(marks.seconds, (std::vector<double>{0.4, 0.44, 0.48}));
    // The search for a free start must not move the movie itself.
    EXPECT_EQ(movie.currentTime().seconds(), 0.4);
    EXPECT_TRUE(document->isDocumentEdited());

    // On the last frame the movie does not step on: one frame is the movie's frame length.
    movie.setCurrentTime(TWQuickTime::lastFrameTimeForMovie(movie));
    document->addChapter();
    // The last frame starts at 1.96, which the call before has taken, so this one moves on to 1.96
    // + 0.04 = 2.0. A start equal to the duration is still allowed.
    document->addChapter();
    marks = marksOf(movie.chapters());
    ASSERT_EQ(marks.seconds.size(), 5u);
    EXPECT_EQ(marks.seconds[3], 1.96);
    EXPECT_EQ(marks.seconds[4], 2.0);
    EXPECT_TRUE(m_alerts.isEmpty());
}

// A movie with sound only has no video frames to step by, so the search for a free start cannot
// move on.
TEST_F(ChaptersTabTest, AddingWithoutAFrameLengthRefusesATakenStart)
{
    const QString sound = m_folder + QStringLiteral("/sound.mov");
    ASSERT_TRUE(runFfmpeg({QStringLiteral("-f"),
                           QStringLiteral("lavfi"),
                           QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:duration=1:sample_rate=8000"),
                           QStringLiteral("-c:a"),
                           QStringLiteral("pcm_s16le"),
                           sound}));
    MyDocument *document = open(sound);
    ASSERT_NE(document, nullptr);
    // The premise of the test: a frame length of 0. Stepping by it would never leave the taken
    // start, so the add has to be refused.
    ASSERT_EQ(TWQuickTime::frameLengthForMovie(*document->qtMov()), 0);
    document->addChapter();
    EXPECT_EQ(document->qtMov()->chapters().size(), 1u);
    EXPECT_TRUE(m_alerts.isEmpty());
    document->addChapter(); // the start is taken and there is no frame to move on by
    EXPECT_EQ(document->qtMov()->chapters().size(), 1u);
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("Unable to add chapter")});
}

// Covers an empty selection, a selection with a gap and the removal of the last chapter.
TEST_F(ChaptersTabTest, RemovingTheSelectedChapters)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    // Handed over out of order on purpose. The list must come back sorted by start, because the
    // table rows selected below follow it.
    ASSERT_TRUE(document->setChapterMarkers(chaptersAt({{"C", 1.2}, {"A", 0.4}, {"B", 0.8}})));
    platform::TableView &table = *document->chapterTableView();
    EXPECT_EQ(document->numberOfRows(table), 3);
    EXPECT_EQ(marksOf(document->qtMov()->chapters()).names, (QStringList{"A", "B", "C"}));

    table.deselectAll();
    document->removeChapter(); // nothing selected: nothing happens
    EXPECT_EQ(document->qtMov()->chapters().size(), 3u);

    // Rows 0 and 2 are A and C. Removing A shifts the rows behind it, so a removal that went by
    // stale row numbers would miss C, and only B may remain.
    table.selectRowIndexes({0, 2}, false);
    document->removeChapter();
    EXPECT_EQ(marksOf(document->qtMov()->chapters()).names, QStringList{"B"});
    EXPECT_TRUE(document->isDocumentEdited());

    table.selectRowIndexes({0}, false);
    document->removeChapter();
    // The movie and the table are both checked, as the table has to follow the movie's list down
    // to no rows.
    EXPECT_TRUE(document->qtMov()->chapters().empty());
    EXPECT_EQ(document->numberOfRows(table), 0);
}

TEST_F(ChaptersTabTest, TheTableShowsEditsAndMovesTheMovie)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    platform::Movie &movie = *document->qtMov();
    platform::TableView &table = *document->chapterTableView();
    ASSERT_TRUE(document->setChapterMarkers(chaptersAt({{"A", 0.4}, {"B", 0.8}})));

    // Values: the start as the movie's timecode, and a cached 45 × 30 thumbnail.
    EXPECT_EQ(document->objectValue(table, QStringLiteral("name"), 1), QVariant(QStringLiteral("B")));
    // 0.4 s is frame 10 at 25 fps, added to the movie's start timecode of 01:00:00:00.
    EXPECT_EQ(document->objectValue(table, QStringLiteral("start"), 0), QVariant(QStringLiteral("01:00:00:10")));
    const QImage thumb = document->objectValue(table, QStringLiteral("thumb"), 0).value<QImage>();
    EXPECT_EQ(thumb.size(), QSize(45, 30));
    EXPECT_EQ(document->chapterThumbCache().size(), 1);
    // The key is the start time as text, so a thumbnail belongs to a time and not to a row number.
    EXPECT_TRUE(document->chapterThumbCache().contains(platform::MovieTime(400, 1000).toString()));
    document->tableViewSelectionDidChange(); // a selection change in the track list forgets the thumbnails
    EXPECT_TRUE(document->chapterThumbCache().isEmpty());

    // Selecting a chapter moves the movie to its start.
    table.selectRowIndexes({1}, false);
    // B starts at 0.8, and the movie is there as soon as the selection changes.
    EXPECT_EQ(movie.currentTime().seconds(), 0.8);

    // Start times: a taken start (the chapter's own included) is refused, the duration itself is accepted
    // and one frame later is refused.
    const struct
    {
        // The typed timecode, the alert it should raise, with null for an accepted edit, and the
        // start the second chapter should then have.
        const char *typed;
        const char *alert;
        double expected;
    } retimes[] = {
        {"01:00:00:10", "Conflicting chapter time", 0.8},
        {"01:00:00:20", "Conflicting chapter time", 0.8},
        {"01:00:02:01", "Chapter time exceeds movie length", 0.8},
        {"01:00:02:00", nullptr, 2.0},
    };
    // All rows edit the same chapter, so their order counts. The three refused ones leave it at
    // 0.8, and the accepted one comes last because it moves the chapter to 2.0. 01:00:02:01 is
    // 2.04 s, one frame past the end.
    for (const auto &retime : retimes) {
        m_alerts.clear();
        document->setObjectValue(table, QString::fromLatin1(retime.typed), QStringLiteral("start"), 1);
        EXPECT_EQ(m_alerts, retime.alert ? QStringList{QString::fromLatin1(retime.alert)} : QStringList())
            << retime.typed;
        EXPECT_EQ(marksOf(movie.chapters()).seconds, (std::vector<double>{0.4, retime.expected})) << retime.typed;
    }

    // Moving the second chapter before the first re-orders the list; the edited chapter stays selected.
    document->setObjectValue(table, QStringLiteral("01:00:01:20"), QStringLiteral("start"), 0);
    // 01:00:01:20 is 1 s and 20 frames, so 1.8. A still lies before B at 2.0, and the order does
    // not change yet.
    Marks marks = marksOf(movie.chapters());
    EXPECT_EQ(marks.names, (QStringList{"A", "B"}));
    EXPECT_EQ(marks.seconds, (std::vector<double>{1.8, 2.0}));
    // 5 frames make 0.2, which puts B in front of A. The edit was made in row 1, but the chapter
    // now sits in row 0, and the selection has to follow the chapter.
    document->setObjectValue(table, QStringLiteral("01:00:00:05"), QStringLiteral("start"), 1);
    marks = marksOf(movie.chapters());
    EXPECT_EQ(marks.names, (QStringList{"B", "A"}));
    EXPECT_EQ(table.selectedRowIndexes(), QList<int>{0});

    // Renaming keeps the chapter selected, and marks the document changed.
    document->updateChangeCount(platform::ChangeType::Cleared);
    // The edits above have already marked the document. Only after clearing that mark does the
    // last check prove that renaming alone sets it.
    ASSERT_FALSE(document->isDocumentEdited());
    document->setObjectValue(table, kCommaName, QStringLiteral("name"), 1);
    EXPECT_EQ(marksOf(movie.chapters()).names, (QStringList{"B", kCommaName}));
    EXPECT_EQ(table.selectedRowIndexes(), QList<int>{1});
    EXPECT_TRUE(document->isDocumentEdited());
}

// Feeds insertChapters directly with good and bad records, to tell those it passes over from those
// it reports as refused.
TEST_F(ChaptersTabTest, InsertingRecordsChecksEachOne)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    platform::Movie &movie = *document->qtMov();
    ASSERT_TRUE(document->setChapterMarkers(chaptersAt({{"Existing", 0.4}})));
    // Only First and Seconds are taken. The repeated start, the record without a name, the
    // negative time, NaN and the record without a time are passed over, and the call still returns
    // true. These timecodes count from zero and not from the movie's 01:00:00:00, so 00:00:00:05
    // is 0.2 s.
    const QVariantList usable = {timecodeRecord("First", "00:00:00:05"),
                                 secondsRecord("Seconds", 1.0),
                                 timecodeRecord("Duplicate", "00:00:00:05"),
                                 QVariantMap{{"startTimecode", "00:00:00:15"}},
                                 secondsRecord("Negative", -1.0),
                                 secondsRecord("Not a number", std::nan("")),
                                 QVariantMap{{"name", "No time"}}};
    EXPECT_TRUE(document->insertChapters(usable));
    Marks marks = marksOf(movie.chapters());
    EXPECT_EQ(marks.names, (QStringList{"First", "Existing", "Seconds"}));
    EXPECT_EQ(marks.seconds, (std::vector<double>{0.2, 0.4, 1.0}));

    // On an existing start, or one frame after the end: refused, while the others are added.
    EXPECT_FALSE(document->insertChapters({timecodeRecord("Taken", "00:00:00:10"),
                                           timecodeRecord("Late", "00:00:02:01"),
                                           timecodeRecord("At the end", "00:00:02:00")}));
    // 00:00:00:10 is 0.4, already held by Existing, and 00:00:02:01 is 2.04, past the end. The
    // call returns false for them but keeps the chapter at exactly 2.0, so false does not mean
    // that nothing was added.
    marks = marksOf(movie.chapters());
    EXPECT_EQ(marks.names, (QStringList{"First", "Existing", "Seconds", "At the end"}));
}

// Imports one source after another into the same document, clearing the chapters in between, since
// a start still in place would refuse the next import.
TEST_F(ChaptersTabTest, ImportsFromMoviesListsAndProjects)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    platform::Movie &movie = *document->qtMov();
    // ASSERT_TRUE returns from the function it stands in, so the lambda has to return nothing.
    const auto clear = [&] { ASSERT_TRUE(document->setChapterMarkers({})); };

    // Another movie's chapters.
    const QString metadata
        = writeList(QStringLiteral("chapters.txt"),
                    ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Caf\xC3\xA9, \"two\"\n");
    // The metadata file is the second input, number 1, and -map_chapters 1 takes the chapters from
    // it, as the generated picture has none.
    const QString other = m_folder + QStringLiteral("/other.mp4");
    ASSERT_TRUE(runFfmpeg({QStringLiteral("-f"),
                           QStringLiteral("lavfi"),
                           QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=32x24:rate=25:duration=2"),
                           QStringLiteral("-i"),
                           metadata,
                           QStringLiteral("-map_chapters"),
                           QStringLiteral("1"),
                           QStringLiteral("-c:v"),
                           QStringLiteral("mjpeg"),
                           other}));
    // Leaves the Chapters tab on purpose, so that the check below shows the import bringing it to
    // the front.
    document->tabView()->setCurrentIndex(0);
    importFile(*document, other, 3); // the extension decides, not the pop-up
    Marks marks = marksOf(movie.chapters());
    EXPECT_EQ(marks.names, (QStringList{"Intro", QString::fromUtf8("Caf\xC3\xA9, \"two\"")}));
    EXPECT_EQ(marks.seconds, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabChapters"));
    EXPECT_TRUE(m_alerts.isEmpty());
    // Both starts are held by the first import. Nothing is added or replaced, and one alert covers
    // the whole file.
    importFile(*document, other, 0); // every start is taken now
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("Some chapters could not be imported")});
    EXPECT_EQ(movie.chapters().size(), 2u);

    // The list formats; with the movie row selected the first line's hour is the base.
    const struct
    {
        // Each file holds the same two chapters in its own format, so one pair of expected lists
        // serves all. The first file adds a marker of another type and a line with a field
        // missing, both at frame 15. If either were let through, a third chapter would appear at
        // 0.6.
        const char *file;
        int popUpIndex;
        QByteArray contents;
    } lists[] = {
        {"markers.txt",
         1,
         "Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n"
         "Sequence 1\tSequence\tOne\t\t10:00:00:10\t00:00:00:00\tRed\n"
         "Sequence 1\tClip\tNot a sequence\t\t10:00:00:15\t00:00:00:00\tRed\n"
         "Sequence 1\tSequence\tSix fields\t\t10:00:00:15\t00:00:00:00\n"
         "Sequence 1\tSequence\tTwo\t\t10:00:01:00\t00:00:00:00\tRed\n"},
        {"locators.txt", 2, "Velmora\t10:00:00:10\tV1\tred\tOne\nVelmora\t10:00:01:00\tV1\tred\tTwo\n"},
        {"dvd.txt", 3, "10:00:00:10 One\n10:00:01:00 Two\n"},
        {"list.csv", 0, "Timecode,Name\n\"10:00:00:10\",\"One\"\n\"10:00:01:00\",\"Two\"\n"},
        {"list.txt", 6, "10:00:00:10\tOne\n10:00:01:00\tTwo\n"},
    };
    // Every list starts in hour 10, which becomes the base: 10:00:00:10 is then 10 frames or 0.4
    // s, and 10:00:01:00 is 1.0 s. Without the base both would lie hours beyond the end and be
    // refused.
    for (const auto &list : lists) {
        clear();
        importFile(*document, writeList(QString::fromLatin1(list.file), list.contents), list.popUpIndex);
        marks = marksOf(movie.chapters());
        EXPECT_EQ(marks.names, (QStringList{"One", "Two"})) << list.file;
        EXPECT_EQ(marks.seconds, (std::vector<double>{0.4, 1.0})) << list.file;
    }

    // A selected timecode track gives the base hour; the first line's hour then counts like any other.
    document->selectRow(timecodeRow(*document));
    clear();
    // The track starts at 01:00:00:00, so its hour is taken off: 01:00:00:05 leaves 5 frames or
    // 0.2 s, and 01:00:01:10 leaves 1 s and 10 frames or 1.4 s.
    importFile(*document, writeList(QStringLiteral("hour.txt"), "01:00:00:05\tOne\n01:00:01:10\tTwo\n"), 6);
    EXPECT_EQ(marksOf(movie.chapters()).seconds, (std::vector<double>{0.2, 1.4}));

    // A Final Cut Pro X project, read with the selected timecode track's hour.
    const QString project
        = writeList(QStringLiteral("Project.fcpxml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.8\">\n"
                    "<resources><format id=\"r1\" name=\"Test\" frameDuration=\"100/2500s\"/></resources>\n"
                    "<library><event name=\"Event\"><project name=\"Project\">\n"
                    "<sequence format=\"r1\" duration=\"2s\" tcStart=\"3600s\" tcFormat=\"NDF\"><spine>\n"
                    "<clip name=\"A\" offset=\"0s\" start=\"0s\" duration=\"1s\">"
                    "<marker start=\"2/5s\" duration=\"1/25s\" value=\"Clip marker\"/></clip>\n"
                    "<gap name=\"Gap\" offset=\"1s\" start=\"3600s\" duration=\"1s\">"
                    "<marker start=\"3600s\" value=\"Gap marker\"/></gap>\n"
                    "</spine></sequence></project></event></library></fcpxml>\n");
    clear();
    // A marker lies at its clip's offset plus its own start less the clip's start. Clip marker: 0
    // + 2/5 - 0 = 0.4. Gap marker: 1 + 3600 - 3600 = 1.0. The gap's start of 3600 s must therefore
    // not show up in the result.
    importFile(*document, project, 0);
    marks = marksOf(movie.chapters());
    EXPECT_EQ(marks.names, (QStringList{"Clip marker", "Gap marker"}));
    EXPECT_EQ(marks.seconds, (std::vector<double>{0.4, 1.0}));

    // Nothing usable in the file.
    m_alerts.clear();
    // A file that can be read but holds no chapter gets its own message, different from the one
    // for chapters that were refused.
    importFile(*document, writeList(QStringLiteral("empty.txt"), "nothing here\n"), 1);
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("No chapters found")});
}

// Sends three awkward names through every export format and back, then through a saved movie that
// is read again by other tools.
TEST_F(ChaptersTabTest, ExportedListsImportBackAndTheSavedMovieCarriesTheChapters)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    platform::Movie &movie = *document->qtMov();
    const std::vector<platform::Chapter> original
        = chaptersAt({{kCommaName, 0.4}, {kTabName, 0.8}, {kAccentName, 1.2}});
    ASSERT_TRUE(document->setChapterMarkers(original));

    // Export format, the import pop-up that reads it back, the name a tab-separated form gives the tab.
    const struct
    {
        // The two pop-ups do not share their numbering: export 3 is read by import 5, and export 4
        // by import 6. tabName is the name expected after the round trip, as only the quoted CSV
        // form keeps the tab, while the others turn it into a space.
        int exportIndex;
        int importIndex;
        const char *file;
        QString tabName;
    } formats[] = {
        {0, 1, "markers.txt", QStringLiteral("Tab here")},
        {1, 2, "locators.txt", QStringLiteral("Tab here")},
        {2, 3, "dvd.txt", QStringLiteral("Tab here")},
        {3, 5, "list.csv", kTabName},
        {4, 6, "list.txt", QStringLiteral("Tab here")},
    };
    for (const auto &format : formats) {
        // The previous pass ended with reimported chapters, where the tab may have become a space,
        // so each format starts from the original names.
        ASSERT_TRUE(document->setChapterMarkers(original));
        const QString path = m_folder + QLatin1Char('/') + QString::fromLatin1(format.file);
        exportFile(*document, path, format.exportIndex);
        ASSERT_TRUE(QFileInfo::exists(path)) << format.file;
        const QByteArray written = testsupport::readFile(path);
        // The lists are written as UTF-16 with a byte order mark, and either byte order is
        // accepted. The accented name depends on this encoding being recognised on the way back.
        EXPECT_TRUE(written.startsWith("\xFF\xFE") || written.startsWith("\xFE\xFF")) << format.file;
        // Emptied before the import. With the old chapters in place their starts would be taken,
        // and names found afterwards would prove nothing.
        ASSERT_TRUE(document->setChapterMarkers({}));
        m_alerts.clear();
        importFile(*document, path, format.importIndex);
        EXPECT_TRUE(m_alerts.isEmpty()) << format.file << m_alerts.join(QLatin1Char('|')).toStdString();
        const Marks marks = marksOf(movie.chapters());
        EXPECT_EQ(marks.names, (QStringList{kCommaName, format.tabName, kAccentName})) << format.file;
        // The movie row is still selected, so the hour of the first exported line is the base and
        // drops out again, which gives back the same starts.
        EXPECT_EQ(marks.seconds, (std::vector<double>{0.4, 0.8, 1.2})) << format.file;
    }

    // A list that cannot be written is reported.
    m_alerts.clear();
    // The folder does not exist, so the file cannot be created, and the export has to say so.
    exportFile(*document, m_folder + QStringLiteral("/missing/folder/list.txt"), 4);
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("Unable to export chapters")});

    // The saved movie: a text chapter track that ffprobe reads, marked for DVD authoring.
    ASSERT_TRUE(document->setChapterMarkers(original));
    const QString saved = m_folder + QStringLiteral("/saved.mov");
    // Replaces the runner left by the exports, whose path and pop-up index do not fit a save. The
    // path is captured by value, as the runner outlives this statement.
    platform::SavePanel::setRunnerForTesting([saved](platform::SavePanel &panel) {
        panel.setDirectoryURL(QFileInfo(saved).absolutePath());
        panel.setNameFieldStringValue(QFileInfo(saved).fileName());
        panel.setChosenPathsForTesting({saved});
        return platform::SavePanel::kOKButton;
    });
    ASSERT_TRUE(document->saveDocumentAs());
    // The save goes on after saveDocumentAs has returned true. Both flags have to clear before
    // lastSaveSucceeded tells the outcome and the file can be read by ffprobe.
    ASSERT_TRUE(platform::MainThread::runUntil(
        [document] { return !document->isSaveThreadExecuting() && !document->isSaving(); }, 10, 60000));
    ASSERT_TRUE(document->lastSaveSucceeded());
    const testsupport::ProcessResult probe = testsupport::run(QStringLiteral("ffprobe"),
                                                              {QStringLiteral("-v"),
                                                               QStringLiteral("error"),
                                                               QStringLiteral("-show_chapters"),
                                                               QStringLiteral("-of"),
                                                               QStringLiteral("json"),
                                                               saved});
    ASSERT_EQ(probe.exitCode, 0);
    const QJsonArray chapters = QJsonDocument::fromJson(probe.standardOutput).object().value("chapters").toArray();
    ASSERT_EQ(chapters.size(), 3);
    const QStringList names = {kCommaName, kTabName, kAccentName};
    const double starts[] = {0.4, 0.8, 1.2};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject chapter = chapters[i].toObject();
        EXPECT_EQ(chapter.value("tags").toObject().value("title").toString(), names[i]);
        // ffprobe gives times as decimal text, so they are compared within half a millisecond and
        // not exactly.
        EXPECT_NEAR(chapter.value("start_time").toString().toDouble(), starts[i], 0.0005);
    }
    const std::shared_ptr<platform::Movie> reread = platform::Movie::open(saved).movie;
    ASSERT_TRUE(reread);
    // Our own reader has to agree with ffprobe, including the tab and the accented characters,
    // which a movie keeps as they are.
    EXPECT_EQ(marksOf(reread->chapters()).names, names);
    const auto tracks = reread->tracks();
    // The track with the highest ID is the one added last, and saving adds the chapter track to
    // those of the source. The position in the list is not relied on here.
    const auto chapterTrack = std::max_element(
        tracks.begin(), tracks.end(), [](const auto &a, const auto &b) { return a->trackID() < b->trackID(); });
    ASSERT_NE(chapterTrack, tracks.end());
    EXPECT_EQ((*chapterTrack)->mediaType(), platform::MediaType::text);
    // The DVD marking is the user data item 'kgit' holding "chap", as exiftool reads it too.
    EXPECT_EQ((*chapterTrack)->userDataItem(platform::fourCC("kgit")), QByteArray("chap"));
    // The same four characters in reverse must not be there, which would be the sign of a code
    // written in the wrong byte order.
    EXPECT_FALSE((*chapterTrack)->userDataItem(platform::fourCC("tigk")));
    // An additional check where the tool is installed. Its absence does not skip the test, as the
    // item has already been read above.
    if (testsupport::haveTool(QStringLiteral("exiftool"))) {
        // -u makes exiftool list tags it does not know, and -G1 puts the track's group before each
        // name, so the item can be tied to the chapter track.
        const testsupport::ProcessResult exif = testsupport::run(
            QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-u"), QStringLiteral("-G1"), saved});
        const QJsonObject tags = QJsonDocument::fromJson(exif.standardOutput).array().first().toObject();
        // exiftool numbers tracks in file order and names an unknown track item after its code.
        const QString group = QStringLiteral("Track%1:").arg(chapterTrack - tracks.begin() + 1);
        // Stays empty if no tag of that track ends in the code, and the comparison below then
        // fails.
        QString marking;
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (it.key().startsWith(group) && it.key().endsWith(QLatin1String("kgit")))
                marking = it.value().toString();
        EXPECT_EQ(marking, QStringLiteral("chap"));
    }
}
