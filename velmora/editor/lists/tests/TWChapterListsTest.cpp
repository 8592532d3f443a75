/*
 * Checks chapter lists in both directions: five formats are exported, read back and compared, then
 * the exact export bytes, the import rules, the hour shift and the choice of import kind are
 * tested on their own. Imported records pass through namesAndTimes, which turns variant maps into
 * pairs that compare with ==. The importer takes the base hour as a variable rather than a
 * constant, because a negative base is replaced by the hour of the first line. Tests that touch
 * the disk work in a directory from testsupport and share no state.
 */
#include "TWChapterLists.h"

#include "TestSupport.h"

#include <QStringDecoder>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// The Utf16 decoder takes the byte order from a leading byte order mark and drops the mark, so the
// result holds the text alone. Without a mark it assumes the order of the host.
QString decodedUtf16(const QByteArray &data)
{
    QStringDecoder decoder(QStringConverter::Utf16);
    return decoder.decode(data);
}

// Keeps the order of the records. A missing key reads as an empty string, so a record that lost
// its name or time shows up as a mismatch rather than being passed over.
QList<QPair<QString, QString>> namesAndTimes(const QVariantList &records)
{
    QList<QPair<QString, QString>> result;
    for (const QVariant &record : records) {
        const QVariantMap map = record.toMap();
        result.append(
            {map.value(QStringLiteral("name")).toString(), map.value(QStringLiteral("startTimecode")).toString()});
    }
    return result;
}

// Pairs the number that selects an export format with the import kind that must read its output.
// The two numberings are separate, so each pair is spelled out.
struct FormatCase
{
    int exportIndex;
    TWChapterLists::ImportKind importKind;
    bool keepsLineBreaks; // only the quoted CSV fields can hold tabs and line breaks
};

class ChapterListRoundTrip : public testing::TestWithParam<FormatCase>
{
};

TEST_P(ChapterListRoundTrip, ExportedListImportsAgain)
{
    const FormatCase format = GetParam();
    // Each name strains a different rule: a comma, inner quotes, a tab, a line break, letters
    // outside ASCII, and a name that is quoted as a whole, whose own quotes must not be taken for
    // CSV quoting.
    const QList<TWChapterLists::Chapter> chapters = {
        {QStringLiteral("Opening, part one"), QStringLiteral("00:00:00:00")},
        {QStringLiteral("She said \"go\""), QStringLiteral("00:00:10:05")},
        {QStringLiteral("Tab\tinside"), QStringLiteral("00:01:00:00")},
        {QStringLiteral("Two\nlines"), QStringLiteral("00:02:00:00")},
        {QStringLiteral("Café Ünter · 東京"), QStringLiteral("01:10:00:12")},
        {QStringLiteral("\"Quoted\""), QStringLiteral("01:20:00:00")},
    };
    const QString path = testsupport::makeTempDir() + QStringLiteral("/chapters.txt");
    QString errorText;
    ASSERT_TRUE(TWChapterLists::writeChapterList(path, chapters, format.exportIndex, &errorText))
        << errorText.toStdString();

    // Base hour 0 leaves the hours as they are, so 01:10:00:12 must come back unchanged. It has to
    // be a variable because the importer can write to it.
    int relativeHour = 0;
    const QVariantList records
        = TWChapterLists::chapterRecordsFromData(testsupport::readFile(path), format.importKind, relativeHour);
    // Stops the test here on a lost or split record; the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(records.size(), chapters.size());
    const auto imported = namesAndTimes(records);
    for (qsizetype index = 0; index < chapters.size(); ++index) {
        QString expectedName = chapters.at(index).name;
        // Where tabs and line breaks have a meaning in the format, the exporter puts one space in
        // place of each: "Tab\tinside" returns as "Tab inside" and "Two\nlines" as "Two lines".
        // The record count stays at six because no name can break a line.
        if (!format.keepsLineBreaks)
            expectedName.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        EXPECT_EQ(imported.at(index).first, expectedName) << index;
        EXPECT_EQ(imported.at(index).second, chapters.at(index).timecode) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats,
                         ChapterListRoundTrip,
                         testing::Values(FormatCase{0, TWChapterLists::ImportFinalCutProMarkers, false},
                                         FormatCase{1, TWChapterLists::ImportAvidLocators, false},
                                         FormatCase{2, TWChapterLists::ImportDVDStudioProChapters, false},
                                         FormatCase{3, TWChapterLists::ImportCSV, true},
                                         FormatCase{4, TWChapterLists::ImportText, false}));

TEST(ChapterListExport, WritesEachFormatAsUtf16WithByteOrderMark)
{
    const QList<TWChapterLists::Chapter> chapters = {{QStringLiteral("Intro, \"A\""), QStringLiteral("00:00:05:00")}};
    // The same chapter in each layout. Only the CSV form quotes its fields, doubling inner quotes,
    // so Intro, "A" becomes "Intro, ""A""". Index 5 names no format and must give a byte order
    // mark with no text after it.
    const struct
    {
        int index;
        QString text;
    } cases[] = {
        {0,
         QStringLiteral("Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n"
                        "Sequence 1\tSequence\tIntro, \"A\"\t\t00:00:05:00\t00:00:00:00\tRed\n")},
        {1, QStringLiteral("Velmora\t00:00:05:00\tV1\tred\tIntro, \"A\"\n")},
        {2, QStringLiteral("00:00:05:00 Intro, \"A\"\n")},
        {3, QStringLiteral("Timecode,Name\n\"00:00:05:00\",\"Intro, \"\"A\"\"\"\n")},
        {4, QStringLiteral("00:00:05:00\tIntro, \"A\"\n")},
        {5, QString()},
    };
    for (const auto &entry : cases) {
        const QByteArray data = TWChapterLists::exportData(chapters, entry.index);
        ASSERT_GE(data.size(), 2) << entry.index;
        // The mark is U+FEFF in the byte order of the host: FF FE on a little-endian machine, FE
        // FF on a big-endian one.
        const QByteArray bom
            = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        // The raw bytes are compared first because decoding drops the mark; the text check alone
        // would also pass without one.
        EXPECT_EQ(data.left(2), bom) << entry.index;
        EXPECT_EQ(decodedUtf16(data), entry.text) << entry.index;
    }
}

TEST(ChapterListExport, ReportsAFailedWrite)
{
    const QString dir = testsupport::makeTempDir();
    // A regular file stands where the target path needs a directory, so the write fails whatever
    // rights the user has.
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/plain"), "x"));
    QString errorText;
    EXPECT_FALSE(TWChapterLists::writeChapterList(dir + QStringLiteral("/plain/chapters.txt"),
                                                  {{QStringLiteral("A"), QStringLiteral("00:00:00:00")}},
                                                  4,
                                                  &errorText));
    EXPECT_FALSE(errorText.isEmpty());
}

TEST(ChapterListImport, ReadsFinalCutProMarkerListsRelativeToTheBaseHour)
{
    // A line counts when its type is "Sequence" and it has exactly seven fields. The Clip line
    // fails the first rule, the lines named "Six fields" and "Eight" the second, which leaves Ten
    // and Twenty.
    const QByteArray list = "Name\tType\tMarker Name\tComment\tStart\tDuration\tColor\n"
                            "Sequence 1\tSequence\tTen\t\t01:00:10:00\t00:00:00:00\tRed\n"
                            "Sequence 1\tClip\tNot a sequence\t\t01:00:12:00\t00:00:00:00\tRed\n"
                            "Sequence 1\tSequence\tSix fields\t01:00:13:00\t00:00:00:00\tRed\n"
                            "Sequence 1\tSequence\tEight\t\t01:00:14:00\t00:00:00:00\tRed\textra\n"
                            "Sequence 1\tSequence\tTwenty\t\t01:00:20:00\t00:00:00:00\tRed\n";
    // Hours count from 1, so 01:00:10:00 becomes 00:00:10:00.
    int relativeHour = 1;
    const auto records = namesAndTimes(
        TWChapterLists::chapterRecordsFromData(list, TWChapterLists::ImportFinalCutProMarkers, relativeHour));
    const QList<QPair<QString, QString>> expected = {{QStringLiteral("Ten"), QStringLiteral("00:00:10:00")},
                                                     {QStringLiteral("Twenty"), QStringLiteral("00:00:20:00")}};
    EXPECT_EQ(records, expected);

    // A negative base asks the importer to take the hour of the first line. Here that is 10, so
    // 10:00:30:00 becomes 00:00:30:00, and the variable holds 10 afterwards for the caller to
    // reuse.
    int firstLineBase = -1;
    const QByteArray later = "Velmora\t10:00:00:00\tV1\tred\tStart\nVelmora\t10:00:30:00\tV1\tred\tLater\n";
    const auto avid = namesAndTimes(
        TWChapterLists::chapterRecordsFromData(later, TWChapterLists::ImportAvidLocators, firstLineBase));
    const QList<QPair<QString, QString>> expectedAvid = {{QStringLiteral("Start"), QStringLiteral("00:00:00:00")},
                                                         {QStringLiteral("Later"), QStringLiteral("00:00:30:00")}};
    EXPECT_EQ(avid, expectedAvid);
    EXPECT_EQ(firstLineBase, 10);
}

TEST(ChapterListImport, ShiftsTheHour)
{
    // An hour at or after the base has the base subtracted (3 - 1 = 2), an earlier one stays
    // (00:59 with base 1), and -1 adopts the hour of the text itself. A drop-frame semicolon comes
    // back as a colon, even where the hour moves.
    const struct
    {
        QString time;
        int baseHour;
        QString shifted;
        int baseAfter;
    } cases[] = {
        {QStringLiteral("01:00:10:00"), 1, QStringLiteral("00:00:10:00"), 1},
        {QStringLiteral("03:00:00;12"), 1, QStringLiteral("02:00:00:12"), 1},
        {QStringLiteral("00:59:00:00"), 1, QStringLiteral("00:59:00:00"), 1},
        {QStringLiteral("12:00:00:00"), 0, QStringLiteral("12:00:00:00"), 0},
        {QStringLiteral("10:00:05:00"), -1, QStringLiteral("00:00:05:00"), 10},
    };
    for (const auto &entry : cases) {
        // Works on a copy because shiftedTimecode may change its argument, while the table entry
        // is const.
        int baseHour = entry.baseHour;
        EXPECT_EQ(TWChapterLists::shiftedTimecode(entry.time, baseHour), entry.shifted) << entry.time.toStdString();
        EXPECT_EQ(baseHour, entry.baseAfter) << entry.time.toStdString();
    }
}

TEST(ChapterListImport, ReadsTheSimpleFormatsInAnyUnicodeEncoding)
{
    // The first space ends the timecode and the rest is the name, so the double space in "a  b"
    // survives. The middle line has no name and gives no record.
    const QString text = QStringLiteral("00:00:01:00 Scène un\n00:00:02:00\n00:00:03:00 a  b\n");
    int baseHour = 0;
    const QList<QPair<QString, QString>> expected = {{QStringLiteral("Scène un"), QStringLiteral("00:00:01:00")},
                                                     {QStringLiteral("a  b"), QStringLiteral("00:00:03:00")}};
    QStringEncoder bigEndian(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
    // UTF-8 without a mark, UTF-8 with one, and big-endian UTF-16 with one must all give the same
    // records. No encoding is passed in, so the importer has to tell them apart from the bytes.
    const QByteArray encodings[] = {text.toUtf8(), QByteArray("\xEF\xBB\xBF") + text.toUtf8(), bigEndian.encode(text)};
    for (const QByteArray &data : encodings)
        EXPECT_EQ(namesAndTimes(TWChapterLists::chapterRecordsFromData(
                      data, TWChapterLists::ImportDVDStudioProChapters, baseHour)),
                  expected);

    EXPECT_TRUE(
        TWChapterLists::chapterRecordsFromData("Timecode,Name\n", TWChapterLists::ImportCSV, baseHour).isEmpty());
    // An unquoted comma splits the name: "00:00:05:00,a,b" has three fields instead of two, and
    // the whole line is dropped rather than cut short.
    EXPECT_EQ(namesAndTimes(TWChapterLists::chapterRecordsFromData(
                  "Timecode,Name\n00:00:04:00,Plain\n00:00:05:00,a,b\n", TWChapterLists::ImportCSV, baseHour)),
              (QList<QPair<QString, QString>>{{QStringLiteral("Plain"), QStringLiteral("00:00:04:00")}}));
    EXPECT_EQ(namesAndTimes(TWChapterLists::chapterRecordsFromData(
                  "00:00:06:00\tFirst line\n", TWChapterLists::ImportText, baseHour)),
              (QList<QPair<QString, QString>>{{QStringLiteral("First line"), QStringLiteral("00:00:06:00")}}));
}

TEST(ChapterListImport, ChoosesTheKindByExtensionThenPopUp)
{
    // A known extension, in either letter case, or the HFS type "MooV" decides before the pop-up
    // is looked at: list.csv stays CSV at index 2, where list.txt gives Avid locators. For .txt
    // the pop-up decides; 0, 1 and 4 share one kind, and 7 gives ImportNothing.
    const struct
    {
        QString path;
        QString hfsType;
        int popupIndex;
        TWChapterLists::ImportKind kind;
    } cases[] = {
        {QStringLiteral("/a/Film.MOV"), QString(), 6, TWChapterLists::ImportMovie},
        {QStringLiteral("/a/film"), QStringLiteral("MooV"), 6, TWChapterLists::ImportMovie},
        {QStringLiteral("/a/cut.fcpxml"), QString(), 0, TWChapterLists::ImportFinalCutProXML},
        {QStringLiteral("/a/list.csv"), QString(), 2, TWChapterLists::ImportCSV},
        {QStringLiteral("/a/list.txt"), QString(), 0, TWChapterLists::ImportFinalCutProMarkers},
        {QStringLiteral("/a/list.txt"), QString(), 1, TWChapterLists::ImportFinalCutProMarkers},
        {QStringLiteral("/a/list.txt"), QString(), 4, TWChapterLists::ImportFinalCutProMarkers},
        {QStringLiteral("/a/list.txt"), QString(), 2, TWChapterLists::ImportAvidLocators},
        {QStringLiteral("/a/list.txt"), QString(), 3, TWChapterLists::ImportDVDStudioProChapters},
        {QStringLiteral("/a/list.txt"), QString(), 5, TWChapterLists::ImportCSV},
        {QStringLiteral("/a/list.txt"), QString(), 6, TWChapterLists::ImportText},
        {QStringLiteral("/a/list.txt"), QString(), 7, TWChapterLists::ImportNothing},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(TWChapterLists::importKindForPath(entry.path, entry.hfsType, entry.popupIndex), entry.kind)
            << entry.path.toStdString() << " " << entry.popupIndex;
}

} // namespace
