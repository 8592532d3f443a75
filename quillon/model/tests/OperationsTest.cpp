/*
 * Checks the tasks that search names, work on the frame numbers of a whole list, or build names
 * from a format, along with the list and format helpers behind them. Most cases go through
 * preview(), which fills a batch with items for paths that need not exist, sets the tag and
 * settings, generates the previews and returns their names in list order. For conform,
 * formatComponentsFromArray first turns the entries of a format field into the formatArray
 * setting. Gap reports, the vacant frame number and the format helpers are called without a
 * preview. One test makes a real file, because it needs a birth time.
 */
#include "QuillonTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quillon;
using quillon::testing::RecordingBatch;

namespace {

QStringList names(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *name : list)
        result.append(QString::fromUtf8(name));
    return result;
}

// The preview names (in list order) of files named so in one folder under a task and its settings.
QStringList preview(int tag, const QVariantMap &settings, const QStringList &files)
{
    RecordingBatch batch;
    ItemList items;
    for (const QString &name : files)
        items.append(TWFileItem::fileItemWithFile(QStringLiteral("/frames/") + name));
    // The items, the tag and the settings must all be in place before the previews are generated,
    // since the previews are worked out from them.
    batch.setFileArray(items);
    batch.setSelectedTag(tag);
    batch.setSettingsValues(settings);
    batch.generatePreviewsOnThread();
    EXPECT_EQ(batch.fileNames(), files) << "a preview leaves the items alone";
    return batch.previewNames();
}

// The three flags are 0 or 1, in the order match case, regular expression, include extension. A
// row ending in 0, 1, 0 is thus a pattern that ignores case and sees the name without its
// extension.
QVariantMap findReplace(const char *find, const char *replace, int matchCase, int regex, int includeExtension)
{
    return {{"find", QString::fromUtf8(find)},
            {"replace", QString::fromUtf8(replace)},
            {"matchCase", matchCase},
            {"regex", regex},
            {"includeExtension", includeExtension}};
}

} // namespace

// A plain search takes "." literally and stops before the extension unless told otherwise:
// a.b.c.jpg becomes a_b_c.jpg, or a_b_c_jpg with the extension included. In a pattern, $1 and $2
// stand for groups, so "$2_$1" turns shot_0001 into 0001_shot. The name stays as it is when the
// search text is empty, the pattern is invalid, the replacement names a group the pattern lacks,
// or nothing would be left before the extension.
TEST(OperationsTest, FindAndReplace)
{
    struct Case
    {
        QVariantMap settings;
        const char *name;
        const char *expected;
    } const cases[] = {
        {findReplace("shot", "take", 0, 0, 0), "shot_0001.dpx", "take_0001.dpx"},
        {findReplace("SHOT", "take", 0, 0, 0), "shot_0001.dpx", "take_0001.dpx"},
        {findReplace("SHOT", "take", 1, 0, 0), "shot_0001.dpx", "shot_0001.dpx"},
        {findReplace(".", "_", 0, 0, 0), "a.b.c.jpg", "a_b_c.jpg"},
        {findReplace(".", "_", 0, 0, 1), "a.b.c.jpg", "a_b_c_jpg"},
        {findReplace("dpx", "exr", 0, 0, 1), "shot_0001.dpx", "shot_0001.exr"},
        {findReplace("dpx", "exr", 0, 0, 0), "shot_0001.dpx", "shot_0001.dpx"},
        {findReplace("shot", "", 0, 0, 0), "shot.dpx", "shot.dpx"}, // nothing would be left
        {findReplace("", "x", 0, 0, 0), "shot.dpx", "shot.dpx"},
        {findReplace("([a-z]+)_([0-9]+)", "$2_$1", 1, 1, 0), "shot_0001.dpx", "0001_shot.dpx"},
        {findReplace("SHOT", "take", 0, 1, 0), "shot_0001.dpx", "take_0001.dpx"},
        {findReplace("SHOT", "take", 1, 1, 0), "shot_0001.dpx", "shot_0001.dpx"},
        {findReplace("[a-z", "x", 0, 1, 0), "shot_0001.dpx", "shot_0001.dpx"},    // invalid pattern
        {findReplace("(shot)", "$3", 0, 1, 0), "shot_0001.dpx", "shot_0001.dpx"}, // no such group
        {findReplace("_", "\\$", 0, 1, 0), "shot_0001.dpx", "shot$0001.dpx"},     // an escaped character
        {findReplace("^.*$", "", 0, 1, 0), "shot_0001.dpx", "shot_0001.dpx"},     // empty result
    };
    for (const Case &c : cases) {
        EXPECT_EQ(preview(tags::FindAndReplace, c.settings, {QString::fromUtf8(c.name)}),
                  QStringList{QString::fromUtf8(c.expected)})
            << c.name << " " << c.settings.value("find").toString().toStdString();
    }
}

// The new name is split into components again, so a replacement can turn a frame number into text.
// In 0001_shot.dpx the digits no longer stand last before the extension, and a frame number task
// that followed would find no number there.
TEST(OperationsTest, FindAndReplaceRetokenisesTheNewName)
{
    RecordingBatch batch;
    batch.setFileArray({TWFileItem::fileItemWithFile(QStringLiteral("/f/shot_0001.dpx"))});
    batch.setSelectedTag(tags::FindAndReplace);
    batch.setSettingsValues(findReplace("([a-z]+)_([0-9]+)", "$2_$1", 1, 1, 0));
    batch.generatePreviewsOnThread();
    const TWFileItem::Ptr preview = batch.fileArray().first()->previewObject();
    EXPECT_EQ(preview->fileName(), QStringLiteral("0001_shot.dpx"));
    EXPECT_FALSE(preview->frameNumber()) << "the last run, shot, is text";
}

// CloseGaps goes by value, not by list order: of f_7 and f_3 the lower stays and 7 becomes 4.
// Files that share a number go on sharing it, so 1, 1, 4 becomes 1, 1, 2. A list that contains
// frame 0 is left alone. PadNumbers takes a padLength of 0 as four digits, giving shot_0001, and a
// length below the number's own digits changes nothing.
TEST(OperationsTest, FrameNumberOperations)
{
    struct Case
    {
        int tag;
        QVariantMap settings;
        // The order of the list decides the result of two tasks. ReverseNumbers hands the numbers
        // out from the other end while each file keeps its own width, so 1, 2, 10 becomes 10, 2,
        // 01. ReorderFrames counts up from startFrame along the list and also numbers files that
        // had none: b.dpx in third place becomes b.3.dpx. With startFrame 0 the first file, b.dpx,
        // stays without a number and the next one gets 1.
        QStringList files;
        // One name per file, in the same order. A file that a task cannot change keeps its place
        // and its name: RemoveFrameNumber leaves 0042.dpx alone, since nothing would remain before
        // the extension.
        QStringList expected;
    } const cases[] = {
        {tags::OffsetNumbers,
         {{"offset", 10}},
         names({"shot_0001.dpx", "shot_0002.dpx", "shot_0003.dpx"}),
         names({"shot_0011.dpx", "shot_0012.dpx", "shot_0013.dpx"})},
        {tags::OffsetNumbers,
         {{"offset", -1}},
         names({"shot_0001.dpx", "clip.mov"}),
         names({"shot_0000.dpx", "clip.mov"})},
        // Below zero is an error of that item: its preview keeps the current name.
        {tags::OffsetNumbers,
         {{"offset", -5}},
         names({"shot_0003.dpx", "shot_0009.dpx"}),
         names({"shot_0003.dpx", "shot_0004.dpx"})},
        {tags::CloseGaps,
         {},
         names({"f_1.dpx", "f_2.dpx", "f_5.dpx", "f_6.dpx", "f_9.dpx"}),
         names({"f_1.dpx", "f_2.dpx", "f_3.dpx", "f_4.dpx", "f_5.dpx"})},
        {tags::CloseGaps, {}, names({"f_7.dpx", "f_3.dpx"}), names({"f_4.dpx", "f_3.dpx"})},
        {tags::CloseGaps, {}, names({"f_0.dpx", "f_5.dpx", "f_6.dpx"}), names({"f_0.dpx", "f_5.dpx", "f_6.dpx"})},
        {tags::CloseGaps, {}, names({"f_1.dpx", "g_1.dpx", "f_4.dpx"}), names({"f_1.dpx", "g_1.dpx", "f_2.dpx"})},
        {tags::PadNumbers, {{"padLength", 0}}, names({"shot_1.dpx", "clip.mov"}), names({"shot_0001.dpx", "clip.mov"})},
        {tags::PadNumbers, {{"padLength", 2}}, names({"shot_12345.dpx"}), names({"shot_12345.dpx"})},
        {tags::ReverseNumbers,
         {},
         names({"f_1.dpx", "f_2.dpx", "f_3.dpx", "f_4.dpx", "f_5.dpx"}),
         names({"f_5.dpx", "f_4.dpx", "f_3.dpx", "f_2.dpx", "f_1.dpx"})},
        {tags::ReverseNumbers,
         {},
         names({"f_1.dpx", "f_2.dpx", "x.dpx", "f_10.dpx"}),
         names({"f_10.dpx", "f_2.dpx", "x.dpx", "f_01.dpx"})}, // each keeps its width
        {tags::ReorderFrames,
         {{"startFrame", 1}},
         names({"c_0007.dpx", "a_0003.dpx", "b.dpx"}),
         names({"c_0001.dpx", "a_0002.dpx", "b.3.dpx"})},
        {tags::ReorderFrames, {{"startFrame", 0}}, names({"b.dpx", "a_5.dpx"}), names({"b.dpx", "a_1.dpx"})},
        {tags::RemoveFrameNumber,
         {},
         names({"shot_0042.dpx", "shot.0042.dpx", "0042_final.dpx", "clip12.mov", "0042.dpx"}),
         names({"shot.dpx", "shot.dpx", "0042_final.dpx", "clip12.mov", "0042.dpx"})},
        {tags::GapReport, {}, names({"f_1.dpx", "f_5.dpx"}), names({"f_1.dpx", "f_5.dpx"})},
    };
    for (const Case &c : cases)
        EXPECT_EQ(preview(c.tag, c.settings, c.files), c.expected)
            << "tag " << c.tag << " " << c.files.join(' ').toStdString();
}

TEST(OperationsTest, ConformBuildsNamesFromTheFormat)
{
    // An entry between @@ marks is a token and stays whole. Typed text is cut at its separators,
    // so the single entry _final_ becomes a separator, the text final and another separator.
    const QVariantList format = BatchDocumentModel::formatComponentsFromArray(
        {"@@ Filename @@", "_final_", "@@ Frame Number @@", ".", "@@ File Extension @@"});
    // Each part is a map with one key, the kind of the part. The order of the list is the order of
    // the parts in the new name.
    const QVariantList expectedFormat{QVariantMap{{"Filename", "@@ Filename @@"}},
                                      QVariantMap{{"Separator", "_"}},
                                      QVariantMap{{"Text", "final"}},
                                      QVariantMap{{"Separator", "_"}},
                                      QVariantMap{{"Frame Number", "@@ Frame Number @@"}},
                                      QVariantMap{{"Separator", "."}},
                                      QVariantMap{{"File Extension", "@@ File Extension @@"}}};
    EXPECT_EQ(format, expectedFormat);
    // Wraps the entries as the formatArray setting, so that the checks below differ in format and
    // files alone.
    const auto conform = [](const QVariantList &entries, const QStringList &files) {
        return preview(tags::Conform, {{"formatArray", entries}}, files);
    };
    // The Filename token gives shot without its separator, since the separators of the new name
    // come from the format. The number keeps its width and is written 0042.
    EXPECT_EQ(conform(format, names({"shot_0042.dpx"})), names({"shot_final_0042.dpx"}));
    // Files without a frame number get the vacant one (all the same in a preview, and marked conflicting).
    EXPECT_EQ(conform(format, names({"a_0042.dpx", "plate.dpx"})), names({"a_final_0042.dpx", "plate_final_43.dpx"}));
    const QVariantList leading
        = BatchDocumentModel::formatComponentsFromArray({"_", "@@ Filename @@", "__", "@@ Frame Number @@"});
    EXPECT_EQ(conform(leading, names({"shot_0042.dpx"})), names({"shot_0042"}))
        << "no leading separator, one _, no extension";
    // An empty format proposes an empty name. The preview shows it as it is; the rename on disk
    // refuses an item without components.
    EXPECT_EQ(conform({}, names({"shot_0042.dpx"})), names({""}));
    const QStringList dated
        = conform(BatchDocumentModel::formatComponentsFromArray({"@@ Today's Date @@"}), names({"a.dpx"}));
    // The value depends on the clock and the time zone, so the test checks its shape. The anchors
    // at both ends make sure that nothing else stands in the name.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"))
                    .match(dated.first())
                    .hasMatch())
        << dated.first().toStdString();
}

TEST(OperationsTest, ConformCreatedDateComesFromTheBirthTime)
{
    QTemporaryDir folder;
    // The token reads the birth time from the file system, so this test needs a file that exists,
    // unlike the made-up paths above.
    const QString path = quillon::testing::touch(folder.path(), QStringLiteral("a.dpx"));
    RecordingBatch batch;
    batch.setFileArray({TWFileItem::fileItemWithFile(path)});
    batch.setSelectedTag(tags::Conform);
    batch.setSettingsValues({{"formatArray", BatchDocumentModel::formatComponentsFromArray({"@@ Created Date @@"})}});
    batch.generatePreviewsOnThread();
    const QDateTime born = QFileInfo(path).birthTime();
    const QString shown = batch.previewNames().first();
    // QFileInfo returns an invalid time when no birth time can be had. Both branches are proper
    // results, which keeps the test independent of the file system under the temporary folder.
    if (born.isValid())
        EXPECT_EQ(shown, defaultDateText(born));
    else
        EXPECT_EQ(shown, QString()) << "a file system without birth times adds nothing";
}

// A gap of several numbers is written as a range and a gap of one as a single number: between 3
// and 7 lies 4-6, between 7 and 9 lies 8. The order of the list does not matter, as 3 and 1 still
// give the gap 2. A list that contains frame 0 reports no gaps, which matches CloseGaps leaving
// such a list alone.
TEST(OperationsTest, GapReport)
{
    struct Case
    {
        QStringList files;
        QString message;
        QString text;
    } const cases[] = {
        {names({"f_1.dpx", "f_2.dpx", "f_3.dpx", "f_7.dpx", "f_9.dpx"}),
         "2 gaps found",
         "Frame number gaps were found at the following locations:\n4-6\n8"},
        {names({"f_1.dpx", "f_2.dpx", "f_3.dpx"}), "No gaps found", "There are no frame number gaps in the file list."},
        {names({"f_0.dpx", "f_5.dpx"}), "No gaps found", "There are no frame number gaps in the file list."},
        {names({"f_3.dpx", "f_1.dpx"}), "1 gap found", "Frame number gaps were found at the following locations:\n2"},
    };
    for (const Case &c : cases) {
        RecordingBatch batch;
        ItemList items;
        for (const QString &name : c.files)
            items.append(TWFileItem::fileItemWithFile(QStringLiteral("/f/") + name));
        batch.setFileArray(items);
        // frameGaps works on the items themselves, so no preview is generated first. The wording
        // is made in a separate static call, which lets the test check the texts without an alert
        // being shown.
        const auto [message, text] = BatchDocumentModel::gapReportTexts(batch.frameGaps());
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(text, c.text);
    }
}

TEST(OperationsTest, ListServices)
{
    RecordingBatch batch;
    // The vacant number is one above the highest in the list, so 42 gives 43 below. An empty list
    // gives 1.
    EXPECT_EQ(batch.vacantFrameNumber(), 1u);
    batch.setFileArray({TWFileItem::fileItemWithFile("/f/a_0042.dpx"), TWFileItem::fileItemWithFile("/f/b.dpx")});
    EXPECT_EQ(batch.vacantFrameNumber(), 43u);
    EXPECT_EQ(BatchDocumentModel::stripCharactersInSet("*?", "My*Image?.jpg"), QStringLiteral("MyImage.jpg"));
    // Stripping both letters would leave an empty text, so the input comes back unchanged.
    EXPECT_EQ(BatchDocumentModel::stripCharactersInSet("ab", "abba"), QStringLiteral("abba"));
    EXPECT_EQ(BatchDocumentModel::formatComponentsFromArray({"@@ Filename @@", "_final", "@@ Frame Number @@"}),
              (QVariantList{QVariantMap{{"Filename", "@@ Filename @@"}},
                            QVariantMap{{"Separator", "_"}},
                            QVariantMap{{"Text", "final"}},
                            QVariantMap{{"Frame Number", "@@ Frame Number @@"}}}));
}

// The token goes in front of an anchor: whichever comes first of the frame number and the
// extension, or the end of the field when it has neither. A "." before the anchor stays with the
// anchor, so adding Filename to F . N . E gives F _ F . N . E. A new frame number or extension is
// joined with "." and other tokens with "_". After typed text the "_" is added to that text, so
// -v2 becomes -v2_. An empty field takes the token alone.
TEST(OperationsTest, FormatTokensGoBeforeTheFrameNumberOrTheExtension)
{
    // These are the tokens as they stand in a field, marks included. The function under test takes
    // the bare name, such as Filename, and adds the marks itself.
    const QString F = "@@ Filename @@", N = "@@ Frame Number @@", E = "@@ File Extension @@", T = "@@ Today's Date @@";
    struct Case
    {
        QStringList objects;
        const char *name;
        QStringList expected;
    };
    const Case cases[] = {
        // One after the other, from an empty field.
        {{}, "Filename", {F}},
        {{F}, "File Extension", {F, ".", E}},
        {{F, ".", E}, "Frame Number", {F, ".", N, ".", E}},
        {{F, ".", N, ".", E}, "Filename", {F, "_", F, ".", N, ".", E}},
        // Typed text ending in "." gives up its "." to the frame number.
        {{F, "_final.", N}, "Today's Date", {F, "_final_", T, ".", N}},
        // A frame number after the extension: the extension is the anchor.
        {{F, ".", E, ".", N}, "Filename", {F, "_", F, ".", E, ".", N}},
        // No "." before the anchor: the token and its separator go right before it.
        {{N, E}, "Filename", {"_", F, N, E}},
        {{F, "-v2"}, "Created Date", {F, "-v2_", "@@ Created Date @@"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BatchDocumentModel::formatObjectsInsertingToken(c.objects, c.name), c.expected)
            << c.objects.join(' ').toStdString() << " + " << c.name;
}
