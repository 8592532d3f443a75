/*
 * Checks counting and padding against fixed pairs of input and result. The parameterized test runs
 * once for each listed IncrementCase, so a failing pair does not stop the others, and a plain test
 * covers padding on its own.
 */
#include "TWCounterText.h"

#include <gtest/gtest.h>

namespace {

struct IncrementCase
{
    // Read as UTF-8 by the test, which matters for "Ä9": its letter takes two bytes.
    const char *text;
    const char *expected;
};

// Empty because it just ties the parameter type to the tests.
class IncrementNumberTest : public ::testing::TestWithParam<IncrementCase>
{
};

TEST_P(IncrementNumberTest, CountsUpTheTrailingNumber)
{
    const IncrementCase c = GetParam();
    // The input is added to the message, since the generated test name tells a case by its
    // position in the list.
    EXPECT_EQ(TWCounterText::incrementNumber(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

// A new case needs just a line here; next to plain counting, the list holds carries that lengthen
// the number and texts that must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Cases,
                         IncrementNumberTest,
                         ::testing::Values(IncrementCase{"", "1"},
                                           IncrementCase{"0", "1"},
                                           IncrementCase{"007", "008"},
                                           IncrementCase{"009", "010"},
                                           IncrementCase{"99", "100"},
                                           IncrementCase{"0099", "0100"},
                                           IncrementCase{"9", "10"},
                                           IncrementCase{"A001", "A002"},
                                           IncrementCase{"Card_09", "Card_10"},
                                           IncrementCase{"PRJ-0042", "PRJ-0043"},
                                           IncrementCase{"EP9", "EP10"},
                                           IncrementCase{"Reel 12", "Reel 13"},
                                           IncrementCase{"Reel 12B", "Reel 12B"},
                                           IncrementCase{"Shot-A", "Shot-A"},
                                           IncrementCase{"Take-", "Take-"},
                                           IncrementCase{"A1B2", "A002"},
                                           IncrementCase{"Ä9", "Ä10"},
                                           // Beyond 32 bits the count goes on instead of wrapping.
                                           IncrementCase{"4294967295", "4294967296"},
                                           IncrementCase{"Reel 99999999999999999999", "Reel 100000000000000000000"}));

TEST(PadNumberStringTest, PadsOnlyShorterTexts)
{
    EXPECT_EQ(TWCounterText::padNumberString(QStringLiteral("7"), 3), QStringLiteral("007"));
    // A text longer than asked is not cut.
    EXPECT_EQ(TWCounterText::padNumberString(QStringLiteral("1234"), 3), QStringLiteral("1234"));
    // An empty text is all padding.
    EXPECT_EQ(TWCounterText::padNumberString(QString(), 2), QStringLiteral("00"));
}

} // namespace
