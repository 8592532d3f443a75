/*
 * Feeds a table view of project parameters from the controller and writes edited values back to
 * it. Titles, values, lock states and the kind of cell are read from the controller's list when
 * the table asks for them, so no copy of the list is kept here. makeTableView has to run before
 * reload, finishEditing or editFirstItem can do anything, since they return early while there is
 * no view. reload compares the row count with the one last shown to decide how much to refresh.
 */
#include "StrandbyParameterTable.h"

#include "ChoiceCells.h"
#include "StrandbyParameters.h"
#include "TWProjectTableController.h"
#include "TWTabbedEditTableView.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>

namespace strandby {

namespace {

// The history's combo box: an empty value shows "(not set)".
class HistoryCell : public platform::ComboBoxCell
{
public:
    using platform::ComboBoxCell::ComboBoxCell;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = platform::ComboBoxCell::createEditor(parent, option, index);
        // A combo box that is not editable has no line edit, so the choice lists skip this block.
        // NoInsert keeps the combo box from adding typed text to its own items.
        if (auto *combo = qobject_cast<QComboBox *>(editor); combo && combo->lineEdit()) {
            combo->lineEdit()->setPlaceholderText(QStringLiteral("(not set)"));
            combo->setInsertPolicy(QComboBox::NoInsert);
        }
        return editor;
    }
};

} // namespace

StrandbyParameterTable::StrandbyParameterTable(TWProjectTableController &controller)
    : m_controller(controller)
{}

StrandbyParameterTable::~StrandbyParameterTable()
{
    if (m_table)
        m_table->setDataSource(nullptr);
}

TWTabbedEditTableView *StrandbyParameterTable::makeTableView()
{
    m_table = new TWTabbedEditTableView;
    m_table->addTableColumn(kTitleColumn, QStringLiteral("Parameter"), 180);
    m_table->addTableColumn(kValueColumn, QStringLiteral("Value"), 360, nullptr, true);
    m_table->setEditedColumn(kValueColumn);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setDataSource(this);
    return m_table;
}

void StrandbyParameterTable::reload()
{
    if (!m_table)
        return;
    const int rows = m_controller.numberOfRows();
    // While a value is being edited, an equal count leads only to a repaint, which leaves the open
    // editor alone. A changed count, say 3 rows shown and 4 now, reloads everything; m_shownRows
    // starts at -1, so the first call does too.
    if (rows == m_shownRows && !m_table->isEditing()) {
        // Same rows: values again without disturbing selection or an edit elsewhere.
        QList<int> all;
        for (int row = 0; row < rows; ++row)
            all << row;
        m_table->reloadDataForRowIndexes(all);
    } else if (rows == m_shownRows) {
        m_table->viewport()->update();
    } else {
        m_shownRows = rows;
        m_table->reloadData();
    }
}

bool StrandbyParameterTable::isLocked(int row) const
{
    return StrandbyParameters::intValue(m_controller.dataArray().value(row).toMap(), param::locked) == 1;
}

int StrandbyParameterTable::numberOfRows(platform::TableView &)
{
    return m_controller.numberOfRows();
}

QVariant StrandbyParameterTable::objectValue(platform::TableView &, const QString &column, int row)
{
    return m_controller.objectValue(row, column);
}

void StrandbyParameterTable::setObjectValue(platform::TableView &,
                                            const QVariant &value,
                                            const QString &column,
                                            int row)
{
    if (column == kValueColumn && row >= 0 && row < m_controller.numberOfRows())
        m_controller.setObjectValue(value.toString(), column, row);
}

bool StrandbyParameterTable::shouldEditTableColumn(platform::TableView &, const QString &column, int row)
{
    return column == kValueColumn && !isLocked(row);
}

void StrandbyParameterTable::willDisplayCell(platform::TableView &,
                                             platform::TableCell &cell,
                                             const QString &column,
                                             int row)
{
    if (column == kValueColumn)
        cell.setEnabled(!isLocked(row));
}

platform::TableCell *StrandbyParameterTable::dataCell(platform::TableView &table, const QString &column, int row)
{
    if (column != kValueColumn)
        return nullptr;
    const QVariantMap record = m_controller.dataArray().value(row).toMap();
    const bool list = StrandbyParameters::intValue(record, param::type) == param::List;
    const bool history = StrandbyParameters::boolValue(record, param::saveHistory);
    if (!list && !history)
        return nullptr;
    // Cells are kept by row number: for row 5 and a size of 2 the vector grows to 6, with null
    // entries between.
    if (m_cells.size() <= static_cast<std::size_t>(row))
        m_cells.resize(static_cast<std::size_t>(row) + 1);
    QPointer<platform::ComboBoxCell> &cell = m_cells[static_cast<std::size_t>(row)];
    if (!cell)
        cell = new HistoryCell(&table);
    // The cell may have served another kind of parameter at this row before, so both branches set
    // the same four properties. A list wins when the parameter also saves a history. The default
    // "A,,B" gives the items A and B; spaces beside a comma stay in the items.
    if (list) {
        // A choice only: the entries of the default value, nothing typed.
        cell->setEditable(false);
        cell->setBordered(false);
        cell->setButtonBordered(false);
        cell->setItems(record.value(param::defaultVal).toString().split(QLatin1Char(','), Qt::SkipEmptyParts));
    } else {
        cell->setEditable(true);
        cell->setBordered(false);
        cell->setButtonBordered(true);
        cell->setItems(record.value(param::history).toStringList());
    }
    return cell;
}

void StrandbyParameterTable::finishEditing()
{
    if (!m_table || !m_table->isEditing())
        return;
    // The editor is the viewport's child that holds the focus (a combo box's line edit sits inside it); an editor
    // without the focus has already handed its value over when it lost it.
    QWidget *editor = QApplication::focusWidget();
    // Ends at the viewport's direct child, or at null when the focus lies outside the table.
    while (editor && editor->parentWidget() != m_table->viewport())
        editor = editor->parentWidget();
    QAbstractItemDelegate *delegate = m_table->itemDelegateForIndex(m_table->currentIndex());
    if (!editor || !delegate)
        return;
    // commitData has the view take over the editor's value, so it must come before closeEditor,
    // which lets the editor go. NoHint keeps the view from opening a neighbouring cell.
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    m_table->setFocus();
}

void StrandbyParameterTable::editFirstItem()
{
    if (m_table && m_controller.numberOfRows() > 0) {
        m_table->selectRowIndexes({0}, false);
        m_table->editRowFrom(0, true);
    }
}

} // namespace strandby
