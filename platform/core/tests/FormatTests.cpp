/*
 * Compares the texts platform::format returns with expected ones, for a table of printf-style and
 * %@ specifiers, and checks the shape of a date written by platform::describeDate. A row pairs the
 * wanted text with the result of a call, and one loop compares the pairs. The two tests use fixed
 * inputs and share no state, so their order does not matter.
 */
#include "Format.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

using platform::format;

TEST(Format, SpecifiersTheProgramsUse)
{
    struct Case
    {
        QString expected;
        QString actual;
    };
    // The format calls run while this array is being built, before the loop compares anything.
    // Argument types are mixed on purpose of coverage: one row passes a char pointer and a QString
    // to the same kind of specifier, %s.
    const Case cases[] = {
        {QStringLiteral("File a.mov"), format(QStringLiteral("File %@"), QStringLiteral("a.mov"))},
        {QStringLiteral("42 and -7"), format(QStringLiteral("%i and %d"), 42, -7)},
        {QStringLiteral("Unable to move file /a to /b.\n"),
         format(QStringLiteral("Unable to move file %s to %s.\n"), "/a", QStringLiteral("/b"))},
        {QStringLiteral("/x.3.log"), format(QStringLiteral("/%@.%li.log"), QStringLiteral("x"), 3L)},
        {QStringLiteral("01:02"), format(QStringLiteral("%0.2li:%0.2li"), 1L, 2L)},
        {QStringLiteral("1.50 GB"), format(QStringLiteral("%0.2f GB"), 1.5)},
        {QStringLiteral("100%"), format(QStringLiteral("%i%%"), 100)},
        {QStringLiteral("18446744073709551615"), format(QStringLiteral("%llu"), UINT64_MAX)},
        {QStringLiteral("ff"), format(QStringLiteral("%x"), 255u)},
        {QStringLiteral("flag 1"), format(QStringLiteral("flag %@"), true)},
        {QStringLiteral("3 items"), format(QStringLiteral("%@ items"), QVariant(3))},
        {QStringLiteral("   ab|"), format(QStringLiteral("%5s|"), "ab")},
        // an argument missing leaves the specifier as written
        {QStringLiteral("left %@ alone"), format(QStringLiteral("left %@ alone"))},
        // a formatted text is never read as a format again
        {QStringLiteral("50% of %@"), format(QStringLiteral("%@"), QStringLiteral("50% of %@"))},
        {QStringLiteral("é ✓"), format(QStringLiteral("%@ %s"), QStringLiteral("é"), "✓")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Format, DefaultDateDescription)
{
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    // The pattern below fixes the digits and punctuation but not the offset's value, so it accepts
    // whichever time zone the date is written in.
    const QString text = platform::describeDate(date);
    // YYYY-MM-DD HH:MM:SS +HHMM
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}$"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
}
