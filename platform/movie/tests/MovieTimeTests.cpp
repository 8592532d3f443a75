/*
 * Checks, without opening a movie file, conversions of small values: times to text and back,
 * arithmetic between time scales, frame numbers to timecode records and text, and Mac Roman to
 * Unicode. The main conversions run in both directions, so an error in one half shows as a
 * mismatch with the other. Expected texts stand as literals in the tables, so two errors that
 * cancel each other out are caught as well. No state passes from one test to the next.
 */
#include "MacRoman.h"
#include "MovieTime.h"
#include "TimecodeMedia.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(MovieTime, TextFormAndParse)
{
    struct Case
    {
        MovieTime time;
        const char *text;
    };
    // The number after the point counts units of the time scale and is no decimal fraction: 30000
    // * 61 + 5 units at 30000 are 61 seconds and 5 units, written 0:00:01:01.5. The casts widen
    // the product before it is formed, since 100 * 86400 * 48000 would overflow an int.
    const Case cases[] = {
        {MovieTime(0, 600), "0:00:00:00.0/600"},
        {MovieTime(1001, 30000), "0:00:00:00.1001/30000"},
        {MovieTime(30000 * 61 + 5, 30000), "0:00:01:01.5/30000"},
        {MovieTime(int64_t(26) * 3600 * 25 + 24, 25), "1:02:00:00.24/25"},
        {MovieTime(-(3600 * 600 + 300), 600), "-0:01:00:00.300/600"},
        {MovieTime(int64_t(100) * 86400 * 48000, 48000), "100:00:00:00.0/48000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.time.toString(), QString::fromLatin1(c.text));
        const auto parsed = MovieTime::fromString(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->timeValue, c.time.timeValue) << c.text;
        EXPECT_EQ(parsed->timeScale, c.time.timeScale) << c.text;
    }
    for (const char *bad :
         {"", "1:2:3", "0:00:00:00.5", "0:00:00:00.5/0", "0:00:00:00.x/600", "a:00:00:00.0/600", "1:1:1:1:1.0/600"})
        EXPECT_FALSE(MovieTime::fromString(QString::fromLatin1(bad))) << bad;
    // Leading fields may be left out: 5 seconds and 10 units at 25 are 5 * 25 + 10 = 135.
    EXPECT_EQ(MovieTime::fromString("5.10/25")->timeValue, 135);
}

TEST(MovieTime, ArithmeticAndComparisonAcrossScales)
{
    EXPECT_EQ(MovieTime(1, 2), MovieTime(300, 600));
    EXPECT_LT(MovieTime(1001, 30000), MovieTime(1, 25));
    EXPECT_GT(MovieTime(1, 1), MovieTime(29999, 30000));
    EXPECT_EQ(MovieTime(0, 0), MovieTime(0, 600));
    EXPECT_LT(MovieTime(1LL << 40, 1), MovieTime::indefinite());

    // 30000 is already a multiple of 25, so the sum keeps that scale and 1/25 becomes 1200 units.
    const MovieTime sum = MovieTime(1001, 30000) + MovieTime(1, 25);
    EXPECT_EQ(sum.timeScale, 30000);
    EXPECT_EQ(sum.timeValue, 1001 + 1200);
    const MovieTime difference = MovieTime(1, 1) - MovieTime(1, 3);
    EXPECT_EQ(difference, MovieTime(2, 3));
    EXPECT_EQ(difference.timeScale, 3);
    // Scales whose common multiple does not fit take the larger scale, rounded.
    const MovieTime wide = MovieTime(1, 2147483647) + MovieTime(1, 2147483646);
    EXPECT_EQ(wide.timeScale, 2147483647);
    EXPECT_EQ(MovieTime(1001, 30000).convertedTo(600).timeValue, 20); // 20.02 rounds to 20
    EXPECT_EQ(MovieTime(-1, 2).convertedTo(1).timeValue, -1);         // halves away from zero
}

TEST(TimecodeMedia, RecordsAndFrameNumbers)
{
    TimecodeDefinition df{TimecodeDefinition::DropFrame | TimecodeDefinition::Max24Hour, 30000, 1001, 30};
    TimecodeDefinition ndf{TimecodeDefinition::Max24Hour, 25, 1, 25};
    TimecodeDefinition df60{TimecodeDefinition::DropFrame, 60000, 1001, 60};
    TimecodeDefinition counter{TimecodeDefinition::Counter, 24, 1, 24};
    // Rates that are not a multiple of 30 have no drop-frame counting: the flag shows only in the separator.
    TimecodeDefinition df25{TimecodeDefinition::DropFrame, 25, 1, 25};
    struct Case
    {
        TimecodeDefinition definition;
        int64_t frame;
        const char *text;
    };
    // Drop-frame counting at 30 skips two numbers each minute except every tenth, so ten minutes
    // hold 18000 - 9 * 2 = 17982 frames and an hour 6 * 17982 = 107892. At 60 it skips four: 36000
    // - 9 * 4 = 35964.
    const Case cases[] = {
        {df, 0, "00:00:00;00"},
        {df, 1799, "00:00:59;29"},
        {df, 1800, "00:01:00;02"},  // frames 0 and 1 of minute 1 are skipped
        {df, 17982, "00:10:00;00"}, // the tenth minute keeps them
        {df, 107892, "01:00:00;00"},
        {df, 107892 + 30, "01:00:01;00"},
        {df, -1800, "-00:01:00;02"},
        {df, 107892 * 24, "00:00:00;00"}, // wraps at 24 hours
        {ndf, 255, "00:00:10:05"},
        {ndf, 25 * 3600 * 10, "10:00:00:00"},
        {df60, 3600, "00:01:00;04"},
        {df60, 35964, "00:10:00;00"},
        {df25, 1500, "00:01:00;00"},
        {counter, 240, "10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const TimecodeRecord record = TimecodeMedia::recordFromFrameNumber(c.frame, c.definition);
        EXPECT_EQ(TimecodeMedia::text(record, c.definition), QString::fromLatin1(c.text));
        const auto parsed = TimecodeMedia::parse(QString::fromLatin1(c.text), c.definition);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, record);
        // The case that wraps is left out: its record reads zero and so stands for frame 0, not
        // for 107892 * 24.
        if (c.frame < 107892 * 24) {
            EXPECT_EQ(TimecodeMedia::frameNumberFromRecord(record, c.definition), c.frame);
        }
    }
    // Every frame of the first eleven minutes survives the round trip through its record.
    for (int64_t frame = 0; frame < 30 * 60 * 11; ++frame)
        ASSERT_EQ(TimecodeMedia::frameNumberFromRecord(TimecodeMedia::recordFromFrameNumber(frame, df), df), frame);
    EXPECT_FALSE(TimecodeMedia::parse("00:00:00:30", df));
    EXPECT_FALSE(TimecodeMedia::parse("00:00:00", ndf));
}

TEST(MacRoman, ConvertsBothWays)
{
    EXPECT_EQ(macRomanToString(QByteArray("\xA9nam")), QString::fromUtf8("\xC2\xA9nam"));
    EXPECT_EQ(macRomanToString(QByteArray("Caf\x8E")), QString::fromUtf8("Caf\xC3\xA9"));
    bool ok = false;
    EXPECT_EQ(stringToMacRoman(QString::fromUtf8("Caf\xC3\xA9"), &ok), QByteArray("Caf\x8E"));
    EXPECT_TRUE(ok);
    // ok is still true from the conversion before, so this also shows that a character without a
    // Mac Roman byte sets it to false.
    stringToMacRoman(QString::fromUtf8("\xE6\x97\xA5"), &ok);
    EXPECT_FALSE(ok);
}
