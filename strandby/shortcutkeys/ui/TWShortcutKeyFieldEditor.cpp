#include "TWShortcutKeyFieldEditor.h"

#include "NotificationCenter.h"
#include "ShortcutKeyCodes.h"

#include <QKeyEvent>

TWShortcutKeyFieldEditor::TWShortcutKeyFieldEditor(QWidget *parent)
    : QLineEdit(parent)
{
    setPlaceholderText(tr("Type a shortcut"));
}

bool TWShortcutKeyFieldEditor::event(QEvent *event)
{
    // The key goes to the pane, never to a menu shortcut of the program or to the focus chain (Tab).
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QLineEdit::event(event);
}

void TWShortcutKeyFieldEditor::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    const std::optional<shortcutkeys::ShortcutKeyPress> press
        = shortcutkeys::shortcutKeyPress(event->nativeScanCode(), event->modifiers());
    if (!press)
        return;
    platform::NotificationCenter::defaultCenter().postNotification(
        QStringLiteral("TWShortcutKeyChanged"), this, press->userInfo());
}
