// The comparison through its window's interface: opening movies on each side, linked playheads and timecode,
// the report, the check on movies written by ffmpeg, GStreamer and exiftool against an independent estimate,
// the sync and the saves read back by peers.
#include "FakeOmbrelWindow.h"
#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "MovieWriter.h"
#include "OmbrelController.h"
#include "OmbrelFixtures.h"
#include "PythonPeer.h"
#include "TWMovieEditableScope.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ombrel;
using platform::Movie;
using platform::MovieTime;

namespace {

const QString kNoPixelShift = QStringLiteral(
    "No noticeable gamma shift detected on destination movie's pixels. This is either because the source and "
    "destination frames do not match closely enough or because the gamma shift is occurring in metadata.");

class OmbrelControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const QString &key : {OmbrelController::kLastSourceFile, OmbrelController::kLastDestFile})
            platform::UserDefaults::standardUserDefaults().removeObjectForKey(key);
        window.controller = &controller;
    }

    // Both sides loaded, as after a launch.
    void load(const QString &source, const QString &dest)
    {
        ASSERT_TRUE(controller.loadQTMovieWithPath(source, Side::Source)) << source.toStdString();
        ASSERT_TRUE(controller.loadQTMovieWithPath(dest, Side::Dest)) << dest.toStdString();
        controller.applicationDidFinishLaunching();
    }

    QString loadedPath(Side side) const
    {
        const auto movie = side == Side::Source ? controller.sourceQTMov() : controller.destQTMov();
        return movie ? movie->filePath() : QString();
    }

    // Both playheads at a frame of the 25 fps fixtures, through the source view.
    void moveToFrame(int frame) { window.setViewTime(Side::Source, MovieTime(frame, 25)); }

    FakeOmbrelWindow window;
    OmbrelController controller{window};
};

// Another comparison of the same process, as at a new start (its preferences are the test's).
struct Started
{
    explicit Started(bool launched = true)
    {
        window.controller = &controller;
        if (!launched)
            return;
        controller.awakeFromNib();
        controller.applicationDidFinishLaunching();
    }
    FakeOmbrelWindow window;
    OmbrelController controller{window};
};

// python3 applies the ratio formula to the frames ffmpeg decodes: the common ratio it finds.
double independentEstimate(const QString &source, const QString &dest, int frame)
{
    const testsupport::ProcessResult result
        = testsupport::run(testsupport::python3(),
                           {testsupport::sourceDir() + QStringLiteral("/ombrel/comparison/tests/gamma_estimate.py"),
                            source,
                            dest,
                            QString::number(frame)});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return QString::fromLatin1(result.standardOutput).split(' ').value(0).toDouble();
}

// A copy of a fixture whose first video description carries an ICC profile, written in place by the model.
QString withProfile(const QString &name, const QByteArray &profile)
{
    const QString path = ombrelfixtures::copyOf(name, name + QStringLiteral("-profile.mov"));
    std::shared_ptr<Movie> movie = ombrelfixtures::open(path);
    if (!movie)
        return QString();
    TWMovieEditableScope editable(*movie);
    platform::ColorParameters color;
    color.colorParameterType = platform::fourCC("prof");
    color.iccProfile = profile;
    QString errorText;
    if (!platform::MovieEdit::setColorParameters(*movie->tracksOfMediaType(platform::MediaType::video).front(), color)
        || !platform::MovieWriter::updateInPlace(*movie, &errorText)) {
        ADD_FAILURE() << errorText.toStdString();
        return QString();
    }
    return path;
}

bool sameMetadata(const VideoMetadata &a, const VideoMetadata &b)
{
    return a.gamma == b.gamma && TWVideoMetadata::colorInfoCompare(a.color, b.color) == 0 && a.profile == b.profile;
}

} // namespace

TEST_F(OmbrelControllerTest, FilesFromTheSystemGoWhereTheyAreMissing)
{
    const QString video = ombrelfixtures::movie(QStringLiteral("src_h264"));
    const QString other = ombrelfixtures::movie(QStringLiteral("dst_h264_g12"));
    const QString third = ombrelfixtures::movie(QStringLiteral("src_prores"));
    const QString sound = ombrelfixtures::movie(QStringLiteral("sound_only"));
    struct Case
    {
        const char *name;
        QString source; // loaded before; empty: an empty movie
        QString dest;
        QStringList opened;
        QString expectedSource;
        QString expectedDest;
    };
    const Case cases[] = {
        {"nothing open: the source", {}, {}, {video}, video, {}},
        {"source with video: the destination", video, {}, {other}, video, other},
        {"both with video: the source", video, other, {third}, third, other},
        {"source without video: the source", sound, other, {third}, third, other},
        {"two files", {}, {}, {video, other}, video, other},
        {"three files: the third ignored", third, third, {video, other, sound}, video, other},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Started started(false);
        OmbrelController &comparison = started.controller;
        if (!c.source.isEmpty()) {
            ASSERT_TRUE(comparison.loadQTMovieWithPath(c.source, Side::Source));
        }
        if (!c.dest.isEmpty()) {
            ASSERT_TRUE(comparison.loadQTMovieWithPath(c.dest, Side::Dest));
        }
        comparison.applicationDidFinishLaunching();
        comparison.openFiles(c.opened);
        EXPECT_EQ(comparison.sourceQTMov()->filePath(), c.expectedSource);
        EXPECT_EQ(comparison.destQTMov()->filePath(), c.expectedDest);
        EXPECT_EQ(started.window.filenames.value(Side::Source), c.expectedSource);
    }
}

TEST_F(OmbrelControllerTest, DropsTypedPathsSwapAndTheLastFiles)
{
    const QString a = ombrelfixtures::movie(QStringLiteral("src_h264"));
    const QString b = ombrelfixtures::movie(QStringLiteral("dst_h264_g12"));
    const QString c = ombrelfixtures::movie(QStringLiteral("src_prores"));
    load(a, a);
    // Three files dropped on the destination: the first goes there, the source stays.
    controller.filesDroppedOnMovieView(Side::Dest, {b, c, a});
    EXPECT_EQ(loadedPath(Side::Dest), b);
    EXPECT_EQ(loadedPath(Side::Source), a);
    // A typed path; one that does not open leaves its side empty, without a message.
    window.filenames[Side::Source] = c;
    controller.modifyPath(Side::Source);
    EXPECT_EQ(loadedPath(Side::Source), c);
    window.filenames[Side::Source] = c + QStringLiteral(".missing");
    controller.modifyPath(Side::Source);
    EXPECT_FALSE(controller.sourceQTMov());
    EXPECT_FALSE(window.views[Side::Source].hasMovie);
    EXPECT_TRUE(window.alerts.isEmpty());
    // Swap takes the name fields.
    window.filenames[Side::Source] = a;
    controller.swapMovies();
    EXPECT_EQ(loadedPath(Side::Source), b);
    EXPECT_EQ(loadedPath(Side::Dest), a);
    // Browse: the chosen file on its side.
    window.openPanelAnswer = c;
    controller.browse(Side::Dest);
    EXPECT_EQ(loadedPath(Side::Dest), c);

    // The last files come back at the next start; a file that is gone leaves its side with an empty movie.
    {
        Started restarted;
        EXPECT_EQ(restarted.controller.sourceQTMov()->filePath(), b);
        EXPECT_EQ(restarted.controller.destQTMov()->filePath(), c);
    }
    platform::UserDefaults::standardUserDefaults().setObject(c + QStringLiteral(".gone"),
                                                             OmbrelController::kLastDestFile);
    Started again;
    EXPECT_EQ(again.controller.sourceQTMov()->filePath(), b);
    ASSERT_TRUE(again.controller.destQTMov());
    EXPECT_EQ(again.controller.destQTMov()->trackCount(), 0u);
    EXPECT_TRUE(again.window.views[Side::Dest].hasMovie);
}

TEST_F(OmbrelControllerTest, LinkedPlayheadsAndTimecodeFields)
{
    // Equal durations in different time scales link; different durations do not.
    struct Case
    {
        const char *source;
        const char *dest;
        bool linked;
    };
    const Case durations[] = {{"rate_25_ms600_d2", "rate_25_ms1000_d2", true},
                              {"rate_25_ms600_d2", "rate_25_ms90000_d2", true},
                              {"rate_25_ms600_d2", "rate_25_ms1000_d3", false}};
    for (const Case &c : durations) {
        SCOPED_TRACE(testing::Message() << c.source << " / " << c.dest);
        ASSERT_TRUE(
            controller.loadQTMovieWithPath(moviefixtures::fixture(QString::fromLatin1(c.source)), Side::Source));
        ASSERT_TRUE(controller.loadQTMovieWithPath(moviefixtures::fixture(QString::fromLatin1(c.dest)), Side::Dest));
        ASSERT_NE(controller.sourceQTMov()->timeScale(), controller.destQTMov()->timeScale());
        EXPECT_EQ(window.linkEnabled, c.linked);
    }

    const QString movie = ombrelfixtures::movie(QStringLiteral("src_h264"));
    load(movie, ombrelfixtures::movie(QStringLiteral("dst_h264_g12")));
    ASSERT_TRUE(window.linkOn);
    // The source moves: the destination follows once, and both fields show the time.
    moveToFrame(30);
    EXPECT_EQ(window.views[Side::Dest].moves, 1);
    EXPECT_EQ(controller.destQTDisplayMov()->currentTime(), MovieTime(30, 25));
    EXPECT_EQ(controller.sourceQTDisplayMov()->currentTime(), MovieTime(30, 25));
    EXPECT_EQ(window.timecodes[Side::Source], QStringLiteral("01:00:01:05"));
    EXPECT_EQ(window.timecodes[Side::Dest], QStringLiteral("01:00:01:05"));
    EXPECT_FALSE(controller.disableSync());
    // The destination moves: the source follows.
    window.setViewTime(Side::Dest, MovieTime(10, 25));
    EXPECT_EQ(controller.sourceQTDisplayMov()->currentTime(), MovieTime(10, 25));

    // A field being edited keeps what is typed while the linked playheads run.
    window.editing[Side::Dest] = true;
    window.timecodes[Side::Dest] = QStringLiteral("1:1");
    moveToFrame(40);
    EXPECT_EQ(window.timecodes[Side::Source], QStringLiteral("01:00:01:15"));
    EXPECT_EQ(window.timecodes[Side::Dest], QStringLiteral("1:1"));
    EXPECT_EQ(controller.destQTDisplayMov()->currentTime(), MovieTime(40, 25));

    // A typed, partial timecode moves that side (and, linked, the other); the field is left and refreshed.
    struct Typed
    {
        const char *text;
        MovieTime time;
        const char *shown;
    };
    const Typed typed[] = {{"1:10", MovieTime(35, 25), "01:00:01:10"},
                           {"20", MovieTime(20, 25), "01:00:00:20"},
                           {"01:00:01:00", MovieTime(25, 25), "01:00:01:00"}};
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.text);
        window.editing[Side::Dest] = true;
        window.timecodes[Side::Dest] = QString::fromLatin1(t.text);
        controller.changeTimecode(Side::Dest);
        EXPECT_FALSE(window.editing[Side::Dest]);
        EXPECT_EQ(controller.destQTDisplayMov()->currentTime(), t.time);
        EXPECT_EQ(controller.sourceQTDisplayMov()->currentTime(), t.time);
        EXPECT_EQ(window.timecodes[Side::Dest], QString::fromLatin1(t.shown));
    }
    window.timecodes[Side::Dest].clear();
    controller.changeTimecode(Side::Dest);
    EXPECT_EQ(controller.destQTDisplayMov()->currentTime(), MovieTime(25, 25));

    // Unlinked, each side moves alone.
    window.linkOn = false;
    moveToFrame(5);
    EXPECT_EQ(controller.destQTDisplayMov()->currentTime(), MovieTime(25, 25));
}

TEST_F(OmbrelControllerTest, ReportBlocksAreSeparatedByOneBlankLine)
{
    controller.outputText(QStringLiteral("first"));
    controller.outputBoldText(QStringLiteral("second"));
    controller.outputBoldErrorText(QStringLiteral("third"));
    controller.outputErrorText(QStringLiteral("fourth"));
    ASSERT_EQ(window.report.size(), 4);
    EXPECT_EQ(window.report[0].text, QStringLiteral("first"));
    EXPECT_EQ(window.report[1].text, QStringLiteral("\n\nsecond"));
    EXPECT_EQ(window.report[2].text, QStringLiteral("\n\nthird"));
    const std::pair<bool, bool> flags[] = {{false, false}, {false, true}, {true, true}, {true, false}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(window.report[i].error, flags[i].first);
        EXPECT_EQ(window.report[i].bold, flags[i].second);
    }
    window.clearTextView();
    controller.outputText(QStringLiteral("again"));
    EXPECT_EQ(window.report[0].text, QStringLiteral("again"));
}

// The check against python's estimate on the frames ffmpeg decodes, and the report it writes.
TEST_F(OmbrelControllerTest, CheckFindsTheShiftInPixelsAndMetadata)
{
    struct Case
    {
        const char *source;
        const char *dest;
        QString shiftLine; // the verdict's start; empty: no shift
    };
    const Case cases[] = {
        {"src_h264", "dst_h264_g12", QStringLiteral("(darker)")},
        {"src_h264", "dst_h264_g08", QStringLiteral("(lighter)")},
        {"src_prores", "dst_prores_g12", QStringLiteral("(darker)")},
        {"src_h264", "dst_exiftool", QStringLiteral("(darker)")},
        {"src_h264", "src_h264", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " / " << c.dest);
        const QString source = ombrelfixtures::movie(QString::fromLatin1(c.source));
        const QString dest = ombrelfixtures::movie(QString::fromLatin1(c.dest));
        load(source, dest);
        moveToFrame(ombrelfixtures::kMiddleFrame);
        controller.checkAction();
        const QStringList texts = window.reportTexts();
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_EQ(texts.first(), QStringLiteral("Checking files..."));
        EXPECT_GE(window.stops, 1);
        const double q = controller.lastGammaShift().commonDiff;
        const double expected = independentEstimate(source, dest, ombrelfixtures::kMiddleFrame);
        EXPECT_NEAR(q, expected, 0.03);
        if (c.shiftLine.isEmpty()) {
            EXPECT_EQ(q, 1.0);
            EXPECT_EQ(texts.mid(texts.size() - 2),
                      (QStringList{kNoPixelShift, QStringLiteral("No noticeable gamma shift was found.")}));
            EXPECT_TRUE(texts.contains(QStringLiteral("Source and destination color metadata match.")));
            continue;
        }
        // The destinations carry other gamma and colour tags: both kinds of shift are reported.
        EXPECT_TRUE(texts.contains(QStringLiteral("Source file has no gamma metadata set.")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Source and destination gamma metadata do not match.")));
        EXPECT_TRUE(texts.contains(QStringLiteral("Source and destination color metadata do not match.")));
        const QString verdict = texts.at(texts.size() - 2);
        EXPECT_EQ(verdict, QStringLiteral("Gamma shift: %1 %2").arg(QString::number(q, 'f', 2), c.shiftLine));
        EXPECT_TRUE(window.report.at(texts.size() - 2).error);
        EXPECT_TRUE(texts.last().contains(QStringLiteral("within the pixels of the movie and within metadata")));
    }
}

TEST_F(OmbrelControllerTest, CheckWithoutVideoDarkFramesAndProfiles)
{
    // A source without video: no metadata lines, no frame, the no-shift lines.
    load(ombrelfixtures::movie(QStringLiteral("sound_only")), ombrelfixtures::movie(QStringLiteral("src_h264")));
    controller.checkAction();
    EXPECT_EQ(window.reportTexts(),
              (QStringList{QStringLiteral("Checking files..."),
                           kNoPixelShift,
                           QStringLiteral("No noticeable gamma shift was found.")}));

    // A source frame that is too dark: the alert, and no verdict.
    load(ombrelfixtures::movie(QStringLiteral("dark")), ombrelfixtures::movie(QStringLiteral("dark")));
    controller.checkAction();
    ASSERT_EQ(window.alerts.size(), 1);
    EXPECT_EQ(window.alerts.first().first, QStringLiteral("Source frame is too dark"));
    EXPECT_FALSE(window.reportTexts().contains(kNoPixelShift));
    window.alerts.clear();

    // The same pictures, the destination with a colour profile: a metadata difference alone.
    const QString source = ombrelfixtures::movie(QStringLiteral("src_h264"));
    const QString profiled = withProfile(QStringLiteral("src_h264"), TWVideoMetadata::neutralProfile());
    load(source, profiled);
    moveToFrame(ombrelfixtures::kMiddleFrame);
    controller.checkAction();
    const QStringList texts = window.reportTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Destination color space metadata is set.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Source and destination color space metadata do not match.")));
    EXPECT_EQ(controller.lastGammaShift().commonDiff, 1.0);
    EXPECT_EQ(texts.last(),
              QStringLiteral("Recommendation:\nThe gamma shift is occurring in metadata so click the Sync Metadata "
                             "button to resolve this."));
    // The check changed nothing of the movies it compared.
    EXPECT_EQ(TWVideoMetadata::metadataOf(*controller.destQTMov())->profile, TWVideoMetadata::neutralProfile());
    EXPECT_FALSE(TWVideoMetadata::metadataOf(*controller.sourceQTMov())->hasProfile());
}

// Sync, then Save: peers read the source's colour values from the destination, the pictures are unchanged.
TEST_F(OmbrelControllerTest, SyncAndSaveReadBackByPeers)
{
    struct Case
    {
        const char *source;
        const char *dest;
        bool ffprobeReadsContainer; // the coded pictures carry no colour description of their own
    };
    const Case cases[] = {
        {"src_h264", "dst_h264_g12", true},
        {"src_prores", "dst_prores_g12", false},
        {"src_h264", "dst_gst", false},
        {"src_prores", "dst_exiftool", true},
    };
    const QByteArray sourceProfile = TWVideoMetadata::neutralProfile();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " / " << c.dest);
        // A source with an ICC profile besides its colour record, so that all three properties travel.
        const QString source = withProfile(QString::fromLatin1(c.source), sourceProfile);
        const QString dest = ombrelfixtures::copyOf(QString::fromLatin1(c.dest));
        ASSERT_FALSE(source.isEmpty() || dest.isEmpty());
        const QStringList digests = ombrelfixtures::frameDigests(dest);
        ASSERT_FALSE(digests.isEmpty());
        load(source, dest);
        moveToFrame(12);

        controller.syncMetadata();
        ASSERT_EQ(window.alerts.size(), 1);
        EXPECT_EQ(window.alerts.first(),
                  std::pair(QStringLiteral("Metadata sync complete"),
                            QStringLiteral("Please check the destination preview and save the file.")));
        window.alerts.clear();
        // The view shows the synced movie at the frame it showed.
        EXPECT_EQ(controller.destQTDisplayMov()->currentTime(), MovieTime(12, 25));
        const VideoMetadata wanted = *TWVideoMetadata::metadataOf(*controller.sourceQTMov());
        EXPECT_TRUE(sameMetadata(*TWVideoMetadata::metadataOf(*controller.destQTDisplayMov()), wanted));

        controller.saveDest();
        EXPECT_TRUE(window.alerts.isEmpty());
        EXPECT_TRUE(window.savePanelSuggestions.isEmpty()) << "updated in place";

        const std::shared_ptr<Movie> saved = ombrelfixtures::open(dest);
        ASSERT_TRUE(saved);
        EXPECT_TRUE(sameMetadata(*TWVideoMetadata::metadataOf(*saved), wanted));
        EXPECT_EQ(ombrelfixtures::mediainfoColors(dest), ombrelfixtures::mediainfoColors(source));
        // ffprobe prefers a colour description in the coded pictures to the container's: where they carry none,
        // it reads the source's 'colr'.
        if (c.ffprobeReadsContainer) {
            EXPECT_EQ(ombrelfixtures::ffprobeColors(dest), QStringLiteral("bt709/bt709/bt709"));
        }
        EXPECT_EQ(ombrelfixtures::frameDigests(dest), digests);
        // The stored sample entry: the source's colour record (BT.709) and profile, no 'gama' (the source has none).
        const QByteArray entry = ombrelfixtures::videoSampleEntryBytes(dest);
        EXPECT_TRUE(entry.contains(QByteArray::fromHex("00000012636f6c726e636c63000100010001")))
            << entry.toHex().toStdString();
        EXPECT_TRUE(entry.contains(QByteArray("colrprof") + sourceProfile));
        EXPECT_FALSE(entry.contains("gama"));
    }
}

TEST_F(OmbrelControllerTest, SaveAsWritesAFlattenedMovie)
{
    const QString source = ombrelfixtures::movie(QStringLiteral("src_h264"));
    const QString dest = ombrelfixtures::copyOf(QStringLiteral("dst_gst"));
    load(source, dest);
    controller.syncMetadata();
    const QString saved = QFileInfo(dest).absolutePath() + QStringLiteral("/saved as.mov");
    window.savePanelAnswer = saved;
    controller.saveDestAs();
    ASSERT_EQ(window.savePanelSuggestions, QStringList{dest});
    const testsupport::ProcessResult decoded
        = testsupport::run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", saved, "-f", "null", "-"});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_TRUE(decoded.standardError.isEmpty()) << decoded.standardError.toStdString();
    EXPECT_EQ(platform::MovieWriter::fileType(saved), platform::fourCC("MooV"));
    EXPECT_EQ(ombrelfixtures::mediainfoColors(saved), QStringLiteral("BT.709|BT.709|BT.709"));
    EXPECT_EQ(ombrelfixtures::frameDigests(saved), ombrelfixtures::frameDigests(dest));
    // The destination still reads its own file.
    EXPECT_EQ(loadedPath(Side::Dest), dest);

    // Saved over its own file: written beside it and moved into place, and the side opens the new file.
    moveToFrame(20);
    const QStringList digests = ombrelfixtures::frameDigests(dest);
    window.savePanelAnswer = dest;
    controller.saveDestAs();
    EXPECT_TRUE(window.alerts.size() == 1) << "only the sync's alert";
    EXPECT_EQ(loadedPath(Side::Dest), dest);
    EXPECT_EQ(controller.destQTDisplayMov()->currentTime(), MovieTime(20, 25));
    EXPECT_EQ(ombrelfixtures::frameDigests(dest), digests);
    EXPECT_EQ(ombrelfixtures::mediainfoColors(dest), QStringLiteral("BT.709|BT.709|BT.709"));
    EXPECT_EQ(QDir(QFileInfo(dest).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "the destination and the Save As copy, nothing left beside them";

    // A movie that cannot be updated in place goes straight to the save panel.
    const QString fragmented = moviefixtures::fixture(QStringLiteral("frag_ffmpeg_mov"));
    ASSERT_TRUE(controller.loadQTMovieWithPath(fragmented, Side::Dest));
    window.savePanelAnswer.clear();
    const QByteArray before = testsupport::readFile(fragmented);
    controller.saveDest();
    EXPECT_EQ(window.savePanelSuggestions.size(), 3);
    EXPECT_EQ(testsupport::readFile(fragmented), before);
}

TEST_F(OmbrelControllerTest, FailedSyncAndSavesLeaveEverythingAsItWas)
{
    const QString source = ombrelfixtures::movie(QStringLiteral("src_h264"));
    const QString dest = ombrelfixtures::copyOf(QStringLiteral("dst_h264_g12"));
    load(source, dest);
    const QByteArray destDescription
        = controller.destQTMov()->tracksOfMediaType(platform::MediaType::video).front()->sampleDescription(1)->body;

    // A refused property: the alert names it; the destination and its view keep their metadata.
    MetadataEdits refusing = MetadataEdits::standard();
    refusing.setColorParameters = [](platform::Track &, const platform::ColorParameters &, QString *) { return false; };
    controller.setMetadataEdits(refusing);
    const auto shown = controller.destQTDisplayMov();
    controller.syncMetadata();
    ASSERT_EQ(window.alerts.size(), 1);
    EXPECT_EQ(window.alerts.first().first, QStringLiteral("Metadata sync failed"));
    EXPECT_TRUE(window.alerts.first().second.contains(QStringLiteral("color metadata could not be set")));
    EXPECT_EQ(controller.destQTMov()->tracksOfMediaType(platform::MediaType::video).front()->sampleDescription(1)->body,
              destDescription);
    EXPECT_EQ(controller.destQTDisplayMov(), shown);
    controller.setMetadataEdits(MetadataEdits::standard());

    // Without video on a side there is nothing to sync.
    ASSERT_TRUE(controller.loadQTMovieWithPath(ombrelfixtures::movie(QStringLiteral("sound_only")), Side::Source));
    controller.syncMetadata();
    EXPECT_EQ(window.alerts.last(),
              std::pair(QStringLiteral("Unable to sync metadata"), QStringLiteral("Both movies need a video track.")));
    ASSERT_TRUE(controller.loadQTMovieWithPath(source, Side::Source));
    controller.syncMetadata();
    window.alerts.clear();

    // The in-place update fails: its reason is shown and the file is untouched.
    const QByteArray fileBefore = testsupport::readFile(dest);
    MovieWriting failing = MovieWriting::standard();
    failing.updateInPlace = [](Movie &, QString *errorText) {
        *errorText = QStringLiteral("No space left on the device");
        return false;
    };
    // Save As fails halfway through its write.
    failing.writeFlattened = [](const Movie &, const QString &, int fd, QString *errorText) {
        const QByteArray half(4096, 'x');
        [[maybe_unused]] const auto written = ::write(fd, half.constData(), size_t(half.size()));
        *errorText = QStringLiteral("Cannot write the samples of track 1");
        return false;
    };
    controller.setMovieWriting(failing);
    controller.saveDest();
    ASSERT_EQ(window.alerts.size(), 1);
    EXPECT_EQ(window.alerts.first(),
              std::pair(QStringLiteral("Unable to save movie"), QStringLiteral("No space left on the device")));
    EXPECT_EQ(testsupport::readFile(dest), fileBefore);

    window.savePanelAnswer = dest;
    controller.saveDestAs();
    ASSERT_EQ(window.alerts.size(), 2);
    EXPECT_EQ(window.alerts.last(),
              std::pair(QStringLiteral("Unable to save movie"), QStringLiteral("Cannot write the samples of track 1")));
    EXPECT_EQ(testsupport::readFile(dest), fileBefore);
    EXPECT_EQ(QDir(QFileInfo(dest).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QFileInfo(dest).fileName()});
    EXPECT_EQ(loadedPath(Side::Dest), dest);

    // A folder that does not exist: the writer's own reason.
    controller.setMovieWriting(MovieWriting::standard());
    window.savePanelAnswer = QFileInfo(dest).absolutePath() + QStringLiteral("/missing/out.mov");
    controller.saveDestAs();
    ASSERT_EQ(window.alerts.size(), 3);
    EXPECT_EQ(window.alerts.last().first, QStringLiteral("Unable to save movie"));
    EXPECT_TRUE(window.alerts.last().second.contains(QStringLiteral("Cannot create a temporary file")));
}
