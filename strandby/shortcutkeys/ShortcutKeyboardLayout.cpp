/*
 * Turns a virtual key code and modifier bits into the text a key gives, through an xkbcommon
 * keymap. current() builds the keymap from the X server or, failing that, from xkbcommon's
 * defaults; fromNames() builds it from a layout name. Both hand the context and the keymap to a
 * KeyboardLayout, which releases them when it is destroyed. charactersForKeyCode() then goes from
 * key code to scan code to keysym and takes the first text it finds: the control table,
 * xkbcommon's UTF-8, the dead-key table, the keysym's name. The test override is shared by the
 * whole process and goes before everything else in current().
 */
#include "ShortcutKeyboardLayout.h"

#include "ShortcutKeyCodes.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QByteArray>

#include <array>

namespace shortcutkeys {

namespace {

// A separate flag is needed because a null overrideLayout is itself a valid override, meaning that
// no layout can be had.
bool overrideSet = false;
std::shared_ptr<const KeyboardLayout> overrideLayout;

struct KeysymCharacter
{
    xkb_keysym_t keysym = 0;
    char32_t character = 0;
};

// Keys whose text the old key layouts gave as a control character rather than what xkbcommon gives (nothing, or
// another control character): the pane names them by these.
constexpr std::array controlCharacters{
    KeysymCharacter{XKB_KEY_Return, 0x0D},    KeysymCharacter{XKB_KEY_KP_Enter, 0x03},
    KeysymCharacter{XKB_KEY_BackSpace, 0x08}, KeysymCharacter{XKB_KEY_Delete, 0x7F},
    KeysymCharacter{XKB_KEY_KP_Delete, 0x7F}, KeysymCharacter{XKB_KEY_Tab, 0x09},
    KeysymCharacter{XKB_KEY_KP_Tab, 0x09},    KeysymCharacter{XKB_KEY_ISO_Left_Tab, 0x19},
    KeysymCharacter{XKB_KEY_Escape, 0x1B},    KeysymCharacter{XKB_KEY_Left, 0x1C},
    KeysymCharacter{XKB_KEY_KP_Left, 0x1C},   KeysymCharacter{XKB_KEY_Right, 0x1D},
    KeysymCharacter{XKB_KEY_KP_Right, 0x1D},  KeysymCharacter{XKB_KEY_Up, 0x1E},
    KeysymCharacter{XKB_KEY_KP_Up, 0x1E},     KeysymCharacter{XKB_KEY_Down, 0x1F},
    KeysymCharacter{XKB_KEY_KP_Down, 0x1F},   KeysymCharacter{XKB_KEY_Home, 0x01},
    KeysymCharacter{XKB_KEY_KP_Home, 0x01},   KeysymCharacter{XKB_KEY_End, 0x04},
    KeysymCharacter{XKB_KEY_KP_End, 0x04},    KeysymCharacter{XKB_KEY_Prior, 0x0B},
    KeysymCharacter{XKB_KEY_KP_Prior, 0x0B},  KeysymCharacter{XKB_KEY_Next, 0x0C},
    KeysymCharacter{XKB_KEY_KP_Next, 0x0C},
};

// A dead key shows the accent it puts on the next letter, as a character of its own.
constexpr std::array deadKeyCharacters{
    KeysymCharacter{XKB_KEY_dead_grave, U'`'},
    KeysymCharacter{XKB_KEY_dead_acute, U'\u00B4'},
    KeysymCharacter{XKB_KEY_dead_circumflex, U'^'},
    KeysymCharacter{XKB_KEY_dead_tilde, U'~'},
    KeysymCharacter{XKB_KEY_dead_macron, U'\u00AF'},
    KeysymCharacter{XKB_KEY_dead_breve, U'\u02D8'},
    KeysymCharacter{XKB_KEY_dead_abovedot, U'\u02D9'},
    KeysymCharacter{XKB_KEY_dead_diaeresis, U'\u00A8'},
    KeysymCharacter{XKB_KEY_dead_abovering, U'\u02DA'},
    KeysymCharacter{XKB_KEY_dead_doubleacute, U'\u02DD'},
    KeysymCharacter{XKB_KEY_dead_caron, U'\u02C7'},
    KeysymCharacter{XKB_KEY_dead_cedilla, U'\u00B8'},
    KeysymCharacter{XKB_KEY_dead_ogonek, U'\u02DB'},
    KeysymCharacter{XKB_KEY_dead_iota, U'\u037A'},
    KeysymCharacter{XKB_KEY_dead_belowdot, U'.'},
    KeysymCharacter{XKB_KEY_dead_stroke, U'/'},
    KeysymCharacter{XKB_KEY_dead_currency, U'\u00A4'},
    KeysymCharacter{XKB_KEY_dead_belowcomma, U','},
};

// Gives 0 when the keysym is not in the table. No entry maps to 0, so callers can test the result
// directly in an if.
char32_t tableCharacter(const auto &table, xkb_keysym_t keysym)
{
    for (const KeysymCharacter &entry : table) {
        if (entry.keysym == keysym)
            return entry.character;
    }
    return 0;
}

xkb_context *newContext()
{
    return xkb_context_new(XKB_CONTEXT_NO_FLAGS);
}

// An empty name is passed as a null pointer, which makes xkbcommon choose its default; rules,
// model and options stay null for the same reason. The pointers borrow the bytes of the two
// arrays, which outlive the call.
xkb_keymap *keymapFromNames(xkb_context *context, const QByteArray &layout, const QByteArray &variant)
{
    xkb_rule_names names{};
    names.layout = layout.isEmpty() ? nullptr : layout.constData();
    names.variant = variant.isEmpty() ? nullptr : variant.constData();
    return xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
}

// The X server's core keyboard and its current group, when a display is reachable.
struct ServerKeymap
{
    xkb_keymap *keymap = nullptr;
    std::uint32_t layoutIndex = 0;
};

// Leaves the keymap null when any step up to it fails, and the caller then falls back to names. A
// returned keymap is a reference the caller must release.
ServerKeymap serverKeymap(xkb_context *context)
{
    ServerKeymap result;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return result;
    // xcb_connect() returns an object even when it fails, so failure shows only through
    // xcb_connection_has_error(), and the disconnect below must run in both cases.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0
        && xkb_x11_setup_xkb_extension(connection,
                                       XKB_X11_MIN_MAJOR_XKB_VERSION,
                                       XKB_X11_MIN_MINOR_XKB_VERSION,
                                       XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr)) {
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        if (device >= 0) {
            result.keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (result.keymap) {
                if (xkb_state *state = xkb_x11_state_new_from_device(result.keymap, connection, device)) {
                    // The group in effect, counted from 0: with "us,de" loaded and German active
                    // this is 1. If no state can be made, the keymap is still used with group 0.
                    result.layoutIndex = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
                    xkb_state_unref(state);
                }
            }
        }
    }
    xcb_disconnect(connection);
    return result;
}

// Turns a modifier's index into its bit, so index 2 gives 4. A modifier the keymap lacks gives 0,
// which changes nothing when combined into a mask; shifting by XKB_MOD_INVALID would be undefined.
xkb_mod_mask_t modifierMask(xkb_keymap *keymap, const char *name)
{
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << index);
}

} // namespace

// Takes over the caller's references to the context and the keymap without adding its own, so the
// caller must not release them afterwards.
KeyboardLayout::KeyboardLayout(xkb_context *context, xkb_keymap *keymap, std::uint32_t layoutIndex, QString description)
    : m_context(context)
    , m_keymap(keymap)
    , m_layoutIndex(layoutIndex)
    , m_description(std::move(description))
{}

KeyboardLayout::~KeyboardLayout()
{
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_context);
}

// Without an override, each call builds a new context and keymap, so hold on to the result when
// translating several keys.
std::shared_ptr<const KeyboardLayout> KeyboardLayout::current()
{
    if (overrideSet)
        return overrideLayout;
    xkb_context *context = newContext();
    if (!context)
        return nullptr;
    const ServerKeymap server = serverKeymap(context);
    if (server.keymap) {
        // The constructor is private, which rules out std::make_shared. The context goes along
        // with the keymap here; without a server keymap, the same context serves the fallback
        // below.
        return std::shared_ptr<const KeyboardLayout>(
            new KeyboardLayout(context, server.keymap, server.layoutIndex, QStringLiteral("X server")));
    }
    xkb_keymap *keymap = keymapFromNames(context, QByteArray(), QByteArray());
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(context, keymap, 0, QStringLiteral("environment")));
}

// Uses group 0, so of a list of layouts only the first is used for translation. On failure the
// context is released here, as no object has taken it over.
std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromNames(const QString &layout, const QString &variant)
{
    xkb_context *context = newContext();
    if (!context)
        return nullptr;
    xkb_keymap *keymap = keymapFromNames(context, layout.toUtf8(), variant.toUtf8());
    if (!keymap) {
        xkb_context_unref(context);
        return nullptr;
    }
    const QString description = variant.isEmpty() ? layout : QStringLiteral("%1(%2)").arg(layout, variant);
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(context, keymap, 0, description));
}

void KeyboardLayout::setCurrentForTesting(std::shared_ptr<const KeyboardLayout> layout)
{
    overrideSet = true;
    overrideLayout = std::move(layout);
}

void KeyboardLayout::resetCurrentForTesting()
{
    overrideSet = false;
    overrideLayout.reset();
}

// Follows one key press through a fresh state, so nothing held in an earlier call can leak in. On
// a US layout, key code 0x00 is evdev code 30, xkb key code 38, and gives "a", or "A" with
// ShiftBit.
std::optional<QString> KeyboardLayout::charactersForKeyCode(std::uint16_t keyCode,
                                                            std::uint16_t modifiers,
                                                            QString *error) const
{
    const std::optional<std::uint32_t> scanCode = scanCodeForVirtualKeyCode(keyCode);
    if (!scanCode)
        return QString(); // no key of the keyboard has this code
    xkb_state *state = xkb_state_new(m_keymap);
    if (!state) {
        if (error)
            *error = QStringLiteral("no keyboard state could be made for the layout %1").arg(m_description);
        return std::nullopt;
    }
    xkb_mod_mask_t mask = 0;
    if (modifiers & ShiftBit)
        mask |= modifierMask(m_keymap, XKB_MOD_NAME_SHIFT);
    if (modifiers & ControlBit)
        mask |= modifierMask(m_keymap, XKB_MOD_NAME_CTRL);
    if (modifiers & OptionBit) {
        // The third level is looked up by its virtual modifier name first; Mod5, the real modifier
        // that usually carries it, is the fallback.
        xkb_mod_mask_t level3 = modifierMask(m_keymap, "LevelThree");
        mask |= level3 != 0 ? level3 : modifierMask(m_keymap, "Mod5");
    }
    // The mask counts as held keys, with nothing latched or locked, so the user's Caps Lock has no
    // influence.
    xkb_state_update_mask(state, mask, 0, 0, 0, 0, m_layoutIndex);

    const xkb_keycode_t xkbKeyCode = *scanCode + 8;
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state, xkbKeyCode);
    QString text;
    if (keysym != XKB_KEY_NoSymbol) {
        // This table must come before xkbcommon's own text: for the keypad Enter xkbcommon gives
        // 0x0D, the same as Return, while the table tells them apart with 0x03.
        if (const char32_t character = tableCharacter(controlCharacters, keysym)) {
            text = QString::fromUcs4(&character, 1);
        } else {
            // The first call only measures, without the terminating zero; the second writes it
            // too, hence the extra byte. "é" measures 2 and needs a buffer of 3.
            const int size = xkb_state_key_get_utf8(state, xkbKeyCode, nullptr, 0);
            if (size > 0) {
                QByteArray utf8(size + 1, '\0');
                xkb_state_key_get_utf8(state, xkbKeyCode, utf8.data(), utf8.size());
                text = QString::fromUtf8(utf8.constData(), size);
            } else if (const char32_t accent = tableCharacter(deadKeyCharacters, keysym)) {
                text = QString::fromUcs4(&accent, 1);
            } else {
                char name[64] = {};
                if (xkb_keysym_get_name(keysym, name, sizeof name) > 0)
                    text = QString::fromUtf8(name);
            }
        }
    }
    xkb_state_unref(state);
    return text;
}

} // namespace shortcutkeys
