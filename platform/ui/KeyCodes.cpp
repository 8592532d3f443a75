/*
 * Turns a Qt key event into one UTF-16 code unit: the named editing and arrow keys go through a
 * fixed table first, then F1 to F35 by arithmetic, then the event's own text, and last the key
 * value itself when a modifier is held or the text is empty.
 */
#include "KeyCodes.h"

#include <QKeyEvent>

namespace platform {

char16_t keyCharacter(const QKeyEvent &event)
{
    const int key = event.key();
    switch (key) {
    case Qt::Key_Backspace:
        // The crossing is deliberate: Qt's Backspace gives 0x7F and Qt's Delete gives 0xF728.
        return KeyCode::Delete;
    case Qt::Key_Delete:
        return KeyCode::ForwardDelete;
    case Qt::Key_Return:
        return KeyCode::Return;
    case Qt::Key_Enter:
        return KeyCode::Enter;
    case Qt::Key_Tab:
        return KeyCode::Tab;
    case Qt::Key_Backtab:
        return KeyCode::BackTab;
    case Qt::Key_Escape:
        return KeyCode::Escape;
    case Qt::Key_Up:
        return KeyCode::UpArrow;
    case Qt::Key_Down:
        return KeyCode::DownArrow;
    case Qt::Key_Left:
        return KeyCode::LeftArrow;
    case Qt::Key_Right:
        return KeyCode::RightArrow;
    case Qt::Key_Insert:
        return KeyCode::Insert;
    case Qt::Key_Home:
        return KeyCode::Home;
    case Qt::Key_End:
        return KeyCode::End;
    case Qt::Key_PageUp:
        return KeyCode::PageUp;
    case Qt::Key_PageDown:
        return KeyCode::PageDown;
    default:
        break;
    }
    // The codes run on from F1 = 0xF704, so F5 gives 0xF708 and F35 gives 0xF726, just below
    // Insert.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return static_cast<char16_t>(KeyCode::F1 + (key - Qt::Key_F1));
    // Printable keys: the text without Control/Alt/Meta; Shift keeps its effect.
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        const QString text = event.text();
        if (!text.isEmpty())
            return text.at(0).unicode();
    }
    // Qt's values here match ASCII with capital letters: Control+A (0x41) gives 'a',
    // Control+Shift+A gives 'A'.
    if (key >= 0x20 && key <= 0x7E) {
        QChar c(static_cast<char16_t>(key));
        return (mods & Qt::ShiftModifier) ? c.toUpper().unicode() : c.toLower().unicode();
    }
    return 0;
}

} // namespace platform
