/*
 * Checks that fields written as comma-separated text read back unchanged and that record ends are
 * found correctly around quotes.
 */
#include "TWListCsv.h"

#include <gtest/gtest.h>

namespace {

struct FieldCase
{
    const char *text;
    const char *written;
};

// Plain fields stay plain; a comma, a quotation mark or a line break makes the field quoted, inner quotes doubled.
TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBeAndReadBackWhole)
{
    const FieldCase cases[] = {
        {"Reel 1", "Reel 1"},
        {"", ""},
        {"A, B", "\"A, B\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"Café ©", "Café ©"},
    };
    QStringList fields;
    for (const FieldCase &c : cases) {
        EXPECT_EQ(TWListCsv::field(QString::fromUtf8(c.text)), QString::fromUtf8(c.written)) << c.text;
        fields << QString::fromUtf8(c.text);
    }
    // The first record contains a quoted line feed and an empty field, so getting exactly two
    // records back shows that only the unquoted line feed separated them.
    const QString text = TWListCsv::line(fields) + QLatin1Char('\n') + TWListCsv::line({QStringLiteral("x")});
    const QList<QStringList> records = TWListCsv::records(text);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0], fields);
    EXPECT_EQ(records[1], QStringList{QStringLiteral("x")});
}

TEST(Csv, ARecordEndsAtTheFirstLineFeedOutsideQuotes)
{
    // The line feed at index 4 is inside quotes. The three quotes after d toggle the state back to
    // outside, so the record ends at the line feed at index 13 and the result is 14.
    const QString text = QStringLiteral("a,\"b\nc\",\"d\"\"\"\nnext\n");
    const qsizetype end = TWListCsv::recordEnd(text);
    EXPECT_EQ(text.mid(end), QStringLiteral("next\n"));
    EXPECT_EQ(TWListCsv::recordEnd(text, end), text.size());
    EXPECT_EQ(TWListCsv::recordEnd(QStringLiteral("no line end")), 11);
}

} // namespace
