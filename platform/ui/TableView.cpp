/*
 * Shows a table whose rows and values belong to a data source; the view keeps only the columns,
 * the sort descriptors and the selection. TableModel turns Qt's questions about counts, values,
 * flags and drops into data source calls, and reads the view's members directly. Drawing goes
 * through a CellDispatcher, which asks cellForIndex() for the cell of an index. Clicks, header
 * drags, edits and drops travel the other way and end in data source notifications. Column changes
 * and reloads both reset the model, so whatever has to outlive a reset, such as widths or selected
 * rows, is collected before it and put back after it.
 */
#include "TableView.h"

#include "ViewDrags.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QSignalBlocker>
#include <QUrl>

#include <optional>

namespace platform {

// Data source defaults: nothing to do.
void TableDataSource::setObjectValue(TableView &, const QVariant &, const QString &, int) {}
// Editing needs both this answer and the column's editable flag, so with this default the flag
// alone decides.
bool TableDataSource::shouldEditTableColumn(TableView &, const QString &, int)
{
    return true;
}
// A cell object serves many rows, so what an override sets on it stays set for the next row drawn.
// An override that changes a colour for one row has to set it for the others too.
void TableDataSource::willDisplayCell(TableView &, TableCell &, const QString &, int) {}
// Null means no special cell for this row; cellForIndex() then falls back to the column's own
// cell.
TableCell *TableDataSource::dataCell(TableView &, const QString &, int)
{
    return nullptr;
}
void TableDataSource::sortDescriptorsDidChange(TableView &, const QList<SortDescriptor> &) {}
void TableDataSource::didClickTableColumn(TableView &, const QString &) {}
void TableDataSource::columnDidMove(TableView &, const QString &, int) {}
void TableDataSource::selectionDidChange(TableView &) {}
void TableDataSource::doubleClicked(TableView &, const QString &, int) {}

// An empty string means no tool tip: the model turns it into an invalid QVariant.
QString TableDataSource::toolTipForCell(TableView &, const QString &, int)
{
    return QString();
}
// Rows without paths add no files to a drag. When dataForDraggedRows() is empty as well,
// mimeData() returns null.
QStringList TableDataSource::filePathsForRows(TableView &, const QList<int> &)
{
    return {};
}
// Refuses the drop, so setAcceptsFileDrops(true) has no effect until a data source overrides this
// method.
bool TableDataSource::validateDrop(TableView &, const QStringList &, int, DropOperation)
{
    return false;
}
bool TableDataSource::acceptDrop(TableView &, const QStringList &, int, DropOperation)
{
    return false;
}
QByteArray TableDataSource::dataForDraggedRows(TableView &, const QList<int> &)
{
    return {};
}
// The row and the operation come by reference: an override may move the drop to another place, and
// acceptRowDrop() then receives the changed values.
bool TableDataSource::validateRowDrop(TableView &, const QByteArray &, int &, DropOperation &)
{
    return false;
}
bool TableDataSource::acceptRowDrop(TableView &, const QByteArray &, int, DropOperation)
{
    return false;
}

// The Qt model over the data source. Rows and values are asked for when the view needs them.
class TableModel : public QAbstractTableModel
{
public:
    explicit TableModel(TableView *table)
        : QAbstractTableModel(table)
        , m_table(table)
    {}

    // A reset makes the view forget its selection, which is why reloadData() reads the selected
    // rows before calling this.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    // The header keeps its widths by position, not by column identifier, so callers that remove or
    // move a column must set the widths again afterwards.
    void columnsChanged()
    {
        beginResetModel();
        endResetModel();
    }

    // The table is flat: a valid parent is a cell, and cells have no children. A negative count
    // from the data source is taken as 0.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (parent.isValid() || !m_table->m_dataSource)
            return 0;
        return qMax(0, m_table->m_dataSource->numberOfRows(*m_table));
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_table->m_columns.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !m_table->m_dataSource)
            return QVariant();
        const QString column = m_table->columnIdentifier(index.column());
        if (role == Qt::ToolTipRole) {
            const QString tip = m_table->m_dataSource->toolTipForCell(*m_table, column, index.row());
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        // Display and edit roles get the same value, so an editor starts from what the cell shows.
        // Fonts and colours are not served here; they are set on the cell in willDisplayCell().
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        return m_table->m_dataSource->objectValue(*m_table, m_table->columnIdentifier(index.column()), index.row());
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole || !m_table->m_dataSource)
            return false;
        m_table->m_dataSource->setObjectValue(*m_table, value, m_table->columnIdentifier(index.column()), index.row());
        // Announces the whole row, not just the edited cell, because the data source may derive
        // other columns from the new value.
        emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
            && section < m_table->m_columns.size())
            return m_table->m_columns.at(section).title;
        return QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        const bool drops = m_table->m_acceptsFileDrops || !m_table->m_rowDragType.isEmpty();
        // The invalid index stands for the table itself. It must accept drops, or a drop between
        // rows or below the last one, which has no row as its parent, would be refused.
        if (!index.isValid())
            return drops ? (result | Qt::ItemIsDropEnabled) : result;
        const QString column = m_table->columnIdentifier(index.column());
        // The column flag is tested first, so the data source is asked only about columns that are
        // editable.
        if (m_table->isColumnEditable(column) && m_table->m_dataSource
            && m_table->m_dataSource->shouldEditTableColumn(*m_table, column, index.row()))
            result |= Qt::ItemIsEditable;
        if (m_table->m_dragsFilePaths || !m_table->m_rowDragType.isEmpty())
            result |= Qt::ItemIsDragEnabled;
        if (drops)
            result |= Qt::ItemIsDropEnabled;
        return result;
    }
    // The file type is listed even when file drops are off; validDrop() checks m_acceptsFileDrops
    // before it takes any paths.
    QStringList mimeTypes() const override
    {
        QStringList types{QStringLiteral("text/uri-list")};
        if (!m_table->m_rowDragType.isEmpty())
            types << viewdrags::mimeType(m_table->m_rowDragType);
        return types;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        if (!m_table->m_dataSource)
            return nullptr;
        // Qt may pass several indexes of one row. Each row is kept once and sorted, so cells in
        // rows 4, 2 and 4 give the data source 2, 4.
        QList<int> rows;
        for (const QModelIndex &index : indexes) {
            if (!rows.contains(index.row()))
                rows.append(index.row());
        }
        std::sort(rows.begin(), rows.end());
        const QStringList paths
            = m_table->m_dragsFilePaths ? m_table->m_dataSource->filePathsForRows(*m_table, rows) : QStringList();
        const QByteArray bytes = m_table->m_rowDragType.isEmpty()
                                     ? QByteArray()
                                     : m_table->m_dataSource->dataForDraggedRows(*m_table, rows);
        // Nothing to drag. One object can also carry both forms: file paths for other targets and
        // private bytes for this table.
        if (paths.isEmpty() && bytes.isEmpty())
            return nullptr;
        auto *mime = new QMimeData; // handed to the drag, which owns it
        if (!paths.isEmpty()) {
            QList<QUrl> urls;
            for (const QString &path : paths)
                urls << QUrl::fromLocalFile(path);
            mime->setUrls(urls);
        }
        if (!bytes.isEmpty())
            viewdrags::writePrivate(*mime, m_table->m_rowDragType, bytes, m_table);
        return mime;
    }
    // Translates Qt's drop position. With 5 rows, a drop on row 2 has that row as its parent and
    // gives 2, On; between rows 2 and 3 it gives 3, Above; in the empty space Qt passes row -1,
    // which becomes 5, Above, the place after the last row.
    void dropTarget(int row, const QModelIndex &parent, int *targetRow, DropOperation *operation) const
    {
        if (parent.isValid()) {
            *targetRow = parent.row();
            *operation = DropOperation::On;
        } else {
            *targetRow = row < 0 ? rowCount() : row;
            *operation = DropOperation::Above;
        }
    }
    // The drop, validated: the bytes of a row drag of this table (the place as the source moved it), or the
    // files dropped. Rows of the table's own type come first.
    struct Drop
    {
        // Set for a row drag of this table; when it has no value, the drop is judged by its paths.
        std::optional<QByteArray> rows;
        QStringList paths;
        int row = -1;
        DropOperation operation = DropOperation::Invalid;
    };
    // Used both while the drag hovers and at the drop itself, so the data source validates many
    // times during one drag and once more before accepting. Its validate methods should therefore
    // only decide, not change data.
    std::optional<Drop> validDrop(const QMimeData *data, int row, const QModelIndex &parent) const
    {
        TableDataSource *source = m_table->m_dataSource;
        if (!source)
            return std::nullopt;
        Drop drop;
        dropTarget(row, parent, &drop.row, &drop.operation);
        drop.rows = viewdrags::readPrivate(data, m_table->m_rowDragType, m_table);
        if (drop.rows) {
            // A refused row drag ends here. Any file paths it also carries are not tried as a file
            // drop.
            if (!source->validateRowDrop(*m_table, *drop.rows, drop.row, drop.operation))
                return std::nullopt;
            return drop;
        }
        drop.paths = viewdrags::filePaths(data);
        if (drop.paths.isEmpty() || !m_table->m_acceptsFileDrops
            || !source->validateDrop(*m_table, drop.paths, drop.row, drop.operation))
            return std::nullopt;
        return drop;
    }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) const override
    {
        return validDrop(data, row, parent).has_value();
    }
    bool dropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) override
    {
        // Validates again rather than relying on the last hover, because the data source may have
        // redirected the row and the accept call needs that final place.
        const std::optional<Drop> drop = validDrop(data, row, parent);
        if (!drop)
            return false;
        // A row drop returns without a reload, so a data source that reorders its rows has to
        // reload the table itself. A file drop is followed by a reload whether or not it was
        // accepted.
        if (drop->rows)
            return m_table->m_dataSource->acceptRowDrop(*m_table, *drop->rows, drop->row, drop->operation);
        const bool accepted = m_table->m_dataSource->acceptDrop(*m_table, drop->paths, drop->row, drop->operation);
        m_table->reloadData();
        return accepted;
    }
    // Rows outside the table are skipped, so a caller may pass indexes that no longer exist.
    void rowsChanged(const QList<int> &rows)
    {
        const int count = rowCount();
        for (int row : rows) {
            if (row >= 0 && row < count)
                emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        }
    }

private:
    TableView *m_table;
};

TableView::TableView(QWidget *parent)
    : QTableView(parent)
{
    // The model and the plain cell are children of the view and go with it. Both are created
    // before the delegate, whose callback uses them through cellForIndex().
    m_model = new TableModel(this);
    m_plainCell = new TableCell(this);
    setModel(m_model);
    setItemDelegate(new CellDispatcher(this, [this](const QModelIndex &index) { return cellForIndex(index); }));
    // selectedRowIndexes() depends on whole rows being selected, since selectedRows() leaves out
    // rows where only some columns are.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setWordWrap(false);
    // mouseDoubleClickEvent() reads these triggers to tell an editing double click from one to
    // report.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Drops land between rows near a row's edge and on the row in its middle.
    setDragDropOverwriteMode(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setSectionsClickable(true);
    // The clicked column becomes the first sort key and the others follow in their old order. From
    // name up, size up, a click on size gives size up, name up; a second click gives size down,
    // name up. A key that was not first always starts ascending. The data source hears of the new
    // descriptors before it hears of the click.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        const QString key = columnIdentifier(section);
        QList<SortDescriptor> descriptors = m_sortDescriptors;
        bool ascending = true;
        if (!descriptors.isEmpty() && descriptors.first().key == key)
            ascending = !descriptors.first().ascending;
        descriptors.removeIf([&](const SortDescriptor &d) { return d.key == key; });
        descriptors.prepend(SortDescriptor{key, ascending});
        setSortDescriptors(descriptors);
        if (m_dataSource)
            m_dataSource->didClickTableColumn(*this, key);
    });
    // A column dragged in the header moves in the table's own order, so that its index is its place on show.
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this](int logical, int from, int to) {
        Q_UNUSED(logical);
        QHeaderView *header = horizontalHeader();
        // moveSection() emits sectionMoved again, which would re-enter this handler without the
        // blocker. With columns A, B, C and A dragged to the end, the header is put back to A, B,
        // C, and moveColumn() then makes the table's own order B, C, A.
        const QSignalBlocker blocker(header);
        header->moveSection(to, from);
        moveColumn(from, to);
        if (m_dataSource)
            m_dataSource->columnDidMove(*this, columnIdentifier(to), to);
    });
}

TableView::~TableView()
{
    // The view does not own its data source. The model and the view test this pointer before
    // calling it, so from here on no call reaches the source.
    m_dataSource = nullptr;
}

void TableView::setDataSource(TableDataSource *dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

void TableView::addTableColumn(
    const QString &identifier, const QString &title, int width, TableCell *cell, bool editable)
{
    // A cell without a parent becomes the table's and is deleted with it. A cell that already has
    // another parent stays with that owner.
    if (!cell)
        cell = new TableCell(this);
    else if (!cell->parent())
        cell->setParent(this);
    m_columns.append(Column{identifier, title, cell, editable});
    m_model->columnsChanged();
    // Set after the reset, because the header has no section for the new column before it.
    setColumnWidth(static_cast<int>(m_columns.size()) - 1, width);
}

// An unknown identifier is ignored. Widths are saved without the removed column so that the rest
// keep theirs: from 50, 80, 120, removing the middle column leaves 50, 120.
void TableView::removeTableColumn(const QString &identifier)
{
    const int index = columnWithIdentifier(identifier);
    if (index < 0)
        return;
    QList<int> widths;
    for (int column = 0; column < m_columns.size(); ++column) {
        if (column != index)
            widths.append(columnWidth(column));
    }
    const QPointer<TableCell> cell = m_columns.at(index).cell;
    m_columns.removeAt(index);
    m_model->columnsChanged();
    for (int column = 0; column < widths.size(); ++column)
        setColumnWidth(column, widths.at(column));
    // Only a cell owned by this table is deleted, and never the shared plain cell. deleteLater()
    // waits for the event loop, so a cell whose own code led to this call is not destroyed under
    // it.
    if (cell && cell->parent() == this && cell != m_plainCell)
        cell->deleteLater();
}

// Does nothing when an index is out of range or both are equal. The data source is not told from
// here; only a drag in the header calls columnDidMove().
void TableView::moveColumn(int from, int to)
{
    if (from < 0 || to < 0 || from >= m_columns.size() || to >= m_columns.size() || from == to)
        return;
    QList<int> widths;
    for (int i = 0; i < m_columns.size(); ++i)
        widths.append(columnWidth(i));
    // The two lists must move in the same way, or a column would end up with its neighbour's
    // width.
    m_columns.move(from, to);
    widths.move(from, to);
    m_model->columnsChanged();
    for (int i = 0; i < widths.size(); ++i)
        setColumnWidth(i, widths.at(i));
    const QList<SortDescriptor> descriptors = m_sortDescriptors;
    if (!descriptors.isEmpty()) {
        // The sort indicator belongs to a section number, so after a move it has to be pointed at
        // the sorted column's new place.
        const int sorted = columnWithIdentifier(descriptors.first().key);
        if (sorted >= 0)
            horizontalHeader()->setSortIndicator(
                sorted, descriptors.first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
}

void TableView::setAllowsColumnReordering(bool allows)
{
    horizontalHeader()->setSectionsMovable(allows);
}

int TableView::numberOfColumns() const
{
    return static_cast<int>(m_columns.size());
}

QString TableView::columnIdentifier(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return QString();
    return m_columns.at(column).identifier;
}

// Returns the first match, or -1. Identifiers should be unique, since a later column with the same
// one cannot be reached by name.
int TableView::columnWithIdentifier(const QString &identifier) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).identifier == identifier)
            return i;
    }
    return -1;
}

TableCell *TableView::cellForColumn(const QString &identifier) const
{
    const int column = columnWithIdentifier(identifier);
    return column < 0 ? nullptr : m_columns.at(column).cell.data();
}

void TableView::setColumnEditable(const QString &identifier, bool editable)
{
    const int column = columnWithIdentifier(identifier);
    if (column >= 0)
        m_columns[column].editable = editable;
}

bool TableView::isColumnEditable(const QString &identifier) const
{
    const int column = columnWithIdentifier(identifier);
    return column >= 0 && m_columns.at(column).editable;
}

void TableView::reloadData()
{
    // Must come before the reset, which clears the selection.
    const QList<int> selected = selectedRowIndexes();
    m_model->reset();
    // The selection survives a reload for the rows that still exist.
    QList<int> keep;
    const int rows = numberOfRows();
    for (int row : selected) {
        if (row < rows)
            keep << row;
    }
    if (!keep.isEmpty()) {
        // Restoring the selection is no change for the data source, so the signals are blocked and
        // selectionDidChange() is not called. The view misses them too, hence the explicit repaint
        // below.
        QSignalBlocker block(selectionModel());
        selectRowIndexes(keep, false);
    }
    viewport()->update();
}

void TableView::reloadDataForRowIndexes(const QList<int> &rows)
{
    m_model->rowsChanged(rows);
}

int TableView::numberOfRows() const
{
    return m_model->rowCount();
}

// Prefers the current row if it is selected, otherwise takes the highest selected row, or -1 when
// there is none. With rows 2, 5 and 7 selected and row 3 current, the result is 7.
int TableView::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    const QList<int> rows = selectedRowIndexes();
    return rows.isEmpty() ? -1 : rows.last();
}

QList<int> TableView::selectedRowIndexes() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows << index.row();
    // The selection model lists rows in the order of its ranges, while callers such as
    // selectedRow() rely on ascending order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rows that do not exist are skipped. Without extend the old selection is replaced, so an empty
// list clears it.
void TableView::selectRowIndexes(const QList<int> &rows, bool extend)
{
    QItemSelection selection;
    const int lastColumn = qMax(0, numberOfColumns() - 1);
    for (int row : rows) {
        if (row >= 0 && row < numberOfRows())
            selection.select(m_model->index(row, 0), m_model->index(row, lastColumn));
    }
    const auto flags
        = (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) | QItemSelectionModel::Rows;
    selectionModel()->select(selection, flags);
    // The last row in the caller's order, not the highest, becomes current. NoUpdate leaves the
    // selection just made as it is.
    if (!rows.isEmpty() && rows.last() >= 0 && rows.last() < numberOfRows())
        selectionModel()->setCurrentIndex(m_model->index(rows.last(), 0), QItemSelectionModel::NoUpdate);
}

void TableView::deselectAll()
{
    // The current index stays where it is, but selectedRow() still gives -1 because it checks that
    // the current row is selected.
    selectionModel()->clearSelection();
}

void TableView::setAllowsMultipleSelection(bool allows)
{
    setSelectionMode(allows ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

int TableView::rowAtPoint(const QPoint &pointInViewport) const
{
    return rowAt(pointInViewport.y());
}

QRect TableView::frameOfCellAtColumn(int column, int row) const
{
    return visualRect(m_model->index(row, column));
}

void TableView::setRowHeightPixels(int height)
{
    verticalHeader()->setDefaultSectionSize(height);
    // The minimum is only ever lowered: a minimum of 25 becomes 16 for a height of 16 and stays 16
    // when the height later grows to 30.
    verticalHeader()->setMinimumSectionSize(qMin(height, verticalHeader()->minimumSectionSize()));
}

bool TableView::isEditing() const
{
    return state() == QAbstractItemView::EditingState;
}

// Starts editing only where the model's flags allow it. Without select, the current cell moves
// there but the selected rows stay as they are.
void TableView::editColumn(int column, int row, bool select)
{
    const QModelIndex index = m_model->index(row, column);
    if (!index.isValid() || !(m_model->flags(index) & Qt::ItemIsEditable))
        return;
    if (select)
        setCurrentIndex(index);
    else
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    edit(index);
}

void TableView::setSortDescriptors(const QList<SortDescriptor> &descriptors)
{
    // Stops a data source that sets the same descriptors again from within
    // sortDescriptorsDidChange() from being notified without end.
    if (descriptors == m_sortDescriptors)
        return;
    const QList<SortDescriptor> old = m_sortDescriptors;
    m_sortDescriptors = descriptors;
    if (!descriptors.isEmpty()) {
        const int column = columnWithIdentifier(descriptors.first().key);
        // Only the first descriptor is shown in the header, and only when its key is a column;
        // sorting by a key without a column hides the indicator.
        horizontalHeader()->setSortIndicatorShown(column >= 0);
        if (column >= 0)
            horizontalHeader()->setSortIndicator(
                column, descriptors.first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    } else {
        horizontalHeader()->setSortIndicatorShown(false);
    }
    // Nothing is sorted here: putting the rows in order is the data source's work. The new
    // descriptors are already stored at this point, and the call passes the old ones.
    if (m_dataSource)
        m_dataSource->sortDescriptorsDidChange(*this, old);
}

void TableView::setDragsFilePaths(bool drags)
{
    m_dragsFilePaths = drags;
    updateDragAndDrop();
}

void TableView::setAcceptsFileDrops(bool accepts)
{
    m_acceptsFileDrops = accepts;
    updateDragAndDrop();
}

void TableView::setRowDragType(const QString &type)
{
    m_rowDragType = type;
    updateDragAndDrop();
}

// Has to run after each change of the three settings it reads. A row drag type turns on both
// dragging and dropping, since such rows are dropped back on the table. What a single row allows
// is still decided by TableModel::flags().
void TableView::updateDragAndDrop()
{
    const bool drags = m_dragsFilePaths || !m_rowDragType.isEmpty();
    const bool drops = m_acceptsFileDrops || !m_rowDragType.isEmpty();
    setDragEnabled(drags);
    setAcceptDrops(drops);
    setDropIndicatorShown(drops);
    setDragDropMode(drags || drops ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
}

void TableView::startDrag(Qt::DropActions)
{
    QModelIndexList indexes;
    // One index per row is enough, because mimeData() works with row numbers only.
    for (int row : selectedRowIndexes())
        indexes << m_model->index(row, 0);
    viewdrags::runDrag(*this, m_model->mimeData(indexes));
}

// The data source's cell for this row comes first, then the column's cell, then the plain cell, so
// the delegate always gets a cell to work with.
TableCell *TableView::cellForIndex(const QModelIndex &index) const
{
    const QString column = columnIdentifier(index.column());
    if (m_dataSource) {
        if (TableCell *cell = m_dataSource->dataCell(const_cast<TableView &>(*this), column, index.row()))
            return cell;
    }
    if (index.column() >= 0 && index.column() < m_columns.size() && m_columns.at(index.column()).cell)
        return m_columns.at(index.column()).cell;
    return m_plainCell; // a column without a cell of its own
}

void TableView::prepareCell(TableCell &cell, const QModelIndex &index)
{
    if (m_dataSource)
        m_dataSource->willDisplayCell(*this, cell, columnIdentifier(index.column()), index.row());
}

QMenu *TableView::menuForEvent(const QPoint &pointInViewport)
{
    Q_UNUSED(pointInViewport);
    return m_menu;
}

void TableView::keyDown(QKeyEvent *event)
{
    tableKeyDown(event);
}

void TableView::keyUp(QKeyEvent *event)
{
    tableKeyUp(event);
}

// Keys go from here through keyDown() to tableKeyDown(), and releases take the matching path.
// QTableView's handler is not called here, so a key that keyDown() keeps to itself goes no
// further.
void TableView::keyPressEvent(QKeyEvent *event)
{
    keyDown(event);
}

void TableView::keyReleaseEvent(QKeyEvent *event)
{
    keyUp(event);
}

void TableView::contextMenuEvent(QContextMenuEvent *event)
{
    const QPoint point = viewport()->mapFrom(this, event->pos());
    // Stored before the menu is requested, so that code building or running the menu can tell
    // which row it is for.
    m_clickedRow = rowAtPoint(point);
    QMenu *menu = menuForEvent(point);
    if (menu)
        menu->exec(event->globalPos());
    // Accepted even without a menu, so the event does not travel on to the parent widget.
    event->accept();
}

void TableView::mousePressEvent(QMouseEvent *event)
{
    // Set before the base class handles the press, because that may change the selection and call
    // the data source, which can then already read the clicked row. It is -1 below the last row.
    m_clickedRow = rowAt(static_cast<int>(event->position().y()));
    QTableView::mousePressEvent(event);
}

void TableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The index and the editing decision are taken before the base call, which may open an editor.
    // A double click on an editable cell edits it; on any other cell it is reported to the data
    // source.
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool edits = index.isValid() && editTriggers().testFlag(QAbstractItemView::DoubleClicked)
                       && (m_model->flags(index) & Qt::ItemIsEditable);
    QTableView::mouseDoubleClickEvent(event);
    if (m_dataSource && index.isValid() && !edits)
        m_dataSource->doubleClicked(*this, columnIdentifier(index.column()), index.row());
}

void TableView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    // The base class goes first, so the view has handled the change by the time the data source
    // reacts to it.
    QTableView::selectionChanged(selected, deselected);
    if (m_dataSource)
        m_dataSource->selectionDidChange(*this);
}

} // namespace platform
