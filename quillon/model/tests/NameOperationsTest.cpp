/*
 * Runs a table of single-file rename tasks twice per row, first as a preview and then on a real
 * file in a temporary folder. Each row sets up a fresh batch with the file, the tag and the
 * settings, generates the preview and checks its name and frame number, then starts the rename and
 * lists the folder. The preview is checked before the rename, because the rename changes the item
 * it belongs to. Rows whose new name cannot be used expect the old name on disk and an alert that
 * lists the file. A last test calls the tasks without the text they need.
 */
#include "QuillonTestSupport.h"

#include <gtest/gtest.h>

using namespace quillon;
using quillon::testing::listing;
using quillon::testing::RecordingBatch;
using quillon::testing::touch;

namespace {

// Markers for the frame field. Frame numbers are never negative, so neither value can be mistaken
// for one: kNoFrame demands a preview without a frame number, and kAnyFrame skips the check.
constexpr qint64 kNoFrame = -1;
constexpr qint64 kAnyFrame = -2;

struct NameCase
{
    int tag;
    // The keys depend on the task, and numbers typed as text are accepted: " +5 frames" counts as
    // 5 for charCount.
    QVariantMap settings;
    const char *name;
    const char *preview;      // the preview's name
    const char *onDisk;       // the name after the rename; none: the rename fails and lists the file
    qint64 frame = kAnyFrame; // the preview's frame number
};

// The escapes in the table are UTF-8 bytes, such as \xC3\xA9 for one accented letter, so they have
// to be decoded as UTF-8 before they can be compared with names.
QString utf8(const char *text)
{
    return QString::fromUtf8(text);
}

// Positions count UTF-16 units from 0, and both ends belong to the range: 4 to 4 in shot_0001 is
// the "_" alone, and 5 to 8 is 0001. A character outside the Basic Multilingual Plane takes two
// positions, so 1 to 2 is needed to remove the one in the middle of the test name.
QVariantMap range(QVariant start, QVariant end, const char *text = nullptr)
{
    QVariantMap settings{{"rangeStart", start}, {"rangeEnd", end}};
    // Tests the pointer, not the length. An empty text is still put into the settings, and the
    // replace task then deletes the range: 0 to 3 with "" turns shot_0001.dpx into _0001.dpx.
    if (text)
        settings.insert(QStringLiteral("text"), utf8(text));
    return settings;
}

} // namespace

// Every name operation in preview mode and then on disk, with the ranges outside a name, characters outside the
// Basic Multilingual Plane and texts that are not one path component.
TEST(NameOperationsTest, PreviewAndRenameOnDisk)
{
    // Character tasks see the name without its extension, so shot_0001.dpx has positions 0 to 8. A
    // start below 0 is cut to 0: -3 to 4 acts as 0 to 4. An end past the name, such as 4 to 9,
    // changes nothing, and neither does a removal that would leave no name, 0 to 8. An insert
    // position of 100 or -1 means the end. An edit that would split a character of two units, or
    // put a "/" into the middle of the name, previews as the current name and then fails on disk.
    const NameCase cases[] = {
        {tags::ChangeFileExtension, {{"fileExt", "exr"}}, "shot_0001.dpx", "shot_0001.exr", "shot_0001.exr", 1},
        {tags::ChangeFileExtension, {{"fileExt", "exr"}}, "README", "README.exr", "README.exr"},
        {tags::ChangeFileExtension, {{"fileExt", "exr"}}, "take_", "take_exr", "take_exr"},
        {tags::ChangeFileExtension, {{"fileExt", ".exr"}}, "shot_0001.dpx", "shot_0001..exr", "shot_0001..exr"},
        {tags::ChangeFileExtension, {{"fileExt", ""}}, "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::ChangeFileExtension, {{"fileExt", "a/b"}}, "shot_0001.dpx", "shot_0001.a/b", nullptr},
        {tags::RemoveFileExtension, {}, "shot_0001.dpx", "shot_0001", "shot_0001", 1},
        {tags::RemoveFileExtension, {}, "README", "README", "README"},
        {tags::AddPrefix, {{"prefix", "new_"}}, "0042.dpx", "new_0042.dpx", "new_0042.dpx", 42},
        {tags::AddPrefix, {{"prefix", "up/"}}, "0042.dpx", "up/0042.dpx", nullptr},
        {tags::AddSuffix, {{"suffix", "_a"}}, "shot_0042.dpx", "shot_0042_a.dpx", "shot_0042_a.dpx", 42},
        {tags::AddSuffix,
         {{"suffix", "_a"}, {"addBeforeFrame", 1}},
         "shot_0042.dpx",
         "shot_a_0042.dpx",
         "shot_a_0042.dpx",
         42},
        {tags::AddSuffix, {{"suffix", "_a"}}, "clip.mov", "clip_a.mov", "clip_a.mov"},
        {tags::AddSuffix, {{"suffix", "_a"}, {"addBeforeFrame", 1}}, "clip.mov", "clip_a.mov", "clip_a.mov"},
        {tags::AddSuffix, {{"suffix", "_a"}, {"addBeforeFrame", 1}}, "0042.dpx", "0042_a.dpx", "0042_a.dpx"},
        {tags::AddSuffix, {{"suffix", "/x"}}, "clip.mov", "clip/x.mov", nullptr},
        {tags::RemoveCharactersFromStart, {{"charCount", "5"}}, "shot_0001.dpx", "0001.dpx", "0001.dpx", 1},
        {tags::RemoveCharactersFromStart, {{"charCount", " +5 frames"}}, "shot_0001.dpx", "0001.dpx", "0001.dpx"},
        {tags::RemoveCharactersFromStart, {{"charCount", "9"}}, "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::RemoveCharactersFromStart, {{"charCount", "-1"}}, "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::RemoveCharactersFromEnd, {{"charCount", "5"}}, "shot_0001.dpx", "shot.dpx", "shot.dpx", kNoFrame},
        {tags::RemoveCharacterRange, range("4", "4"), "shot_0001.dpx", "shot0001.dpx", "shot0001.dpx", kNoFrame},
        {tags::RemoveCharacterRange, range("0", "4"), "shot_0001.dpx", "0001.dpx", "0001.dpx", 1},
        {tags::RemoveCharacterRange, range("-3", "4"), "shot_0001.dpx", "0001.dpx", "0001.dpx", 1},
        {tags::RemoveCharacterRange, range("3", "1"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::RemoveCharacterRange, range("4", "8"), "shot_0001.dpx", "shot.dpx", "shot.dpx"},
        {tags::RemoveCharacterRange, range("0", "8"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::RemoveCharacterRange, range("4", "9"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::RemoveCharacterRange, range("0", "-1"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::RemoveCharacterRange, range("0", "-3"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::RemoveCharacterRange,
         range("2", "2"),
         "a\xF0\x9F\x98\x80"
         "b.dpx",
         "a\xF0\x9F\x98\x80"
         "b.dpx",
         nullptr},
        {tags::RemoveCharacterRange,
         range("1", "2"),
         "a\xF0\x9F\x98\x80"
         "b.dpx",
         "ab.dpx",
         "ab.dpx"},
        {tags::ConvertSpacesToUnderscores, {}, "My Image 2.jpg", "My_Image_2.jpg", "My_Image_2.jpg", kNoFrame},
        {tags::StripNonAlphanumeric, {}, "My*Image.jpg", "MyImage.jpg", "MyImage.jpg"},
        {tags::StripNonAlphanumeric, {}, "My Image-2.jpg", "MyImage-2.jpg", "MyImage-2.jpg"},
        {tags::StripNonAlphanumeric,
         {},
         "caf\xC3\xA9 \xD9\xA3*.jpg",
         "caf\xC3\xA9\xD9\xA3.jpg",
         "caf\xC3\xA9\xD9\xA3.jpg"},
        {tags::StripNonAlphanumeric, {}, "**.jpg", "**.jpg", "**.jpg"},
        {tags::RemoveTrailingSpaces, {}, "MyImage .jpg", "MyImage.jpg", "MyImage.jpg"},
        {tags::RemoveTrailingSpaces, {}, "a _b.jpg", "a_b.jpg", "a_b.jpg"},
        {tags::Uppercase, {}, "my image_0001.jpg", "MY IMAGE_0001.jpg", "MY IMAGE_0001.jpg", 1},
        {tags::Uppercase,
         {},
         "stra\xC3\x9F"
         "e.dpx",
         "STRASSE.dpx",
         "STRASSE.dpx"},
        {tags::Uppercase, {}, "istanbul.mov", "ISTANBUL.mov", "ISTANBUL.mov"},
        {tags::Lowercase, {}, "MY IMAGE.JPG", "my image.JPG", "my image.JPG"},
        {tags::LowercaseFileExtension, {}, "MyImage.JPG", "MyImage.jpg", "MyImage.jpg"},
        {tags::UppercaseFileExtension, {}, "MyImage.jpg", "MyImage.JPG", "MyImage.JPG"},
        {tags::CapitalizeWords, {}, "my image_final_0001.jpg", "My Image_Final_0001.jpg", "My Image_Final_0001.jpg"},
        {tags::CapitalizeWords, {}, "myIMAGE.jpg", "Myimage.jpg", "Myimage.jpg"},
        {tags::InsertCharactersAtPosition,
         {{"position", "4"}, {"text", "_v"}},
         "shot_0001.dpx",
         "shot_v_0001.dpx",
         "shot_v_0001.dpx",
         1},
        {tags::InsertCharactersAtPosition,
         {{"position", "100"}, {"text", "_v"}},
         "shot_0001.dpx",
         "shot_0001_v.dpx",
         "shot_0001_v.dpx",
         kNoFrame},
        {tags::InsertCharactersAtPosition,
         {{"position", "-1"}, {"text", "_v"}},
         "shot_0001.dpx",
         "shot_0001_v.dpx",
         "shot_0001_v.dpx"},
        {tags::InsertCharactersAtPosition,
         {{"position", "0"}, {"text", ""}},
         "shot_0001.dpx",
         "shot_0001.dpx",
         "shot_0001.dpx"},
        {tags::InsertCharactersAtPosition,
         {{"position", "2"}, {"text", "x"}},
         "a\xF0\x9F\x98\x80"
         "b.dpx",
         "a\xF0\x9F\x98\x80"
         "b.dpx",
         nullptr},
        {tags::InsertCharactersAtPosition,
         {{"position", "4"}, {"text", "/"}},
         "shot_0001.dpx",
         "shot_0001.dpx",
         nullptr},
        {tags::ReplaceCharactersInRange, range("0", "3", "take"), "shot_0001.dpx", "take_0001.dpx", "take_0001.dpx", 1},
        {tags::ReplaceCharactersInRange, range("0", "3", ""), "shot_0001.dpx", "_0001.dpx", "_0001.dpx"},
        {tags::ReplaceCharactersInRange, range("5", "8", "0002"), "shot_0001.dpx", "shot_0002.dpx", "shot_0002.dpx", 2},
        {tags::ReplaceCharactersInRange, range("5", "2", "x"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::ReplaceCharactersInRange, range("0", "-1", "x"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::ReplaceCharactersInRange, range("0", "-3", "x"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::ReplaceCharactersInRange, range("9", "12", "x"), "shot_0001.dpx", "shot_0001.dpx", "shot_0001.dpx"},
        {tags::ReplaceCharactersInRange, range("-2", "3", "take"), "shot_0001.dpx", "take_0001.dpx", "take_0001.dpx"},
        {tags::ReplaceCharactersInRange,
         range("0", "1", "x"),
         "a\xF0\x9F\x98\x80"
         "b.dpx",
         "a\xF0\x9F\x98\x80"
         "b.dpx",
         nullptr},
        {tags::ReplaceCharactersInRange, range("0", "3", "a/b"), "shot_0001.dpx", "shot_0001.dpx", nullptr},
    };
    // A folder and a batch per row, so that no file, alert or setting of one row can affect the
    // next.
    for (const NameCase &c : cases) {
        // Adds the tag and names to each failure message below, without which a failed row of the
        // table could not be told from the others.
        SCOPED_TRACE(::testing::Message() << "tag " << c.tag << " on " << c.name << " to " << c.preview);
        QTemporaryDir folder;
        RecordingBatch batch;
        batch.addFileToList(touch(folder.path(), utf8(c.name)), true, false);
        batch.setSelectedTag(c.tag);
        batch.setSettingsValues(c.settings);
        // The preview is read right after this call, so it has to be complete when the call
        // returns.
        batch.generatePreviewsOnThread();
        EXPECT_EQ(batch.previewNames(), QStringList(utf8(c.preview)));
        const TWFileItem::Ptr preview = batch.fileArray().first()->previewObject();
        // The frame number has to fit the new name, not the old one. Removing the "_" from
        // shot_0001 leaves shot0001, a single run with letters in it, so the number is gone;
        // removing 0 to 4 leaves 0001, which is still frame 1.
        if (c.frame == kNoFrame) {
            EXPECT_FALSE(preview->frameNumber());
        } else if (c.frame != kAnyFrame) {
            // Both negative markers are ruled out here, so the conversion to an unsigned value
            // cannot wrap.
            EXPECT_EQ(preview->frameNumber(), std::optional<std::uint64_t>(c.frame));
        }
        // The count is 1 even in rows where the name stays the same. Such a file has to come
        // through the run under its own name.
        batch.startProcessing(1);
        // Comparing the whole listing also catches what a check of one path would miss, such as a
        // temporary name left behind or a folder made for a prefix like up/.
        EXPECT_EQ(listing(folder.path()), QStringList(utf8(c.onDisk ? c.onDisk : c.name)));
        if (!c.onDisk) {
            // The alert about failures is the last one of the run, and it gives the name the file
            // still has on disk.
            EXPECT_EQ(batch.alerts().back().informativeText,
                      QStringLiteral("The following files were not renamed:\n\n") + utf8(c.name));
        }
    }
}

// Change extension, add prefix and add suffix without their text: false, and the preview shows the current names.
TEST(NameOperationsTest, ATaskWithoutItsTextEndsWithoutRenaming)
{
    // A missing key is not the same as an empty text: the table above has fileExt set to "" and
    // expects a rename that leaves the name as it is, while here the task itself has to report
    // failure.
    for (int tag : {tags::ChangeFileExtension, tags::AddPrefix, tags::AddSuffix}) {
        RecordingBatch batch;
        // The path need not exist, because this test stops at the preview and moves nothing.
        batch.setFileArray({TWFileItem::fileItemWithFile(QStringLiteral("/frames/a_0001.dpx"))});
        // Called directly to get at the return value. The settings hold the preview flag and
        // nothing else, so fileExt, prefix and suffix are all missing.
        EXPECT_FALSE(batch.processOperation(tag, QVariantMap{{"preview", true}}, batch.fileArray()));
        EXPECT_EQ(batch.previewNames(), QStringList("a_0001.dpx"));
    }
}
