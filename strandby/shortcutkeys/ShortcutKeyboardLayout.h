#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct xkb_context;
struct xkb_keymap;

namespace shortcutkeys {

// A keyboard layout through which the pane turns a virtual key code (ShortcutKeyCodes.h) into the text the key
// types, on libxkbcommon. The text is what the key gives in the layout, as the old key layouts gave it: the
// Return key gives 0x0D, the keypad Enter 0x03, Backspace 0x08, forward Delete 0x7F, Tab 0x09, Shift-Tab 0x19,
// Escape 0x1B, the arrows 0x1C to 0x1F, Home 0x01, End 0x04, Page Up 0x0B and Page Down 0x0C; a dead key gives
// its accent as a spacing character ("^", "´", "¨" …); a key that types nothing (F5, Print) gives the name
// xkbcommon knows it by ("F5").
//
// Main thread only, as the rest of the pane.
class KeyboardLayout
{
public:
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout &) = delete;
    KeyboardLayout &operator=(const KeyboardLayout &) = delete;

    // The layout in use now: the X server's keymap with its current group when a display is reachable
    // (xkbcommon-x11), else the layout the environment names (XKB_DEFAULT_RULES, _MODEL, _LAYOUT, _VARIANT,
    // _OPTIONS; a US keyboard when it names none). None when no keymap can be made.
    static std::shared_ptr<const KeyboardLayout> current();
    // A layout of the system's keyboard descriptions by name ("us", "de", "fr") and variant; none when it
    // cannot be compiled.
    static std::shared_ptr<const KeyboardLayout> fromNames(const QString &layout, const QString &variant = QString());
    // Tests: current() gives this layout (none: no layout at all) until the override is reset.
    static void setCurrentForTesting(std::shared_ptr<const KeyboardLayout> layout);
    static void resetCurrentForTesting();

    // The text of a key with the watch list's modifier bits held (shift: Shift; option: the third level, AltGr;
    // control: Control; command changes nothing). Empty when the key gives nothing; none with a reason in
    // `error` when the key cannot be translated at all.
    std::optional<QString> charactersForKeyCode(std::uint16_t keyCode, std::uint16_t modifiers, QString *error) const;

    // What the layout is, for logs: "de", "us(intl)" or "X server".
    QString description() const { return m_description; }

private:
    KeyboardLayout(xkb_context *context, xkb_keymap *keymap, std::uint32_t layoutIndex, QString description);

    xkb_context *m_context = nullptr;
    xkb_keymap *m_keymap = nullptr;
    std::uint32_t m_layoutIndex = 0;
    QString m_description;
};

} // namespace shortcutkeys
