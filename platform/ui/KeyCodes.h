#pragma once

#include <cstdint>

class QKeyEvent;

namespace platform {

// Key characters in the codes the programs watch: control characters for the editing keys and the private-use
// function-key codes for the rest (arrows, forward delete, Home, End, ...).
namespace KeyCode {
constexpr char16_t Enter = 0x03;
constexpr char16_t Backspace = 0x08;
constexpr char16_t Tab = 0x09;
constexpr char16_t Return = 0x0D;
constexpr char16_t BackTab = 0x19;
constexpr char16_t Escape = 0x1B;
constexpr char16_t Space = 0x20;
constexpr char16_t Delete = 0x7F; // the delete key left of the backslash (Backspace on PC keyboards)
constexpr char16_t UpArrow = 0xF700;
constexpr char16_t DownArrow = 0xF701;
constexpr char16_t LeftArrow = 0xF702;
constexpr char16_t RightArrow = 0xF703;
constexpr char16_t F1 = 0xF704;
constexpr char16_t Insert = 0xF727;
constexpr char16_t ForwardDelete = 0xF728;
constexpr char16_t Home = 0xF729;
constexpr char16_t End = 0xF72B;
constexpr char16_t PageUp = 0xF72C;
constexpr char16_t PageDown = 0xF72D;
} // namespace KeyCode

// The first character of a key event with modifier keys ignored (Shift still counts): a printable key gives
// its character, an editing or function key its code above, anything else 0.
char16_t keyCharacter(const QKeyEvent &event);

} // namespace platform
