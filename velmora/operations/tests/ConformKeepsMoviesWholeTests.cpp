// The frame-rate conform on movies from ffmpeg and GStreamer with B-frames, small media time scales,
// AAC sound, chapters and fragments: the decoded pictures keep their order with one spacing at the new
// rate, every frame plays, chapters stay on their frames, and what cannot be conformed is refused with
// the file untouched. The open movie's conform gives what the file's gives.

#include "Machine.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "MovieFixtures.h"
#include "TWConformController.h"
#include "TWLog.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace platform;

namespace {

// The static local makes the folder on the first call and gives the same one to later calls, so
// generated movies and their copies lie side by side.
QString movieDir()
{
    static const QString dir = testsupport::makeTempDir(QStringLiteral("whole"));
    return dir;
}

// A movie made by ffmpeg once per test program from lavfi sources and output options.
QString ffmpegMovie(const QString &name, const QStringList &arguments)
{
    // The name alone is the key: a second call with the same name and other arguments gets the
    // first movie. A failed run is remembered too, so the expectation below reports it once and
    // ffmpeg is not started again for that name.
    static QMap<QString, QString> made;
    if (made.contains(name))
        return made.value(name);
    const QString path = movieDir() + "/" + name + ".mov";
    const auto result = testsupport::run(
        "ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments + QStringList{path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    made.insert(name, path);
    return path;
}

// Input 0 is the picture and input 1 the sound, so an input that a caller appends is number 2,
// which the chapter test relies on. The rate is passed as text so that a fraction such as
// 60000/1001 reaches ffmpeg exactly.
QStringList lavfi(const QString &rate, const QString &seconds)
{
    return {"-f",
            "lavfi",
            "-i",
            QString("testsrc=size=64x48:rate=%1:duration=%2").arg(rate, seconds),
            "-f",
            "lavfi",
            "-i",
            QString("sine=duration=%1:sample_rate=48000").arg(seconds)};
}

// One second of H.264 with B-frames (-bf 2 -g 30) and PCM sound at the rate.
QString bFrameMovie(const QString &rate)
{
    // The name becomes a file name, so the slash of a fractional rate is replaced: "60000/1001"
    // gives h264_bf_60000-1001.mov.
    return ffmpegMovie(
        "h264_bf_" + QString(rate).replace('/', '-'),
        lavfi(rate, "1")
            + QStringList{"-c:v", "libx264", "-bf", "2", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
}

QString copyOf(const QString &source, const QString &name)
{
    // Copies with the same name and suffix share one path, and each call replaces the one before.
    // The old file is removed first because QFile::copy does not overwrite.
    const QString path = movieDir() + "/copy_" + name + "." + QFileInfo(source).suffix();
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(source, path));
    // QFile::copy carries the permissions of the source over, so a copy of a read-only fixture
    // could not be conformed in place without this.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// The decoded pictures in the order they are shown: the digest of each.
QStringList shownPictures(const QString &path)
{
    // framemd5 prints one comma-separated line for each decoded frame with the digest last, and
    // header lines that start with "#". Keeping just the digest leaves the times out, so a
    // conformed movie can equal its source.
    const auto result = testsupport::run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
    QStringList digests;
    for (const QByteArray &line : result.standardOutput.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            digests << QString::fromLatin1(line.split(',').last().trimmed());
    return digests;
}

// The pictures' presentation times in seconds, as ffprobe shows them.
std::vector<double> pictureTimes(const QString &path)
{
    const auto result = testsupport::run(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "json", path});
    std::vector<double> times;
    for (const QJsonValue &frame : QJsonDocument::fromJson(result.standardOutput)["frames"].toArray())
        times.push_back(frame["pts_time"].toString().toDouble());
    return times;
}

QJsonObject probedStreamOf(const QString &path, const QString &type)
{
    // With no stream of the type the result is an empty object, from which a duration reads as 0.
    for (const QJsonValue &s : moviefixtures::probe(path)["streams"].toArray())
        if (s["codec_type"].toString() == type)
            return s.toObject();
    return {};
}

std::shared_ptr<Track> firstTrack(const Movie &movie, FourCC type)
{
    const auto tracks = movie.tracksOfMediaType(type);
    return tracks.empty() ? nullptr : tracks.front();
}

// The exact length of a frame at a normalised rate.
double frameSeconds(double rate)
{
    // The exact comparisons work because the tests pass the same literals as stand here. Another
    // value falls through to 1/rate, so 25 gives 0.04 s, while 23.976 gives 1001/24000 s.
    if (rate == 23.976)
        return 1001.0 / 24000;
    if (rate == 29.97)
        return 1001.0 / 30000;
    if (rate == 59.94)
        return 1001.0 / 60000;
    return 1.0 / rate;
}

struct Pair
{
    const char *name;
    // A function rather than a path, so that a movie is made when a test reaches its pair and not
    // while the table is built.
    std::function<QString()> source;
    double from, to;
};

std::vector<Pair> bFramePairs()
{
    return {
        {"ffmpeg 59.94 to 29.97", [] { return bFrameMovie("60000/1001"); }, 59.94, 29.97},
        {"ffmpeg 25 to 23.976", [] { return bFrameMovie("25"); }, 25, 23.976},
        {"ffmpeg 23.976 to 25", [] { return bFrameMovie("24000/1001"); }, 23.976, 25},
        {"ffmpeg 25 to 24", [] { return bFrameMovie("25"); }, 25, 24},
        {"GStreamer qtmux 25 to 23.976", [] { return moviefixtures::fixture("gst_qtmux"); }, 25, 23.976},
        {"GStreamer qtmux with timecode 25 to 29.97", [] { return moviefixtures::fixture("gst_qtmux_tc"); }, 25, 29.97},
    };
}

} // namespace

TEST(ConformKeepsMoviesWhole, BFramesKeepTheirOrderWithOneSpacingAtTheNewRate)
{
    for (const Pair &pair : bFramePairs()) {
        SCOPED_TRACE(pair.name);
        const QString path = copyOf(pair.source(), "order");
        const QStringList before = shownPictures(path);
        // Without this, two empty lists from a failed decode would compare equal below and the
        // test would pass without having seen a picture.
        ASSERT_GT(before.size(), 20);
        QString reason;
        ASSERT_TRUE(TWConformController::conformFile(path, pair.from, pair.to, &reason)) << reason.toStdString();
        EXPECT_EQ(shownPictures(path), before);
        const std::vector<double> times = pictureTimes(path);
        ASSERT_EQ(times.size(), size_t(before.size()));
        // One spacing: the new rate's frame.
        const double spacing = times[1] - times[0];
        // ffprobe prints six decimals, so each time can be off by half a microsecond and a
        // difference of two by a whole one. The tolerance of 1.5 microseconds covers that and
        // little more.
        EXPECT_NEAR(spacing, frameSeconds(pair.to), 0.0000015);
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_NEAR(times[i] - times[i - 1], spacing, 0.0000015) << "frame " << i;
        // Reordered frames can carry composition offsets that delay the first picture, so an even
        // spacing alone does not show that the movie still starts at 0.
        EXPECT_NEAR(times.front(), 0.0, 0.0000015);
        // The sound lasts as long as the pictures.
        EXPECT_NEAR(probedStreamOf(path, "audio")["duration"].toString().toDouble(),
                    probedStreamOf(path, "video")["duration"].toString().toDouble(),
                    0.05);
    }
}

TEST(ConformKeepsMoviesWhole, SmallMediaTimeScalesPlayEveryFrame)
{
    // Pictures in a media time scale of 25 under a movie time scale of 600.
    const QString source = moviefixtures::fixture("rate_25_vs25_ms600_d3");
    for (double to : {24.0, 23.976}) {
        SCOPED_TRACE(to);
        const QString path = copyOf(source, "scale25");
        ASSERT_TRUE(TWConformController::conformFile(path, 25, to));
        const auto counted = testsupport::run(
            "ffprobe",
            {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path});
        // Three seconds at 25 frames a second are 75 frames. -count_frames makes ffprobe decode
        // and count them instead of trusting the header.
        EXPECT_EQ(counted.standardOutput.trimmed(), "75");
        auto movie = Movie::open(path).movie;
        ASSERT_TRUE(movie);
        const auto video = firstTrack(*movie, MediaType::video);
        const double media = video->mediaDuration().seconds();
        // The same 75 frames at the new rate last 3 × 25 / 24 = 3.125 s, or about 3.128 s at
        // 23.976.
        EXPECT_NEAR(media, 3.0 * 25 / to, 0.001);
        // The movie counts in 600ths of a second, so the movie's and the track's durations may
        // differ from the media's by the rounding to one such unit.
        EXPECT_NEAR(movie->duration().seconds(), media, 1.0 / 600);
        EXPECT_NEAR(video->duration().seconds(), media, 1.0 / 600);
        EXPECT_NEAR(video->range().duration.seconds(), media, 1.0 / 600);
        EXPECT_EQ(movie->timeScale(), 600);
    }
}

TEST(ConformKeepsMoviesWhole, CompressedSoundThatStatesItsRateIsRefused)
{
    for (const char *name : {"h264_fast", "gst_mp4"}) {
        SCOPED_TRACE(name);
        const QString path = copyOf(moviefixtures::fixture(name), "aac");
        const QByteArray original = testsupport::readFile(path);
        QString reason;
        EXPECT_FALSE(TWConformController::conformFile(path, 25, 23.976, &reason));
        EXPECT_TRUE(reason.contains("AAC")) << reason.toStdString();
        // The comparison is byte for byte, so a refusal that came after a first write would be
        // noticed.
        EXPECT_EQ(testsupport::readFile(path), original);
        // The open movie is left as it was.
        auto movie = Movie::open(path).movie;
        ASSERT_TRUE(movie);
        // The sound's media time scale serves as the witness here: a refusal of the open movie
        // must leave it at the value read before the call.
        const int32_t scale = firstTrack(*movie, MediaType::sound)->mediaTimeScale();
        EXPECT_FALSE(TWConformController::conformMovie(*movie, 23.976, &reason));
        EXPECT_EQ(firstTrack(*movie, MediaType::sound)->mediaTimeScale(), scale);
    }
}

TEST(ConformKeepsMoviesWhole, ChaptersStayOnTheirFrames)
{
    const QString chapters = movieDir() + "/chapters.txt";
    // The starts are whole frames at 25 fps: 1000 ms is frame 25, and 1520 ms is 1.52 × 25 = frame
    // 38. A start between two frames could not be compared exactly below.
    ASSERT_TRUE(testsupport::writeFile(chapters,
                                       ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=1520\ntitle=Two\n"
                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1520\nEND=2000\ntitle=Three\n"));
    // Inputs 0 and 1 give the picture and the sound, and -map_chapters 2 takes the chapters from
    // the text file, the third input.
    const QString source = ffmpegMovie(
        "chapters",
        lavfi("25", "2")
            + QStringList{
                "-i", chapters, "-map", "0", "-map", "1", "-map_chapters", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    const int frames[] = {0, 25, 38}; // the frames the chapters start on at 25 fps
    for (double to : {23.976, 24.0, 29.97}) {
        SCOPED_TRACE(to);
        const QString path = copyOf(source, "chapters");
        ASSERT_TRUE(TWConformController::conformFile(path, 25, to));
        auto movie = Movie::open(path).movie;
        ASSERT_TRUE(movie);
        const auto video = firstTrack(*movie, MediaType::video);
        const QJsonArray probed = moviefixtures::probe(path)["chapters"].toArray();
        ASSERT_EQ(probed.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // start ÷ its time base equals the frame's start at the new rate, exactly.
            const QJsonObject chapter = probed[i].toObject();
            const QStringList base = chapter["time_base"].toString().split('/');
            ASSERT_EQ(base.size(), 2);
            const int64_t start = chapter["start"].toInteger() * base[0].toLongLong(); // in 1/N s
            const int64_t units = base[1].toLongLong();
            // This is start / units = frame × frame length / time scale, multiplied out so that
            // integers are compared and no rounding can hide a small shift. At 24 fps the third
            // chapter must start at 38/24 s. The length of sample 0 stands for that of the other
            // frames.
            EXPECT_EQ(start * video->mediaTimeScale(), int64_t(frames[i]) * video->sampleDuration(0) * units)
                << "chapter " << i << " at " << chapter["start_time"].toString().toStdString();
        }
    }
}

TEST(ConformKeepsMoviesWhole, FragmentedFilesAreConformedOnceSaved)
{
    const QString path = copyOf(moviefixtures::fixture("frag_ffmpeg_mov"), "fragments");
    const QByteArray original = testsupport::readFile(path);
    QString reason;
    // The file must be refused with a reason that names the fragments, and the comparison below
    // shows that nothing was written before the refusal.
    EXPECT_FALSE(TWConformController::conformFile(path, 25, 23.976, &reason));
    EXPECT_TRUE(reason.contains("fragments")) << reason.toStdString();
    EXPECT_EQ(testsupport::readFile(path), original);
}

TEST(ConformKeepsMoviesWhole, TheOpenMovieConformsAsTheFileDoes)
{
    // Turns the timing of a movie into text, one line for the movie and one for each track, so
    // that a mismatch prints readable values. Pictures and sound data are not compared.
    const auto tables = [](const Movie &movie) {
        QStringList text{QString("movie %1 %2").arg(movie.timeScale()).arg(movie.duration().timeValue)};
        for (const auto &track : movie.tracks()) {
            const TrackData &data = track->data();
            QString line = QString("%1 scale %2 duration %3 track %4 |")
                               .arg(fourCCString(track->mediaType()))
                               .arg(track->mediaTimeScale())
                               .arg(track->mediaDuration().timeValue)
                               .arg(track->duration().timeValue);
            for (const auto &entry : data.media.timeToSample.entries)
                line += QString(" %1x%2").arg(entry.sampleCount).arg(entry.sampleDuration);
            // Optional tables add text just when they are present, so a table that one movie has
            // and the other lacks shows up as a difference.
            if (data.media.compositionOffsets)
                for (const auto &entry : data.media.compositionOffsets->entries)
                    line += QString(" c%1x%2").arg(entry.sampleCount).arg(entry.offset);
            if (data.editList)
                for (const auto &entry : data.editList->entries)
                    line += QString(" e%1@%2").arg(entry.segmentDuration).arg(entry.mediaTime);
            if (const auto sound = track->soundDescription())
                line += QString(" rate %1").arg(sound->sampleRate());
            if (const auto timecode = track->timecodeDescription())
                line
                    += QString(" tc %1/%2").arg(timecode->definition.timeScale).arg(timecode->definition.frameDuration);
            text << line;
        }
        return text;
    };
    std::vector<Pair> pairs = bFramePairs();
    pairs.push_back({"ffmpeg scale 25 to 24",
                     [] {
                         return ffmpegMovie("scale25_sound",
                                            lavfi("25", "1")
                                                + QStringList{"-c:v",
                                                              "mjpeg",
                                                              "-c:a",
                                                              "pcm_s16le",
                                                              "-video_track_timescale",
                                                              "25",
                                                              "-movie_timescale",
                                                              "600"});
                     },
                     25,
                     24});
    pairs.push_back(
        {"chapters and timecode 29.97 to 23.976", [] { return moviefixtures::fixture("mjpeg_df"); }, 29.97, 23.976});
    for (const Pair &pair : pairs) {
        SCOPED_TRACE(pair.name);
        const QString file = copyOf(pair.source(), "by_file");
        ASSERT_TRUE(TWConformController::conformFile(file, pair.from, pair.to));
        auto byFile = Movie::open(file).movie;
        // The same source is opened a second time and conformed in memory without being saved, so
        // its tables can be set against those that conformFile wrote to the copy.
        auto open = Movie::open(pair.source()).movie;
        ASSERT_TRUE(byFile && open);
        ASSERT_TRUE(TWConformController::conformMovie(*open, pair.to));
        EXPECT_FALSE(MovieEdit::isEditable(*open));
        EXPECT_EQ(tables(*open), tables(*byFile));
    }
    // Nothing to do, or nothing allowed.
    auto movie = Movie::open(bFrameMovie("25")).movie;
    ASSERT_TRUE(movie);
    const QStringList before = tables(*movie);
    EXPECT_FALSE(TWConformController::conformMovie(*movie, 25));
    EXPECT_FALSE(TWConformController::conformMovie(*movie, 0.5));
    EXPECT_EQ(tables(*movie), before);
}

TEST(ConformKeepsMoviesWhole, TheFileConformTracesItsSteps)
{
    // The log of the user at hand, also when the tests run as root.
    platform::Machine::setOverrides({[] { return false; }, {}, {}});
    TWLog::sharedController()->setAppName(QStringLiteral("ConformTrace"));
    TWLog::createNewLog();
    const QString path = copyOf(moviefixtures::fixture("gst_qtmux_tc"), "trace");
    ASSERT_TRUE(TWConformController::conformFile(path, 25, 23.976));
    TWLog::finishWriting();
    // The logs are listed while the override still holds, so the lookup goes by the same user as
    // the writing did.
    const QStringList logs = TWLog::availableLogs();
    platform::Machine::resetOverrides();
    ASSERT_FALSE(logs.isEmpty());
    const QString log = QString::fromUtf8(testsupport::readFile(logs.first()));
    // Lines whose numbers are not pinned down are matched by their fixed beginning. The ratio of
    // 1.25 links the others: 2500 × 1.25 = 3125 for the media duration and 100 × 1.25 = 125 for
    // the timecode description.
    for (const char *line : {"Conforming file from 25.000000 to 23.976000...",
                             "Ratio: 1.250000",
                             "Offsets: {",
                             "mvhd = (",
                             "Locating movie header...",
                             "Locating track headers...",
                             "Old track duration: ",
                             "New track duration: ",
                             "Locating edit list...",
                             "Locating media header...",
                             "old mdhd duration: 2500",
                             "raw mdhd duration: 3125",
                             "new mdhd duration: 3125",
                             "Locating sample table...",
                             "oldsample: 100",
                             "newsample: 1001", // 23.976 is 24000/1001: the frames go from 100 in 2500 to 1001
                             "Raw calc: ",
                             "Locating track description...",
                             "Has timecode track",
                             "timecode stsd duration: 100",
                             "timecode new stsd duration: 125",
                             "Conform complete"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line;
}

TEST(ConformKeepsMoviesWhole, SlowMotionShotsAreTheOnesWithFramesOfFifty)
{
    const QString slow = moviefixtures::fixture("rate_60000-1001_vs2997_d0.2");
    auto movie = Movie::open(slow).movie;
    ASSERT_TRUE(movie);
    // The same movie passes with 100 and fails with 90, so the answer depends on the second
    // argument as well as on the frames. A 25 fps movie and one with sound alone fail with 100.
    EXPECT_TRUE(TWConformController::shouldRetimeVideoTrackSamplesForMovie(*movie, 100));
    EXPECT_FALSE(TWConformController::shouldRetimeVideoTrackSamplesForMovie(*movie, 90));
    auto normal = Movie::open(bFrameMovie("25")).movie;
    ASSERT_TRUE(normal);
    EXPECT_FALSE(TWConformController::shouldRetimeVideoTrackSamplesForMovie(*normal, 100));
    auto sound = Movie::open(moviefixtures::fixture("aac51")).movie;
    ASSERT_TRUE(sound);
    EXPECT_FALSE(TWConformController::shouldRetimeVideoTrackSamplesForMovie(*sound, 100));
}
