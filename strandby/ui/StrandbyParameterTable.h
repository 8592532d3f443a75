#pragma once

#include "TableView.h"

#include <QPointer>

#include <vector>

namespace platform {
class ComboBoxCell;
}

namespace strandby {

class TWProjectTableController;
class TWTabbedEditTableView;

// The New Project pane's parameter table: titles and values of the parameter list, a value cell by the kind of
// parameter (a choice from a list; an editable history with completion; else text), locked values greyed.
class StrandbyParameterTable : public platform::TableDataSource
{
public:
    static inline const QString kTitleColumn = QStringLiteral("title");
    static inline const QString kValueColumn = QStringLiteral("val");

    explicit StrandbyParameterTable(TWProjectTableController &controller);
    ~StrandbyParameterTable() override;

    // Makes the table view (columns, watch keys are the caller's) and shows the controller's list in it.
    TWTabbedEditTableView *makeTableView();
    TWTabbedEditTableView *tableView() const { return m_table; }
    void reload();
    // Stores the text of a value still in its editor as if its editing had ended, and ends the editing.
    void finishEditing();
    // Selects the first row and opens its value.
    void editFirstItem();

    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    bool shouldEditTableColumn(platform::TableView &table, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    platform::TableCell *dataCell(platform::TableView &table, const QString &column, int row) override;

private:
    bool isLocked(int row) const;

    TWProjectTableController &m_controller;
    QPointer<TWTabbedEditTableView> m_table;
    // One value cell per row that needs its own (lists and histories), made as rows are shown.
    std::vector<QPointer<platform::ComboBoxCell>> m_cells;
    int m_shownRows = -1;
};

} // namespace strandby
