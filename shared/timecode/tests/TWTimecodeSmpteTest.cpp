// Compares the timecode arithmetic with libavutil's SMPTE timecode functions. Both agree wherever the suite's
// arithmetic follows the SMPTE counting rule; where it departs on purpose (two dropped frame numbers a minute
// at 59.94, the approximate drop-frame minute), the suite's own result is asserted and the difference shown.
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
    bool followsSmpte; // at whole hours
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

TEST_P(WholeHours, AgreeWithSmpteWhereTheArithmeticFollowsIt)
{
    const Rate &rate = GetParam();
    for (int hours = 0; hours <= 24; ++hours) {
        SCOPED_TRACE(testing::Message() << "hour " << hours);
        const qint64 smpteCount = smpteFrameCount(rate, hours, 0, 0, 0);
        const QString ourText
            = TWTimecode::timecodeFromFrameCount(smpteCount, rate.timebase, rate.ntsc, rate.dropFrame, 0);
        const qint64 ourCount
            = TWTimecode::frameCountFromTimecode(hourText(rate, hours), rate.timebase, rate.ntsc, rate.dropFrame, 0);

        if (rate.followsSmpte) {
            EXPECT_EQ(ourText, smpteText(rate, smpteCount));
            EXPECT_EQ(ourText, hourText(rate, hours % 24));
            EXPECT_EQ(ourCount, smpteCount);
            continue;
        }

        // 59.94 drop frame skips two frame numbers a minute (108 an hour), SMPTE four (216 an hour).
        const qint64 ourHourCount = hours * (216000 - 108);
        EXPECT_EQ(smpteCount, hours * (216000 - 216));
        EXPECT_EQ(ourCount, ourHourCount);
        EXPECT_EQ(TWTimecode::timecodeFromFrameCount(ourHourCount, rate.timebase, rate.ntsc, rate.dropFrame, 0),
                  hourText(rate, hours % 24));
        if (hours % 24 != 0) {
            EXPECT_NE(ourText, smpteText(rate, smpteCount));
        }
    }
}

const Rate rates[] = {
    {"23.976", {24000, 1001}, 24, true, false, true},
    {"24", {24, 1}, 24, false, false, true},
    {"25", {25, 1}, 25, false, false, true},
    {"29.97 DF", {30000, 1001}, 30, true, true, true},
    {"29.97 NDF", {30000, 1001}, 30, true, false, true},
    {"30", {30, 1}, 30, false, false, true},
    {"50", {50, 1}, 50, false, false, true},
    {"59.94 DF", {60000, 1001}, 60, true, true, false},
    {"59.94 NDF", {60000, 1001}, 60, true, false, true},
    {"60", {60, 1}, 60, false, false, true},
};
INSTANTIATE_TEST_SUITE_P(Rates, WholeHours, testing::ValuesIn(rates));

// Inside the hour the approximate drop-frame minute departs from SMPTE near minute boundaries.
TEST(DropFrameMinute, DepartsFromSmpteNearMinuteBoundaries)
{
    const Rate ntsc30 = rates[3];
    const Rate ntsc60 = rates[7];

    // Frame 1799 is the last of the first minute in SMPTE, but already past the approximate minute.
    EXPECT_EQ(smpteText(ntsc30, 1799), QStringLiteral("00:00:59;29"));
    EXPECT_EQ(TWTimecode::timecodeFromFrameCount(1799, 30, true, true, 0), QStringLiteral("00:01:00;01"));
    // Both agree on the frames either side.
    for (const qint64 frame : {1798, 1800, 17982}) {
        EXPECT_EQ(TWTimecode::timecodeFromFrameCount(frame, 30, true, true, 0), smpteText(ntsc30, frame))
            << "frame " << frame;
    }
    // Reading rounds to the nearest minute: half a minute in, two frames are already taken off.
    EXPECT_EQ(smpteFrameCount(ntsc30, 0, 0, 30, 0), 900);
    EXPECT_EQ(TWTimecode::frameCountFromTimecode(QStringLiteral("00:00:30;00"), 30, true, true, 0), 898);
    // At 59.94 the first minute ends two frame numbers later than SMPTE's.
    EXPECT_EQ(smpteFrameCount(ntsc60, 0, 1, 0, 4), 3600);
    EXPECT_EQ(TWTimecode::frameCountFromTimecode(QStringLiteral("00:01:00;02"), 60, true, true, 0), 3600);
}

} // namespace
