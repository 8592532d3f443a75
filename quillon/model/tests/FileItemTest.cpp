/*
 * Checks how a file item cuts a name into components, joins them back, and keeps its preview, its
 * copies and its archived form apart from itself. The tests build items from path strings and
 * create no files on disk. Two names matter throughout: fileName is the current name, while
 * proposedFileName is joined from the components, so a change of components shows in the second
 * and leaves the first alone until synchronize. The preview object is an item of its own, with its
 * own components, so edits made through it must not reach the item that holds it.
 */
#include "QuillonFileItem.h"

#include "KeyedArchiver.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace quillon;

namespace {

// Components written as kind:value pairs joined by "|", numbers as #n.
QString describe(const ComponentList &components)
{
    QStringList parts;
    for (const Component &component : components) {
        // The # tells a number from text made of digits: the frame number 0042 prints as #42
        // without its zeros, while a text run 1 prints as plain 1. The zeros are covered by the
        // separate check of the padding length.
        const QString value
            = component.isNumber() ? QStringLiteral("#%1").arg(component.numberValue()) : component.textValue();
        parts.append(component.kind + QLatin1Char(':') + value);
    }
    return parts.join(QLatin1Char('|'));
}

struct TokenCase
{
    const char *name;
    const char *components;
    // Digits of the frame number as written, leading zeros included, so 0042 gives 4. It is 0 for
    // a name without a frame number.
    std::uint64_t padding;
};

} // namespace

// A run of digits is a frame number when it is the last run before the extension, so in
// reel-1_2.tif the 1 stays text and the 2 is the number. Digits mixed with letters or spaces, as
// in clip12 or My Image 2, are text. The number is stored as a value, so 0042 can be joined back
// unchanged just because the padding length 4 is kept beside it.
TEST(FileItemTest, TokeniserCutsNamesAndJoinsThemBackUnchanged)
{
    // Two separators in a row leave an empty Filename between them, as in a__b.jpg, but a
    // separator right before the extension, as in take_.jpg, leaves none.
    const TokenCase cases[] = {
        {"shot_0042.dpx", "Filename:shot|Separator:_|Frame Number:#42|Separator:.|File Extension:dpx", 4},
        {"0042.dpx", "Frame Number:#42|Separator:.|File Extension:dpx", 4},
        {"clip12.mov", "Filename:clip12|Separator:.|File Extension:mov", 0},
        {"reel-1_2.tif",
         "Filename:reel|Separator:-|Filename:1|Separator:_|Frame Number:#2|Separator:.|File Extension:tif",
         1},
        {"a__b.jpg", "Filename:a|Separator:_|Filename:|Separator:_|Filename:b|Separator:.|File Extension:jpg", 0},
        {"take_.jpg", "Filename:take|Separator:_|Separator:.|File Extension:jpg", 0},
        {"My Image 2.jpg", "Filename:My Image 2|Separator:.|File Extension:jpg", 0},
        {"shot", "Filename:shot", 0},
        {"take.", "Filename:take|Separator:.", 0},
        // A run longer than a signed 64-bit value stays text; digits of other scripts are text too.
        {"f_12345678901234567890.exr",
         "Filename:f|Separator:_|Filename:12345678901234567890|Separator:.|File Extension:exr",
         0},
        {"f_\u0664\u0662.exr", "Filename:f|Separator:_|Filename:\u0664\u0662|Separator:.|File Extension:exr", 0},
    };
    for (const TokenCase &c : cases) {
        const TWFileItem::Ptr item
            = TWFileItem::fileItemWithFile(QStringLiteral("/media/") + QString::fromUtf8(c.name));
        EXPECT_EQ(describe(item->components()), QString::fromUtf8(c.components)) << c.name;
        EXPECT_EQ(item->paddingLength(), c.padding) << c.name;
        EXPECT_EQ(item->proposedFileName(), QString::fromUtf8(c.name)) << c.name;
        EXPECT_EQ(item->containerDir(), QStringLiteral("/media")) << c.name;
        // A new item already has a preview object, and it starts out with the item's own name.
        EXPECT_EQ(item->previewObject()->fileName(), QString::fromUtf8(c.name)) << c.name;
    }
}

// The padding length is a least width: 7 in shot_0042 is written 0007, and 1234 in shot_123 takes
// the four digits it needs. A name without a number gets one after a "." in front of the
// extension, unpadded because its padding length is 0. Removing the number takes the separator
// before it along, so shot_0042.dpx becomes shot.dpx.
TEST(FileItemTest, FrameNumbersArePaddedSetAddedAndRemoved)
{
    struct Case
    {
        const char *name;
        // An empty value removes the frame number.
        std::optional<std::uint64_t> frame;
        const char *expected;
    } const cases[] = {
        {"shot.dpx", 7, "shot.7.dpx"},
        {"shot", 7, "shot.7"},
        {"shot_0042.dpx", 7, "shot_0007.dpx"},
        {"shot_123.dpx", 1234, "shot_1234.dpx"},
        {"shot_0042.dpx", std::nullopt, "shot.dpx"},
        {"0042.dpx", std::nullopt, ".dpx"},
        {"clip12.mov", std::nullopt, "clip12.mov"},
    };
    for (const Case &c : cases) {
        const TWFileItem::Ptr item = TWFileItem::fileItemWithFile(QStringLiteral("/m/") + QString::fromLatin1(c.name));
        item->setFrameNumber(c.frame);
        EXPECT_EQ(item->proposedFileName(), QString::fromLatin1(c.expected)) << c.name;
        EXPECT_EQ(item->fileName(), QString::fromLatin1(c.name)) << "only synchronize changes the name";
    }
    const TWFileItem::Ptr item = TWFileItem::fileItemWithFile(QStringLiteral("/m/shot_0042.dpx"));
    item->setFrameNumber(7);
    EXPECT_EQ(item->paddedFrameNumber(), QStringLiteral("0007"));
    item->setPaddingLength(3);
    item->setFrameNumber(1234);
    EXPECT_EQ(item->paddedFrameNumber(), QStringLiteral("1234")) << "a longer number is never shortened";
}

TEST(FileItemTest, PreviewCopiesAndCopiesNeverChangeTheirOriginal)
{
    const TWFileItem::Ptr item = TWFileItem::fileItemWithFile(QStringLiteral("/m/shot_0042.dpx"));
    item->setIsDir(true);
    item->previewObject()->setFrameNumber(9);
    // Makes the preview's fileName follow its components: 9 at the inherited width of 4 gives
    // shot_0009.dpx.
    item->previewObject()->synchronize();
    EXPECT_EQ(item->proposedFileName(), QStringLiteral("shot_0042.dpx"));
    EXPECT_EQ(item->previewObject()->fileName(), QStringLiteral("shot_0009.dpx"));
    const TWFileItem::Ptr copy = item->copy();
    // A copy has no preview object, unlike an item from fileItemWithFile, so code given a copy has
    // to test the pointer before using it.
    EXPECT_FALSE(copy->previewObject());
    EXPECT_TRUE(copy->isDir());
    copy->setFrameNumber(1);
    EXPECT_EQ(item->frameNumber(), 42u);
    // The item still has frame number 42, so the fresh preview loses the 9 set above.
    item->resetPreview();
    EXPECT_EQ(item->previewObject()->fileName(), QStringLiteral("shot_0042.dpx"));
}

// The item holds the expanded home folder and puts the ~ back for display alone. File calls
// therefore need fullPath, as Qt's file classes do not expand a ~.
TEST(FileItemTest, TildeIsExpandedAndShownAgain)
{
    const TWFileItem::Ptr item = TWFileItem::fileItemWithFile(QStringLiteral("~/Frames/a_1.dpx"));
    EXPECT_EQ(item->containerDir(), QDir::homePath() + QStringLiteral("/Frames"));
    EXPECT_EQ(item->displayName(), QStringLiteral("~/Frames/a_1.dpx"));
    EXPECT_EQ(item->fullPath(), QDir::homePath() + QStringLiteral("/Frames/a_1.dpx"));
}

TEST(FileItemTest, OrderingsByFrameNumberAndPreviewName)
{
    // The returned pointer is a temporary that lives until the end of the whole expression, so
    // dereferencing it inside a comparison is valid.
    const auto item = [](const char *name) {
        return TWFileItem::fileItemWithFile(QStringLiteral("/m/") + QString::fromLatin1(name));
    };
    // Compared as numbers, 2 comes before 10; as text, 10 would come first. Equal numbers compare
    // as equal whatever the rest of the name is.
    EXPECT_TRUE(item("a_2.dpx")->frameNumberCompare(*item("b_10.dpx")) < 0);
    EXPECT_TRUE(item("a_2.dpx")->frameNumberCompare(*item("b_2.dpx")) == 0);
    // An item without a frame number comes before the numbered ones, consistently from either side.
    EXPECT_TRUE(item("a_2.dpx")->frameNumberCompare(*item("b.dpx")) > 0);
    EXPECT_TRUE(item("b.dpx")->frameNumberCompare(*item("a_2.dpx")) < 0);
    EXPECT_TRUE(item("B.dpx")->previewFilenameCompare(*item("a.dpx")) < 0) << "case-sensitive";
}

// The padding length is set to 6 after the name 0042 was split, so an item rebuilt from its path
// alone would come back with 4. The test therefore fails unless the archive carries the padding
// length itself.
TEST(FileItemTest, KeyedArchiveKeepsEveryField)
{
    const TWFileItem::Ptr item = TWFileItem::fileItemWithFile(QStringLiteral("/m/shot_0042.dpx"));
    item->setIsDir(true);
    item->setIsConflicting(true);
    item->setPaddingLength(6);
    const std::optional<QByteArray> data = platform::KeyedArchiver::archivedDataWithRootObject(*item);
    ASSERT_TRUE(data);
    platform::KeyedClassTable classes;
    classes.add<TWFileItem>();
    QString error;
    const auto back = platform::KeyedUnarchiver::unarchiveObjectOfClass<TWFileItem>(*data, classes, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->fullPath(), item->fullPath());
    EXPECT_EQ(back->components(), item->components());
    EXPECT_EQ(back->paddingLength(), 6u);
    EXPECT_TRUE(back->isDir());
    EXPECT_TRUE(back->isConflicting());
    EXPECT_EQ(back->proposedFileName(), QStringLiteral("shot_000042.dpx"));
}
