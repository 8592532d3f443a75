// The movie document's tracks and media, headless: new empty tracks of each kind, tracks and media taken from
// other movies, styled text samples, removing tracks and media, the failures that change nothing, and both
// kinds of save read back with ffprobe.
#include "Alert.h"
#include "AppController.h"
#include "DocumentController.h"
#include "EditorTestSupport.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MyDocument.h"
#include "TWMovTrack.h"
#include "TWTrackTableView.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VelmoraRules.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

using editortest::AlertLog;
using editortest::answerAlerts;
using editortest::waitFor;
using velmora::MyDocument;

namespace {

// Success is judged by the exit code alone, so callers wrap the call in an assertion. The output
// path goes last in the arguments, as ffmpeg expects.
bool ffmpeg(const QStringList &arguments)
{
    // The -y option lets ffmpeg overwrite an existing output; without it ffmpeg would ask at a
    // prompt nobody answers.
    QStringList all{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), "-y"};
    all << arguments;
    return testsupport::run(QStringLiteral("ffmpeg"), all).exitCode == 0;
}

// Every stream of the file as ffprobe shows it.
QJsonArray probeStreams(const QString &path)
{
    const testsupport::ProcessResult result
        = testsupport::run(QStringLiteral("ffprobe"),
                           {QStringLiteral("-v"), QStringLiteral("error"), "-show_streams", "-of", "json", path});
    // A failed run gives the same empty array as a file without streams. The tests notice either
    // one when the stream they look for is absent.
    if (result.exitCode != 0)
        return {};
    return QJsonDocument::fromJson(result.standardOutput).object().value(QStringLiteral("streams")).toArray();
}

// One entry per stream in ffprobe's order, repeats included, so a caller can count a kind as well
// as look for it.
QStringList streamKinds(const QJsonArray &streams)
{
    QStringList kinds;
    for (const QJsonValue &stream : streams)
        kinds << stream.toObject().value(QStringLiteral("codec_type")).toString();
    return kinds;
}

// Finds a stream by the track's ID rather than by its position. ffprobe writes the ID as a hex
// string such as "0x1", and toInt with base 16 accepts that prefix. An unknown ID gives an empty
// object, whose values read as an empty string or 0, so the caller's expectation fails instead of
// crashing.
QJsonObject streamWithID(const QJsonArray &streams, int trackID)
{
    for (const QJsonValue &stream : streams)
        if (stream.toObject().value(QStringLiteral("id")).toString().toInt(nullptr, 16) == trackID)
            return stream.toObject();
    return {};
}

// ffprobe writes the duration as a string of decimal seconds, hence the detour through toString. A
// stream without a duration gives 0.
double streamSeconds(const QJsonObject &stream)
{
    return stream.value(QStringLiteral("duration")).toString().toDouble();
}

// The payloads of the stream's packets, as ffprobe dumps them.
QList<QByteArray> packetData(const QString &path, int streamIndex)
{
    // The stream is chosen by its ffprobe index, which is not the track ID; callers holding an ID
    // must look the index up first. If the run fails the output does not parse, and the list comes
    // back empty.
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("ffprobe"),
                                                               {QStringLiteral("-v"),
                                                                QStringLiteral("error"),
                                                                "-select_streams",
                                                                QString::number(streamIndex),
                                                                "-show_packets",
                                                                "-show_data",
                                                                "-of",
                                                                "json",
                                                                path});
    QList<QByteArray> payloads;
    const QJsonArray packets
        = QJsonDocument::fromJson(result.standardOutput).object().value(QStringLiteral("packets")).toArray();
    for (const QJsonValue &packet : packets) {
        // "00000000: 0005 6865 6c6c 6f   ..hello": the hex columns between the offset and the text.
        QByteArray bytes;
        for (const QString &line : packet.toObject().value(QStringLiteral("data")).toString().split('\n')) {
            // The offset and its separator fill 10 characters, and 16 bytes in groups of two fill
            // the next 40. Stopping there matters because fromHex would also decode letters such
            // as "e" from the text column. The sample line above leaves 000568656c6c6f, seven
            // bytes; an empty line adds nothing.
            const QString hex = line.mid(10, 40).remove(QLatin1Char(' '));
            bytes += QByteArray::fromHex(hex.toLatin1());
        }
        payloads << bytes;
    }
    return payloads;
}

// Each test starts with three freshly made movies in a folder from makeTempDir, opens one as a
// document and drives it without a person: panels are answered by answerPanel, alerts by
// answerAlerts, which also logs them in m_alerts. The tests compare the document's rows, the
// movie's own tracks and, after a save, the written file.
class MediaTabTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is, so
        // TearDown must work when no document was opened.
        if (!testsupport::haveTool(QStringLiteral("ffmpeg")) || !testsupport::haveTool(QStringLiteral("ffprobe")))
            GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and read the fixtures";
        velmora::AppController::registerVelmoraDefaults();
        velmora::registerMovieDocumentType();
        m_folder = testsupport::makeTempDir(QStringLiteral("media"));
        // The document: 2 s of 160x120 video at 25 fps and stereo sound.
        m_movie = m_folder + QStringLiteral("/clip.mov");
        // The video comes first and the sound second, which gives track 1 and row 1 to the picture
        // and row 2 to the sound; later tests rely on that order. At 25 fps for 2 s the picture
        // has 50 frames, the base of the sample counts checked below.
        ASSERT_TRUE(ffmpeg({"-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=160x120:rate=25:duration=2",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:duration=2:sample_rate=48000",
                            "-ac",
                            "2",
                            "-c:v",
                            "mjpeg",
                            "-c:a",
                            "pcm_s16le",
                            m_movie}));
        // Sources: 1 s of 80x60 video only, and 1 s of sound only at 44.1 kHz.
        m_videoSource = m_folder + QStringLiteral("/video.mov");
        // The size differs from the document's 160x120 on purpose: a track's dimensions then tell
        // whether they came from the source or from the document. One second at 25 fps gives 25
        // frames.
        ASSERT_TRUE(
            ffmpeg({"-f", "lavfi", "-i", "testsrc=size=80x60:rate=25:duration=1", "-c:v", "mjpeg", m_videoSource}));
        m_soundSource = m_folder + QStringLiteral("/sound.mov");
        // The 44.1 kHz rate differs from the document's 48 kHz, so a track that reports 44100 must
        // have taken its time scale from this source.
        ASSERT_TRUE(ffmpeg({"-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=880:duration=1:sample_rate=44100",
                            "-c:a",
                            "pcm_s16le",
                            m_soundSource}));
        // Armed before the test body runs, so an alert nobody expected is answered and logged
        // rather than left waiting. Tests that expect no alert check that the log is empty.
        answerAlerts(platform::Alert::kDefaultReturn);
    }

    void TearDown() override
    {
        // The panel runner and the alert observer are set through static functions and outlive the
        // fixture object. They are cleared so that the next test does not inherit answers, or a
        // log, that belong to this one.
        platform::SavePanel::setRunnerForTesting({});
        platform::Alert::setPresentationObserverForTesting({});
        platform::DocumentController::sharedDocumentController().closeAllDocuments();
    }

    // Records every alert and presses the button with the code (or the default one).
    void answerAlerts(int code) { editortest::answerAlerts(m_alerts, code); }

    // Returns null when opening fails or the document is of another class, because qobject_cast
    // passes null through. The error text is dropped, so callers assert on the pointer before
    // using it.
    MyDocument *open(const QString &path)
    {
        QString error;
        platform::Document *document
            = platform::DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(
                path, true, &error);
        return qobject_cast<MyDocument *>(document);
    }

    // Open and save panels answer with this file.
    void answerPanel(const QString &path, int code = platform::SavePanel::kOKButton)
    {
        // The path and the code are captured by value because the panel runs later, after this
        // function has returned. The answer stays in force for every panel until the next call or
        // TearDown. The path is chosen even with the cancel code, so only the returned code tells
        // the document to stop.
        platform::SavePanel::setRunnerForTesting([path, code](platform::SavePanel &panel) {
            panel.setDirectoryURL(QFileInfo(path).absolutePath());
            panel.setNameFieldStringValue(QFileInfo(path).fileName());
            panel.setChosenPathsForTesting({path});
            return code;
        });
    }

    // Saves under a new path and waits until the save is over. Afterwards the document's own URL
    // is the new path, so a later saveInPlace writes there and not to the fixture. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void saveAs(MyDocument *document, const QString &path)
    {
        answerPanel(path);
        ASSERT_TRUE(document->saveDocumentAs());
        // The save may still be running on its thread when saveDocumentAs returns. Both flags must
        // drop before lastSaveSucceeded is read or the file is probed.
        ASSERT_TRUE(waitFor([document] { return !document->isSaveThreadExecuting() && !document->isSaving(); }));
        ASSERT_TRUE(document->lastSaveSucceeded());
        EXPECT_EQ(document->fileURL(), path);
    }

    // Writes over the file the document currently points to. That is the opened movie, or the
    // target of the last saveAs. The same wait as in saveAs comes before the result is read.
    void saveInPlace(MyDocument *document)
    {
        ASSERT_TRUE(document->saveDocument());
        ASSERT_TRUE(waitFor([document] { return !document->isSaveThreadExecuting() && !document->isSaving(); }));
        ASSERT_TRUE(document->lastSaveSucceeded());
    }

    // The row of the track with the ID, or -1.
    static int rowOfTrack(MyDocument *document, int trackID)
    {
        // Row 0 is not a track: the table has one row more than the movie has tracks. The search
        // therefore starts at 1, and trackAtRow is asked for track rows only.
        for (int row = 1; row < document->trackRowCount(); ++row)
            if (document->trackAtRow(row)->trackID() == trackID)
                return row;
        return -1;
    }

    // The title must match exactly, including the single ellipsis character in titles such as
    // "Video from Movie…". An unknown title gives null.
    static QAction *menuItem(MyDocument *document, const QString &title)
    {
        for (QAction *action : document->addMenuPopup()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    QString m_folder;
    QString m_movie;
    QString m_videoSource;
    QString m_soundSource;
    // Filled by the observer that answerAlerts installs. Assigning an empty log before a step
    // leaves the observer in place, so the messages found afterwards come from that step alone.
    AlertLog m_alerts;
};

} // namespace

TEST_F(MediaTabTest, EmptyTracksOfEachKindFromTheAddMenu)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    const int rowsBefore = document->trackRowCount();
    // Menu item, kind, media type.
    const std::vector<std::tuple<QString, int, platform::FourCC>> items = {
        {QStringLiteral("Sprite Track"), 5, platform::MediaType::sprite},
        {QStringLiteral("Text Track"), 4, platform::MediaType::text},
        {QStringLiteral("Audio Track"), 2, platform::MediaType::sound},
        {QStringLiteral("Video Track"), 1, platform::MediaType::video},
    };
    std::vector<int> added;
    for (const auto &[title, kind, mediaType] : items) {
        QAction *action = menuItem(document, title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        // New tracks are appended, so the row count before the action is also the index of the row
        // it adds.
        const int rows = document->trackRowCount();
        action->trigger();
        ASSERT_EQ(document->trackRowCount(), rows + 1) << title.toStdString();
        const std::shared_ptr<TWMovTrack> track = document->trackAtRow(rows);
        EXPECT_EQ(track->trackType(), kind);
        const std::shared_ptr<platform::Track> qtTrack = document->qtTrackForTrack(*track);
        ASSERT_TRUE(qtTrack);
        EXPECT_EQ(qtTrack->mediaType(), mediaType);
        // An empty track has no source to take a time scale from, so the movie's own is expected.
        // The size is the movie's 160x120 for all four kinds, sound included, while the volume is
        // 1 only for video (1) and sound (2).
        EXPECT_EQ(qtTrack->mediaTimeScale(), document->qtMov()->timeScale());
        EXPECT_EQ(qtTrack->dimensions(), QSizeF(160, 120));
        EXPECT_EQ(qtTrack->volume(), kind == 1 || kind == 2 ? 1.0 : 0.0);
        added.push_back(track->trackID());
    }
    // The document makes the movie editable only while it changes it. A movie left editable here
    // would mean that an insertion did not switch it back.
    EXPECT_FALSE(platform::MovieEdit::isEditable(*document->qtMov()));
    EXPECT_TRUE(document->needsFlattening());
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join('|').toStdString();

    const QString saved = m_folder + QStringLiteral("/tracks.mov");
    saveAs(document, saved);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_EQ(document->trackRowCount(), rowsBefore + 4);
    const platform::Movie::OpenResult reread = platform::Movie::open(saved);
    ASSERT_TRUE(reread.movie);
    // The IDs were pushed once per menu item, so added[i] belongs to items[i]. Looking tracks up
    // by the old ID also proves that flattening keeps the track IDs.
    for (size_t i = 0; i < added.size(); ++i) {
        const std::shared_ptr<platform::Track> track = reread.movie->trackWithID(uint32_t(added[i]));
        ASSERT_TRUE(track) << added[i];
        EXPECT_EQ(track->mediaType(), std::get<2>(items[i]));
    }
    // ffprobe still reads the picture and the sound of the flattened file.
    const QJsonArray streams = probeStreams(saved);
    ASSERT_FALSE(streams.isEmpty());
    // Two video streams are expected: the clip's own picture and the empty Video Track. Track 1 is
    // the clip's picture and must still last its full 2 s, within 0.05 s, a little more than one
    // frame of 0.04 s.
    EXPECT_EQ(streamKinds(streams).count(QStringLiteral("video")), 2);
    EXPECT_NEAR(streamSeconds(streamWithID(streams, 1)), 2.0, 0.05);
}

TEST_F(MediaTabTest, TracksFromOtherMoviesAndTheFailuresThatChangeNothing)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    int rows = document->trackRowCount();

    // Video: the source's picture at the source's size.
    answerPanel(m_videoSource);
    menuItem(document, QStringLiteral("Video from Movie…"))->trigger();
    ASSERT_EQ(document->trackRowCount(), rows + 1);
    const std::shared_ptr<TWMovTrack> video = document->trackAtRow(rows);
    EXPECT_EQ(video->trackType(), 1);
    const std::shared_ptr<platform::Track> qtVideo = document->qtTrackForTrack(*video);
    EXPECT_EQ(qtVideo->dimensions(), QSizeF(80, 60));
    // One second at 25 fps: the whole source was taken, neither cut nor stretched to the
    // document's 2 s.
    EXPECT_EQ(qtVideo->sampleCount(), 25u);
    EXPECT_NEAR(qtVideo->range().duration.seconds(), 1.0, 0.01);
    rows = document->trackRowCount();

    // Sound: the media's time scale is the source's sample rate.
    answerPanel(m_soundSource);
    menuItem(document, QStringLiteral("Audio from Movie…"))->trigger();
    ASSERT_EQ(document->trackRowCount(), rows + 1);
    const std::shared_ptr<TWMovTrack> sound = document->trackAtRow(rows);
    EXPECT_EQ(sound->trackType(), 2);
    EXPECT_EQ(document->qtTrackForTrack(*sound)->mediaTimeScale(), 44100);
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join('|').toStdString();
    rows = document->trackRowCount();

    // Failures: each shows its alert, adds no row and leaves the change count alone.
    const QString broken = m_folder + QStringLiteral("/broken.mov");
    testsupport::writeFile(broken, QByteArray("this is not a movie"));
    // Taken after the two successful additions, which may count as changes themselves. The
    // failures below are measured against this value.
    const int changes = document->changeCount();
    struct Failure
    {
        QString path;
        bool audio;
        QString message;
        QString informative;
    };
    // The first two cases cross the sources, asking the picture-only movie for sound and the
    // sound-only movie for picture. The other two fail earlier, on a file that is no movie and on
    // one that does not exist. An empty informative text means that it is not compared.
    const std::vector<Failure> failures = {
        {m_videoSource,
         true,
         QStringLiteral("No audio tracks found"),
         QStringLiteral("Media could not be added because this movie does not have audio media.")},
        {m_soundSource,
         false,
         QStringLiteral("No video tracks found"),
         QStringLiteral("Media could not be added because this movie does not have video media.")},
        {broken,
         false,
         QStringLiteral("Error loading movie"),
         QStringLiteral("Could not initialize file %1. Please check that the format of this file is supported by "
                        "Velmora.")
             .arg(broken)},
        {m_folder + QStringLiteral("/missing.mov"), true, QStringLiteral("Error loading movie"), QString()},
    };
    for (const Failure &failure : failures) {
        m_alerts = {};
        answerPanel(failure.path);
        if (failure.audio)
            document->addAudio();
        else
            document->addVideo();
        ASSERT_EQ(m_alerts.messages.size(), 1) << failure.path.toStdString();
        EXPECT_EQ(m_alerts.messages.front(), failure.message);
        if (!failure.informative.isEmpty()) {
            EXPECT_EQ(m_alerts.informative.front(), failure.informative);
        }
        EXPECT_EQ(document->trackRowCount(), rows) << failure.path.toStdString();
        // The movie is checked as well as the table, because a track could be left in the movie
        // without a row. The difference of 1 is the row that stands for no track.
        EXPECT_EQ(document->qtMov()->trackCount(), size_t(rows - 1));
        EXPECT_EQ(document->changeCount(), changes) << failure.path.toStdString();
    }
    // A cancelled panel does nothing at all.
    m_alerts = {};
    answerPanel(m_videoSource, platform::SavePanel::kCancelButton);
    document->addVideo();
    EXPECT_EQ(document->trackRowCount(), rows);
    EXPECT_TRUE(m_alerts.messages.isEmpty());

    // Flattened, the new tracks hold their own samples.
    const QString saved = m_folder + QStringLiteral("/from-movies.mov");
    saveAs(document, saved);
    // The track objects from before the save still name the right streams, since the IDs are kept.
    // ffprobe gives width and height as numbers but the sample rate as a string, hence the
    // different conversions.
    const QJsonArray streams = probeStreams(saved);
    const QJsonObject videoStream = streamWithID(streams, video->trackID());
    EXPECT_EQ(videoStream.value(QStringLiteral("codec_type")).toString(), QStringLiteral("video"));
    EXPECT_EQ(videoStream.value(QStringLiteral("width")).toInt(), 80);
    EXPECT_EQ(videoStream.value(QStringLiteral("height")).toInt(), 60);
    EXPECT_NEAR(streamSeconds(videoStream), 1.0, 0.05);
    const QJsonObject soundStream = streamWithID(streams, sound->trackID());
    EXPECT_EQ(soundStream.value(QStringLiteral("codec_type")).toString(), QStringLiteral("audio"));
    EXPECT_EQ(soundStream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("44100"));
    EXPECT_NEAR(streamSeconds(soundStream), 1.0, 0.05);
}

TEST_F(MediaTabTest, MediaAddedToATrackAtTheCurrentTime)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->trackAtRow(1)->trackType(), 1);
    document->selectRow(1);
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabMedia"));
    // The movie's current time is the insertion point. With 1 s of source put in at 1 s, the old
    // second half moves to 2 s and the track grows from 2 s to 3 s, from 50 samples to 75.
    document->qtMov()->setCurrentTime(platform::MovieTime(1, 1));
    answerPanel(m_videoSource);
    document->addMediaToTrack();
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join('|').toStdString();
    std::shared_ptr<platform::Track> track = document->qtTrackForTrack(*document->trackAtRow(1));
    EXPECT_NEAR(track->range().duration.seconds(), 3.0, 0.01);
    EXPECT_EQ(track->sampleCount(), 50u + 25u);
    // The second after the first shows the inserted picture.
    const std::optional<int64_t> inserted = track->mediaTimeAtMovieTime(platform::MovieTime(3, 2));
    ASSERT_TRUE(inserted);
    // The inserted frames lie at the end of the media although they play in the middle of the
    // track. So the media time shown at 1.5 s must fall within the last 25 frames. With a scale of
    // 600, for example, a frame is 24 units and the last 600 units are the inserted ones.
    EXPECT_GE(*inserted, track->mediaDuration().timeValue - 25 * (track->mediaTimeScale() / 25));
    EXPECT_EQ(track->dimensions(), QSizeF(160, 120)); // its own size kept
    EXPECT_TRUE(document->isDocumentEdited());

    // Refusals, each with its alert and nothing changed.
    const int changes = document->changeCount();
    // The ghost has a supported kind but an ID that is not in the movie, so it gets past the check
    // of the kind and fails when its track is looked up. The text track is the reverse: it exists,
    // but its kind is refused.
    auto ghost = std::make_shared<TWMovTrack>();
    ghost->setTrackID(99);
    ghost->setTrackType(1);
    const std::shared_ptr<TWMovTrack> text = document->insertTextTrack();
    ASSERT_TRUE(text);
    // Inserting the text track is itself a change, so the refusals are compared with the count
    // taken after it. The last comparison confirms that the count does move when something is
    // added.
    const int withText = document->changeCount();
    const std::shared_ptr<platform::Movie> source = platform::Movie::open(m_videoSource).movie;
    m_alerts = {};
    EXPECT_FALSE(document->addMediaFromMovie(source, text));
    EXPECT_FALSE(document->addMediaFromMovie(source, ghost));
    EXPECT_EQ(
        m_alerts.messages,
        (QStringList{QStringLiteral("Unsupported track type"), QStringLiteral("Unable to locate destination track")}));
    EXPECT_EQ(document->changeCount(), withText);
    EXPECT_GT(withText, changes);

    // Saved flattened, the track plays three seconds.
    const QString saved = m_folder + QStringLiteral("/longer.mov");
    saveAs(document, saved);
    const QJsonObject stream = streamWithID(probeStreams(saved), document->trackAtRow(1)->trackID());
    EXPECT_NEAR(streamSeconds(stream), 3.0, 0.05);
    EXPECT_EQ(stream.value(QStringLiteral("nb_frames")).toString(), QStringLiteral("75"));
}

TEST_F(MediaTabTest, TextSamplesFromTheTextForm)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    const std::shared_ptr<TWMovTrack> created = document->insertTextTrack();
    ASSERT_TRUE(created);
    const int row = rowOfTrack(document, created->trackID());
    document->selectRow(row);
    EXPECT_EQ(document->selectedTabIdentifier(), QStringLiteral("tabMedia"));
    // The box sits in the bottom 15 % of the track.
    EXPECT_EQ(document->mediaTextField(QStringLiteral("mediaTextBoxPositionTop"))->text(), QStringLiteral("102"));
    EXPECT_EQ(document->mediaTextField(QStringLiteral("mediaTextBoxSizeWidth"))->text(), QStringLiteral("160"));
    // 15 % of the 120 high track is 18, which puts the top at 120 - 18 = 102. The width is the
    // whole 160.
    EXPECT_EQ(document->mediaTextField(QStringLiteral("mediaTextBoxSizeHeight"))->text(), QStringLiteral("18"));
    document->mediaTextField(QStringLiteral("mediaTextBoxPositionLeft"))->setText(QStringLiteral("4"));
    document->mediaTextFontSize()->setText(QStringLiteral("14"));
    document->setMediaTextColor(QColor(255, 0, 0));
    // Looks the movie's track up anew at each call, so the sample counts and descriptions are read
    // after the insertion they are meant to check.
    const auto track = [document, created] { return document->qtTrackForTrack(*created); };
    const int32_t textScale = track()->mediaTimeScale();
    // One frame at 25 fps in the units of the text media: with a scale of 600 it would be 24
    // units. Sample durations below are expected as multiples of it.
    const int64_t frame = platform::MovieTime(1, 25).convertedTo(textScale).timeValue;

    // Segment, justification written; frame count (-1: whole movie), sample duration.
    struct Case
    {
        QString text;
        int segment;
        int justification;
        int frames;
        int64_t duration;
    };
    // Segments 0, 1 and 2 must be written as -2 (flush left), 1 (centred) and -1 (flush right).
    // With no segment chosen the text is centred. A frame count of -1 asks for a sample as long as
    // the movie.
    const std::vector<Case> cases = {
        {QStringLiteral("Hello"), 0, -2, 10, 10 * frame},
        {QStringLiteral("Centred"), 1, 1, -1, document->qtMov()->duration().convertedTo(textScale).timeValue},
        {QStringLiteral("Right"), 2, -1, 5, 5 * frame},
        {QStringLiteral("None chosen"), -1, 1, 1, frame},
    };
    for (const Case &c : cases) {
        document->mediaTextField(QStringLiteral("mediaTextText"))->setText(c.text);
        QButtonGroup *alignment = document->mediaTextAlignment();
        // An exclusive QButtonGroup does not let its checked button be unchecked. The group must
        // stop being exclusive before the loop, or the case with no segment would keep the
        // previous choice.
        alignment->setExclusive(c.segment >= 0);
        for (QAbstractButton *button : alignment->buttons())
            button->setChecked(alignment->id(button) == c.segment);
        document->mediaTextDurationMatrix()->button(c.frames < 0 ? 1 : 0)->setChecked(true);
        // For the whole-movie case the field receives 0, while the sample must still be as long as
        // the movie. The number of frames thus plays no part once button 1 is checked.
        document->mediaTextDurationFrames()->setText(QString::number(std::max(c.frames, 0)));
        const int changes = document->changeCount();
        document->insertMediaText();
        EXPECT_GT(document->changeCount(), changes) << c.text.toStdString();
        const std::shared_ptr<platform::Track> t = track();
        const uint32_t last = t->sampleCount() - 1;
        // A text sample is a two-byte big-endian length followed by UTF-8. "Hello" gives 00 05 and
        // five bytes. The expected value is built with a zero high byte and the character count,
        // which fits these short ASCII texts only.
        EXPECT_EQ(*t->readSample(last), QByteArray(1, '\0') + char(c.text.size()) + c.text.toUtf8());
        EXPECT_EQ(t->sampleDuration(last), uint32_t(c.duration)) << c.text.toStdString();
        // The style is read through the sample's own description index, because samples with
        // different justification cannot share one description.
        const auto style
            = platform::TextStyleDescription::parse(*t->sampleDescription(t->sampleDescriptionIndex(last)));
        ASSERT_TRUE(style);
        EXPECT_EQ(style->textJustification, c.justification) << c.text.toStdString();
        EXPECT_EQ(style->displayFlags, 0x2004u);
        // The order is top, left, bottom, right: 102, the 4 typed above, 102 + 18 = 120 and 4 +
        // 160 = 164.
        EXPECT_EQ(style->defaultTextBox, (std::array<int16_t, 4>{102, 4, 120, 164}));
        EXPECT_EQ(style->fontSize, 14);
        // Colours are stored with 16 bits per channel, so the full 255 of QColor becomes 65535.
        EXPECT_EQ(style->color, (std::array<uint16_t, 3>{65535, 0, 0}));
    }
    EXPECT_TRUE(m_alerts.messages.isEmpty()) << m_alerts.messages.join('|').toStdString();
    EXPECT_TRUE(document->needsFlattening());

    // A text longer than a sample holds is cut at a character boundary.
    const QString accents(200, QChar(0x00E9)); // 400 bytes of UTF-8
    ASSERT_TRUE(document->addText(accents, created, QRectF(0, 0, 160, 20), 1, 12, Qt::white, 1));
    const QByteArray cut = *track()->readSample(track()->sampleCount() - 1);
    // The length 00fe is 254 bytes, that is 127 characters of two bytes each. One byte more would
    // leave half a character and make the end of the text invalid UTF-8.
    EXPECT_EQ(cut.left(2), QByteArray::fromHex("00fe"));
    EXPECT_EQ(QString::fromUtf8(cut.mid(2)), QString(127, QChar(0x00E9)));

    // A text that cannot be shown: a zero-frame sample in a track whose media is still empty.
    const std::shared_ptr<TWMovTrack> fresh = document->insertTextTrack();
    // The baselines are taken after the fresh track is inserted, so they cover only the refused
    // text. The empty track itself stays in the document.
    const int changes = document->changeCount();
    const int rows = document->trackRowCount();
    m_alerts = {};
    EXPECT_FALSE(document->addText(QStringLiteral("Nothing"), fresh, QRectF(0, 0, 10, 10), 1, 12, Qt::white, 0));
    EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Unable to add text")});
    EXPECT_EQ(document->changeCount(), changes);
    EXPECT_EQ(document->trackRowCount(), rows);

    // Saved in place, ffprobe reads the text track and its samples.
    saveInPlace(document);
    EXPECT_FALSE(document->isDocumentEdited());
    const QJsonArray streams = probeStreams(m_movie);
    // packetData wants ffprobe's stream index, so it is looked up by track ID here. The value -1
    // remains if the track is missing and stops the test before it is used as an index.
    int textIndex = -1;
    for (const QJsonValue &value : streams)
        if (value.toObject().value(QStringLiteral("id")).toString().toInt(nullptr, 16) == created->trackID())
            textIndex = value.toObject().value(QStringLiteral("index")).toInt();
    ASSERT_GE(textIndex, 0);
    // ffprobe reports a QuickTime text track as a subtitle stream.
    EXPECT_EQ(streams.at(textIndex).toObject().value(QStringLiteral("codec_type")).toString(),
              QStringLiteral("subtitle"));
    const QList<QByteArray> packets = packetData(m_movie, textIndex);
    QStringList texts;
    // The first two bytes of each packet are the length, not text. The check below asks only
    // whether each text is contained, because the track also holds the shortened accents sample.
    for (const QByteArray &packet : packets)
        texts << QString::fromUtf8(packet.mid(2));
    for (const Case &c : cases)
        EXPECT_TRUE(texts.contains(c.text)) << c.text.toStdString() << " in " << texts.join('|').toStdString();
}

TEST_F(MediaTabTest, RemovingTracksAndMedia)
{
    MyDocument *document = open(m_movie);
    ASSERT_NE(document, nullptr);
    const std::shared_ptr<TWMovTrack> text = document->insertTextTrack();
    ASSERT_TRUE(text);
    ASSERT_TRUE(document->addText(QStringLiteral("Gone"), text, QRectF(0, 0, 160, 20), 1, 12, Qt::white, -1));
    // Measured after the text was added. The blank media below must match this length, and the
    // movie must still have it at the end.
    const int32_t movieScale = document->qtMov()->timeScale();
    const int64_t movieDuration = document->qtMov()->duration().timeValue;

    // Cancel keeps the track; Remove takes it away.
    int rows = document->trackRowCount();
    document->selectRow(rowOfTrack(document, text->trackID()));
    // The alternate button is Cancel. The same call is then repeated with the default button, so
    // the answer alone decides whether the track goes.
    answerAlerts(platform::Alert::kAlternateReturn);
    document->removeTrack();
    EXPECT_EQ(document->trackRowCount(), rows);
    answerAlerts(platform::Alert::kDefaultReturn);
    m_alerts = {};
    document->removeTrack();
    EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Are you sure you wish to remove this track?")});
    EXPECT_EQ(document->trackRowCount(), rows - 1);
    EXPECT_FALSE(document->qtMov()->trackWithID(uint32_t(text->trackID())));
    rows = document->trackRowCount();

    // A track no longer in the movie.
    const int changes = document->changeCount();
    m_alerts = {};
    // The shared pointer keeps the row object alive after its track has left the movie, so it can
    // stand for a stale selection. This overload takes the track directly and asks no question:
    // the log holds only the error.
    EXPECT_FALSE(document->removeTrack(text));
    EXPECT_EQ(m_alerts.messages, QStringList{QStringLiteral("Unable to remove track")});
    EXPECT_EQ(m_alerts.informative, QStringList{QStringLiteral("Velmora could not locate the track.")});
    EXPECT_EQ(document->trackRowCount(), rows);
    EXPECT_EQ(document->changeCount(), changes);

    // All media of the sound track and of a new text track: blank media as long as the movie, sound media for
    // sound and video media for the text.
    const std::shared_ptr<TWMovTrack> caption = document->insertTextTrack();
    ASSERT_TRUE(document->addText(QStringLiteral("Blank"), caption, QRectF(0, 0, 160, 20), 1, 12, Qt::white, -1));
    const int soundRow = 2;
    ASSERT_EQ(document->trackAtRow(soundRow)->trackType(), 2);
    const int soundID = document->trackAtRow(soundRow)->trackID();
    // The IDs are used instead of row numbers or track objects, because emptying a text track
    // turns it into a video track. Its ID stays, and both the row and the movie's track are found
    // by it again.
    for (const int trackID : {soundID, caption->trackID()}) {
        document->selectRow(rowOfTrack(document, trackID));
        m_alerts = {};
        document->removeAllTrackMedia();
        EXPECT_EQ(m_alerts.messages,
                  QStringList{QStringLiteral("Are you sure you wish to delete all media from this track?")});
        const std::shared_ptr<platform::Track> track = document->qtMov()->trackWithID(uint32_t(trackID));
        ASSERT_TRUE(track);
        EXPECT_EQ(track->mediaType(), trackID == soundID ? platform::MediaType::sound : platform::MediaType::video);
        EXPECT_EQ(track->sampleCount(), 0u);
        // The duration is converted to the movie's scale before the comparison, since equal times
        // in different scales have different values.
        EXPECT_EQ(track->duration().convertedTo(movieScale).timeValue, movieDuration);
        // The track is as long as the movie but shows no media at 1 s. A length without samples is
        // what separates blank media from a track cut down to nothing.
        EXPECT_FALSE(track->mediaTimeAtMovieTime(platform::MovieTime(1, 1)));
    }
    EXPECT_EQ(document->trackAtRow(rowOfTrack(document, caption->trackID()))->trackType(), 1);
    EXPECT_EQ(document->trackAtRow(soundRow)->trackType(), 2);
    EXPECT_EQ(document->qtMov()->duration().timeValue, movieDuration);

    // Saved both ways: the picture stays, the emptied sound track plays no sound.
    const QString flattened = m_folder + QStringLiteral("/removed.mov");
    saveAs(document, flattened);
    for (const QString &path : {flattened}) {
        const QJsonArray streams = probeStreams(path);
        EXPECT_NEAR(streamSeconds(streamWithID(streams, 1)), 2.0, 0.05);
        // No text track is left to report: the first was removed, and the emptied caption is now a
        // video track.
        EXPECT_FALSE(streamKinds(streams).contains(QStringLiteral("subtitle")));
        const platform::Movie::OpenResult reread = platform::Movie::open(path);
        ASSERT_TRUE(reread.movie);
        EXPECT_FALSE(reread.movie->trackWithID(uint32_t(text->trackID())));
        // The emptied sound track is still in the file under its old ID, with no samples. Removing
        // media must not remove the track.
        EXPECT_EQ(reread.movie->trackWithID(uint32_t(soundID))->sampleCount(), 0u);
    }
    // Then a removal saved in place over the written file.
    document->selectRow(rowOfTrack(document, caption->trackID()));
    document->removeTrack();
    saveInPlace(document);
    const platform::Movie::OpenResult inPlace = platform::Movie::open(flattened);
    ASSERT_TRUE(inPlace.movie);
    EXPECT_FALSE(inPlace.movie->trackWithID(uint32_t(caption->trackID())));
    EXPECT_NEAR(streamSeconds(streamWithID(probeStreams(flattened), 1)), 2.0, 0.05);
}

TEST_F(MediaTabTest, VideoTrackSizeSheetForAMovieWithoutPicture)
{
    MyDocument *document = open(m_soundSource);
    ASSERT_NE(document, nullptr);
    // With no picture the movie has no natural size to give a new video track. This is what makes
    // addVideoTrack show the size sheet instead of inserting at once.
    ASSERT_EQ(document->qtMov()->naturalSize(), QSize(0, 0));
    const int rows = document->trackRowCount();
    document->addVideoTrack();
    ASSERT_TRUE(document->windowTrackSize()->isVisible());
    // Showing the sheet must not add anything yet; the track is made by the create action.
    // Cancelling therefore has nothing to undo and leaves the document unedited.
    EXPECT_EQ(document->trackRowCount(), rows);
    document->trackSizeCancelAction();
    EXPECT_FALSE(document->windowTrackSize()->isVisible());
    EXPECT_EQ(document->trackRowCount(), rows);
    EXPECT_FALSE(document->isDocumentEdited());

    document->addVideoTrack();
    document->trackSizeWidthText()->setText(QStringLiteral("320"));
    document->trackSizeHeightText()->setText(QStringLiteral("240"));
    document->trackSizeCreateAction();
    EXPECT_FALSE(document->windowTrackSize()->isVisible());
    ASSERT_EQ(document->trackRowCount(), rows + 1);
    const std::shared_ptr<TWMovTrack> video = document->trackAtRow(rows);
    EXPECT_EQ(video->trackType(), 1);
    EXPECT_EQ(document->qtTrackForTrack(*video)->dimensions(), QSizeF(320, 240));
    EXPECT_FALSE(platform::MovieEdit::isEditable(*document->qtMov()));

    // Video media into tracks: one with a size keeps it, one without takes the movie's natural size.
    const std::shared_ptr<platform::Movie> source = platform::Movie::open(m_videoSource).movie;
    // The track keeps the 320x240 typed in the sheet although the source is 80x60.
    ASSERT_TRUE(document->addMediaFromMovie(source, document->trackAtRow(rows)));
    EXPECT_EQ(document->qtTrackForTrack(*document->trackAtRow(rows))->dimensions(), QSizeF(320, 240));
    const std::shared_ptr<TWMovTrack> unsized = document->insertVideoTrack(nullptr, QSizeF(0, 0));
    ASSERT_TRUE(unsized);
    // Dimensions are changed directly on the movie here, so it is made editable for that one step
    // and then locked again, the state the document leaves it in. The size is forced to zero so
    // that the next step starts with an unsized track, whatever the insertion gave it.
    platform::MovieEdit::setEditable(*document->qtMov(), true);
    platform::MovieEdit::setDimensions(*document->qtTrackForTrack(*unsized), QSizeF(0, 0));
    platform::MovieEdit::setEditable(*document->qtMov(), false);
    ASSERT_TRUE(document->addMediaFromMovie(source, unsized));
    // The first video track has given the movie a natural size of 320x240, and that wins over the
    // source's 80x60.
    EXPECT_EQ(document->qtTrackForTrack(*unsized)->dimensions(), QSizeF(320, 240));
}

TEST_F(MediaTabTest, VideoMediaGivesAnUnsizedTrackTheSourceSize)
{
    // A movie without picture: the new track has no size, and the movie none to lend it.
    const QString copy = m_folder + QStringLiteral("/sound-copy.mov");
    // The document is opened on a copy, so the sound fixture itself is not the open file.
    // QFile::copy fails if the target exists, which the fresh folder rules out.
    ASSERT_TRUE(QFile::copy(m_soundSource, copy));
    MyDocument *document = open(copy);
    ASSERT_NE(document, nullptr);
    const std::shared_ptr<TWMovTrack> unsized = document->insertVideoTrack(nullptr, QSizeF(0, 0));
    ASSERT_TRUE(unsized);
    EXPECT_EQ(document->qtTrackForTrack(*unsized)->dimensions(), QSizeF(0, 0));
    ASSERT_TRUE(document->addMediaFromMovie(platform::Movie::open(m_videoSource).movie, unsized));
    // The last step in the choice of size: the track has none and neither has the movie, so the
    // source's 80x60 is used. Together with the previous test the order is the track's own size,
    // the movie's natural size, then the source's.
    EXPECT_EQ(document->qtTrackForTrack(*unsized)->dimensions(), QSizeF(80, 60));
}
