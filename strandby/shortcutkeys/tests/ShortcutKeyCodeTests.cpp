/*
 * Checks the key code table and the capture of key presses built on it. Scan codes are translated
 * to virtual codes and back, both as evdev codes and as the native codes that key events carry.
 * The captured presses are then followed through their modifier bits and through the user
 * information of the notification, which has to give back the same press.
 */
#include "ShortcutKeyCodes.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <set>

using shortcutkeys::scanCodeForVirtualKeyCode;
using shortcutkeys::shortcutKeyPress;
using shortcutkeys::ShortcutKeyPress;
using shortcutkeys::virtualKeyCodeForNativeScanCode;
using shortcutkeys::virtualKeyCodeForScanCode;

namespace {

// X11 and Wayland key codes are the evdev codes plus 8.
constexpr std::uint32_t native(std::uint32_t evdev)
{
    return evdev + 8;
}

} // namespace

TEST(ShortcutKeyCodes, KeysKeepTheirOldVirtualCodes)
{
    const struct
    {
        std::uint32_t evdev;
        std::uint16_t keyCode;
    } cases[] = {{KEY_A, 0x00},     {KEY_S, 0x01},         {KEY_Z, 0x06},      {KEY_Q, 0x0C},    {KEY_Y, 0x10},
                 {KEY_1, 0x12},     {KEY_0, 0x1D},         {KEY_ENTER, 0x24},  {KEY_TAB, 0x30},  {KEY_SPACE, 0x31},
                 {KEY_GRAVE, 0x32}, {KEY_BACKSPACE, 0x33}, {KEY_ESC, 0x35},    {KEY_F5, 0x60},   {KEY_F1, 0x7A},
                 {KEY_F12, 0x6F},   {KEY_KPENTER, 0x4C},   {KEY_DELETE, 0x75}, {KEY_HOME, 0x73}, {KEY_UP, 0x7E},
                 {KEY_LEFT, 0x7B},  {KEY_KP0, 0x52},       {KEY_102ND, 0x0A}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.evdev);
        EXPECT_EQ(virtualKeyCodeForScanCode(c.evdev), c.keyCode);
        EXPECT_EQ(virtualKeyCodeForNativeScanCode(native(c.evdev)), c.keyCode);
        // The way back is checked as well: KEY_A is evdev 30, native 38 and virtual code 0x00, and
        // 0x00 must lead to 30 again.
        EXPECT_EQ(scanCodeForVirtualKeyCode(c.keyCode), c.evdev);
    }
}

TEST(ShortcutKeyCodes, TableIsOneToOne)
{
    std::set<std::uint16_t> seen;
    for (std::uint32_t evdev = 0; evdev < 256; ++evdev) {
        const std::optional<std::uint16_t> keyCode = virtualKeyCodeForScanCode(evdev);
        // This asks whether there is a code, not whether it is zero: KEY_A has the valid code 0x00
        // and must be counted.
        if (!keyCode)
            continue;
        // The insertion fails when two scan codes share a virtual code; the way back could then
        // name only one of them.
        EXPECT_TRUE(seen.insert(*keyCode).second) << "virtual code " << *keyCode << " given twice";
        EXPECT_EQ(scanCodeForVirtualKeyCode(*keyCode), evdev);
    }
    // An empty table would pass the loop without one check, so a minimum size is required too.
    EXPECT_GT(seen.size(), 100u);
}

TEST(ShortcutKeyCodes, ModifierKeysAndUnknownCodesRecordNothing)
{
    for (const std::uint32_t evdev :
         {KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTCTRL, KEY_LEFTALT, KEY_RIGHTALT, KEY_LEFTMETA, KEY_CAPSLOCK}) {
        // A bare letter does give a press, so with no modifiers passed it is the key itself that
        // is refused.
        EXPECT_FALSE(shortcutKeyPress(native(evdev), Qt::NoModifier)) << evdev;
    }
    EXPECT_FALSE(shortcutKeyPress(0, Qt::ShiftModifier)); // a synthesized event carries no scan code
    EXPECT_FALSE(scanCodeForVirtualKeyCode(0x34));        // no key has this code
}

TEST(ShortcutKeyCodes, CapturedModifiers)
{
    const struct
    {
        const char *what;
        std::uint32_t evdev;
        Qt::KeyboardModifiers modifiers;
        std::uint16_t keyCode;
        // Expected bits: Shift is 0x200, Command 0x100, Control and Option together 0x1800; with
        // all four held the sum is 0x1B00.
        std::uint16_t bits;
    } cases[] = {
        {"a bare key counts as Shift+Command", KEY_A, Qt::NoModifier, 0x00, 0x300},
        {"keypad flag alone is no modifier", KEY_KP1, Qt::KeypadModifier, 0x53, 0x300},
        {"Control-Option-F5", KEY_F5, Qt::ControlModifier | Qt::AltModifier, 0x60, 0x1800},
        {"Shift alone stays Shift", KEY_A, Qt::ShiftModifier, 0x00, 0x200},
        {"Super is command", KEY_K, Qt::MetaModifier, 0x28, 0x100},
        {"all four",
         KEY_SPACE,
         Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier,
         0x31,
         0x1B00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ShortcutKeyPress> press = shortcutKeyPress(native(c.evdev), c.modifiers);
        // Ends the test before the empty optional would be dereferenced below.
        ASSERT_TRUE(press);
        EXPECT_EQ(press->keyCode, c.keyCode);
        EXPECT_EQ(press->modifiers(), c.bits);
        // The notification's user information carries the same press.
        const std::optional<ShortcutKeyPress> back = ShortcutKeyPress::fromUserInfo(press->userInfo());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->keyCode, c.keyCode);
        EXPECT_EQ(back->modifiers(), c.bits);
    }
    // Empty information must not turn into key code 0x00, which would be the A key.
    EXPECT_FALSE(ShortcutKeyPress::fromUserInfo({}));
}
