#include "OutlineView.h"

#include <QAbstractItemModel>
#include <QHeaderView>

#include <functional>

namespace platform {

void OutlineDataSource::setObjectValue(OutlineView &, const QVariant &, const QString &, const void *) {}
bool OutlineDataSource::shouldEditTableColumn(OutlineView &, const QString &, const void *)
{
    return true;
}
void OutlineDataSource::willDisplayCell(OutlineView &, TableCell &, const QString &, const void *) {}
void OutlineDataSource::selectionDidChange(OutlineView &) {}

// The Qt model over the data source. It remembers each item's parent and row as the view asks for children.
class OutlineModel : public QAbstractItemModel
{
public:
    explicit OutlineModel(OutlineView *outline)
        : QAbstractItemModel(outline)
        , m_outline(outline)
    {}

    void reset()
    {
        beginResetModel();
        m_parents.clear();
        m_rows.clear();
        endResetModel();
    }

    const void *itemOf(const QModelIndex &index) const { return index.isValid() ? index.internalPointer() : nullptr; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        OutlineDataSource *source = m_outline->m_dataSource;
        if (!source || row < 0 || column < 0 || column >= columnCount())
            return QModelIndex();
        const void *parentItem = itemOf(parent);
        if (row >= source->numberOfChildrenOfItem(*m_outline, parentItem))
            return QModelIndex();
        const void *item = source->child(*m_outline, row, parentItem);
        if (!item)
            return QModelIndex();
        m_parents.insert(item, parentItem);
        m_rows.insert(item, row);
        return createIndex(row, column, const_cast<void *>(item));
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        const void *item = itemOf(child);
        if (!item)
            return QModelIndex();
        const void *parentItem = m_parents.value(item, nullptr);
        if (!parentItem)
            return QModelIndex();
        return createIndex(m_rows.value(parentItem, 0), 0, const_cast<void *>(parentItem));
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        OutlineDataSource *source = m_outline->m_dataSource;
        if (!source || parent.column() > 0)
            return 0;
        const void *item = itemOf(parent);
        if (item && !source->isItemExpandable(*m_outline, item))
            return 0;
        return qMax(0, source->numberOfChildrenOfItem(*m_outline, item));
    }
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override
    {
        OutlineDataSource *source = m_outline->m_dataSource;
        if (!source)
            return false;
        const void *item = itemOf(parent);
        return item ? source->isItemExpandable(*m_outline, item) : rowCount(parent) > 0;
    }
    int columnCount(const QModelIndex & = QModelIndex()) const override
    {
        return static_cast<int>(m_outline->m_columns.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !m_outline->m_dataSource || (role != Qt::DisplayRole && role != Qt::EditRole))
            return QVariant();
        return m_outline->m_dataSource->objectValue(
            *m_outline, m_outline->columnIdentifier(index.column()), itemOf(index));
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole || !m_outline->m_dataSource)
            return false;
        m_outline->m_dataSource->setObjectValue(
            *m_outline, value, m_outline->columnIdentifier(index.column()), itemOf(index));
        emit dataChanged(index, index);
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
            && section < m_outline->m_columns.size())
            return m_outline->m_columns.at(section).title;
        return QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (!index.isValid())
            return result;
        const QString column = m_outline->columnIdentifier(index.column());
        if (m_outline->isColumnEditable(column) && m_outline->m_dataSource
            && m_outline->m_dataSource->shouldEditTableColumn(*m_outline, column, itemOf(index)))
            result |= Qt::ItemIsEditable;
        return result;
    }

    const void *parentOf(const void *item) const { return m_parents.value(item, nullptr); }
    bool knows(const void *item) const { return m_rows.contains(item); }
    int rowOf(const void *item) const { return m_rows.value(item, -1); }

private:
    OutlineView *m_outline;
    mutable QHash<const void *, const void *> m_parents;
    mutable QHash<const void *, int> m_rows;
};

OutlineView::OutlineView(QWidget *parent)
    : QTreeView(parent)
{
    m_model = new OutlineModel(this);
    m_plainCell = new TableCell(this);
    setModel(m_model);
    setItemDelegate(new CellDispatcher(this, [this](const QModelIndex &index) { return cellForIndex(index); }));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    header()->setStretchLastSection(true);
}

void OutlineView::setDataSource(OutlineDataSource *dataSource)
{
    m_dataSource = dataSource;
    reloadData();
}

void OutlineView::addTableColumn(
    const QString &identifier, const QString &title, int width, TableCell *cell, bool editable)
{
    if (!cell)
        cell = new TableCell(this);
    else if (!cell->parent())
        cell->setParent(this);
    m_columns.append(Column{identifier, title, cell, editable});
    m_model->reset();
    setColumnWidth(static_cast<int>(m_columns.size()) - 1, width);
}

QString OutlineView::columnIdentifier(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns.at(column).identifier : QString();
}

int OutlineView::columnWithIdentifier(const QString &identifier) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).identifier == identifier)
            return i;
    }
    return -1;
}

bool OutlineView::isColumnEditable(const QString &identifier) const
{
    const int column = columnWithIdentifier(identifier);
    return column >= 0 && m_columns.at(column).editable;
}

void OutlineView::reloadData()
{
    // Expanded items stay expanded when they are still there.
    QList<const void *> expanded;
    for (const void *item : visibleItems()) {
        if (isItemExpanded(item))
            expanded << item;
    }
    m_model->reset();
    for (const void *item : expanded)
        expandItem(item);
}

QModelIndex OutlineView::indexForItem(const void *item, int column) const
{
    if (!item)
        return QModelIndex();
    if (!m_model->knows(item)) {
        // Not met since the last reload: look for it from the root (asking records every item on the way).
        std::function<bool(const QModelIndex &)> find = [&](const QModelIndex &parent) {
            const int rows = m_model->rowCount(parent);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = m_model->index(row, 0, parent);
                if (m_model->itemOf(index) == item || find(index))
                    return true;
            }
            return false;
        };
        if (!find(QModelIndex()))
            return QModelIndex();
    }
    const void *parentItem = m_model->parentOf(item);
    const QModelIndex parentIndex = parentItem ? indexForItem(parentItem, 0) : QModelIndex();
    return m_model->index(m_model->rowOf(item), column, parentIndex);
}

void OutlineView::expandItem(const void *item, bool expandChildren)
{
    const QModelIndex index = indexForItem(item);
    if (!index.isValid())
        return;
    if (expandChildren)
        expandRecursively(index);
    else
        expand(index);
}

void OutlineView::collapseItem(const void *item)
{
    const QModelIndex index = indexForItem(item);
    if (index.isValid())
        collapse(index);
}

bool OutlineView::isItemExpanded(const void *item) const
{
    const QModelIndex index = indexForItem(item);
    return index.isValid() && isExpanded(index);
}

const void *OutlineView::parentForItem(const void *item) const
{
    return m_model->parentOf(item);
}

QList<const void *> OutlineView::selectedItems() const
{
    QList<const void *> items;
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex &a, const QModelIndex &b) {
        return visualRect(a).top() < visualRect(b).top();
    });
    for (const QModelIndex &index : rows)
        items << m_model->itemOf(index);
    return items;
}

const void *OutlineView::selectedItem() const
{
    const QList<const void *> items = selectedItems();
    return items.isEmpty() ? nullptr : items.first();
}

void OutlineView::selectItem(const void *item)
{
    const QModelIndex index = indexForItem(item);
    if (index.isValid())
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QList<const void *> OutlineView::visibleItems() const
{
    QList<const void *> items;
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        const int rows = m_model->rowCount(parent);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = m_model->index(row, 0, parent);
            if (!index.isValid())
                continue;
            items << m_model->itemOf(index);
            if (isExpanded(index))
                walk(index);
        }
    };
    walk(QModelIndex());
    return items;
}

TableCell *OutlineView::cellForIndex(const QModelIndex &index) const
{
    if (index.column() >= 0 && index.column() < m_columns.size() && m_columns.at(index.column()).cell)
        return m_columns.at(index.column()).cell;
    return m_plainCell;
}

void OutlineView::prepareCell(TableCell &cell, const QModelIndex &index)
{
    if (m_dataSource)
        m_dataSource->willDisplayCell(*this, cell, columnIdentifier(index.column()), m_model->itemOf(index));
}

void OutlineView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    if (m_dataSource)
        m_dataSource->selectionDidChange(*this);
}

} // namespace platform
