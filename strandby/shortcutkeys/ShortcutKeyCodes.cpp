/*
 * Translates between Linux key codes and the virtual key codes of the Mac keyboard, and turns a
 * key event into a shortcut press that can be stored in a map. One constant table serves both
 * directions, so a key added there works for both at once. A native scan code from the window
 * system is first reduced to its evdev code, then looked up, and the press adds the modifiers that
 * were held. Keys without an entry give no value, and that result passes up through every step.
 */
#include "ShortcutKeyCodes.h"

#include <linux/input-event-codes.h>

#include <array>

namespace shortcutkeys {

namespace {

// One key under both numberings. In the table each code appears once on either side, so going from
// one numbering to the other and back ends at the same key.
struct KeyCodePair
{
    std::uint32_t evdev = 0;
    std::uint16_t virtualCode = 0;
};

// Every key by its place on a US (ANSI) keyboard, with the ISO key beside the left Shift, the JIS keys, the
// keypad and the function keys up to F20. Insert sits where the Help key of the old keyboards was, Num Lock where
// their keypad Clear was.
constexpr std::array keyTable{
    KeyCodePair{KEY_A, 0x00},          KeyCodePair{KEY_S, 0x01},          KeyCodePair{KEY_D, 0x02},
    KeyCodePair{KEY_F, 0x03},          KeyCodePair{KEY_H, 0x04},          KeyCodePair{KEY_G, 0x05},
    KeyCodePair{KEY_Z, 0x06},          KeyCodePair{KEY_X, 0x07},          KeyCodePair{KEY_C, 0x08},
    KeyCodePair{KEY_V, 0x09},          KeyCodePair{KEY_102ND, 0x0A},      KeyCodePair{KEY_B, 0x0B},
    KeyCodePair{KEY_Q, 0x0C},          KeyCodePair{KEY_W, 0x0D},          KeyCodePair{KEY_E, 0x0E},
    KeyCodePair{KEY_R, 0x0F},          KeyCodePair{KEY_Y, 0x10},          KeyCodePair{KEY_T, 0x11},
    KeyCodePair{KEY_1, 0x12},          KeyCodePair{KEY_2, 0x13},          KeyCodePair{KEY_3, 0x14},
    KeyCodePair{KEY_4, 0x15},          KeyCodePair{KEY_6, 0x16},          KeyCodePair{KEY_5, 0x17},
    KeyCodePair{KEY_EQUAL, 0x18},      KeyCodePair{KEY_9, 0x19},          KeyCodePair{KEY_7, 0x1A},
    KeyCodePair{KEY_MINUS, 0x1B},      KeyCodePair{KEY_8, 0x1C},          KeyCodePair{KEY_0, 0x1D},
    KeyCodePair{KEY_RIGHTBRACE, 0x1E}, KeyCodePair{KEY_O, 0x1F},          KeyCodePair{KEY_U, 0x20},
    KeyCodePair{KEY_LEFTBRACE, 0x21},  KeyCodePair{KEY_I, 0x22},          KeyCodePair{KEY_P, 0x23},
    KeyCodePair{KEY_ENTER, 0x24},      KeyCodePair{KEY_L, 0x25},          KeyCodePair{KEY_J, 0x26},
    KeyCodePair{KEY_APOSTROPHE, 0x27}, KeyCodePair{KEY_K, 0x28},          KeyCodePair{KEY_SEMICOLON, 0x29},
    KeyCodePair{KEY_BACKSLASH, 0x2A},  KeyCodePair{KEY_COMMA, 0x2B},      KeyCodePair{KEY_SLASH, 0x2C},
    KeyCodePair{KEY_N, 0x2D},          KeyCodePair{KEY_M, 0x2E},          KeyCodePair{KEY_DOT, 0x2F},
    KeyCodePair{KEY_TAB, 0x30},        KeyCodePair{KEY_SPACE, 0x31},      KeyCodePair{KEY_GRAVE, 0x32},
    KeyCodePair{KEY_BACKSPACE, 0x33},  KeyCodePair{KEY_ESC, 0x35},        KeyCodePair{KEY_F17, 0x40},
    KeyCodePair{KEY_KPDOT, 0x41},      KeyCodePair{KEY_KPASTERISK, 0x43}, KeyCodePair{KEY_KPPLUS, 0x45},
    KeyCodePair{KEY_NUMLOCK, 0x47},    KeyCodePair{KEY_VOLUMEUP, 0x48},   KeyCodePair{KEY_VOLUMEDOWN, 0x49},
    KeyCodePair{KEY_MUTE, 0x4A},       KeyCodePair{KEY_KPSLASH, 0x4B},    KeyCodePair{KEY_KPENTER, 0x4C},
    KeyCodePair{KEY_KPMINUS, 0x4E},    KeyCodePair{KEY_F18, 0x4F},        KeyCodePair{KEY_F19, 0x50},
    KeyCodePair{KEY_KPEQUAL, 0x51},    KeyCodePair{KEY_KP0, 0x52},        KeyCodePair{KEY_KP1, 0x53},
    KeyCodePair{KEY_KP2, 0x54},        KeyCodePair{KEY_KP3, 0x55},        KeyCodePair{KEY_KP4, 0x56},
    KeyCodePair{KEY_KP5, 0x57},        KeyCodePair{KEY_KP6, 0x58},        KeyCodePair{KEY_KP7, 0x59},
    KeyCodePair{KEY_F20, 0x5A},        KeyCodePair{KEY_KP8, 0x5B},        KeyCodePair{KEY_KP9, 0x5C},
    KeyCodePair{KEY_YEN, 0x5D},        KeyCodePair{KEY_RO, 0x5E},         KeyCodePair{KEY_KPCOMMA, 0x5F},
    KeyCodePair{KEY_F5, 0x60},         KeyCodePair{KEY_F6, 0x61},         KeyCodePair{KEY_F7, 0x62},
    KeyCodePair{KEY_F3, 0x63},         KeyCodePair{KEY_F8, 0x64},         KeyCodePair{KEY_F9, 0x65},
    KeyCodePair{KEY_MUHENKAN, 0x66},   KeyCodePair{KEY_F11, 0x67},        KeyCodePair{KEY_HENKAN, 0x68},
    KeyCodePair{KEY_F13, 0x69},        KeyCodePair{KEY_F16, 0x6A},        KeyCodePair{KEY_F14, 0x6B},
    KeyCodePair{KEY_F10, 0x6D},        KeyCodePair{KEY_F12, 0x6F},        KeyCodePair{KEY_F15, 0x71},
    KeyCodePair{KEY_INSERT, 0x72},     KeyCodePair{KEY_HOME, 0x73},       KeyCodePair{KEY_PAGEUP, 0x74},
    KeyCodePair{KEY_DELETE, 0x75},     KeyCodePair{KEY_F4, 0x76},         KeyCodePair{KEY_END, 0x77},
    KeyCodePair{KEY_F2, 0x78},         KeyCodePair{KEY_PAGEDOWN, 0x79},   KeyCodePair{KEY_F1, 0x7A},
    KeyCodePair{KEY_LEFT, 0x7B},       KeyCodePair{KEY_RIGHT, 0x7C},      KeyCodePair{KEY_DOWN, 0x7D},
    KeyCodePair{KEY_UP, 0x7E},
};

// X11 and Wayland number keys from 8 up: the evdev code plus this.
constexpr std::uint32_t nativeScanCodeOffset = 8;

} // namespace

// Searches the table from the start and returns the first match. The result is optional because 0
// is a real code, that of KEY_A, and could not stand for "not found".
std::optional<std::uint16_t> virtualKeyCodeForScanCode(std::uint32_t evdevCode)
{
    for (const KeyCodePair &pair : keyTable) {
        if (pair.evdev == evdevCode)
            return pair.virtualCode;
    }
    return std::nullopt;
}

// The reverse search over the same table. Codes that fall into its gaps, such as 0x34, give no
// value.
std::optional<std::uint32_t> scanCodeForVirtualKeyCode(std::uint16_t keyCode)
{
    for (const KeyCodePair &pair : keyTable) {
        if (pair.virtualCode == keyCode)
            return pair.evdev;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> virtualKeyCodeForNativeScanCode(std::uint32_t nativeScanCode)
{
    // The subtraction below is unsigned: without this check a scan code of 7 would wrap round to
    // 4294967295 instead of being refused.
    if (nativeScanCode < nativeScanCodeOffset)
        return std::nullopt;
    // For example, scan code 38 minus 8 is 30, which is KEY_A, and gives virtual code 0x00. Scan
    // code 8 gives 0, which is not in the table, so there is no value.
    return virtualKeyCodeForScanCode(nativeScanCode - nativeScanCodeOffset);
}

// Combines the four flags into one number, each with its own bit; none held gives 0. The cast is
// needed because the bitwise operators work on a wider type than 16 bits.
std::uint16_t modifierBits(bool shift, bool ctrl, bool opt, bool cmd)
{
    return static_cast<std::uint16_t>((shift ? ShiftBit : 0) | (ctrl ? ControlBit : 0) | (opt ? OptionBit : 0)
                                      | (cmd ? CommandBit : 0));
}

// Writes the press under five fixed keys that fromUserInfo reads back, so a key renamed here has
// to be renamed there as well. The code is widened to qint64, and reading cuts it back to 16 bits.
QVariantMap ShortcutKeyPress::userInfo() const
{
    return {{QStringLiteral("keycode"), static_cast<qint64>(keyCode)},
            {QStringLiteral("shift"), shift},
            {QStringLiteral("ctrl"), ctrl},
            {QStringLiteral("opt"), opt},
            {QStringLiteral("cmd"), cmd}};
}

std::optional<ShortcutKeyPress> ShortcutKeyPress::fromUserInfo(const QVariantMap &userInfo)
{
    const QVariant keyCode = userInfo.value(QStringLiteral("keycode"));
    // Only a missing key code makes the map unusable. The test is for validity and not for 0,
    // since 0 is the code of the A key.
    if (!keyCode.isValid())
        return std::nullopt;
    ShortcutKeyPress press;
    // Keeps the low 16 bits, so a larger number is cut and not refused: 0x10024 becomes 0x24.
    press.keyCode = static_cast<std::uint16_t>(keyCode.toULongLong() & 0xFFFF);
    // A modifier missing from the map reads as false, so a map holding only the key code gives a
    // press without modifiers.
    press.shift = userInfo.value(QStringLiteral("shift")).toBool();
    press.ctrl = userInfo.value(QStringLiteral("ctrl")).toBool();
    press.opt = userInfo.value(QStringLiteral("opt")).toBool();
    press.cmd = userInfo.value(QStringLiteral("cmd")).toBool();
    return press;
}

// Builds the press from a key event's native scan code and Qt's modifiers. The scan code names the
// place of the key, so the result does not depend on the character the keyboard layout puts there.
std::optional<ShortcutKeyPress> shortcutKeyPress(std::uint32_t nativeScanCode, Qt::KeyboardModifiers modifiers)
{
    const std::optional<std::uint16_t> keyCode = virtualKeyCodeForNativeScanCode(nativeScanCode);
    // A key that is not in the table gives no press, whatever modifiers are held.
    if (!keyCode)
        return std::nullopt;
    ShortcutKeyPress press;
    press.keyCode = *keyCode;
    press.shift = modifiers.testFlag(Qt::ShiftModifier);
    press.ctrl = modifiers.testFlag(Qt::ControlModifier);
    // Alt takes the place of Option and Meta that of Command. Other flags, such as the one for the
    // keypad, are not looked at.
    press.opt = modifiers.testFlag(Qt::AltModifier);
    press.cmd = modifiers.testFlag(Qt::MetaModifier);
    // A key pressed with none of the four modifiers is taken as Shift and Command with that key:
    // F5 alone gives code 0x60 with both set. One held modifier is enough to leave the combination
    // as it was pressed. Because of this rule, a press returned from here has at least one
    // modifier, while one read by fromUserInfo may have none.
    if (!press.shift && !press.ctrl && !press.opt && !press.cmd) {
        press.shift = true;
        press.cmd = true;
    }
    return press;
}

} // namespace shortcutkeys
