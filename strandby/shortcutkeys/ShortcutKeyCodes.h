#pragma once

#include <QVariantMap>
#include <Qt>

#include <cstdint>
#include <optional>

// The key codes and modifier bits of the shortcut watch list, which the shortcut-key manager and every program
// of the suite with the pane read and write alike.
//
// Key codes are the old virtual key codes of a US keyboard (A = 0x00, Return = 0x24, F5 = 0x60, Up Arrow =
// 0x7E …): a key's place on the keyboard, not its character. They are taken from one fixed table over the
// kernel's evdev scan codes (an X or Wayland key code is the evdev code plus 8), so a key keeps its code in every
// layout. These are not the key characters of platform/ui/KeyCodes.h (0xF700 …), which name what a key types.
//
// Modifiers are the watch list's bits: command 0x100 (the Super key), shift 0x200, option 0x800 (Alt) and
// control 0x1000 (Ctrl); no other bit is ever set.
namespace shortcutkeys {

constexpr std::uint16_t CommandBit = 0x100;
constexpr std::uint16_t ShiftBit = 0x200;
constexpr std::uint16_t OptionBit = 0x800;
constexpr std::uint16_t ControlBit = 0x1000;

// The virtual key code of an evdev scan code; none for a key the table does not hold (modifier keys among them).
std::optional<std::uint16_t> virtualKeyCodeForScanCode(std::uint32_t evdevCode);
// The evdev scan code of a virtual key code; none for a code no key of the table gives.
std::optional<std::uint32_t> scanCodeForVirtualKeyCode(std::uint16_t keyCode);
// The virtual key code of a key event's native scan code (X11 and Wayland: the evdev code plus 8).
std::optional<std::uint16_t> virtualKeyCodeForNativeScanCode(std::uint32_t nativeScanCode);

// The watch list's modifier bits of four flags.
std::uint16_t modifierBits(bool shift, bool ctrl, bool opt, bool cmd);

// One captured key press: the key and the four modifiers as the pane stores them.
struct ShortcutKeyPress
{
    std::uint16_t keyCode = 0;
    bool shift = false;
    bool ctrl = false;
    bool opt = false;
    bool cmd = false;

    std::uint16_t modifiers() const { return modifierBits(shift, ctrl, opt, cmd); }
    // The user information of "TWShortcutKeyChanged": {"keycode", "shift", "ctrl", "opt", "cmd"}.
    QVariantMap userInfo() const;
    // The press carried by such user information; none when it has no "keycode".
    static std::optional<ShortcutKeyPress> fromUserInfo(const QVariantMap &userInfo);
};

// What a key press in the shortcut field records: the key's virtual code with Shift, Ctrl, Alt and Super as
// shift, control, option and command. A key pressed with none of them counts as Shift+Command+key, so a bare key
// is never recorded alone. None for a key outside the table (a modifier key pressed on its own among them).
std::optional<ShortcutKeyPress> shortcutKeyPress(std::uint32_t nativeScanCode, Qt::KeyboardModifiers modifiers);

} // namespace shortcutkeys
