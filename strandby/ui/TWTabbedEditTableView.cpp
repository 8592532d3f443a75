#include "TWTabbedEditTableView.h"

#include <QKeyEvent>
#include <QTimer>

namespace strandby {

TWTabbedEditTableView::TWTabbedEditTableView(QWidget *parent)
    : TWTableView(parent)
{
    setTabKeyNavigation(false);
}

int TWTabbedEditTableView::editedColumn() const
{
    if (!m_editedColumn.isEmpty())
        return columnWithIdentifier(m_editedColumn);
    for (int column = 0; column < numberOfColumns(); ++column) {
        if (isColumnEditable(columnIdentifier(column)))
            return column;
    }
    return -1;
}

bool TWTabbedEditTableView::canEdit(int row) const
{
    const int column = editedColumn();
    return column >= 0
           && (!dataSource()
               || dataSource()->shouldEditTableColumn(
                   const_cast<TWTabbedEditTableView &>(*this), columnIdentifier(column), row));
}

bool TWTabbedEditTableView::editRowFrom(int row, bool forward)
{
    const int rows = numberOfRows();
    if (rows == 0 || editedColumn() < 0)
        return false;
    for (int step = 0; step < rows; ++step) {
        const int candidate = ((forward ? row + step : row - step) % rows + rows) % rows;
        if (canEdit(candidate)) {
            setFocus(); // the editor takes the focus from the table
            editColumn(editedColumn(), candidate, true);
            return true;
        }
    }
    return false;
}

void TWTabbedEditTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    const int row = currentIndex().row();
    const int rows = numberOfRows();
    int next = -1;
    bool forward = true;
    switch (hint) {
    case QAbstractItemDelegate::EditNextItem: // Tab
        next = rows > 0 ? (row + 1) % rows : -1;
        break;
    case QAbstractItemDelegate::EditPreviousItem: // back-tab
        next = rows > 0 ? (row - 1 + rows) % rows : -1;
        forward = false;
        break;
    case QAbstractItemDelegate::SubmitModelCache: // Return
        next = row + 1 < rows ? row + 1 : -1;
        break;
    default: // any other end of the edit stays on the row
        TWTableView::closeEditor(editor, hint);
        return;
    }
    // The table's own moves are replaced by these.
    TWTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (row < 0 || next < 0) {
        setFocus();
        return;
    }
    // The closed editor's value may reload the table first.
    QTimer::singleShot(0, this, [this, next, forward] {
        if (next < numberOfRows())
            editRowFrom(next, forward);
    });
}

void TWTabbedEditTableView::keyDown(QKeyEvent *event)
{
    if (!isEditing() && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        const int row = selectedRow();
        editRowFrom(row < 0 ? 0 : row, event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        return;
    }
    TWTableView::keyDown(event);
}

bool TWTabbedEditTableView::focusNextPrevChild(bool next)
{
    // Tab belongs to the table while it has the focus: it opens a value instead of leaving the table.
    if (hasFocus() && !isEditing()) {
        const int row = selectedRow();
        return editRowFrom(row < 0 ? 0 : row, next);
    }
    return TWTableView::focusNextPrevChild(next);
}

} // namespace strandby
