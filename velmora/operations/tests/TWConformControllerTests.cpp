// The frame-rate conform on small movies made by ffmpeg: the worked rate pairs, pictures unchanged,
// sound rates consistent, and every refusal leaving the file as it was.

#include "Movie.h"
#include "MovieFixtures.h"
#include "TWConformController.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <unistd.h>

using namespace platform;

namespace {

// A movie with video of the given rate and media time scale, 48 kHz PCM sound and a timecode track.
QString makeMovie(const QString &name,
                  const QString &rate,
                  const QString &videoTimeScale,
                  const QString &sampleRate = "48000")
{
    const QString path = testsupport::makeTempDir("conform") + "/" + name + ".mov";
    // Half a second of 64x48 pictures keeps each case quick. The video time scale is forced so
    // that a test knows the ticks per frame: 25 frames a second in 2500 gives frames of 100.
    const auto result = testsupport::run("ffmpeg",
                                         {"-hide_banner",
                                          "-loglevel",
                                          "error",
                                          "-y",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          QString("testsrc=size=64x48:rate=%1:duration=0.5").arg(rate),
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          QString("sine=duration=0.5:sample_rate=%1").arg(sampleRate),
                                          "-c:v",
                                          "mjpeg",
                                          "-c:a",
                                          "pcm_s16le",
                                          "-video_track_timescale",
                                          videoTimeScale,
                                          "-timecode",
                                          "01:00:00:00",
                                          path});
    // A failed ffmpeg run is only recorded here, because ASSERT macros cannot be used in a
    // function that returns a value. The path comes back either way.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return path;
}

// Hashes the encoded packets, since "-c copy" decodes nothing, and keeps only the last
// comma-separated field of each line. Timestamps and durations are dropped, so the lists before
// and after a conform are equal when the same packets come in the same order.
QStringList pictureDigests(const QString &path)
{
    const auto result
        = testsupport::run("ffmpeg", {"-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"});
    QStringList digests;
    // Lines starting with # are framemd5's header, which holds stream details such as the time
    // base that a conform changes.
    for (const QByteArray &line : result.standardOutput.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            digests << QString::fromLatin1(line.split(',').last().trimmed());
    return digests;
}

// Gives the first stream of the type, or an empty object, whose fields then read as empty strings
// and zeros and fail the comparisons instead of crashing.
QJsonObject streamOf(const QString &path, const QString &type)
{
    for (const QJsonValue &s : moviefixtures::probe(path)["streams"].toArray())
        if (s.toObject()["codec_type"].toString() == type)
            return s.toObject();
    return {};
}

// Opens the file afresh on every call, so a call after a conform sees what was written to disk.
// Gives the first track of the type, or null when the movie does not open or has no such track.
std::shared_ptr<Track> trackOf(const QString &path, FourCC type)
{
    auto movie = Movie::open(path).movie;
    EXPECT_TRUE(movie);
    if (!movie)
        return nullptr;
    auto tracks = movie->tracksOfMediaType(type);
    return tracks.empty() ? nullptr : tracks.front();
}

} // namespace

// Each case makes its own movie, notes what must survive, conforms the file in place and then
// checks it twice: through Movie and through the probe's stream fields.
TEST(TWConformController, RatePairsRetimeThePicturesAndTheSoundFollows)
{
    struct Case
    {
        const char *name;
        const char *rate;
        const char *videoTimeScale;
        // Passed to conformFile as plain decimals. The expected values below show which exact
        // fraction they are taken for.
        double from, to;
        // Time scale divided by frame duration is the new picture rate: 24000 / 1001 is 23.976,
        // 60000 / 2002 is 29.97 and 50050 / 2002 is exactly 25.
        int32_t newVideoTimeScale;
        uint32_t newFrameDuration;
        // The 48000 of the source times to / from, rounded: 48000 × 23.976 / 25 = 46033.92 gives
        // 46034. In the last case 29.99 and 23.95 count as 29.97 and 23.976, so the result is
        // 38400 and not 38333.
        int32_t newSoundRate;
        const char *rFrameRate;
        // Ticks in the timecode track's own time scale, which stays as it was, so this value is
        // rounded where the factor does not come out whole: 1001 × 0.8 = 800.8 gives 801.
        int32_t newTimecodeFrameDuration;
    };
    const Case cases[] = {
        // 23.976 is 24000/1001 frames a second, never 2997/125, whatever the time scale.
        {"25-to-23976", "25", "2500", 25, 23.976, 24000, 1001, 46034, "24000/1001", 125},
        // A new time scale of 2398 would make 23.98 frames a second: the frames stretch into 24000/1001.
        {"2997-to-23976", "30000/1001", "2997", 29.97, 23.976, 24000, 1001, 38400, "24000/1001", 100},
        {"5994-to-2997", "60000/1001", "60000", 59.94, 29.97, 60000, 2002, 24000, "30000/1001", 2002},
        // Frames of 1001 × 0.8 = 800.8 would round to 801 (29.96 frames a second): they keep 1001 in 30000.
        {"23976-to-2997", "24000/1001", "24000", 23.976, 29.97, 30000, 1001, 60000, "30000/1001", 801},
        // Slow motion: the timecode frame takes the sound's factor (1001 × 2.3976).
        {"5994-to-25", "60000/1001", "60000", 59.94, 25, 50050, 2002, 20020, "25/1", 2400},
        // A media time scale below 100 is counted ×100 first.
        {"25-to-24-small-scale", "25", "25", 25, 24, 2400, 100, 46080, "24/1", 1},
        // Rates near the standard ones are taken as them.
        {"2999-to-2395", "30000/1001", "2997", 29.99, 23.95, 24000, 1001, 38400, "24000/1001", 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeMovie(c.name, c.rate, c.videoTimeScale);
        // The conform rewrites this same file, so everything to be compared later has to be read
        // before it.
        const QStringList pictures = pictureDigests(path);
        auto before = trackOf(path, MediaType::video);
        // Copied by value, because the track it comes from is held only by a temporary pointer
        // that ends with this statement.
        const auto timecodeBefore = trackOf(path, MediaType::timecode)->timecodeDescription()->definition;
        // A refusal here ends the whole test, including the cases still to come, while the EXPECT
        // checks below let the loop go on.
        ASSERT_TRUE(TWConformController::conformFile(path, c.from, c.to));

        auto video = trackOf(path, MediaType::video);
        EXPECT_EQ(video->mediaTimeScale(), c.newVideoTimeScale);
        EXPECT_EQ(video->sampleDuration(0), c.newFrameDuration);
        EXPECT_EQ(video->sampleCount(), before->sampleCount());
        EXPECT_EQ(streamOf(path, "video")["r_frame_rate"].toString().toStdString(), c.rFrameRate);
        EXPECT_EQ(pictureDigests(path), pictures);

        auto sound = trackOf(path, MediaType::sound);
        EXPECT_EQ(sound->mediaTimeScale(), c.newSoundRate);
        EXPECT_EQ(sound->soundDescription()->sampleRate(), double(c.newSoundRate));
        const QJsonObject audio = streamOf(path, "audio");
        EXPECT_EQ(audio["sample_rate"].toString().toInt(), c.newSoundRate);
        // One tick per sample: the media time scale and the rate in the sound description must
        // move together, or the sound would drift from its own timing.
        EXPECT_EQ(audio["time_base"].toString(), QString("1/%1").arg(c.newSoundRate));

        const auto timecode = trackOf(path, MediaType::timecode)->timecodeDescription()->definition;
        EXPECT_EQ(timecode.frameDuration, c.newTimecodeFrameDuration);
        // Only the frame duration may carry the change of speed: from 59.94 to 29.97 it goes from
        // 1001 to 2002.
        EXPECT_EQ(timecode.timeScale, timecodeBefore.timeScale);

        // The movie's duration follows the pictures' new length, also where the movie scale stays.
        auto movie = Movie::open(path).movie;
        const double seconds = double(video->mediaDuration().timeValue) / video->mediaTimeScale();
        // At 59.94 to 29.97 half a second of pictures becomes about one second. The tolerance
        // leaves room for rounding in the movie's time scale and for tracks of slightly different
        // length.
        EXPECT_NEAR(movie->duration().seconds(), seconds, 0.05);
    }
}

TEST(TWConformController, VersionOneAndVersionTwoHeadersAreConformedAtTheirOwnOffsets)
{
    // Version-1 media headers (64-bit times).
    const QString source = makeMovie("v1-source", "25", "2500");
    auto movie = Movie::open(source).movie;
    Atom moov = movie->moovAtom();
    // Works on a copy of the moov atom and changes the media header of every track. With 64-bit
    // creation and modification times, the time scale sits 20 bytes into the payload instead of
    // 12.
    for (Atom &trak : moov.children) {
        if (trak.type != fourCC("trak"))
            continue;
        Atom *mdia = trak.child(fourCC("mdia"));
        Atom *mdhd = mdia->child(fourCC("mdhd"));
        MediaHeaderAtom header = *MediaHeaderAtom::parse(mdhd->payload);
        header.version = 1;
        mdhd->payload = header.payload();
    }
    QByteArray bytes = testsupport::readFile(source);
    const TopLevelAtom last = movie->topLevelAtoms().back();
    // The longer headers make moov grow. As the last atom it can do so without moving the media
    // data, so the chunk offsets stored inside it still hold.
    ASSERT_EQ(last.type, fourCC("moov"));
    bytes = bytes.left(qsizetype(last.fileOffset)) + moov.serialize();
    const QString path = testsupport::makeTempDir("v1") + "/v1.mov";
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    // Makes sure the rewritten file really has the version-1 header, as the checks below would
    // otherwise prove nothing about it.
    ASSERT_EQ(trackOf(path, MediaType::video)->data().media.header.version, 1);
    const int64_t durationBefore = trackOf(path, MediaType::video)->mediaDuration().timeValue;
    ASSERT_TRUE(TWConformController::conformFile(path, 25, 23.976));
    EXPECT_EQ(trackOf(path, MediaType::video)->mediaTimeScale(), 24000);
    // Source frames last 2500 / 25 = 100 ticks, so dividing by 100 first gives the frame count:
    // 1200 ticks are 12 frames, which become 12 × 1001 = 12012.
    EXPECT_EQ(trackOf(path, MediaType::video)->mediaDuration().timeValue, durationBefore / 100 * 1001);
    EXPECT_EQ(trackOf(path, MediaType::sound)->mediaTimeScale(), 46034);
    EXPECT_EQ(streamOf(path, "video")["r_frame_rate"].toString(), "24000/1001");

    // A version-2 sound description (a rate above 65535) keeps its real rate as a 64-bit float.
    const QString prores = makeMovie("v2", "24000/1001", "24000", "96000");
    ASSERT_EQ(trackOf(prores, MediaType::sound)->soundDescription()->version, 2);
    ASSERT_TRUE(TWConformController::conformFile(prores, 23.976, 25));
    auto sound = trackOf(prores, MediaType::sound);
    // 96000 × 25 / 23.976 is about 100100.1, and the media time scale, being an integer, takes
    // 100100.
    const int32_t expected = int32_t(std::lround(96000 / (23.976 / 25)));
    EXPECT_EQ(sound->mediaTimeScale(), expected);
    // The tolerance is tight enough to tell the real rate, about 100100.1, from the rounded
    // 100100, so the fraction has to survive in the description.
    EXPECT_NEAR(sound->soundDescription()->sampleRate(), 96000 / (23.976 / 25), 0.001);
    EXPECT_EQ(streamOf(prores, "audio")["sample_rate"].toString().toInt(), expected);
}

TEST(TWConformController, RefusalsLeaveTheFileUntouched)
{
    const QString dir = testsupport::makeTempDir("refuse");
    // A missing file: no file is made.
    EXPECT_FALSE(TWConformController::conformFile(dir + "/missing.mov", 25, 23.976));
    EXPECT_FALSE(QFile::exists(dir + "/missing.mov"));

    const QString source = makeMovie("refused", "25", "2500");
    const QByteArray original = testsupport::readFile(source);
    const auto copy = [&](const QString &name, const QByteArray &bytes) {
        const QString path = dir + "/" + name + ".mov";
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    };
    // Applies an edit to a copy of the moov atom and puts it back behind the untouched bytes
    // before it. This relies on moov being the last atom, so that a changed size shifts nothing
    // else.
    const auto rewritten = [&](const std::function<void(Atom &)> &edit) {
        auto movie = Movie::open(source).movie;
        Atom moov = movie->moovAtom();
        edit(moov);
        return original.left(qsizetype(movie->topLevelAtoms().back().fileOffset)) + moov.serialize();
    };
    // Knows the video track by its vmhd atom, the media information header for video. The
    // const_cast is valid because the atoms belong to the caller's modifiable copy. Null means
    // there is no such track or table.
    const auto videoTable = [](Atom &moov, FourCC type) -> Atom * {
        for (Atom &trak : moov.children)
            if (trak.type == fourCC("trak") && trak.find({fourCC("mdia"), fourCC("minf"), fourCC("vmhd")}))
                return const_cast<Atom *>(trak.find({fourCC("mdia"), fourCC("minf"), fourCC("stbl"), type}));
        return nullptr;
    };

    struct Refusal
    {
        const char *name;
        // Both what is written to disk and what must still be there after the refusal, so a
        // damaged movie is compared with its own damaged bytes and not with the original.
        QByteArray bytes;
        double from, to;
    };
    std::vector<Refusal> refusals = {
        {"zero-rate", original, 0, 23.976},
        {"negative-rate", original, 25, -1},
        // Doubling the speed of 48 kHz sound needs 96000 in a 16-bit field.
        {"sound-rate-overflow", original, 25, 50},
        {"long-sample-table",
         rewritten([&](Atom &moov) {
             // Durations alternate between 100 and 101, so no two neighbouring entries could be
             // merged and the table really needs all 10000 entries of 8 bytes.
             TimeToSampleAtom table;
             for (int i = 0; i < 10000; ++i)
                 table.entries.push_back({1, uint32_t(100 + i % 2)});
             videoTable(moov, fourCC("stts"))->payload = table.payload();
         }),
         25,
         23.976},
        {"sample-table-past-its-atom",
         rewritten([&](Atom &moov) {
             Atom *stts = videoTable(moov, fourCC("stts"));
             // Byte 7 is the low byte of the big-endian entry count, after 4 bytes of version and
             // flags. Fifty entries would need 408 bytes where the payload has 16.
             stts->payload[7] = char(50); // 50 entries in a table of 1
         }),
         25,
         23.976},
        {"media-header-version-2",
         rewritten([&](Atom &moov) {
             for (Atom &trak : moov.children)
                 if (trak.type == fourCC("trak"))
                     trak.child(fourCC("mdia"))->child(fourCC("mdhd"))->payload[0] = 2;
         }),
         25,
         23.976},
        {"duration-overflow",
         rewritten([&](Atom &moov) {
             for (Atom &trak : moov.children)
                 if (trak.type == fourCC("trak")) {
                     Atom *mdhd = trak.child(fourCC("mdia"))->child(fourCC("mdhd"));
                     MediaHeaderAtom header = *MediaHeaderAtom::parse(mdhd->payload);
                     // Still fits in 32 bits, but stretching frames from 100 to 1001 ticks
                     // multiplies it by 10.01, to about 40 billion, far above the limit of
                     // 4294967295.
                     header.duration = 0xF0000000u;
                     mdhd->payload = header.payload();
                 }
         }),
         25,
         23.976},
        {"truncated", original.left(original.size() - 10), 25, 23.976},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        const QString path = copy(r.name, r.bytes);
        EXPECT_FALSE(TWConformController::conformFile(path, r.from, r.to));
        EXPECT_EQ(testsupport::readFile(path), r.bytes);
    }

    // A file that cannot be opened for writing.
    if (::geteuid() != 0) {
        // Root may write to a file whatever its permissions, so this check runs only for other
        // users. The owner keeps read access because the bytes are read back below.
        const QString path = copy("read-only", original);
        QFile::setPermissions(path, QFile::ReadOwner);
        EXPECT_FALSE(TWConformController::conformFile(path, 25, 23.976));
        EXPECT_EQ(testsupport::readFile(path), original);
    }
}

TEST(TWConformController, StrippedEditListsAreSkippedByReaders)
{
    const QString path = makeMovie("strip", "25", "2500");
    const QStringList pictures = pictureDigests(path);
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(true, "conformStripEDTS");
    // The result is kept and the setting removed before anything is asserted: a failing ASSERT
    // returns at once and would leave the shared setting on for later tests.
    const bool conformed = TWConformController::conformFile(path, 25, 23.976);
    defaults.removeObjectForKey("conformStripEDTS");
    ASSERT_TRUE(conformed);
    auto movie = Movie::open(path).movie;
    ASSERT_TRUE(movie);
    for (const auto &track : movie->tracks()) {
        // Holds for every track, sound and timecode included: the edit list is gone under its own
        // type and a skip atom, which QuickTime readers pass over as free space, is present.
        EXPECT_FALSE(track->data().trakAtom.child(fourCC("edts")));
        EXPECT_TRUE(track->data().trakAtom.child(fourCC("skip")));
    }
    EXPECT_EQ(streamOf(path, "video")["r_frame_rate"].toString(), "24000/1001");
    EXPECT_EQ(pictureDigests(path), pictures);
}

TEST(TWConformController, RetimesTheFirstVideoSampleTable)
{
    // 2997 / 59.94 gives 50 ticks for each frame.
    const QString path = makeMovie("retime", "60000/1001", "2997"); // frames of 50
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const uint64_t stts = TWConformController::positionOfAtom({"moov", "trak", "mdia", "minf", "stbl", "stts"}, file);
    const uint64_t mvhd = TWConformController::positionOfAtom({"moov", "mvhd"}, file);
    // Zero stands for "not found". It cannot be mistaken for a real position here, since an atom
    // inside moov never starts at the beginning of the file.
    EXPECT_EQ(TWConformController::positionOfAtom({"moov", "nope"}, file), 0u);
    file.close();
    auto movie = Movie::open(path).movie;
    EXPECT_EQ(mvhd, movie->moovAtom().child(fourCC("mvhd"))->fileOffset);
    // The path given to positionOfAtom does not say which track is meant, so its answer is
    // compared with the first sample table met when walking the tracks in file order.
    const Atom *firstTable = nullptr;
    for (const Atom *trak : movie->moovAtom().childrenOf(fourCC("trak")))
        if (!firstTable)
            firstTable = trak->find({fourCC("mdia"), fourCC("minf"), fourCC("stbl"), fourCC("stts")});
    ASSERT_TRUE(firstTable);
    EXPECT_EQ(stts, firstTable->fileOffset);
    ASSERT_EQ(trackOf(path, MediaType::video)->sampleDuration(0), 50u);
    // The second argument is the new duration of a frame in media ticks, so going from 50 to 100
    // doubles the time each picture is shown.
    ASSERT_TRUE(TWConformController::retimeVideoTrackSamplesForMovieFile(path, 100));
    EXPECT_EQ(trackOf(path, MediaType::video)->sampleDuration(0), 100u);
    EXPECT_FALSE(TWConformController::retimeVideoTrackSamplesForMovieFile(path + ".missing", 100));
}
