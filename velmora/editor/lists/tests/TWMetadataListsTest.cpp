/*
 * Checks metadata lists, rows of a description and a value, as CSV and as tab-separated text.
 * Round trips go through a file; the exact bytes and the line rules are tested in memory with
 * exportData and importRowsFromData. Imported rows pass through keysAndValues, which also checks
 * that they arrive selected.
 */
#include "TWMetadataLists.h"

#include "TestSupport.h"

#include <QVariantMap>
#include <gtest/gtest.h>

namespace {

// The selected flag is checked here, so each import test covers it. A missing flag reads as 0 and
// fails, and since EXPECT does not stop the run, the pairs are still returned for comparison.
QList<QPair<QString, QString>> keysAndValues(const QVariantList &rows)
{
    QList<QPair<QString, QString>> result;
    for (const QVariant &row : rows) {
        const QVariantMap map = row.toMap();
        EXPECT_EQ(map.value(QStringLiteral("selected")).toInt(), 1);
        result.append({map.value(QStringLiteral("key")).toString(), map.value(QStringLiteral("value")).toString()});
    }
    return result;
}

TEST(MetadataListRoundTrip, CsvKeepsEveryCharacter)
{
    // Quoting lets CSV carry a tab in the key and a line break in the value. The last row has an
    // empty value and must still come back as a row.
    const QList<TWMetadataLists::Row> rows = {
        {QStringLiteral("Title"), QStringLiteral("One, two")},
        {QStringLiteral("Comment"), QStringLiteral("She said \"go\"")},
        {QStringLiteral("Tab\tkey"), QStringLiteral("Two\nlines")},
        {QStringLiteral("© Copyright"), QStringLiteral("Müller · 東京")},
        {QStringLiteral("\"Quoted\""), QString()},
    };
    const QString path = testsupport::makeTempDir() + QStringLiteral("/meta.csv");
    QString errorText;
    ASSERT_TRUE(TWMetadataLists::writeMetadataList(path, rows, TWMetadataLists::ExportCSV, &errorText))
        << errorText.toStdString();
    // The import is given the path alone, so no format chosen at export reaches it.
    const auto imported = keysAndValues(TWMetadataLists::importRowsFromFile(path));
    ASSERT_EQ(imported.size(), rows.size());
    for (qsizetype index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(imported.at(index).first, rows.at(index).description) << index;
        EXPECT_EQ(imported.at(index).second, rows.at(index).value) << index;
    }
}

TEST(MetadataListRoundTrip, TextKeepsCommasQuotesAndLetters)
{
    // Tabs and line breaks are left out on purpose: in the text form they separate fields and
    // rows.
    const QList<TWMetadataLists::Row> rows = {
        {QStringLiteral("Title"), QStringLiteral("One, two")},
        {QStringLiteral("Comment"), QStringLiteral("She said \"go\"")},
        {QStringLiteral("© Copyright"), QStringLiteral("Müller · 東京")},
    };
    const QString path = testsupport::makeTempDir() + QStringLiteral("/meta.txt");
    ASSERT_TRUE(TWMetadataLists::writeMetadataList(path, rows, TWMetadataLists::ExportText));
    const auto imported = keysAndValues(TWMetadataLists::importRowsFromFile(path));
    ASSERT_EQ(imported.size(), rows.size());
    for (qsizetype index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(imported.at(index).first, rows.at(index).description) << index;
        EXPECT_EQ(imported.at(index).second, rows.at(index).value) << index;
    }
}

TEST(MetadataListExport, WritesUtf8WithQuotedCsvFields)
{
    const QList<TWMetadataLists::Row> rows = {{QStringLiteral("Title"), QStringLiteral("A \"B\", ©")}};
    // The bytes are UTF-8 without a byte order mark, unlike the chapter lists, and © takes the two
    // bytes C2 A9. CSV starts with a header line and the text form has none. An unknown format
    // number, 2 here, gives no bytes at all.
    EXPECT_EQ(TWMetadataLists::exportData(rows, TWMetadataLists::ExportCSV),
              QByteArray("Description,Value\n\"Title\",\"A \"\"B\"\", \xC2\xA9\"\n"));
    EXPECT_EQ(TWMetadataLists::exportData(rows, TWMetadataLists::ExportText), QByteArray("Title\tA \"B\", \xC2\xA9\n"));
    EXPECT_TRUE(TWMetadataLists::exportData(rows, 2).isEmpty());
}

TEST(MetadataListExport, ReportsAFailedWrite)
{
    const QString dir = testsupport::makeTempDir();
    // "plain" is a file, so nothing can be created beneath it and the write must fail.
    ASSERT_TRUE(testsupport::writeFile(dir + QStringLiteral("/plain"), "x"));
    QString errorText;
    EXPECT_FALSE(TWMetadataLists::writeMetadataList(dir + QStringLiteral("/plain/meta.csv"),
                                                    {{QStringLiteral("Title"), QStringLiteral("A")}},
                                                    TWMetadataLists::ExportCSV,
                                                    &errorText));
    EXPECT_FALSE(errorText.isEmpty());
}

TEST(MetadataListImport, ReadsHeadersAndShortLinesAsTheFormatsSay)
{
    // A line with fewer than two fields is dropped, and fields after the second are ignored, so
    // "Artist","X",extra still gives a row. This differs from the chapter CSV import, which drops
    // a line with a third field. The header is skipped in CSV, whereas the first text line is
    // already data.
    const struct
    {
        QByteArray data;
        bool isCSV;
        QList<QPair<QString, QString>> rows;
    } cases[] = {
        {"Description,Value\n", true, {}},
        {"", true, {}},
        {"Description,Value\nTitle,Plain\nlonely\n\"Artist\",\"X\",extra\n",
         true,
         {{QStringLiteral("Title"), QStringLiteral("Plain")}, {QStringLiteral("Artist"), QStringLiteral("X")}}},
        {"Title\tFirst line\nlonely\nGenre\tJazz\tmore\n",
         false,
         {{QStringLiteral("Title"), QStringLiteral("First line")}, {QStringLiteral("Genre"), QStringLiteral("Jazz")}}},
        {"Title\t\xC3\xA9t\xC3\xA9\n", false, {{QStringLiteral("Title"), QStringLiteral("été")}}},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(keysAndValues(TWMetadataLists::importRowsFromData(entry.data, entry.isCSV)), entry.rows)
            << entry.data.toStdString();
}

} // namespace
