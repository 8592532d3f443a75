// Compares the timecode arithmetic with libavutil's SMPTE timecode functions, which every other program's
// reading of our files follows: at whole hours for every rate, and frame by frame over a whole day.
#include "SmpteCounting.h"
#include "TWTimecode.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/timecode.h>
}

#include <ostream>

namespace {

struct Rate
{
    const char *name;
    AVRational rational;
    int timebase;
    bool ntsc;
    bool dropFrame;
};

std::ostream &operator<<(std::ostream &out, const Rate &rate)
{
    return out << rate.name;
}

int smpteFlags(const Rate &rate)
{
    return AV_TIMECODE_FLAG_24HOURSMAX | (rate.dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0);
}

// The SMPTE frame number of a timecode.
qint64 smpteFrameCount(const Rate &rate, int hours, int minutes, int seconds, int frames)
{
    AVTimecode timecode{};
    EXPECT_EQ(av_timecode_init_from_components(
                  &timecode, rate.rational, smpteFlags(rate), hours, minutes, seconds, frames, nullptr),
              0);
    return timecode.start;
}

// The SMPTE text of a frame number.
QString smpteText(const Rate &rate, qint64 frameCount)
{
    AVTimecode timecode{};
    EXPECT_EQ(av_timecode_init(&timecode, rate.rational, smpteFlags(rate), 0, nullptr), 0);
    char text[AV_TIMECODE_STR_SIZE] = {};
    return QString::fromLatin1(av_timecode_make_string(&timecode, text, static_cast<int>(frameCount)));
}

QString hourText(const Rate &rate, int hours)
{
    return QString::asprintf("%02d:00:00%c00", hours, rate.dropFrame ? ';' : ':');
}

class WholeHours : public testing::TestWithParam<Rate>
{
};

TEST_P(WholeHours, AgreeWithSmpte)
{
    const Rate &rate = GetParam();
    for (int hours = 0; hours <= 24; ++hours) {
        SCOPED_TRACE(testing::Message() << "hour " << hours);
        const qint64 smpteCount = smpteFrameCount(rate, hours, 0, 0, 0);
        const QString ourText
            = TWTimecode::timecodeFromFrameCount(smpteCount, rate.timebase, rate.ntsc, rate.dropFrame, 0);
        EXPECT_EQ(ourText, smpteText(rate, smpteCount));
        EXPECT_EQ(ourText, hourText(rate, hours % 24));
        EXPECT_EQ(
            TWTimecode::frameCountFromTimecode(hourText(rate, hours), rate.timebase, rate.ntsc, rate.dropFrame, 0),
            smpteCount);
    }
}

const Rate rates[] = {
    {"23.976", {24000, 1001}, 24, true, false},
    {"24", {24, 1}, 24, false, false},
    {"25", {25, 1}, 25, false, false},
    {"29.97 DF", {30000, 1001}, 30, true, true},
    {"29.97 NDF", {30000, 1001}, 30, true, false},
    {"30", {30, 1}, 30, false, false},
    {"50", {50, 1}, 50, false, false},
    {"59.94 DF", {60000, 1001}, 60, true, true},
    {"59.94 NDF", {60000, 1001}, 60, true, false},
    {"60", {60, 1}, 60, false, false},
};
INSTANTIATE_TEST_SUITE_P(Rates, WholeHours, testing::ValuesIn(rates));

int droppedPerMinute(const Rate &rate)
{
    return rate.dropFrame ? rate.timebase / 15 : 0;
}

int framesPerDay(const Rate &rate)
{
    return rate.timebase * 86400 - droppedPerMinute(rate) * (1440 - 144);
}

// Compares the text of each frame with libavutil's and reads it back; answers the number of mismatches
// (reporting the first few).
int compareTexts(const Rate &rate, int firstFrame, int endFrame, int step)
{
    AVTimecode timecode{};
    EXPECT_EQ(av_timecode_init(&timecode, rate.rational, smpteFlags(rate), 0, nullptr), 0);
    int failures = 0;
    for (int frame = firstFrame; frame < endFrame && failures < 10; frame += step) {
        char smpte[AV_TIMECODE_STR_SIZE] = {};
        av_timecode_make_string(&timecode, smpte, frame);
        const QString text = TWTimecode::timecodeFromFrameCount(frame, rate.timebase, rate.ntsc, rate.dropFrame, 0);
        const qint64 back = TWTimecode::frameCountFromTimecode(text, rate.timebase, rate.ntsc, rate.dropFrame, 0);
        if (text != QLatin1StringView(smpte) || back != frame) {
            ADD_FAILURE() << "frame " << frame << ": " << text.toStdString() << " (SMPTE " << smpte
                          << ") reads back as " << back;
            ++failures;
        }
    }
    return failures;
}

class WholeDay : public testing::TestWithParam<Rate>
{
};

// Every frame of the day: the counting (frame number to label and fields back to the frame number) equals
// libavutil's, and the day wraps.
TEST_P(WholeDay, EveryFrameCountsAsSmpte)
{
    const Rate &rate = GetParam();
    const int dropped = droppedPerMinute(rate);
    const int day = framesPerDay(rate);
    int failures = 0;
    for (int frame = 0; frame < day && failures < 10; ++frame) {
        const int64_t label = platform::smpte::labelOfFrame(frame, rate.timebase, dropped);
        const int64_t expected = rate.dropFrame ? av_timecode_adjust_ntsc_framenum2(frame, rate.timebase) : frame;
        const int64_t seconds = label / rate.timebase;
        const int64_t back = platform::smpte::frameOfFields(
            seconds / 3600, (seconds / 60) % 60, seconds % 60, label % rate.timebase, rate.timebase, dropped);
        if (label != expected || back != frame) {
            ADD_FAILURE() << "frame " << frame << ": label " << label << " (SMPTE " << expected << ") reads back as "
                          << back;
            ++failures;
        }
    }
    EXPECT_EQ(TWTimecode::timecodeFromFrameCount(day, rate.timebase, rate.ntsc, rate.dropFrame, 0), hourText(rate, 0));
}

// The text of the frames around every minute of the first and last ten minutes and of a spread over the
// day equals libavutil's and reads back as the same frame.
TEST_P(WholeDay, TextsAreSmpteTexts)
{
    const Rate &rate = GetParam();
    const int tenMinutes = rate.timebase * 600 - 9 * droppedPerMinute(rate);
    const int day = framesPerDay(rate);
    EXPECT_EQ(compareTexts(rate, 0, tenMinutes + 2, 1), 0);
    EXPECT_EQ(compareTexts(rate, day - tenMinutes - 2, day, 1), 0);
    EXPECT_EQ(compareTexts(rate, 0, day, 997), 0);
}

// The same for every frame of the day as text (some seconds under the sanitizers; run with
// --gtest_also_run_disabled_tests).
TEST_P(WholeDay, DISABLED_EveryFrameAsText)
{
    const Rate &rate = GetParam();
    EXPECT_EQ(compareTexts(rate, 0, framesPerDay(rate), 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, WholeDay, testing::ValuesIn(rates));

// The frame numbers that drop frame skips: no frame shows them, and typed they give the frame before.
TEST(DropFrame, SkippedLabelsAreNeverShown)
{
    const Rate ntsc30 = rates[3];
    const Rate ntsc60 = rates[7];
    EXPECT_EQ(TWTimecode::timecodeFromFrameCount(1799, 30, true, true, 0), QStringLiteral("00:00:59;29"));
    EXPECT_EQ(TWTimecode::timecodeFromFrameCount(1800, 30, true, true, 0), QStringLiteral("00:01:00;02"));
    EXPECT_EQ(TWTimecode::timecodeFromFrameCount(3600, 60, true, true, 0), QStringLiteral("00:01:00;04"));
    EXPECT_EQ(smpteFrameCount(ntsc30, 0, 1, 0, 2), 1800);
    EXPECT_EQ(smpteFrameCount(ntsc60, 0, 1, 0, 4), 3600);
    EXPECT_EQ(TWTimecode::frameCountFromTimecode(QStringLiteral("00:01:00;00"), 30, true, true, 0),
              smpteFrameCount(ntsc30, 0, 1, 0, 0));
    EXPECT_EQ(TWTimecode::frameCountFromTimecode(QStringLiteral("00:01:00;00"), 30, true, true, 0), 1798);
}

} // namespace
