#pragma once

#include <QPointer>
#include <QTableView>

class TWShortcutKeyFieldEditor;
class TWShortcutKeyTableDelegate;

// The shortcut table of a pane: the commands and their shortcuts from the shared controller. A double-click (or
// F2) on a shortcut opens the pane's field editor, which captures the next key; Backspace, Delete, forward
// Delete and the delete-character key clear the selected command's shortcut ("TWShortcutKeyCleared"); every
// other key is the table's own. The selected row is told to the controller.
class TWShortcutKeyTableview : public QTableView
{
    Q_OBJECT

public:
    explicit TWShortcutKeyTableview(TWShortcutKeyTableDelegate *controller, QWidget *parent = nullptr);

    // The field editor while a shortcut is being captured, else null.
    TWShortcutKeyFieldEditor *fieldEditor() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void endEditing();
    void tellSelectedRow();

    TWShortcutKeyTableDelegate *m_controller = nullptr;
    class ItemDelegate;
    ItemDelegate *m_itemDelegate = nullptr;
};
