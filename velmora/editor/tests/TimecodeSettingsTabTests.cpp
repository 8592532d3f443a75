// The timecode tab of a timecode track, the movie's settings tab and the encoding attributes table of a
// video track, driven headless on small ffmpeg-made movies; every edit is saved and read back with ffprobe
// and exiftool.
#include "Alert.h"
#include "AppController.h"
#include "ChoiceCells.h"
#include "Controls.h"
#include "DocumentController.h"
#include "EditorTestSupport.h"
#include "FrameGrabber.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MyDocument.h"
#include "Sheet.h"
#include "TWImageDescriptionController.h"
#include "TWMovTrack.h"
#include "TWQuickTimeEditing.h"
#include "TWTimecode.h"
#include "TWTimecodeController.h"
#include "TableView.h"
#include "TestSupport.h"
#include "VelmoraRules.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

using editortest::AlertLog;
using editortest::answerAlerts;
using editortest::waitFor;
using velmora::MyDocument;

// Texts in failure messages as text.
void PrintTo(const QString &text, std::ostream *stream)
{
    *stream << '"' << text.toStdString() << '"';
}

namespace {

// A 5-second 25 fps movie of 64 × 48 pixels (MJPEG), optionally with a timecode track starting at
// 01:00:00:00 on reel "REEL01", and with extra ffmpeg output arguments.
QString makeMovie(const QString &folder, const QString &name, bool timecode, const QStringList &extra = {})
{
    // The name is joined to the folder as it stands, and -y lets ffmpeg overwrite a file of that
    // name without asking.
    const QString path = folder + QLatin1Char('/') + name;
    // The lavfi test source needs no input file. Five seconds at 25 frames a second give 125
    // frames, so frames 35, 50 and 100 used by the tests lie inside the movie.
    QStringList arguments = {QStringLiteral("-hide_banner"),
                             QStringLiteral("-loglevel"),
                             QStringLiteral("error"),
                             QStringLiteral("-y"),
                             QStringLiteral("-f"),
                             QStringLiteral("lavfi"),
                             QStringLiteral("-i"),
                             QStringLiteral("testsrc=size=64x48:rate=25:duration=5"),
                             QStringLiteral("-c:v"),
                             QStringLiteral("mjpeg")};
    // ffmpeg's mov muxer builds the timecode track from the -timecode option. The reel name is
    // handed over as metadata of the first video stream.
    if (timecode)
        arguments << QStringLiteral("-timecode") << QStringLiteral("01:00:00:00") << QStringLiteral("-metadata:s:v:0")
                  << QStringLiteral("reel_name=REEL01");
    // ffmpeg applies options to the output file named after them, so the extra arguments must come
    // before the path, which has to stay last.
    arguments << extra << path;
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffmpeg"), arguments);
    // An empty string tells the caller that ffmpeg failed. No test failure is recorded here, so
    // the caller has to check.
    return result.exitCode == 0 ? path : QString();
}

// The streams of a file as ffprobe reports them.
QJsonArray probeStreams(const QString &path)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffprobe"),
                                                               {QStringLiteral("-v"),
                                                                QStringLiteral("error"),
                                                                QStringLiteral("-show_streams"),
                                                                QStringLiteral("-of"),
                                                                QStringLiteral("json"),
                                                                path});
    // If ffprobe fails or prints no JSON, the parse gives a null document and the chain of lookups
    // ends in an empty array, not in a crash.
    return QJsonDocument::fromJson(result.standardOutput).object().value(QStringLiteral("streams")).toArray();
}

// Returns the first stream of the given ffprobe type, such as "video" or "data". Without a match
// the object is empty, so later lookups give empty strings or zeros and the comparison in the test
// fails with a readable message.
QJsonObject streamOfType(const QString &path, const QString &codecType)
{
    // ffprobe runs once here, because a range-based for evaluates its range a single time and
    // keeps the temporary array alive for the whole loop.
    for (const QJsonValue &stream : probeStreams(path))
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == codecType)
            return stream.toObject();
    return {};
}

// exiftool's tags of a file, by name.
QJsonObject exifTags(const QString &path)
{
    // -j prints an array with one object for each file. -G0 puts the group before each tag name,
    // which is why the tests ask for keys such as "QuickTime:Gamma".
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-G0"), path});
    return QJsonDocument::fromJson(result.standardOutput).array().first().toObject();
}

// ffprobe's timecode of the file's timecode (data) stream.
QString dataStreamTimecode(const QString &path)
{
    // ffprobe lists a tmcd track with the codec type "data" and its start as a tag. Without such a
    // stream the result is an empty string.
    const QJsonObject tags = streamOfType(path, QStringLiteral("data")).value(QStringLiteral("tags")).toObject();
    return tags.value(QStringLiteral("timecode")).toString();
}

// What timecodeOf reads back from the track itself. The defaults, an empty start and no flags,
// also stand for a document without a timecode track.
struct TimecodeState
{
    QString start;
    uint32_t flags = 0;
    QString reel;
};

// Finds the first row whose track has the given type; the tests use 1 for video and 3 for
// timecode. The search starts at row 1 because row 0 is the movie's own row and has no track. The
// result is -1 when no row matches.
int rowOfType(MyDocument &document, int type)
{
    for (int row = 1; row < document.trackRowCount(); ++row)
        if (document.trackAtRow(row)->trackType() == type)
            return row;
    return -1;
}

// Gives each test a folder for its movies and a log of the alerts shown. Documents are opened
// through the shared controller, edited through their controls and actions, checked with
// timecodeOf, and written with save before the file is read back by other tools.
class TimecodeSettingsTabTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, but googletest still calls TearDown,
        // which therefore must work when nothing below has been set up.
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and read the fixtures";
        // Registered before every test and ahead of the first open, so a test can run alone or in
        // any order.
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        // Several tests write a movie called tc.mov, so they must not share a folder.
        m_folder = testsupport::makeTempDir(QStringLiteral("tcset"));
        // Alerts get the default answer without anyone clicking, and their texts land in m_alerts.
        // EncodingAttributesTable calls this again in mid-test to change the answer.
        answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
    }

    void TearDown() override
    {
        // The alert log is a member of this fixture and dies with it, so the observer is taken
        // away first.
        platform::Alert::setPresentationObserverForTesting({});
        // The document controller outlives a single test. Closing everything here also covers
        // tests that stopped early at a failed ASSERT.
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    // Returns null when nothing was opened or the document is of another class, since qobject_cast
    // passes null through. The error text is dropped, so a test sees only the null pointer.
    MyDocument *open(const QString &path)
    {
        QString error;
        return qobject_cast<MyDocument *>(
            platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(path, true, &error));
    }

    // Opens the movie with the timecode row selected.
    MyDocument *openOnTimecodeRow(const QString &path)
    {
        MyDocument *document = open(path);
        if (!document)
            return nullptr;
        // The tab follows the selected row, and modifyTimecodeData acts only while a timecode row
        // is selected, so the selection has to come before any edit.
        document->selectRow(rowOfType(*document, 3));
        return document;
    }

    // Reads the track, not the fields of the tab, so a check shows what an edit really stored. It
    // finds the track by type and so works whatever row is selected.
    static TimecodeState timecodeOf(MyDocument &document)
    {
        TimecodeState state;
        const int row = rowOfType(document, 3);
        if (row < 0)
            return state;
        platform::TimecodeDefinition definition;
        // The start comes back as text in the track's own notation: "01:00:00:00" for a timecode,
        // ";" before the frames for drop-frame, or a bare number such as "300" in counter mode.
        // The definition and the reel are filled in through the pointers.
        state.start = TWTimecodeController::timecodeForTrack(
            *document.qtTrackForTrack(*document.trackAtRow(row)), &definition, &state.reel);
        state.flags = definition.flags;
        return state;
    }

    // Saves to the document's own file and waits until that has finished, so the caller can read
    // the file straight afterwards. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    void save(MyDocument &document)
    {
        ASSERT_TRUE(document.saveDocument());
        // saveDocument returning true is not the end of the save, which goes on in a thread. The
        // main thread's work is kept running until neither flag is set, or until the limit is
        // reached and the test fails.
        ASSERT_TRUE(platform::MainThread::runUntil(
            [&document] { return !document.isSaveThreadExecuting() && !document.isSaving(); }, 10, 60000));
        // The result is known only once the wait above is over, so these two checks must stay
        // behind it.
        ASSERT_TRUE(document.lastSaveSucceeded());
        EXPECT_FALSE(document.isDocumentEdited());
    }

    QString m_folder;
    AlertLog m_alerts;
};

} // namespace

// Takes one document through three rounds of edits: start with reel, flags, and a drop-frame start
// at a rate that has none. Each round builds on the track left by the one before.
TEST_F(TimecodeSettingsTabTest, TabShowsTheTrackAndRewritesStartAndReel)
{
    const QString path = makeMovie(m_folder, QStringLiteral("tc.mov"), true);
    MyDocument *document = openOnTimecodeRow(path);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabSettings"));
    // isVisibleTo answers whether the view would show if the main window were shown, so the check
    // does not depend on the window being on screen.
    EXPECT_TRUE(document->viewTimecode()->isVisibleTo(document->windowMain()));
    EXPECT_EQ(document->timecodeFormatMatrix()->checkedId(), MyDocument::kTimecodeRow);
    EXPECT_EQ(document->timecodeStartText()->text(), QStringLiteral("01:00:00:00"));
    EXPECT_EQ(document->timecodeReelName()->text(), QStringLiteral("REEL01"));
    EXPECT_FALSE(document->timecodeDropFrameCheck()->isChecked());

    // A typed shortcut completes from 00:00:00:00; the reel goes with the start.
    document->timecodeStartText()->setText(QStringLiteral("2030405"));
    // The seven digits typed above are read from the right in pairs: 05 frames, 04 seconds, 03
    // minutes, and the lone 2 as the hours.
    document->timecodeReelName()->setText(QStringLiteral("CAMERA_B"));
    // The sender is the reel field, yet the typed start is stored as well: the action takes over
    // all the fields, not just the one that triggered it.
    document->modifyTimecodeData(document->timecodeReelName());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(timecodeOf(*document).start, QStringLiteral("02:03:04:05"));
    EXPECT_EQ(timecodeOf(*document).reel, QStringLiteral("CAMERA_B"));
    EXPECT_EQ(document->timecodeStartText()->text(), QStringLiteral("02:03:04:05")); // refilled from the track

    // Negative times and the 24-hour limit reach the flags.
    document->timecodeNegativeCheck()->setChecked(true);
    document->timecode24HourCheck()->setChecked(true);
    // One call stores both boxes, although only the second is passed as the sender.
    document->modifyTimecodeData(document->timecode24HourCheck());
    // The flags are compared as a whole, so this also proves that neither the drop-frame nor the
    // counter bit was set along the way.
    EXPECT_EQ(timecodeOf(*document).flags,
              uint32_t(TWTimecodeController::Max24Hour | TWTimecodeController::NegativeTimesOK));

    save(*document);
    const QJsonObject tags = streamOfType(path, QStringLiteral("data")).value(QStringLiteral("tags")).toObject();
    EXPECT_EQ(tags.value(QStringLiteral("reel_name")).toString(), QStringLiteral("CAMERA_B"));
    EXPECT_EQ(tags.value(QStringLiteral("timecode")).toString(), QStringLiteral("02:03:04:05"));

    // A 25 fps movie has no drop-frame timecode: the box is not offered, and neither it (were it ticked) nor
    // a ";" typed before the frames stores the flag, which other readers refuse at this rate.
    EXPECT_FALSE(document->timecodeDropFrameCheck()->isEnabled());
    // A disabled box can still be ticked from code, which lets the test put the tab in a state a
    // user could not click.
    document->timecodeDropFrameCheck()->setChecked(true);
    document->timecodeStartText()->setText(QStringLiteral("03:04:05;06"));
    document->modifyTimecodeData(document->timecodeStartText());
    const TimecodeState typed = timecodeOf(*document);
    EXPECT_FALSE(typed.flags & TWTimecodeController::DropFrame);
    // The start reads back with ":" before the frames because the track has no drop-frame flag.
    // The numbers themselves are kept.
    EXPECT_EQ(typed.start, QStringLiteral("03:04:05:06"));
    // The refill from the track clears the tick set above.
    EXPECT_FALSE(document->timecodeDropFrameCheck()->isChecked());
    save(*document);
    EXPECT_EQ(streamOfType(path, QStringLiteral("data"))
                  .value(QStringLiteral("tags"))
                  .toObject()
                  .value(QStringLiteral("timecode"))
                  .toString(),
              QStringLiteral("03:04:05:06"));
}

// With the movie at frame 100, checks when a typed value is taken as the timecode of that frame
// and when as the start of the track. It then switches the same track to counter mode.
TEST_F(TimecodeSettingsTabTest, StartTypedForTheCurrentFrameAndCounterMode)
{
    const QString path = makeMovie(m_folder, QStringLiteral("tc.mov"), true);
    MyDocument *document = openOnTimecodeRow(path);
    ASSERT_NE(document, nullptr);
    // Frame 100, where a person would put it: on the view, which the movie follows (a save that reloads the
    // movie puts it back at the view's time).
    document->qtMovieView()->setCurrentTime(platform::MovieTime(4, 1));
    // MovieTime takes a value and a scale, so 4 over 1 is four seconds, or 4 × 25 = 100 frames.
    document->qtMov()->setCurrentTime(platform::MovieTime(4, 1));

    // The sender is a plain QObject because a text field as well as a pop-up can trigger the
    // action, and the result depends on which of them did.
    struct Case
    {
        const char *typed;
        QObject *sender;
        const char *start;
    };
    QLineEdit *startText = document->timecodeStartText();
    platform::PopUpButton *startType = document->timecodeStartTypePopUp();
    // The order matters, since all cases edit the same track. Four seconds before 01:00:10:00 is
    // 01:00:06:00; 00:00:01:00 is only 25 frames, fewer than 100, so the start stops at zero. The
    // third case puts 01:00:06:00 back, and the fourth types that same value: were it treated as a
    // change, the start would move to 01:00:02:00.
    const Case cases[] = {
        {"01:00:10:00", startText, "01:00:06:00"}, // 100 frames before the typed value
        {"00:00:01:00", startText, "00:00:00:00"}, // earlier than the current frame
        {"01:00:10:00", startType, "01:00:06:00"}, // choosing the pop-up entry applies the typed value
        {"01:00:06:00", startText, "01:00:06:00"}, // Return without a change keeps the start
        {"01:00:10:00", document->timecodeReelName(), "01:00:10:00"}, // other controls take the value as the start
    };
    for (const Case &c : cases) {
        // Chosen again for each case, so that none depends on what the previous call left in the
        // pop-up.
        startType->setCurrentIndex(MyDocument::kCurrentFrame);
        startText->setText(QString::fromLatin1(c.typed));
        document->modifyTimecodeData(c.sender);
        EXPECT_EQ(timecodeOf(*document).start, QString::fromLatin1(c.start)) << c.typed;
    }

    // Counter mode: the whole count reaches the track.
    startType->setCurrentIndex(MyDocument::kStartOfTrack);
    document->timecodeFormatMatrix()->button(MyDocument::kCounterRow)->setChecked(true);
    startText->setText(QStringLiteral("300"));
    document->modifyTimecodeData(document->timecodeFormatMatrix());
    // Equality with the counter flag alone shows that no other flag is set with it.
    EXPECT_EQ(timecodeOf(*document).flags, uint32_t(TWTimecodeController::Counter));
    EXPECT_EQ(timecodeOf(*document).start, QStringLiteral("300"));
    EXPECT_EQ(document->timecodeFormatMatrix()->checkedId(), MyDocument::kCounterRow);
    EXPECT_EQ(startText->text(), QStringLiteral("300"));
    // ffprobe reads the counter's frame number (300 counts of 25 frames) as a timecode.
    save(*document);
    // 300 × 25 is 7500 frames, which at 25 frames a second is 300 seconds, hence five minutes.
    EXPECT_EQ(dataStreamTimecode(path), QStringLiteral("00:05:00:00"));
    // At the current position the count is taken back by the frame shown now.
    startText->setText(QStringLiteral("150"));
    document->setTimecodeAtCurrentPosition();
    // The movie still stands at frame 100 after the save, and a counter moves by one for each
    // frame: 150 - 100 = 50.
    EXPECT_EQ(timecodeOf(*document).start, QStringLiteral("50"));
    // The movie must not be left open for editing once the action has returned.
    EXPECT_FALSE(platform::MovieEdit::isEditable(*document->qtMov()));
}

// Refused input must leave three things as they were: the track, the typed text, so the user can
// correct it, and the edited state. The second half checks that the tab's action keeps its hands
// off when another kind of track is selected.
TEST_F(TimecodeSettingsTabTest, InvalidStartIsRefusedAndOtherRowsAreLeftAlone)
{
    const QString path = makeMovie(m_folder, QStringLiteral("tc.mov"), true);
    MyDocument *document = openOnTimecodeRow(path);
    ASSERT_NE(document, nullptr);
    document->timecodeStartText()->setText(QStringLiteral("01-00-00-00"));
    document->modifyTimecodeData(document->timecodeStartText());
    // Comparing with a list of one text also proves that the alert came up only once.
    ASSERT_EQ(m_alerts.messages, QStringList{QStringLiteral("Invalid timecode format")});
    EXPECT_EQ(m_alerts.informative.first(), QStringLiteral("Timecode must take the format 00:00:00:00."));
    EXPECT_EQ(timecodeOf(*document).start, QStringLiteral("01:00:00:00"));
    EXPECT_EQ(document->timecodeStartText()->text(), QStringLiteral("01-00-00-00")); // not refilled
    EXPECT_FALSE(document->isDocumentEdited());

    // Fields the track cannot show are refused whole, not wrapped into a byte.
    for (const char *typed : {"00:00:99:00", "00:61:00:00", "00:00:00:25"}) {
        // Cleared so that the comparison below counts this round's alert alone. The three values
        // break one field each: 99 seconds, 61 minutes, and frame 25 where frames run from 0 to
        // 24.
        m_alerts.messages.clear();
        document->timecodeStartText()->setText(QString::fromLatin1(typed));
        document->modifyTimecodeData(document->timecodeStartText());
        EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Invalid timecode format")}) << typed;
        EXPECT_EQ(timecodeOf(*document).start, QStringLiteral("01:00:00:00")) << typed;
    }
    EXPECT_FALSE(document->isDocumentEdited());

    // With the video row selected the tab's action and the loader do nothing.
    document->selectRow(rowOfType(*document, 1));
    // The text differs from the track's start, so both a wrong store and a wrong refill would show
    // up in the checks below.
    document->timecodeStartText()->setText(QStringLiteral("05:00:00:00"));
    document->modifyTimecodeData(document->timecodeStartText());
    // The loader is given the video track here and must return without touching the fields.
    document->loadTimecodeDataForTrack(document->selectedTrack());
    EXPECT_EQ(document->timecodeStartText()->text(), QStringLiteral("05:00:00:00"));
    EXPECT_EQ(timecodeOf(*document).start, QStringLiteral("01:00:00:00"));
    EXPECT_FALSE(document->isDocumentEdited());
}

// Two directions of the same sum: going to a typed timecode takes the track's start away to find a
// frame, and setting the timecode at the current position takes the frame away to find the start.
TEST_F(TimecodeSettingsTabTest, SetAtCurrentPositionAndGoToTypedTimecode)
{
    const QString path = makeMovie(m_folder, QStringLiteral("tc.mov"), true);
    MyDocument *document = openOnTimecodeRow(path);
    ASSERT_NE(document, nullptr);
    std::shared_ptr<platform::Movie> movie = document->qtMov();

    // A lone number of frames completes from the movie's timecode at zero: 01:00:01:10 is frame 35.
    document->movieTimecodeText()->setText(QStringLiteral("110"));
    document->changeTimecode();
    // In units of 1/25 second the time value is the frame number: one second and ten frames are 25
    // + 10 = 35.
    EXPECT_EQ(movie->currentTime().convertedTo(25).timeValue, 35);
    document->movieTimecodeText()->clear();
    // An empty field must leave the movie where it is, not send it to the start.
    document->changeTimecode();
    EXPECT_EQ(movie->currentTime().convertedTo(25).timeValue, 35);

    // The typed value becomes the timecode of frame 50.
    movie->setCurrentTime(platform::MovieTime(2, 1));
    // The digits stand for 01:00:10:00. Two seconds earlier, the distance of frame 50 from the
    // beginning, gives the start of 01:00:08:00 expected below.
    document->timecodeStartText()->setText(QStringLiteral("1001000"));
    document->setTimecodeAtCurrentPosition();
    EXPECT_EQ(timecodeOf(*document).start, QStringLiteral("01:00:08:00"));
    EXPECT_EQ(document->timecodeStartText()->text(), QStringLiteral("01:00:08:00"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(platform::MovieEdit::isEditable(*movie));
    // The player's field now lands on the timecode the track gives that frame.
    document->movieTimecodeText()->setText(QStringLiteral("01:00:10:00"));
    document->changeTimecode();
    // 01:00:10:00 less the new start of 01:00:08:00 is two seconds, or 50 frames. Counted from the
    // old start it would be ten seconds, past the end of a five-second movie.
    EXPECT_EQ(movie->currentTime().convertedTo(25).timeValue, 50);

    save(*document);
    EXPECT_EQ(dataStreamTimecode(path), QStringLiteral("01:00:08:00"));
}

namespace {

// A movie whose frame n is grey at level n × 37 mod 256, at an ffmpeg rate, with a timecode track.
QString makeNumberedMovie(const QString &folder, const QString &name, const QString &rate, const QString &timecode)
{
    // The grey level makes a picture tell its own frame number: neighbouring frames lie 37 levels
    // apart, or 219 where the value wraps, far more than JPEG loss can blur. The backslash keeps
    // the comma inside the expression, as a bare one would end the filter. yuvj420p holds
    // full-range levels, so the greys are not squeezed.
    const QString path = folder + QLatin1Char('/') + name;
    const testsupport::ProcessResult result = testsupport::runFfmpeg(
        {"-f",
         "lavfi",
         "-i",
         QStringLiteral("color=black:size=32x16:rate=%1:duration=3,format=gray,geq=lum='mod(N*37\\,256)'").arg(rate),
         "-c:v",
         "mjpeg",
         "-pix_fmt",
         "yuvj420p",
         "-timecode",
         timecode,
         path});
    return result.exitCode == 0 ? path : QString();
}

// The grey level ffmpeg decodes at a time of the movie (seeking to that time).
int ffmpegGreyAt(const QString &path, double seconds)
{
    // With -ss before -i ffmpeg seeks in the input. One frame then goes to standard output as raw
    // bytes, one byte for each pixel and with no header.
    const testsupport::ProcessResult result = testsupport::runFfmpeg({"-ss",
                                                                      QString::number(seconds, 'f', 6),
                                                                      "-i",
                                                                      path,
                                                                      "-frames:v",
                                                                      "1",
                                                                      "-f",
                                                                      "rawvideo",
                                                                      "-pix_fmt",
                                                                      "gray",
                                                                      "-"});
    // The picture has one grey all over, so any byte would do; the middle one is taken. The cast
    // matters because char may be signed, which would turn level 200 into -56. The result is -1
    // when ffmpeg gave no picture.
    return result.standardOutput.isEmpty() ? -1 : uint8_t(result.standardOutput.at(result.standardOutput.size() / 2));
}

} // namespace

// Checks the jump from a typed timecode three ways: the field must read the same again, the
// picture at the movie's time must carry the grey of the expected frame, and ffmpeg must decode
// the same grey there.
TEST_F(TimecodeSettingsTabTest, GoingToATypedTimecodeShowsThatFrame)
{
    struct Case
    {
        const char *rate;
        int rateNumerator;
        int rateDenominator;
        const char *start;
        const char *typed;
    };
    // The drop-frame rows cross a minute, where the labels ;00 and ;01 are skipped. Counted from
    // 00:00:58;00, 00:00:59;29 is frame 59 and 00:01:00;02 is the very next one, frame 60. Code
    // that forgot the skip would land two frames late.
    const Case cases[] = {
        {"24000/1001", 24000, 1001, "10:00:00:00", "10:00:01:13"},
        {"24000/1001", 24000, 1001, "10:00:00:00", "10:00:02:23"},
        {"30000/1001", 30000, 1001, "00:00:58;00", "00:00:59;29"},
        {"30000/1001", 30000, 1001, "00:00:58;00", "00:01:00;02"},
        {"30000/1001", 30000, 1001, "00:00:58;00", "00:01:00;13"},
        {"25", 25, 1, "01:00:00:00", "01:00:02:13"},
    };
    QMap<QString, QString> movies; // one movie per rate
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // A reference into the map: the first case of a rate finds an empty string and fills it
        // in, and later cases of that rate reuse the file.
        QString &path = movies[QString::fromLatin1(c.rate)];
        if (path.isEmpty())
            path = makeNumberedMovie(
                m_folder, QStringLiteral("numbered-%1.mov").arg(c.rateNumerator), QString::fromLatin1(c.rate), c.start);
        ASSERT_FALSE(path.isEmpty());
        MyDocument *document = open(path);
        ASSERT_NE(document, nullptr);
        const std::shared_ptr<platform::Movie> movie = document->qtMov();
        // The ";" in the start is what marks a row as drop-frame; the typed value is counted by
        // the same rule.
        const bool dropFrame = QByteArray(c.start).contains(';');
        // Rounds the rate up to whole frames per second, the base that timecode counts in: (24000
        // + 1001 - 1) / 1001 is 24, 30000/1001 gives 30, and 25/1 stays 25.
        const int timebase = (c.rateNumerator + c.rateDenominator - 1) / c.rateDenominator;
        // Both timecodes are turned into counts and subtracted, which gives the frame's index in
        // the movie. 10:00:01:13 from 10:00:00:00 is 24 + 13 = 37.
        const qint64 frame
            = TWTimecode::frameCountFromTimecode(QString::fromLatin1(c.typed), timebase, true, dropFrame, 0)
              - TWTimecode::frameCountFromTimecode(QString::fromLatin1(c.start), timebase, true, dropFrame, 0);

        document->movieTimecodeText()->setText(QString::fromLatin1(c.typed));
        document->changeTimecode();
        // changeTimecode moves the movie, and updateTimecode writes the field anew from the
        // position reached. The text can match only if the movie stopped on the frame with that
        // label.
        document->updateTimecode();
        EXPECT_EQ(document->movieTimecodeText()->text(), QString::fromLatin1(c.typed));

        // The picture on show is the frame ffmpeg decodes from that frame's start (it starts at the first frame
        // at or after the time asked, so a quarter of a frame earlier is asked).
        platform::FrameGrabber grabber;
        QString error;
        ASSERT_TRUE(grabber.open(path, error)) << error.toStdString();
        // The grabber reads the file on its own, at the exact time the document's movie reports,
        // so it depends on the position reached and not on the field.
        const platform::MovieTime now = movie->currentTime();
        const QImage shown = grabber.frameImageAtTime(now.timeValue, now.timeScale, error);
        ASSERT_FALSE(shown.isNull()) << error.toStdString();
        const int grey = qGray(shown.pixel(shown.width() / 2, shown.height() / 2));
        // Frame 37 should show 37 × 37 = 1369, which is 89 modulo 256. The margin of 3 allows for
        // JPEG loss.
        EXPECT_NEAR(grey, int(frame * 37 % 256), 3) << "frame " << frame;
        // Seconds at which the frame begins; frame 37 at 24000/1001 begins at 37 × 1001 / 24000,
        // about 1.543. Below, the time asked is held at zero or more, since a quarter frame before
        // frame 0 would be negative.
        const double frameStart = double(frame) * c.rateDenominator / c.rateNumerator;
        EXPECT_NEAR(
            grey, ffmpegGreyAt(path, std::max(0.0, frameStart - 0.25 * c.rateDenominator / c.rateNumerator)), 3);
    }
}

// Stores drop-frame starts at both rates and compares the text read by the tab's own code, by
// ffprobe and, where installed, by mediainfo. An error in turning the label into a frame number or
// back would make the readers disagree.
TEST_F(TimecodeSettingsTabTest, DropFrameStartsReadBackAsTypedInEveryPeer)
{
    const bool haveMediainfo = testsupport::haveTool(QStringLiteral("mediainfo"));
    for (const char *rate : {"30000/1001", "60000/1001"}) {
        // Only the first two digits of the rate go into the name, giving df-30.mov and df-60.mov,
        // because the "/" of the full rate would be taken as a folder.
        const QString path = makeNumberedMovie(m_folder,
                                               QStringLiteral("df-%1.mov").arg(QString::fromLatin1(rate).left(2)),
                                               QString::fromLatin1(rate),
                                               QStringLiteral("00:00:00;00"));
        ASSERT_FALSE(path.isEmpty());
        MyDocument *document = openOnTimecodeRow(path);
        ASSERT_NE(document, nullptr);
        // The tick comes from the file: ffmpeg was given a start with ";" and stored the flag.
        EXPECT_TRUE(document->timecodeDropFrameCheck()->isChecked());
        // The values sit around the hour, where dropped labels have added up. At base 30, 54 of
        // the first 60 minutes drop two labels each, so 00:59:59;29 is frame 107891 and not
        // 107999.
        for (const char *typed : {"01:00:30;00", "00:59:59;29", "10:00:00;00"}) {
            SCOPED_TRACE(testing::Message() << rate << " " << typed);
            document->timecodeStartText()->setText(QString::fromLatin1(typed));
            document->modifyTimecodeData(document->timecodeStartText());
            EXPECT_EQ(timecodeOf(*document).start, QString::fromLatin1(typed));
            save(*document);
            EXPECT_EQ(dataStreamTimecode(path), QString::fromLatin1(typed));
            if (haveMediainfo) {
                const testsupport::ProcessResult info = testsupport::run(
                    QStringLiteral("mediainfo"), {QStringLiteral("--Inform=Other;%TimeCode_FirstFrame%"), path});
                // mediainfo ends its answer with a line break, which is trimmed before comparing.
                EXPECT_EQ(QString::fromUtf8(info.standardOutput).trimmed(), QString::fromLatin1(typed));
            }
        }
        document->close();
    }
}

// Adds a track to three kinds of document: a QuickTime movie, which accepts it, an MP4, which
// refuses it with an alert, and a document without a file, which accepts it.
TEST_F(TimecodeSettingsTabTest, AddingATimecodeTrack)
{
    const QString plain = makeMovie(m_folder, QStringLiteral("plain.mov"), false);
    MyDocument *document = open(plain);
    ASSERT_NE(document, nullptr);
    // Counted before the call, so the test relies on the change and not on a fixed number of rows.
    const int rows = document->trackRowCount();
    document->addTimecodeTrack();
    ASSERT_EQ(document->trackRowCount(), rows + 1);
    // The new row is selected at once and its tab comes up, so the reel typed below goes to the
    // new track without another selection.
    EXPECT_EQ(document->selectedTrack()->trackType(), 3);
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabSettings"));
    EXPECT_EQ(document->timecodeStartText()->text(), QStringLiteral("01:00:00:00"));
    EXPECT_TRUE(document->isDocumentEdited());
    // The new track takes a reel like any other.
    document->timecodeReelName()->setText(QStringLiteral("NEWREEL"));
    document->modifyTimecodeData(document->timecodeReelName());
    save(*document);
    const QJsonObject data = streamOfType(plain, QStringLiteral("data"));
    EXPECT_EQ(data.value(QStringLiteral("codec_tag_string")).toString(), QStringLiteral("tmcd"));
    EXPECT_EQ(data.value(QStringLiteral("tags")).toObject().value(QStringLiteral("timecode")).toString(),
              QStringLiteral("01:00:00:00"));
    EXPECT_EQ(data.value(QStringLiteral("tags")).toObject().value(QStringLiteral("reel_name")).toString(),
              QStringLiteral("NEWREEL"));
    // No alert may have come up so far; the MP4 check below needs the log to be empty to count its
    // own alert.
    EXPECT_TRUE(m_alerts.messages.isEmpty());

    // An MP4 document refuses; a document without a file accepts.
    const QString mp4 = makeMovie(m_folder, QStringLiteral("clip.mp4"), false);
    MyDocument *mp4Document = open(mp4);
    ASSERT_NE(mp4Document, nullptr);
    const int mp4Rows = mp4Document->trackRowCount();
    mp4Document->addTimecodeTrack();
    EXPECT_EQ(mp4Document->trackRowCount(), mp4Rows);
    EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Unable to add timecode track")});
    EXPECT_EQ(m_alerts.informative.first(), QStringLiteral("Timecode tracks are not supported for this file format."));
    EXPECT_FALSE(mp4Document->isDocumentEdited());

    // Lives on the stack and gets its movie through loadQTMovie, so the document knows no file
    // even though the movie was read from one.
    MyDocument unsaved;
    const platform::Movie::OpenResult opened
        = platform::Movie::open(makeMovie(m_folder, QStringLiteral("bare.mov"), false));
    ASSERT_TRUE(opened.movie);
    ASSERT_TRUE(unsaved.loadQTMovie(opened.movie));
    const int unsavedRows = unsaved.trackRowCount();
    unsaved.addTimecodeTrack();
    EXPECT_EQ(unsaved.trackRowCount(), unsavedRows + 1);
    EXPECT_TRUE(unsaved.isDocumentEdited());
    // Still just the alert of the MP4 document: the one without a file raised none.
    EXPECT_EQ(m_alerts.messages.size(), 1);
}

// Sets the movie's options through their controls, checks them on the movie, then saves, closes
// and opens the file again to see that the tab shows what was stored.
TEST_F(TimecodeSettingsTabTest, MovieSettingsTab)
{
    const QString path = makeMovie(m_folder, QStringLiteral("settings.mov"), false);
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    document->selectRow(0);
    EXPECT_EQ(document->movieSettingsAperturePopUp()->currentIndex(), 0); // no mode stored
    for (QCheckBox *box : {document->movieSettingsAutoplay(),
                           document->movieSettingsAutoClose(),
                           document->movieSettingsAutoQuit(),
                           document->movieSettingsControllerHidden()})
        EXPECT_FALSE(box->isChecked());

    // The conform tab's combo box receives the movie's rate.
    document->conformFPSCombo()->setEditText(QString());
    // The combo box was emptied just before, so the rate seen below must come from this call and
    // not from opening the document.
    document->loadMovieSettings();
    EXPECT_EQ(document->conformFPSCombo()->currentText(), QStringLiteral("25.00"));

    // The box is set first and its action called second, because the action takes the new state
    // from the box.
    document->movieSettingsAutoplay()->setChecked(true);
    document->movieSettingsAutoplayToggle();
    document->movieSettingsAutoQuit()->setChecked(true);
    document->movieSettingsAutoQuitToggle();
    document->movieSettingsControllerHidden()->setChecked(true);
    document->movieSettingsControllerShowHide();
    document->movieSettingsAperturePopUp()->setCurrentIndex(3);
    document->movieSettingsApertureChange();
    document->movieSettingsRotateRight();
    std::shared_ptr<platform::Movie> movie = document->qtMov();
    EXPECT_TRUE(TWQuickTimeEditing::autoPlay(*movie));
    // Its box was never touched, so this shows that the neighbouring settings do not spill into
    // each other.
    EXPECT_FALSE(TWQuickTimeEditing::autoClose(*movie));
    EXPECT_TRUE(TWQuickTimeEditing::autoQuit(*movie));
    EXPECT_EQ(TWQuickTimeEditing::movieControllerType(*movie), platform::fourCC("none"));
    // Entry 3 of the pop-up stands for the mode stored as "enco", and entry 0, checked at the
    // beginning, for no stored mode.
    EXPECT_EQ(TWQuickTimeEditing::apertureModeForMovie(*movie), platform::fourCC("enco"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(platform::MovieEdit::isEditable(*movie));

    // A box in the mixed state counts as off.
    document->movieSettingsControllerHidden()->setTristate(true);
    document->movieSettingsControllerHidden()->setCheckState(Qt::PartiallyChecked);
    document->movieSettingsControllerShowHide();
    // Only the absence of "none", the type of a hidden controller, is checked, not which other
    // type takes its place.
    EXPECT_NE(TWQuickTimeEditing::movieControllerType(*movie), platform::fourCC("none"));
    document->movieSettingsControllerHidden()->setTristate(false);

    save(*document);
    // ffprobe counts rotation anticlockwise, so one quarter turn to the right reads as -90.
    EXPECT_EQ(streamOfType(path, QStringLiteral("video"))
                  .value(QStringLiteral("side_data_list"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("rotation"))
                  .toInt(),
              -90);
    if (testsupport::haveTool(QStringLiteral("exiftool"))) {
        EXPECT_EQ(exifTags(path).value(QStringLiteral("QuickTime:ApertureMode")).toString(), QStringLiteral("enco"));
    }
    // A new document on the saved file shows the settings.
    document->close();
    // The edited document was closed first, so the states below come from the file. Its old
    // pointer is not used again.
    MyDocument *reopened = open(path);
    ASSERT_NE(reopened, nullptr);
    reopened->selectRow(0);
    EXPECT_EQ(reopened->movieSettingsAperturePopUp()->currentIndex(), 3);
    EXPECT_TRUE(reopened->movieSettingsAutoplay()->isChecked());
    EXPECT_FALSE(reopened->movieSettingsAutoClose()->isChecked());
    EXPECT_TRUE(reopened->movieSettingsAutoQuit()->isChecked());
    // The last edit of this box was the mixed state, which counted as off, so that is what the
    // file holds.
    EXPECT_FALSE(reopened->movieSettingsControllerHidden()->isChecked());
}

// Walks the attribute table of a video track from its cells through the custom colour sheet to
// adding and removing rows. The edits pile up on one document and are saved once, so the checks at
// the end see the sum of all of them.
TEST_F(TimecodeSettingsTabTest, EncodingAttributesTable)
{
    if (!testsupport::haveTool(QStringLiteral("exiftool")))
        GTEST_SKIP() << "exiftool reads the saved attributes";
    // BT.709 colour with a gamma, pixels of 4:3 (a 16:9 picture of 64 × 48).
    const QString path = makeMovie(m_folder,
                                   QStringLiteral("attributes.mov"),
                                   false,
                                   {QStringLiteral("-color_primaries"),
                                    QStringLiteral("bt709"),
                                    QStringLiteral("-color_trc"),
                                    QStringLiteral("bt709"),
                                    QStringLiteral("-colorspace"),
                                    QStringLiteral("bt709"),
                                    QStringLiteral("-movflags"),
                                    QStringLiteral("+write_colr+write_gama"),
                                    QStringLiteral("-aspect"),
                                    QStringLiteral("16:9")});
    MyDocument *document = open(path);
    ASSERT_NE(document, nullptr);
    platform::TableView &table = *document->attributeTableView();
    // Looks a row up by its description in the current list, since adding and removing attributes
    // can change it. The result is -1 when there is no such row, which the removal checks rely on.
    const auto rowOf = [document](const QString &description) {
        const QVariantList rows = document->attributeArray();
        for (int row = 0; row < rows.size(); ++row)
            if (rows.at(row).toMap().value(QStringLiteral("description")).toString() == description)
                return row;
        return -1;
    };

    // With the movie row selected an edit does nothing.
    document->selectRow(rowOfType(*document, 1));
    const int colorRow = rowOf(QStringLiteral("Color"));
    ASSERT_GE(colorRow, 0);
    document->selectRow(0);
    // The row number is a good one, found while the video row was selected. Only the selection of
    // the movie row makes this edit do nothing.
    document->setObjectValue(table, 1, QStringLiteral("value"), colorRow);
    EXPECT_FALSE(document->isDocumentEdited());

    document->selectRow(rowOfType(*document, 1));
    ASSERT_EQ(document->tabIdentifiers().last(), QStringLiteral("tabAttributes"));
    // The line above makes sure that the attributes tab is the last one, so the highest index
    // selects it.
    document->tabView()->setCurrentIndex(document->tabView()->count() - 1);
    EXPECT_EQ(table.numberOfRows(), document->attributeArray().size());
    EXPECT_EQ(document->objectValue(table, QStringLiteral("value"), rowOf(QStringLiteral("Encoded width"))),
              QVariant(QStringLiteral("64")));
    // The colour row is always there, so gamma is never offered; the missing colour space is.
    EXPECT_EQ(document->addAttributeMenuTitles(), QStringList{QStringLiteral("Color Space")});

    // The value column's cells: a combo box for gamma, pop-ups for the choices, the column's own otherwise.
    const int gammaRow = rowOf(QStringLiteral("Gamma"));
    ASSERT_GE(gammaRow, 0);
    auto *gammaCell
        = qobject_cast<platform::ComboBoxCell *>(document->dataCell(table, QStringLiteral("value"), gammaRow));
    ASSERT_NE(gammaCell, nullptr);
    EXPECT_EQ(gammaCell->items(), (QStringList{QStringLiteral("1.8"), QStringLiteral("2.2")}));
    EXPECT_TRUE(gammaCell->isEditable());
    auto *colorCell
        = qobject_cast<platform::PopUpButtonCell *>(document->dataCell(table, QStringLiteral("value"), colorRow));
    ASSERT_NE(colorCell, nullptr);
    EXPECT_EQ(colorCell->items().size(), 4);
    // The fourth entry carries an action of its own, which opens the sheet; the third is an
    // ordinary choice stored as a value.
    EXPECT_TRUE(colorCell->hasItemAction(3));
    EXPECT_FALSE(colorCell->hasItemAction(2));
    // These row numbers, like gammaRow, are used again after the colour edits, so changing a value
    // must not move the rows.
    const int fieldsRow = rowOf(QStringLiteral("Fields"));
    const int dominanceRow = rowOf(QStringLiteral("Field Dominance"));
    auto *dominanceCell
        = qobject_cast<platform::PopUpButtonCell *>(document->dataCell(table, QStringLiteral("value"), dominanceRow));
    ASSERT_NE(dominanceCell, nullptr);
    EXPECT_EQ(dominanceCell->items().value(1), QStringLiteral("Top First (Temporal)"));
    EXPECT_EQ(document->dataCell(table, QStringLiteral("value"), rowOf(QStringLiteral("Pixel aspect ratio"))), nullptr);
    EXPECT_EQ(document->dataCell(table, QStringLiteral("description"), colorRow), nullptr);

    // The custom entry of the colour pop-up leaves the edit path alone and opens the sheet instead.
    table.selectRowIndexes({colorRow}, false);
    // Column 1 of the model is the value column. The row is selected first, as it would be after a
    // click in the table.
    colorCell->chooseItem(3, *table.model(), table.model()->index(colorRow, 1));
    EXPECT_FALSE(document->isDocumentEdited());
    QDialog *sheet = document->windowCustomColorAttribute();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(platform::Sheet::attachedSheet(document->windowMain()), sheet);
    // The sheet opens with the track's present colour, which ffmpeg wrote as BT.709.
    EXPECT_EQ(document->customColorPrimariesPopUp()->currentIndex(), 0); // BT.709
    document->customColorPrimariesPopUp()->setCurrentIndex(1);           // EBU 3213
    document->customColorTransferPopUp()->setCurrentIndex(1);            // SMPTE 240M
    document->customColorMatrixPopUp()->setCurrentIndex(1);              // BT.601
    document->addCustomColorAttribute();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(document->isDocumentEdited());
    const QVariantMap custom = document->attributeArray().at(rowOf(QStringLiteral("Color"))).toMap();
    // The sheet's entries are stored as codes and not as positions: entry 1 of the three pop-ups
    // became 5, 7 and 6. The value 3 is the position of the custom entry in the table's own
    // pop-up.
    EXPECT_EQ(custom.value(QStringLiteral("primaries")).toInt(), 5);
    EXPECT_EQ(custom.value(QStringLiteral("transfer")).toInt(), 7);
    EXPECT_EQ(custom.value(QStringLiteral("matrix")).toInt(), 6);
    EXPECT_EQ(custom.value(QStringLiteral("value")).toInt(), 3);

    // A code the sheet does not list selects its last item, which writes "unspecified".
    QVariantMap odd = custom;
    // Only the primaries change. Transfer and matrix keep the codes chosen before, and the
    // exiftool checks at the end still expect them.
    odd.insert(QStringLiteral("primaries"), 9);
    document->showCustomColorAttributeDialogWithSettings(odd);
    EXPECT_EQ(document->customColorPrimariesPopUp()->currentIndex(), 3);
    document->addCustomColorAttribute();
    EXPECT_EQ(document->attributeArray()
                  .at(rowOf(QStringLiteral("Color")))
                  .toMap()
                  .value(QStringLiteral("primaries"))
                  .toInt(),
              2);

    // Fields and dominance through the pop-up's own editor, as a click and a choice make them.
    for (const auto &[row, item] : {std::pair{fieldsRow, 1}, std::pair{dominanceRow, 1}}) {
        const QModelIndex index = table.model()->index(row, 1);
        // Opens the cell's editor, which indexWidget then hands out as the widget of that cell.
        table.edit(index);
        auto *editor = qobject_cast<QComboBox *>(table.indexWidget(index));
        ASSERT_NE(editor, nullptr) << row;
        editor->setCurrentIndex(item);
        // QComboBox emits activated only when a user picks an entry, not when the index is set
        // from code, so the signal is sent by hand to complete the choice.
        emit editor->activated(item);
        EXPECT_EQ(document->attributeArray().at(row).toMap().value(QStringLiteral("value")).toInt(), item);
    }
    // Pixel aspect ratio through the plain cell, gamma through the combo box.
    document->setObjectValue(
        table, QStringLiteral("10:11"), QStringLiteral("value"), rowOf(QStringLiteral("Pixel aspect ratio")));
    document->setObjectValue(table, QStringLiteral("2.2"), QStringLiteral("value"), gammaRow);
    // The table keeps gamma as the text that was typed; as a number it is checked only in the
    // saved file.
    EXPECT_EQ(document->attributeArray().at(gammaRow).toMap().value(QStringLiteral("value")),
              QVariant(QStringLiteral("2.2")));

    // Removing asks first; the colour space added from the menu can go again.
    document->addAttribute(QStringLiteral("Color Space"));
    ASSERT_GE(rowOf(QStringLiteral("Color Space")), 0);
    // The colour space was the one title on offer, so adding it empties the menu.
    EXPECT_TRUE(document->addAttributeMenuTitles().isEmpty());
    table.selectRowIndexes({rowOf(QStringLiteral("Color Space"))}, false);
    // The alternate answer declines, and the row must stay. The default answer set afterwards
    // confirms, and the row goes.
    answerAlerts(m_alerts, platform::Alert::kAlternateReturn);
    document->removeAttribute();
    EXPECT_GE(rowOf(QStringLiteral("Color Space")), 0);
    answerAlerts(m_alerts, platform::Alert::kDefaultReturn);
    document->removeAttribute();
    EXPECT_LT(rowOf(QStringLiteral("Color Space")), 0);
    // Both questions are in the log, the declined one too, since setting a new answer does not
    // empty it.
    EXPECT_EQ(m_alerts.messages,
              (QStringList{QStringLiteral("Are you sure you wish to remove this attribute?"),
                           QStringLiteral("Are you sure you wish to remove this attribute?")}));

    save(*document);
    const QJsonObject tags = exifTags(path);
    // The primaries come from the second use of the sheet, transfer and matrix from the first.
    EXPECT_EQ(tags.value(QStringLiteral("QuickTime:ColorPrimaries")).toString(), QStringLiteral("Unspecified"));
    EXPECT_EQ(tags.value(QStringLiteral("QuickTime:TransferCharacteristics")).toString(),
              QStringLiteral("SMPTE 240 M"));
    EXPECT_EQ(tags.value(QStringLiteral("QuickTime:MatrixCoefficients")).toString(), QStringLiteral("BT.601"));
    EXPECT_EQ(tags.value(QStringLiteral("QuickTime:PixelAspectRatio")).toString(), QStringLiteral("10:11"));
    // Compared with a margin, because the file holds gamma as a fixed-point number, which cannot
    // represent 2.2 exactly.
    EXPECT_NEAR(tags.value(QStringLiteral("QuickTime:Gamma")).toDouble(), 2.2, 0.001);
    const QJsonObject video = streamOfType(path, QStringLiteral("video"));
    // "tt" means top field first, both stored and shown. It is the joint result of the entries
    // chosen for fields and dominance.
    EXPECT_EQ(video.value(QStringLiteral("field_order")).toString(), QStringLiteral("tt"));
    EXPECT_EQ(video.value(QStringLiteral("sample_aspect_ratio")).toString(), QStringLiteral("10:11"));
}
