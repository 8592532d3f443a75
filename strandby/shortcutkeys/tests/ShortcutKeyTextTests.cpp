// Key texts through libxkbcommon in the layouts of the system's keyboard descriptions.
#include "ShortcutKeyboardLayout.h"
#include "SystemLog.h"
#include "TWShortcutKeyTableDelegate.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using shortcutkeys::KeyboardLayout;

namespace {

// The layout and the log sink are settings of the whole process. TearDown resets both, so that a
// test can replace them without affecting the next one.
class ShortcutKeyText : public ::testing::Test
{
protected:
    void TearDown() override
    {
        KeyboardLayout::resetCurrentForTesting();
        platform::SystemLog::setSinkForTesting({});
    }

    static void useLayout(const QString &name)
    {
        const std::shared_ptr<const KeyboardLayout> layout = KeyboardLayout::fromNames(name);
        // Checked before it is set, because a null layout is accepted as a setting of its own: the
        // test without a layout depends on that.
        ASSERT_TRUE(layout) << name.toStdString();
        KeyboardLayout::setCurrentForTesting(layout);
    }

    static TWShortcutKeyTableDelegate &controller() { return *TWShortcutKeyTableDelegate::sharedController(); }
};

} // namespace

TEST_F(ShortcutKeyText, DisplayNamesInUsGermanAndFrenchLayouts)
{
    // Key codes name a place on the keyboard, not a character, so 0x00 is A in the US layout and Q
    // in the French one. Modifiers are bits: 0x100 is Cmd, 0x200 Shift, 0x800 Alt and 0x1000 Ctrl,
    // so 0x1800 reads Ctrl+Alt. The character is shown in upper case, as É for the French key that
    // types é.
    const struct
    {
        const char *layout;
        std::uint16_t keyCode;
        std::uint16_t modifiers;
        const char *name;
    } cases[] = {
        {"us", 0x00, 0x300, "Shift+Cmd+A"},
        {"us", 0x60, 0x1800, "Ctrl+Alt+F5"},
        {"us", 0x12, 0x100, "Cmd+1"},
        {"us", 0x2B, 0x1000, "Ctrl+,"},
        // The key at Z's place types y in a German layout, and the one at Y's place z.
        {"de", 0x06, 0x300, "Shift+Cmd+Y"},
        {"de", 0x10, 0x300, "Shift+Cmd+Z"},
        {"de", 0x21, 0x200, "Shift+Ü"},
        {"de", 0x1B, 0x100, "Cmd+SS"}, // ß has no single capital: upper-cased it is two letters
        // Dead keys show their accent.
        {"de", 0x32, 0x100, "Cmd+^"},
        {"de", 0x18, 0x100, "Cmd+´"},
        // AZERTY: A and Q swap, the digit row types symbols, the key right of P is a dead circumflex.
        {"fr", 0x00, 0x300, "Shift+Cmd+Q"},
        {"fr", 0x0C, 0x300, "Shift+Cmd+A"},
        {"fr", 0x12, 0x1000, "Ctrl+&"},
        {"fr", 0x13, 0x1000, "Ctrl+É"},
        {"fr", 0x21, 0x800, "Alt+^"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.keyCode));
        useLayout(QString::fromLatin1(c.layout));
        EXPECT_EQ(controller().nameForKeyCode(c.keyCode, c.modifiers).toStdString(), c.name);
    }
}

TEST_F(ShortcutKeyText, KeysWithNames)
{
    // The main Return key, 0x24, is called Enter, and 0x4C is called Return, so the two remain
    // distinct in the table.
    const struct
    {
        std::uint16_t keyCode;
        const char *name;
    } cases[] = {
        {0x31, "Space"},
        {0x24, "Enter"},
        {0x4C, "Return"},
        {0x30, "Tab"},
        {0x35, "Escape"},
        {0x33, "Backspace"},
        {0x75, "Delete"},
        {0x7E, "Up Arrow"},
        {0x7D, "Down Arrow"},
        {0x7B, "Left Arrow"},
        {0x7C, "Right Arrow"},
        {0x73, "Home"},
        {0x77, "End"},
        {0x74, "Page Up"},
        {0x79, "Page Down"},
    };
    // These names must not change with the layout, unlike the characters of the other keys.
    for (const char *layout : {"us", "de", "fr"}) {
        useLayout(QString::fromLatin1(layout));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(layout) + " " + std::to_string(c.keyCode));
            EXPECT_EQ(controller().stringForKeyCode(c.keyCode, 0).toStdString(), c.name);
        }
    }
    // Shift-Tab is the back tab.
    useLayout(QStringLiteral("us"));
    EXPECT_EQ(controller().stringForKeyCode(0x30, 0x200), QStringLiteral("Backtab"));
}

TEST_F(ShortcutKeyText, ModifierStateChangesTheCharacter)
{
    useLayout(QStringLiteral("us"));
    // Here Shift picks the character itself, so the 1 key gives an exclamation mark. Letters keep
    // their case too, while nameForKeyCode shows them in upper case behind the modifier names.
    EXPECT_EQ(controller().stringForKeyCode(0x12, 0x200), QStringLiteral("!"));
    EXPECT_EQ(controller().stringForKeyCode(0x00, 0x200), QStringLiteral("A"));
    EXPECT_EQ(controller().stringForKeyCode(0x00, 0x100), QStringLiteral("a")); // command adds nothing
    useLayout(QStringLiteral("fr"));
    EXPECT_EQ(controller().stringForKeyCode(0x0E, 0x800), QStringLiteral("€")); // option is the third level
    useLayout(QStringLiteral("de"));
    EXPECT_EQ(controller().stringForKeyCode(0x0C, 0x800), QStringLiteral("@"));
}

TEST_F(ShortcutKeyText, WithoutALayoutOrTranslationTheTextIsMissingAndLogged)
{
    QStringList logged;
    platform::SystemLog::setSinkForTesting([&](const QString &line) { logged << line; });

    KeyboardLayout::setCurrentForTesting(nullptr);
    EXPECT_TRUE(controller().stringForKeyCode(0x00, 0).isNull());
    // The modifier names do not need a layout, so they still appear, with nothing after the last
    // plus sign.
    EXPECT_EQ(controller().nameForKeyCode(0x00, 0x1000), QStringLiteral("Ctrl+"));
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.first(), QStringLiteral("Couldn't find a suitable keyboard layout from which to translate"));

    // Emptied so that the comparison below covers this one lookup and proves that it logs exactly
    // one line.
    logged.clear();
    useLayout(QStringLiteral("us"));
    // The code 0x34 appears in the log message as decimal 52.
    EXPECT_TRUE(controller().stringForKeyCode(0x34, 0).isNull()); // no key has this code
    EXPECT_EQ(logged, QStringList{QStringLiteral("Couldn't find a translation for the '52' key code")});
}

TEST_F(ShortcutKeyText, WithoutADisplayTheEnvironmentNamesTheLayout)
{
    testsupport::ScopedEnvironment environment;
    // With no display to ask for its keyboard, and no layout set for testing, the current layout
    // has to come from the environment.
    environment.unset("DISPLAY");
    environment.set("XKB_DEFAULT_LAYOUT", QStringLiteral("fr"));
    const std::shared_ptr<const KeyboardLayout> layout = KeyboardLayout::current();
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->charactersForKeyCode(0x00, 0, nullptr), QStringLiteral("q"));

    // The new value takes effect on the next lookup without any reset, so the French layout found
    // before must not be kept. Key code 0x06 types z in the US layout and y in the German one.
    environment.set("XKB_DEFAULT_LAYOUT", QStringLiteral("de"));
    EXPECT_EQ(controller().stringForKeyCode(0x06, 0), QStringLiteral("y"));
}
