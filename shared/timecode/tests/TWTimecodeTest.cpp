/*
 * Checks timecode conversions, mostly against literal inputs and expected results. The
 * parameterised tests follow one pattern: a row struct, an empty fixture that carries the row
 * type, a TEST_P body that converts one row and compares, and an instantiation that feeds the
 * table in. The round trip instead generates its texts and joins the reading and writing
 * directions. No state is shared between rows or tests, so they can run in any order. One test
 * reads the real clock and has to allow for midnight.
 */
#include "TWTimecode.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <ostream>

namespace {

// Frame count to text.

struct FrameCase
{
    // Only a label for failure messages; the conversion never sees it.
    const char *rate;
    int timebase;
    bool ntsc;
    bool dropFrame;
    qint64 startFrame;
    // Counted from startFrame: start 250 with count 5 is absolute frame 255, which at 25 is ten
    // seconds and five frames.
    qint64 frameCount;
    const char *timecode;
};

// GoogleTest finds this operator by argument lookup, so it has to stay in the namespace of the row
// type. Without it a failing row is shown as raw bytes.
std::ostream &operator<<(std::ostream &out, const FrameCase &c)
{
    return out << c.rate << (c.dropFrame ? " DF" : "") << " start " << c.startFrame << " frame " << c.frameCount
               << " -> " << c.timecode;
}

// The class name doubles as the suite name: the TEST_P and the instantiation must both use it.
class TimecodeFromFrameCount : public testing::TestWithParam<FrameCase>
{
};

TEST_P(TimecodeFromFrameCount, GivesText)
{
    const FrameCase &c = GetParam();
    // Mind the order: the call takes the count first and the start frame last, while the struct
    // holds startFrame before frameCount. Both are qint64, so a swap would compile.
    EXPECT_EQ(TWTimecode::timecodeFromFrameCount(c.frameCount, c.timebase, c.ntsc, c.dropFrame, c.startFrame),
              QString::fromLatin1(c.timecode));
}

// At 30 drop frame a skipping minute has 1800 - 2 = 1798 frames, ten minutes have 18000 - 9 * 2 =
// 17982 and an hour has 6 * 17982 = 107892. For 01:49:00;02 the plain count is 109 * 1800 + 2 =
// 196202; 99 of the 109 minutes skip two numbers, so 198 come off and 196004 is left. A negative
// start adds the same 107892 at any rate: at plain 30 that is 3596 seconds and 12 frames, hence
// 00:59:56:12.
const FrameCase frameCases[] = {
    // A negative start frame stands for one hour of 29.97 drop frame, whatever the rate.
    {"29.97", 30, true, true, -1, 0, "01:00:00;00"},
    {"30", 30, false, false, -1, 0, "00:59:56:12"},
    {"25", 25, false, false, -1, 0, "01:11:55:17"},
    {"25", 25, false, false, 250, 5, "00:00:10:05"},
    // 29.97 drop frame: the first two frame numbers of every minute but each tenth are skipped.
    {"29.97", 30, true, true, 0, 1798, "00:00:59;28"},
    {"29.97", 30, true, true, 0, 1799, "00:00:59;29"},
    {"29.97", 30, true, true, 0, 1800, "00:01:00;02"},
    {"29.97", 30, true, true, 0, 17981, "00:09:59;29"},
    {"29.97", 30, true, true, 0, 17982, "00:10:00;00"},
    {"29.97", 30, true, true, 0, 17983, "00:10:00;01"},
    {"29.97", 30, true, true, 0, 107891, "00:59:59;29"},
    // Minute 109 has no frames ;00 and ;01.
    {"29.97", 30, true, true, 0, 196004, "01:49:00;02"},
    {"29.97", 30, true, true, 0, 107892, "01:00:00;00"},
    {"29.97", 30, true, true, 0, 24 * 107892 - 1, "23:59:59;29"},
    {"29.97", 30, true, true, 0, 24 * 107892, "00:00:00;00"},
    // Before midnight: the end of the day before.
    {"29.97", 30, true, true, 0, -1, "23:59:59;29"},
    {"25", 25, false, false, 0, -1, "23:59:59:24"},
    // 29.97 without drop frame counts plainly at 30.
    {"29.97", 30, true, false, 0, 1800, "00:01:00:00"},
    {"29.97", 30, true, false, 0, 107892, "00:59:56:12"},
    {"29.97", 30, true, false, 0, 108000, "01:00:00:00"},
    // 30 with drop frame but without NTSC finds the minute at 30 itself.
    {"30", 30, false, false, 0, 29, "00:00:00:29"},
    {"30", 30, false, false, 0, 30, "00:00:01:00"},
    {"30", 30, false, true, 0, 1799, "00:00:59;29"},
    {"30", 30, false, true, 0, 1800, "00:01:00;02"},
    // Timebase 0 or less is 30.
    {"0", 0, false, false, 0, 1800, "00:01:00:00"},
    {"-1", -1, true, true, 0, 1800, "00:01:00;02"},
    // 59.94 drop frame skips four frame numbers a minute.
    {"59.94", 60, true, true, 0, 3596, "00:00:59;56"},
    {"59.94", 60, true, true, 0, 3599, "00:00:59;59"},
    {"59.94", 60, true, true, 0, 3600, "00:01:00;04"},
    {"59.94", 60, true, true, 0, 35964, "00:10:00;00"},
    {"59.94", 60, true, true, 0, 216000 - 216, "01:00:00;00"},
    {"59.94", 60, true, true, 0, 392008, "01:49:00;04"},
    {"59.94", 60, true, false, 0, 3600, "00:01:00:00"},
    {"60", 60, false, false, 0, 59, "00:00:00:59"},
    {"60", 60, false, false, 0, 216000, "01:00:00:00"},
    // Drop frame is ignored at every other timebase.
    {"23.976", 24, true, true, 0, 1440, "00:01:00:00"},
    {"23.976", 24, true, false, 0, 23, "00:00:00:23"},
    {"23.976", 24, true, false, 0, 86400, "01:00:00:00"},
    {"24", 24, false, false, 0, 24 * 86400 - 1, "23:59:59:23"},
    {"24", 24, false, false, 0, 24 * 86400, "00:00:00:00"},
    {"25", 25, false, true, 0, 1500, "00:01:00:00"},
    {"25", 25, false, false, 0, 24, "00:00:00:24"},
    {"25", 25, false, false, 0, 90000, "01:00:00:00"},
    {"50", 50, false, true, 0, 49, "00:00:00:49"},
    {"50", 50, false, false, 0, 180000, "01:00:00:00"},
};
// Tests are numbered by row position, so a row inserted in the middle renumbers those after it.
// Adding at the end keeps existing test filters valid.
INSTANTIATE_TEST_SUITE_P(Rates, TimecodeFromFrameCount, testing::ValuesIn(frameCases));

// Text to frame count.

struct TextCase
{
    const char *timecode;
    int timebase;
    bool dropFrame;
    // Taken off the absolute count: 00:00:10:00 at 25 is frame 250, so start 250 gives 0. A
    // negative start takes off 107892, which brings 01:00:00;00 to 0.
    qint64 startFrame;
    // Text that cannot be read gives -1 as it is, not shifted by the start frame.
    qint64 frameCount;
};

std::ostream &operator<<(std::ostream &out, const TextCase &c)
{
    // The quotes make blanks and line ends around the text visible in a failure message.
    return out << '"' << c.timecode << "\" at " << c.timebase << (c.dropFrame ? " DF" : "") << " start " << c.startFrame
               << " -> " << c.frameCount;
}

class FrameCountFromTimecode : public testing::TestWithParam<TextCase>
{
};

TEST_P(FrameCountFromTimecode, GivesCount)
{
    // EXPECT lets the second flag value run even when the first one fails, and the streamed note
    // tells them apart.
    const TextCase &c = GetParam();
    // The NTSC flag plays no part in reading.
    for (const bool ntsc : {false, true})
        EXPECT_EQ(TWTimecode::frameCountFromTimecode(
                      QString::fromLatin1(c.timecode), c.timebase, ntsc, c.dropFrame, c.startFrame),
                  c.frameCount)
            << "ntsc " << ntsc;
}

// Reading counts all labels and takes off the skipped ones: 00:01:30;00 is 90 * 30 = 2700, less 2,
// so 2698. The same sum on the skipped label 00:01:00;00 gives 1800 - 2 = 1798, the frame that is
// written 00:00:59;28. An hour at 60 drop frame is 216000 - 54 * 4 = 215784, since 54 of its 60
// minutes skip four numbers.
const TextCase textCases[] = {
    {"00:01:00;02", 30, true, 0, 1800},
    {"01:00:00;00", 30, true, -1, 0},
    {"01:00:00;00", 30, true, 0, 107892},
    {"00:10:00;00", 30, true, 0, 17982},
    {"00:00:30;00", 30, true, 0, 900},
    {"00:00:59;29", 30, true, 0, 1799},
    {"00:01:30;00", 30, true, 0, 2698},
    {"23:59:59;29", 30, true, 0, 2589407},
    // A label that drop frame skips gives the frame before the minute.
    {"00:01:00;00", 30, true, 0, 1798},
    {"01:00:00;00", 60, true, 0, 215784},
    {"00:01:00;04", 60, true, 0, 3600},
    {"00:01:00;00", 25, true, 0, 1500},
    {" 00:00:10:05 ", 25, false, 0, 255},
    {"\t01:00:00:00\r\n", 24, false, 0, 86400},
    {"00:00:10:00", 25, false, 250, 0},
    {"00:00:01:00", 0, false, 0, 30},
    {"01:00:00:00", 50, false, 0, 180000},
    {"01:00:00:00", 60, false, 0, 216000},
    // Fewer than four fields.
    {"1:2:3", 30, false, 0, -1},
    {"", 30, false, 0, -1},
    {"01:00:00", 30, true, -1, -1},
    // Fields are read leniently, separators are interchangeable and extra fields are ignored.
    {"1h:2m:3s:4f", 25, false, 0, 3723 * 25 + 4},
    {":::", 25, false, 0, 0},
    {"00;00;01;00", 25, false, 0, 25},
    {"00:00:01:00:99", 25, false, 0, 25},
    {"00:00:99:00", 25, false, 0, 99 * 25},
};
INSTANTIATE_TEST_SUITE_P(Texts, FrameCountFromTimecode, testing::ValuesIn(textCases));

// Increment.

struct IncrementCase
{
    const char *timecode;
    // Signed: a negative value steps back, across midnight if need be.
    qint64 increment;
    int timebase;
    bool ntsc;
    bool dropFrame;
    const char *result;
};

class TimecodeIncrement : public testing::TestWithParam<IncrementCase>
{
};

TEST_P(TimecodeIncrement, AddsFrames)
{
    const IncrementCase &c = GetParam();
    // This row type has no stream operator, so the message itself names the text and the
    // increment.
    EXPECT_EQ(TWTimecode::timecode(QString::fromLatin1(c.timecode), c.increment, c.timebase, c.ntsc, c.dropFrame),
              QString::fromLatin1(c.result))
        << c.timecode << " + " << c.increment;
}

// The rows sit on the edges where a field carries or borrows. 00:00:59;29 is count 1799, one more
// is 1800, and that is written 00:01:00;02, so a step of one frame passes over two labels. One
// frame before 00:00:00;00 is count -1, the last frame of the day before.
const IncrementCase incrementCases[] = {
    {"00:00:00:24", 1, 25, false, false, "00:00:01:00"},
    {"00:00:01:00", -1, 25, false, false, "00:00:00:24"},
    {"23:59:59:23", 1, 24, true, false, "00:00:00:00"},
    {"00:09:59;29", 1, 30, true, true, "00:10:00;00"},
    {"01:00:00;00", -1, 30, true, true, "00:59:59;29"},
    {"00:00:59;29", 1, 30, true, true, "00:01:00;02"},
    {"00:01:00;02", -1, 30, true, true, "00:00:59;29"},
    {"00:00:59;59", 1, 60, true, true, "00:01:00;04"},
    {"00:00:00;00", -1, 30, true, true, "23:59:59;29"},
};
INSTANTIATE_TEST_SUITE_P(Increments, TimecodeIncrement, testing::ValuesIn(incrementCases));

// An error made alike in both directions would cancel out here; the literal tables above are what
// pin the counts themselves.
TEST(TimecodeRoundTrip, EveryMinuteReadsBackAtEachRate)
{
    // Text read and written again is the same text at every rate, on both sides of each minute (the whole
    // day frame by frame is compared with libavutil in the SMPTE test).
    struct Rate
    {
        int timebase;
        bool ntsc;
        bool dropFrame;
    };
    for (const Rate rate : {Rate{24, true, false},
                            Rate{24, false, false},
                            Rate{25, false, false},
                            Rate{30, true, true},
                            Rate{30, true, false},
                            Rate{30, false, false},
                            Rate{50, false, false},
                            Rate{60, true, true},
                            Rate{60, false, false}}) {
        // One hour is enough for both kinds of minute: the six tenth minutes keep all their
        // numbers, the other 54 skip some under drop frame.
        for (qint64 minute = 0; minute < 60; ++minute) {
            for (const qint64 second : {0, 1, 29, 59}) {
                // The first and last frame number of a second. Both are cast because the braced
                // list needs a single element type.
                for (const qint64 frame : {qint64(0), qint64(rate.timebase - 1)}) {
                    // A skipping minute lacks timebase / 15 numbers: 30 / 15 = 2 and 60 / 15 = 4.
                    // Such a label cannot survive the trip: 00:01:00;00 reads as 1798 and comes
                    // back as 00:00:59;28.
                    if (rate.dropFrame && second == 0 && frame < rate.timebase / 15 && minute % 10 != 0)
                        continue; // skipped frame numbers
                    // The casts match the arguments to %lld. The mark before the frames has to be
                    // the one the writer uses, or a correct count would still compare unequal.
                    const QString text = QString::asprintf("00:%02lld:%02lld%c%02lld",
                                                           static_cast<long long>(minute),
                                                           static_cast<long long>(second),
                                                           rate.dropFrame ? ';' : ':',
                                                           static_cast<long long>(frame));
                    const qint64 count
                        = TWTimecode::frameCountFromTimecode(text, rate.timebase, rate.ntsc, rate.dropFrame, 0);
                    // The count goes into the message so that a failure shows whether reading or
                    // writing went astray.
                    EXPECT_EQ(TWTimecode::timecodeFromFrameCount(count, rate.timebase, rate.ntsc, rate.dropFrame, 0),
                              text)
                        << "timebase " << rate.timebase << " count " << count;
                }
            }
        }
    }
}

// Frame rates.

struct RateCase
{
    int timebase;
    bool ntsc;
    // 0.0 stands for a combination that has no rate, such as 25 with NTSC.
    double frameRate;
};

class FrameRateFromTimebase : public testing::TestWithParam<RateCase>
{
};

TEST_P(FrameRateFromTimebase, GivesRealRate)
{
    const RateCase &c = GetParam();
    // The comparison allows only four units in the last place, so expected rates are written as
    // quotients and not as rounded decimals.
    EXPECT_DOUBLE_EQ(TWTimecode::frameRateFromTimebase(c.timebase, c.ntsc), c.frameRate)
        << c.timebase << (c.ntsc ? " NTSC" : "");
}

const RateCase rateCases[] = {
    {30, true, 30000.0 / 1001.0},
    {24, true, 24000.0 / 1001.0},
    {60, true, 60000.0 / 1001.0},
    {25, false, 25.0},
    {30, false, 30.0},
    {25, true, 0.0},
    {50, true, 0.0},
    {0, false, 0.0},
};
INSTANTIATE_TEST_SUITE_P(Timebases, FrameRateFromTimebase, testing::ValuesIn(rateCases));

// A plain TEST can reuse the fixture's name because the parameterised tests run under the prefixed
// suite name Timebases/FrameRateFromTimebase.
TEST(FrameRateFromTimebase, NtscThirtyIsTwentyNineNineSeven)
{
    // The tolerance is tight enough to tell 30000 / 1001 from a rounded 29.97, which is about
    // 0.00003 lower.
    EXPECT_NEAR(TWTimecode::frameRateFromTimebase(30, true), 29.97002997, 1e-8);
}

// Typed shortcuts.

struct UserCase
{
    const char *typed;
    // Decides the mark before the frames. No timebase is passed, so typed frames cannot be checked
    // against a rate.
    bool dropFrame;
    const char *startTimecode; // nullptr for none
    const char *result;
};

std::ostream &operator<<(std::ostream &out, const UserCase &c)
{
    // The test for nullptr is needed because streaming a null character pointer is undefined.
    return out << '"' << c.typed << '"' << (c.dropFrame ? " DF" : "") << " start "
               << (c.startTimecode ? c.startTimecode : "none") << " -> " << c.result;
}

class TimecodeFromUserString : public testing::TestWithParam<UserCase>
{
};

TEST_P(TimecodeFromUserString, CompletesText)
{
    const UserCase &c = GetParam();
    const QString start = c.startTimecode ? QString::fromLatin1(c.startTimecode) : QString();
    EXPECT_EQ(TWTimecode::timecodeFromUserString(QString::fromLatin1(c.typed), c.dropFrame, start),
              QString::fromLatin1(c.result));
}

// Digits fill pairs from the right: 12345 becomes 00:01:23:45, and of nine digits the first falls
// away. A dot or comma closes a field, so "1." is one second, "1.." one minute, and a fourth mark
// pushes the 1 out. A colon closes nothing: 1:2 reads as the digits 12. With a start timecode the
// typed fields replace the rightmost ones and the rest stay: "12." on 10:20:30:40 gives
// 10:20:12:00, with the frames set to 00.
const UserCase userCases[] = {
    {"5", false, nullptr, "00:00:00:05"},
    {"123", false, nullptr, "00:00:01:23"},
    {"12345", false, nullptr, "00:01:23:45"},
    {"123456789", false, nullptr, "23:45:67:89"},
    {"1.", false, nullptr, "00:00:01:00"},
    {"1..", false, nullptr, "00:01:00:00"},
    {"1...", false, nullptr, "01:00:00:00"},
    {"1....", false, nullptr, "00:00:00:00"},
    {"2,", false, nullptr, "00:00:02:00"},
    {"1,,", false, nullptr, "00:01:00:00"},
    {"1,,,", false, nullptr, "01:00:00:00"},
    {"1,,,,", false, nullptr, "00:00:00:00"},
    {"1.2.3", false, nullptr, "00:01:02:03"},
    {"1,2.3", false, nullptr, "00:01:02:03"},
    {"1:2", false, nullptr, "00:00:00:12"},
    {"01:00:00:00", false, nullptr, "01:00:00:00"},
    {"", false, nullptr, "00:00:00:00"},
    {".5", false, nullptr, "00:00:00:05"},
    // Fields are not held against their range.
    {"1:99:00", false, nullptr, "00:01:99:00"},
    // Exactly eleven characters come back as typed.
    {"abcdefghijk", true, nullptr, "abcdefghijk"},
    {"1234", true, nullptr, "00:00:12;34"},
    {"5", true, nullptr, "00:00:00;05"},
    {"15.", true, "01:00:00;00", "01:00:15;00"},
    {"5", false, "", "00:00:00:05"},
    {"5", false, "10:00:00:00", "10:00:00:05"},
    {"12.", false, "10:20:30:40", "10:20:12:00"},
};
INSTANTIATE_TEST_SUITE_P(Shortcuts, TimecodeFromUserString, testing::ValuesIn(userCases));

// Time of day.

struct TimeOfDayCase
{
    int hour;
    int minute;
    int second;
    int msec;
    int timebase;
    bool ntsc;
    bool dropFrame;
    const char *timecode;
};

class TimeOfDayTimecode : public testing::TestWithParam<TimeOfDayCase>
{
};

TEST_P(TimeOfDayTimecode, UsesHundredthsOfTheSecond)
{
    const TimeOfDayCase &c = GetParam();
    // Handing the time in keeps these rows independent of the clock.
    EXPECT_EQ(TWTimecode::timeOfDayTimecode(c.timebase, c.ntsc, c.dropFrame, QTime(c.hour, c.minute, c.second, c.msec)),
              QString::fromLatin1(c.timecode));
}

const TimeOfDayCase timeOfDayCases[] = {
    {9, 5, 7, 990, 30, false, false, "09:05:07:29"},
    {13, 45, 0, 0, 25, false, false, "13:45:00:00"},
    {8, 0, 0, 339, 24, false, false, "08:00:00:07"},
    {23, 59, 59, 500, 30, true, true, "23:59:59;14"},
    {0, 0, 0, 999, 60, true, false, "00:00:00:59"},
    {10, 10, 10, 505, 50, false, false, "10:10:10:25"},
    // No NTSC rate at 25: the frames are always 0.
    {12, 0, 0, 990, 25, true, false, "12:00:00:00"},
};
INSTANTIATE_TEST_SUITE_P(Clock, TimeOfDayTimecode, testing::ValuesIn(timeOfDayCases));

TEST(TimeOfDayTimecode, ReadsTheLocalClock)
{
    // Readings before and after the call bracket the time it can have used.
    const QTime before = QTime::currentTime();
    const QString text = TWTimecode::timeOfDayTimecode(30, true, true);
    const QTime after = QTime::currentTime();

    const QRegularExpression pattern(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d);(\\d\\d)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    // ASSERT stops the test here, as without a match the captures below would be empty and read as
    // 0.
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    EXPECT_LT(match.captured(4).toInt(), 30);
    if (after < before)
        return; // midnight passed
    const QTime read(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // The text carries no milliseconds, so the lower bound is cut to its second too. With before
    // at 10:00:00.700 the text reads 10:00:00, which is earlier than the uncut value.
    EXPECT_GE(read, QTime(before.hour(), before.minute(), before.second()));
    // No cut is needed at this end: read is already rounded down.
    EXPECT_LE(read, after);
}

// Range test.

struct RangeCase
{
    const char *timecode;
    const char *start;
    const char *end;
    bool inRange;
};

std::ostream &operator<<(std::ostream &out, const RangeCase &c)
{
    return out << '"' << c.timecode << "\" in [" << c.start << ", " << c.end << "] -> " << c.inRange;
}

class TimecodeInRange : public testing::TestWithParam<RangeCase>
{
};

TEST_P(TimecodeInRange, WeighsFramesAtTwentyFour)
{
    const RangeCase &c = GetParam();
    // No timebase is passed: the three texts are all weighed at the same fixed rate.
    EXPECT_EQ(TWTimecode::timecodeInRange(
                  QString::fromLatin1(c.timecode), QString::fromLatin1(c.start), QString::fromLatin1(c.end)),
              c.inRange);
}

// Both ends belong to the range. 00:00:00:29 weighs 29 frames and 00:00:01:00 weighs 24, so the
// first lies inside a range that starts at the second. Because unreadable text ranks last, it
// leaves a range open when it is the end, and falls outside when it is the timecode. A range whose
// end comes before its start does not hold the value between them.
const RangeCase rangeCases[] = {
    {"00:00:10:00", "00:00:10:00", "00:00:20:00", true},
    {"00:00:20:00", "00:00:10:00", "00:00:20:00", true},
    {"00:00:15:00", "00:00:10:00", "00:00:20:00", true},
    {"00:00:09:23", "00:00:10:00", "00:00:20:00", false},
    {"00:00:20:01", "00:00:10:00", "00:00:20:00", false},
    // 29 frames at 24 per second lie past the next second.
    {"00:00:00:29", "00:00:01:00", "00:00:02:00", true},
    {"00:00:10;00", "00:00:09:00", "00:00:11:00", true},
    // Equal text matches before any reading; unreadable text otherwise ranks last.
    {"soon", "soon", "00:00:01:00", true},
    {"1:2:3", "00:00:00:00", "23:59:59:23", false},
    {"12:00:00:00", "00:00:00:00", "open", true},
    {"00:00:05:00", "00:00:10:00", "00:00:01:00", false},
};
INSTANTIATE_TEST_SUITE_P(Ranges, TimecodeInRange, testing::ValuesIn(rangeCases));

// The plain modulus.

TEST(Modulus, TruncatesTheQuotientTowardZero)
{
    struct Case
    {
        double a;
        double b;
        double result;
    };
    // For the small values the result is a - b * trunc(a / b), so its sign follows a: -7.5 / 2 =
    // -3.75 is cut to -3, and -7.5 + 6 = -1.5. The tolerance is there because 29.97 - 29 is not
    // exactly 0.97 in binary.
    for (const Case c : {Case{7.5, 2.0, 1.5},
                         Case{-7.5, 2.0, -1.5},
                         Case{7.5, -2.0, 1.5},
                         Case{3600.0, 60.0, 0.0},
                         Case{29.97, 1.0, 0.97},
                         Case{5.0e9, 1.0, 5.0e9 + 2147483648.0}})
        EXPECT_NEAR(modulus(c.a, c.b), c.result, 1e-9) << c.a << " mod " << c.b;
}

} // namespace
