#include "TWShortcutKeyFieldEditor.h"

#include "NotificationCenter.h"
#include "ShortcutKeyCodes.h"

#include <QKeyEvent>

TWShortcutKeyFieldEditor::TWShortcutKeyFieldEditor(QWidget *parent)
    : QLineEdit(parent)
{
    setPlaceholderText(tr("Type a shortcut"));
    // No input method or compose sequence may take a key first: a dead key is a shortcut key like any other.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

QVariant TWShortcutKeyFieldEditor::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // A line edit says it takes input methods whatever its attribute; this one takes none.
    if (query == Qt::ImEnabled)
        return false;
    return QLineEdit::inputMethodQuery(query);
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
