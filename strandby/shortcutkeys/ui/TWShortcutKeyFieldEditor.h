#pragma once

#include <QLineEdit>

// The editor of the shortcut column: it turns the next key press into a key code and modifiers
// (shortcutkeys::shortcutKeyPress) and posts "TWShortcutKeyChanged" {"keycode", "shift", "ctrl", "opt", "cmd"}.
// No key reaches its text, Tab and the program's own shortcuts included; a modifier key alone is waited past.
class TWShortcutKeyFieldEditor : public QLineEdit
{
    Q_OBJECT

public:
    explicit TWShortcutKeyFieldEditor(QWidget *parent = nullptr);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
