/*
 * Checks the conversions between movie times, frame numbers, timecodes and display text, plus the
 * channel label names and the frame rate parser, against fixed values and against what ffprobe
 * reports. Tests that need a movie get it from openFixture(), which may hand back null. Most of
 * the arithmetic is table-driven: a row holds the input and the expected result, and a failure
 * names the row. Two families of conversion are covered: rounded ones that work from a
 * floating-point rate, and exact ones that must hit the right frame at each frame boundary, at
 * negative times and at the limits of 64 bits.
 */
#include "TWQuickTime.h"

#include "MovieFixtures.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

namespace {

// Returns null when the fixture has no path, without recording a failure here. A failed open is
// recorded by EXPECT_TRUE, but the null pointer still comes back, so a caller has to check it
// before dereferencing.
std::shared_ptr<Movie> openFixture(const QString &name)
{
    const QString path = moviefixtures::fixture(name);
    if (path.isEmpty())
        return nullptr;
    Movie::OpenResult opened = Movie::open(path);
    EXPECT_TRUE(opened.movie) << opened.errorText.toStdString();
    return opened.movie;
}

} // namespace

TEST(TWQuickTime, TimingInfoByRate)
{
    struct Case
    {
        const char *fixture;
        int timebase;
        bool ntsc;
        bool dropFrame;
    };
    const Case cases[] = {
        {"mjpeg_df", 30, true, true},         // 29.97 with a drop-frame timecode track
        {"rate_30000-1001", 30, true, false}, // 29.97 without a timecode track
        {"h264_fast", 25, false, false},
        {"prores_2398", 24, true, false},
        {"rate_50", 50, false, false},
        {"rate_60000-1001", 60, true, false},
        {"rate_30", 30, false, false},
        {"aac51", 0, false, false}, // no video
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::shared_ptr<Movie> movie = openFixture(c.fixture);
        ASSERT_TRUE(movie);
        // Seeded with values that the rows expecting 0 or false do not contain, so an output left
        // unwritten shows up as a mismatch.
        int timebase = -1;
        bool ntsc = true;
        bool dropFrame = true;
        TWQuickTime::getTimingInfoForMovie(*movie, &timebase, &ntsc, &dropFrame);
        EXPECT_EQ(timebase, c.timebase);
        EXPECT_EQ(ntsc, c.ntsc);
        EXPECT_EQ(dropFrame, c.dropFrame);
        // Each output pointer may be null; this call passes if it returns without writing through
        // them.
        TWQuickTime::getTimingInfoForMovie(*movie, nullptr, nullptr, nullptr);
    }
}

TEST(TWQuickTime, FrameRatesAndCountsMatchFfprobe)
{
    for (const char *name : {"mjpeg_df", "h264_fast", "prores_2398", "dnxhr", "rate_60000-1001"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<Movie> movie = openFixture(name);
        ASSERT_TRUE(movie);
        // Takes the first stream ffprobe lists, so a fixture used here needs its video as stream
        // 0.
        const QJsonObject stream = moviefixtures::probe(movie->filePath()).value("streams").toArray()[0].toObject();
        const QString rate = stream.value("avg_frame_rate").toString();
        // ffprobe gives the rate as a fraction in text, such as "30000/1001"; the two sections
        // around the slash are divided to get 29.97002997.
        EXPECT_NEAR(TWQuickTime::fpsForMovie(*movie),
                    rate.section('/', 0, 0).toDouble() / rate.section('/', 1).toDouble(),
                    1e-9);
        // The media duration counts in the track's own time scale, and the conversion takes that
        // scale from the MovieTime. The result is compared as text because ffprobe writes
        // nb_frames as a JSON string.
        const int frames = TWQuickTime::frameCountForQTTime(
            movie->tracksOfMediaType(MediaType::video).front()->mediaDuration(), *movie);
        EXPECT_EQ(QString::number(frames), stream.value("nb_frames").toString());
        // The last frame starts one frame length before the end.
        const MovieTime last = TWQuickTime::lastFrameTimeForMovie(*movie);
        // Pins the last frame's index to frames - 1: with 25 frames, counted from 0, the last one
        // starts at a count of 24.
        EXPECT_EQ(TWQuickTime::frameCountForQTTime(last, *movie), frames - 1);
        EXPECT_GT(TWQuickTime::frameLengthForMovie(*movie), 0);
    }
}

TEST(TWQuickTime, FrameArithmetic)
{
    // Time value, time scale, rate: 1001 / 30000 s times 30000 / 1001 frames a second is exactly
    // one frame.
    EXPECT_EQ(TWQuickTime::frameCountForTimeValue(1001, 30000, 30000.0 / 1001), 1);
    EXPECT_EQ(TWQuickTime::frameCountForTimeValue(300, 600, 25), 13); // 12.5 rounds away from zero
    // The sign does not change the rounding: -300 / 600 s at 25 is -12.5, which goes to -13 and
    // not to -12.
    EXPECT_EQ(TWQuickTime::frameCountForTimeValue(-300, 600, 25), -13);
    // A time scale of 0 yields 0 instead of a division by zero.
    EXPECT_EQ(TWQuickTime::frameCountForTimeValue(5, 0, 25), 0);
    // Thirty frames of 1001 units each make 30030, with no rounding, since the scale matches the
    // rate.
    EXPECT_EQ(TWQuickTime::qtTimeFromFrame(30, 30000, 30000.0 / 1001), MovieTime(30030, 30000));
    // The first unit at or after the frame's start: 20.02 is inside the frame before.
    EXPECT_EQ(TWQuickTime::qtTimeFromFrame(1, 600, 29.97).timeValue, 21);
    // An exact start stays where it is: 1000 / 25 is 40, and rounding up must not turn it into 41.
    EXPECT_EQ(TWQuickTime::qtTimeFromFrame(1, 1000, 25).timeValue, 40);
    // Frame 3 starts at 3 * 1001 / 24000 s, or 125.125 units of a thousandth, and unit 125 would
    // still lie in frame 2.
    EXPECT_EQ(TWQuickTime::qtTimeFromFrame(3, 1000, 24000.0 / 1001).timeValue, 126); // 125.125
    // Frame 24 starts at exactly 1001 units, so an error in the floating-point product must not
    // push it up to 1002.
    EXPECT_EQ(TWQuickTime::qtTimeFromFrame(24, 1000, 24000.0 / 1001).timeValue, 1001);
    // A rate of 0 gives time 0 for a frame number other than 0 too.
    EXPECT_EQ(TWQuickTime::qtTimeFromFrame(10, 600, 0).timeValue, 0);

    // The track rate passes through single precision.
    std::shared_ptr<Movie> movie = openFixture("mjpeg_df");
    ASSERT_TRUE(movie);
    const auto video = movie->tracksOfMediaType(MediaType::video).front();
    // The expected value is the float nearest to 30000 / 1001, written out in full, so the
    // comparison can be exact.
    EXPECT_EQ(double(float(TWQuickTime::fpsFromQTTrack(video.get()))), 29.9700298309326171875);
    EXPECT_EQ(TWQuickTime::frameCountForQTTime(MovieTime(1001, 30000), video.get()), 1);
    // A null track counts as having no rate, which makes the count 0.
    EXPECT_EQ(TWQuickTime::frameCountForQTTime(MovieTime(0, 600), nullptr), 0);

    // No video: rate 0, every count 0, no frame length, the last frame time is the duration.
    std::shared_ptr<Movie> sound = openFixture("aac51");
    ASSERT_TRUE(sound);
    EXPECT_EQ(TWQuickTime::fpsForMovie(*sound), 0.0);
    EXPECT_EQ(TWQuickTime::frameLengthForMovie(*sound), 0);
    EXPECT_EQ(TWQuickTime::lastFrameTimeForMovie(*sound), sound->duration());
    // 3.5 seconds: with a rate of 0 the half second adds no frames, so the last field stays 00.
    EXPECT_EQ(TWQuickTime::formattedQTTime(MovieTime(3 * 600 + 300, 600), *sound), "00:00:03:00");
}

TEST(TWQuickTime, FormattedTimes)
{
    struct Case
    {
        MovieTime time;
        double fps;
        const char *text;
    };
    // Hours run on past 24 instead of wrapping into days. The frames field is the rounded
    // remainder of the second: 61.999 s at 29.97 leaves 0.999 * 29.97 = 29.94, shown as 30 rather
    // than carried into the seconds. The negative row is 61.5 s in size, and half a second at 30
    // is 15 frames.
    const Case cases[] = {
        {MovieTime(0, 600), 25, "00:00:00:00"},
        {MovieTime(int64_t(26) * 3600 * 600, 600), 25, "26:00:00:00"}, // 1 day 2 hours
        {MovieTime(int64_t(100) * 3600 * 25 + 24, 25), 25, "100:00:00:24"},
        {MovieTime(61 * 1000 + 999, 1000), 29.97, "00:01:01:30"}, // no carry
        {MovieTime(3 * 30000 + 1001, 30000), 30000.0 / 1001, "00:00:03:01"},
        {MovieTime(-(61 * 600 + 300), 600), 30, "00:01:01:15"}, // never a sign
    };
    for (const Case &c : cases)
        EXPECT_EQ(TWQuickTime::formattedQTTime(c.time, c.fps), c.text) << c.text;
    std::shared_ptr<Movie> movie = openFixture("h264_fast");
    ASSERT_TRUE(movie);
    EXPECT_EQ(TWQuickTime::formattedQTTime(MovieTime(1500, 1000), *movie), "00:00:01:13"); // 12.5 → 13
    // The cast gives the null pointer the track type that selects this overload. Without a track
    // there is no rate, so the half second is dropped and the frames field is 00.
    EXPECT_EQ(TWQuickTime::formattedQTTime(MovieTime(1500, 1000), static_cast<const Track *>(nullptr)), "00:00:01:00");
}

TEST(TWQuickTime, TimecodeAtTimeAndBack)
{
    struct Case
    {
        const char *fixture;
        MovieTime time;
        const char *timecode;
    };
    // The times use scales of their own, not necessarily the movie's. For the second row, 10010 /
    // 30000 s is ten frames of 1001 units, added to the start timecode 01:00:00;00 to give ;10.
    // The semicolon marks drop-frame counting.
    const Case cases[] = {
        {"mjpeg_df", MovieTime(0, 1), "01:00:00;00"},
        {"mjpeg_df", MovieTime(1001 * 10, 30000), "01:00:00;10"},
        {"h264_fast", MovieTime(12, 25), "10:00:00:12"},
        {"prores_2398", MovieTime(0, 1), "00:59:59:00"},
        {"rate_30_tc01-00-00-00", MovieTime(10, 30), "01:00:00:10"},
        {"dnxhr", MovieTime(8, 25), "00:00:00:08"}, // no timecode track: the frame count as timecode
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.timecode);
        std::shared_ptr<Movie> movie = openFixture(c.fixture);
        ASSERT_TRUE(movie);
        EXPECT_EQ(TWQuickTime::timecodeAtTime(c.time, *movie), c.timecode);
        // Back to the same frame (in the movie's own time scale).
        const MovieTime back = TWQuickTime::qtTimeFromTimecode(c.timecode, *movie);
        EXPECT_EQ(back.timeScale, movie->timeScale());
        // Frame counts are compared instead of times, since the time that comes back is in the
        // movie's scale and may be rounded to a unit of it.
        EXPECT_EQ(TWQuickTime::frameCountForQTTime(back, *movie), TWQuickTime::frameCountForQTTime(c.time, *movie));
    }
    // A 30 fps movie whose timecode starts at one hour: one second later is frame 30.
    std::shared_ptr<Movie> movie = openFixture("rate_30_tc01-00-00-00");
    ASSERT_TRUE(movie);
    EXPECT_EQ(TWQuickTime::qtTimeFromTimecode("01:00:01:00", *movie), TWQuickTime::qtTimeFromFrame(30, *movie));
    // Without a timecode track a timecode maps straight to its own frame count.
    std::shared_ptr<Movie> plain = openFixture("dnxhr");
    EXPECT_EQ(TWQuickTime::qtTimeFromTimecode("00:00:01:00", *plain), TWQuickTime::qtTimeFromFrame(25, *plain));
}

TEST(TWQuickTime, AudioChannelLabels)
{
    // The rows sit on the edges of the known ranges as well as inside them. Discrete channels are
    // numbered from 65536, so 65551 is number 15, and 65552 is the first label past the range.
    const std::pair<uint32_t, const char *> cases[] = {
        {1, "Left"},
        {4, "LFE"},
        {18, "Top Back Right"},
        {19, "Unknown"},
        {33, "Rear Surround Left"},
        {45, "Haptic"},
        {0, "Unknown"},
        {303, "Unknown"},
        {305, "Foreign Language"},
        {400, "Discrete"},
        {65536, "Discrete 0"},
        {65551, "Discrete 15"},
        {65552, "Unknown"},
        {0xFFFFFFFF, "Unknown"},
    };
    for (const auto &[label, name] : cases) {
        AudioChannelDescription description;
        description.mChannelLabel = label;
        // A non-zero value that must leave the name unchanged: the expected names follow from the
        // label alone.
        description.mChannelFlags = 7;
        EXPECT_EQ(TWQuickTime::friendlyAudioChannelLabel(description), name) << label;
    }
}

TEST(TWXMPParser, FrameRateFromString)
{
    // An optional "f" comes before the rate and "s" before a divisor, so "f30000s1001" is 30000 /
    // 1001. A divisor of 0 is passed over, giving 25 for "f25s0". Text without a number gives 1.0,
    // though "f" alone gives 0. With two divisors neither is applied: "f1s2s3" is 1, not 0.5.
    const std::pair<const char *, double> cases[] = {
        {"f25", 25},
        {"25", 25},
        {"f30000s1001", 30000.0 / 1001},
        {"f25s0", 25},
        {"f", 0},
        {"f0", 0},
        {"none", 1.0},
        {"", 1.0},
        {"23.976", 23.976},
        {"fs", 1.0},
        {"f1s2s3", 1},
        {" 50fps", 50},
    };
    for (const auto &[text, rate] : cases)
        EXPECT_DOUBLE_EQ(TWXMPParser::frameRateFromString(QString::fromLatin1(text)), rate) << text;
}

TEST(TWQuickTime, ExactFrameNumbersAndTimesOnEveryFrame)
{
    // Each frame's time is the first movie unit that shows it, and that time counts back to the frame.
    for (const char *name :
         {"rate_30000-1001", "rate_30000-1001_ms30000", "rate_60000-1001_ms600", "rate_25_ms90000"}) {
        SCOPED_TRACE(name);
        std::shared_ptr<Movie> movie = openFixture(name);
        ASSERT_TRUE(movie);
        const std::shared_ptr<Track> video = movie->tracksOfMediaType(MediaType::video).front();
        // Finds the sample on screen at a movie unit independently of TWQuickTime, by mapping
        // movie time to media time and that to a sample index. It returns -1 where the track shows
        // nothing, which no frame number in the loop equals.
        const auto frameShownAt = [&](int64_t units) {
            const std::optional<int64_t> mediaTime = video->mediaTimeAtMovieTime(MovieTime(units, movie->timeScale()));
            const std::optional<uint32_t> sample = mediaTime ? video->sampleIndexAtMediaTime(*mediaTime) : std::nullopt;
            return sample ? int64_t(*sample) : int64_t(-1);
        };
        for (int64_t frame = 0; frame < int64_t(video->sampleCount()); ++frame) {
            // At 60000 / 1001 frames a second and 600 units a second, for example, frame 1 starts
            // at 10.01 units, so its time has to be 11: unit 10 still shows frame 0.
            const MovieTime time = TWQuickTime::timeOfFrameNumber(frame, *movie);
            EXPECT_EQ(time.timeScale, movie->timeScale());
            EXPECT_EQ(frameShownAt(time.timeValue), frame) << frame;
            // Frame 0 has no unit before it inside the movie. For the others, the previous frame
            // showing one unit earlier proves that the time is the smallest possible.
            if (frame > 0) {
                EXPECT_EQ(frameShownAt(time.timeValue - 1), frame - 1) << frame;
            }
            EXPECT_EQ(TWQuickTime::frameNumberAtTime(time, *movie), frame) << frame;
        }
    }

    // A time exactly at a frame's start belongs to that frame, whatever single precision would make of it.
    std::shared_ptr<Movie> ntsc = openFixture("rate_30000-1001_ms30000");
    ASSERT_TRUE(ntsc);
    EXPECT_EQ(TWQuickTime::frameNumberAtTime(MovieTime(1001, 30000), *ntsc), 1);
    // One unit short of the boundary is still frame 0; rounding to the nearest frame would say 1.
    EXPECT_EQ(TWQuickTime::frameNumberAtTime(MovieTime(1000, 30000), *ntsc), 0);
    // Times before zero round down, so the unit just before the start is in frame -1, not in frame
    // 0.
    EXPECT_EQ(TWQuickTime::frameNumberAtTime(MovieTime(-1, 30000), *ntsc), -1);
    EXPECT_EQ(TWQuickTime::timeOfFrameNumber(-1, *ntsc).timeValue, -1001);
    // Ten hours at 90000 units a second lie past 2^31 units.
    std::shared_ptr<Movie> fine = openFixture("rate_25_ms90000");
    ASSERT_TRUE(fine);
    // 900000 frames / 25 is 36000 s, and times 90000 that is 3240000000, above 2^31 = 2147483648.
    EXPECT_EQ(TWQuickTime::timeOfFrameNumber(900000, *fine), MovieTime(3240000000LL, 90000));
    EXPECT_EQ(TWQuickTime::frameNumberAtTime(MovieTime(3240000000LL, 90000), *fine), 900000);
    // The product of this many seconds and 25 does not fit in 64 bits; the result stays at the
    // largest value instead of wrapping round to a negative one.
    EXPECT_EQ(TWQuickTime::frameNumberAtTime(MovieTime(std::numeric_limits<int64_t>::max(), 1), *fine),
              std::numeric_limits<int64_t>::max());
    // The same limit in the other direction: 3600 units a frame would overflow.
    EXPECT_EQ(TWQuickTime::timeOfFrameNumber(std::numeric_limits<int64_t>::max(), *fine).timeValue,
              std::numeric_limits<int64_t>::max());
    // Without video every frame number is 0 and every frame's time 0.
    std::shared_ptr<Movie> sound = openFixture("aac51");
    ASSERT_TRUE(sound);
    EXPECT_EQ(TWQuickTime::frameNumberAtTime(MovieTime(48000, 48000), *sound), 0);
    // Without a frame rate, a frame number other than 0 is mapped to time 0 as well.
    EXPECT_EQ(TWQuickTime::timeOfFrameNumber(25, *sound).timeValue, 0);
}
