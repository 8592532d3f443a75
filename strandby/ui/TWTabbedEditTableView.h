#pragma once

#include "TWTableView.h"

namespace strandby {

// A table whose values are typed one after the other: Return or Tab at the end of an edit opens the next row's
// value (Tab wraps from the last row to the first; Return there ends editing and leaves the table focused),
// back-tab the previous one (from the first row to the last). Rows whose value cannot be edited are passed over.
// A Tab while nothing is edited opens the selected row's value.
class TWTabbedEditTableView : public TWTableView
{
    Q_OBJECT
public:
    explicit TWTabbedEditTableView(QWidget *parent = nullptr);

    // The column that Tab and Return walk (the first editable column unless set).
    void setEditedColumn(const QString &identifier) { m_editedColumn = identifier; }
    // Opens the row's value for editing, or the next row's that can be edited (backwards with forward false).
    bool editRowFrom(int row, bool forward);

protected:
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyDown(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    int editedColumn() const;
    bool canEdit(int row) const;

    QString m_editedColumn;
};

} // namespace strandby
