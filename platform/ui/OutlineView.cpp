/*
 * Shows a tree whose rows come from an OutlineDataSource and are identified by opaque item
 * pointers. OutlineModel asks the source for an item's children when they are first needed, caches
 * them in hash tables and answers Qt's index, parent and row questions from there. The view's
 * item-based calls turn a pointer into an index through indexForItem, which may search the tree.
 * Edits, drops and selection changes go back to the source. Cached lists stay until a reset or
 * reloadItem renews them, so changes in the source have to be followed by a reload.
 */
#include "OutlineView.h"

#include "ViewDrags.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <functional>
#include <optional>

namespace platform {

void OutlineDataSource::setObjectValue(OutlineView &, const QVariant &, const QString &, const void *) {}
// True leaves the decision to the column's editable flag, which flags() tests first.
bool OutlineDataSource::shouldEditTableColumn(OutlineView &, const QString &, const void *)
{
    return true;
}
void OutlineDataSource::willDisplayCell(OutlineView &, TableCell &, const QString &, const void *) {}
void OutlineDataSource::selectionDidChange(OutlineView &) {}
void OutlineDataSource::doubleClicked(OutlineView &, const QString &, const void *) {}
// Empty bytes mean that nothing can be dragged: mimeData then returns null.
QByteArray OutlineDataSource::dataForDraggedItems(OutlineView &, const QList<const void *> &)
{
    return {};
}
// The target item and child index are references, so an override may redirect the drop;
// acceptItemDrop then receives the changed values.
bool OutlineDataSource::validateItemDrop(OutlineView &, const QByteArray &, const void *&, int &)
{
    return false;
}
bool OutlineDataSource::acceptItemDrop(OutlineView &, const QByteArray &, const void *, int)
{
    return false;
}
// Here the target comes by value, so a file drop can be refused but not redirected.
bool OutlineDataSource::validateDrop(OutlineView &, const QStringList &, const void *, int)
{
    return false;
}
bool OutlineDataSource::acceptDrop(OutlineView &, const QStringList &, const void *, int)
{
    return false;
}

// The Qt model over the data source. It keeps the children the source gave for each item it was asked about,
// so that the tree stays as the view knows it between reloads, and a reload of one item can tell the view
// exactly which rows went, came and moved.
class OutlineModel : public QAbstractItemModel
{
public:
    explicit OutlineModel(OutlineView *outline)
        : QAbstractItemModel(outline)
        , m_outline(outline)
    {}

    void reset()
    {
        // The tables are cleared together because each item's parent and row belong to the same
        // cached list. Children are fetched again as the view asks for them.
        beginResetModel();
        m_children.clear();
        m_parents.clear();
        m_rows.clear();
        endResetModel();
    }

    // Null stands for the invisible root, as the invalid index does in Qt.
    const void *itemOf(const QModelIndex &index) const { return index.isValid() ? index.internalPointer() : nullptr; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        // Children hang from column 0 alone, so a parent index in another column has none.
        if (!source() || row < 0 || column < 0 || column >= columnCount() || parent.column() > 0)
            return QModelIndex();
        const void *parentItem = itemOf(parent);
        if (parentItem && !source()->isItemExpandable(*m_outline, parentItem))
            return QModelIndex();
        const QList<const void *> &items = childrenOf(parentItem);
        if (row >= items.size())
            return QModelIndex();
        // The item pointer travels inside the index. Since m_parents and m_rows hold one entry for
        // an item, the source must not show the same pointer at two places in the tree.
        return createIndex(row, column, const_cast<void *>(items.at(row)));
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        const void *parentItem = m_parents.value(itemOf(child), nullptr);
        // Top-level and unknown items both give null here and so an invalid parent. A real parent
        // index is in column 0, where its children hang.
        return parentItem ? createIndex(m_rows.value(parentItem, 0), 0, const_cast<void *>(parentItem)) : QModelIndex();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!source() || parent.column() > 0)
            return 0;
        const void *item = itemOf(parent);
        if (item && !source()->isItemExpandable(*m_outline, item))
            return 0;
        return static_cast<int>(childrenOf(item).size());
    }
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!source())
            return false;
        const void *item = itemOf(parent);
        // Expandability alone decides for an item, so the view can draw its arrow before any
        // children are fetched. The root has no such question and is counted.
        return item ? source()->isItemExpandable(*m_outline, item) : rowCount(parent) > 0;
    }
    int columnCount(const QModelIndex & = QModelIndex()) const override
    {
        return static_cast<int>(m_outline->m_columns.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || !source() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return QVariant();
        return source()->objectValue(*m_outline, m_outline->columnIdentifier(index.column()), itemOf(index));
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || role != Qt::EditRole || !source())
            return false;
        source()->setObjectValue(*m_outline, value, m_outline->columnIdentifier(index.column()), itemOf(index));
        // The source reports no result, so the edit counts as done; this signal makes the view
        // read the value back and show what the source kept.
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
        const bool drops = m_outline->m_acceptsFileDrops || !m_outline->m_itemDragType.isEmpty();
        // The invalid index is the area outside the rows; a drop there is aimed at the top level.
        if (!index.isValid())
            return drops ? (result | Qt::ItemIsDropEnabled) : result;
        const QString column = m_outline->columnIdentifier(index.column());
        // The column's own flag comes first, so the source is not asked about columns that are
        // never editable.
        if (m_outline->isColumnEditable(column) && source()
            && source()->shouldEditTableColumn(*m_outline, column, itemOf(index)))
            result |= Qt::ItemIsEditable;
        if (!m_outline->m_itemDragType.isEmpty())
            result |= Qt::ItemIsDragEnabled;
        if (drops)
            result |= Qt::ItemIsDropEnabled;
        return result;
    }

    // Drag and drop.
    QStringList mimeTypes() const override
    {
        // Files are listed even while file drops are off; validDrop is what refuses them.
        QStringList types{QStringLiteral("text/uri-list")};
        if (!m_outline->m_itemDragType.isEmpty())
            types << viewdrags::mimeType(m_outline->m_itemDragType);
        return types;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QMimeData *mimeData(const QModelIndexList &indexes) const override
    {
        if (!source() || m_outline->m_itemDragType.isEmpty())
            return nullptr;
        QList<const void *> items;
        for (const QModelIndex &index : indexes) {
            // Indexes for several columns of one row carry the same item, which must be handed
            // over once.
            if (!items.contains(itemOf(index)))
                items << itemOf(index);
        }
        // The source gets the items from top to bottom as shown, whatever the order of the
        // indexes. An item under a collapsed parent has position -1 and sorts first.
        const QList<const void *> shown = m_outline->visibleItems();
        std::sort(items.begin(), items.end(), [&](const void *a, const void *b) {
            return shown.indexOf(a) < shown.indexOf(b);
        });
        const QByteArray bytes = source()->dataForDraggedItems(*m_outline, items);
        if (bytes.isEmpty())
            return nullptr;
        auto *mime = new QMimeData; // handed to the drag, which owns it
        viewdrags::writePrivate(*mime, m_outline->m_itemDragType, bytes, m_outline);
        return mime;
    }
    // A drop that the source has agreed to. Either items holds the private bytes of an item drag,
    // or it is empty and paths holds files. A null item is the root, and childIndex -1 means on
    // the item itself rather than between its children.
    struct Drop
    {
        std::optional<QByteArray> items;
        QStringList paths;
        const void *item = nullptr;
        int childIndex = -1;
    };
    std::optional<Drop> validDrop(const QMimeData *data, int row, const QModelIndex &parent) const
    {
        if (!source())
            return std::nullopt;
        Drop drop;
        drop.item = itemOf(parent);
        drop.childIndex = row;
        drop.items = viewdrags::readPrivate(data, m_outline->m_itemDragType, m_outline);
        // Private item data takes precedence: if the source refuses it, the drop is over and file
        // paths in the same data are not tried.
        if (drop.items) {
            if (!source()->validateItemDrop(*m_outline, *drop.items, drop.item, drop.childIndex))
                return std::nullopt;
            return drop;
        }
        drop.paths = viewdrags::filePaths(data);
        if (drop.paths.isEmpty() || !m_outline->m_acceptsFileDrops
            || !source()->validateDrop(*m_outline, drop.paths, drop.item, drop.childIndex))
            return std::nullopt;
        return drop;
    }
    bool canDropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) const override
    {
        // Qt asks this repeatedly while a drag moves, so the source's validate methods must not
        // have lasting effects.
        return validDrop(data, row, parent).has_value();
    }
    bool dropMimeData(const QMimeData *data, Qt::DropAction, int row, int, const QModelIndex &parent) override
    {
        // Validated once more, because a redirect the source made during the hover lived only in
        // that call's Drop.
        const std::optional<Drop> drop = validDrop(data, row, parent);
        if (!drop)
            return false;
        return drop->items ? source()->acceptItemDrop(*m_outline, *drop->items, drop->item, drop->childIndex)
                           : source()->acceptDrop(*m_outline, drop->paths, drop->item, drop->childIndex);
    }

    // Null for a top-level item and for an unknown one alike; knows() tells them apart.
    const void *parentOf(const void *item) const { return m_parents.value(item, nullptr); }
    QList<const void *> knownItems() const { return m_rows.keys(); }
    bool knows(const void *item) const { return m_rows.contains(item); }
    int rowOf(const void *item) const { return m_rows.value(item, -1); }

    // The view's index of a known item (invalid for the root or an unknown item).
    QModelIndex indexOf(const void *item, int column = 0) const
    {
        if (!item || !knows(item))
            return QModelIndex();
        // Built from the tables without asking the source or reading through the pointer, which is
        // what lets reloadData use it for items the source may have released.
        return createIndex(rowOf(item), column, const_cast<void *>(item));
    }

    // Compares the cached children with a fresh list and announces only the differences, so the
    // rows that stay keep their selection and expansion. The order is remove, reorder, insert,
    // then descend. With [A, B, C] cached and [C, A, D] fresh, B goes, [A, C] becomes [C, A], and
    // D is inserted at row 2.
    void reloadItem(const void *item, bool reloadChildren)
    {
        if (item && knows(item))
            emit dataChanged(indexOf(item, 0), indexOf(item, columnCount() - 1));
        if (!reloadChildren || !source() || !m_children.contains(item))
            return; // children never shown are asked for when they are
        const QModelIndex parent = indexOf(item);
        if (item && !parent.isValid())
            return;
        // Stays empty when the item is no longer expandable, so all its old rows are removed
        // below.
        QList<const void *> fresh;
        if (!item || source()->isItemExpandable(*m_outline, item)) {
            // A negative count is taken as zero and null children are skipped, as in childrenOf,
            // so both number the rows alike.
            const int count = qMax(0, source()->numberOfChildrenOfItem(*m_outline, item));
            for (int i = 0; i < count; ++i) {
                if (const void *child = source()->child(*m_outline, i, item))
                    fresh << child;
            }
        }
        // The model's list changes between each begin and end below. It is written back every time rather than
        // held by reference: the view may ask for other items' children in between, which changes the table.
        QList<const void *> kept = m_children.value(item);
        // Called between begin and end, so that row counts and row numbers already agree when the
        // end call makes the view look again.
        const auto store = [&] {
            m_children.insert(item, kept);
            renumber(kept);
        };
        // Gone: removed from the bottom up, with what the model knew below them.
        for (qsizetype row = kept.size() - 1; row >= 0; --row) {
            // Going from the bottom keeps the rows still to be checked at their numbers: removing
            // row 2 moves neither row 1 nor row 0.
            if (fresh.contains(kept.at(row)))
                continue;
            beginRemoveRows(parent, static_cast<int>(row), static_cast<int>(row));
            const void *gone = kept.takeAt(row);
            store();
            // The entries go before endRemoveRows, so the view finds no trace of the item in the
            // tables when it reacts.
            forget(gone, item);
            endRemoveRows();
        }
        // Moved: the items that stay take the order they now have, their persistent indexes following them.
        QList<const void *> reordered;
        for (const void *child : std::as_const(fresh)) {
            if (kept.contains(child))
                reordered << child;
        }
        // (The same items: only their order can differ.)
        if (!std::equal(reordered.cbegin(), reordered.cend(), kept.cbegin())) {
            const QList<QPersistentModelIndex> parents{QPersistentModelIndex(parent)};
            emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
            kept = reordered;
            store();
            QModelIndexList from;
            QModelIndexList to;
            for (const QModelIndex &old : persistentIndexList()) {
                // old still has its row from before the reorder, but its item pointer leads to the
                // new one: if A moved from row 0 to row 1, its index is mapped from 0 to 1.
                // old.parent() also goes by the pointer and so still works.
                if (old.parent() == parent && kept.contains(itemOf(old))) {
                    from << old;
                    to << createIndex(rowOf(itemOf(old)), old.column(), old.internalPointer());
                }
            }
            changePersistentIndexList(from, to);
            emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
        }
        // New: inserted at their places.
        for (qsizetype row = 0; row < fresh.size(); ++row) {
            const void *child = fresh.at(row);
            // After the removals and the reorder, kept is fresh without the new items, so a
            // mismatch is a new item. With kept [C, A] and fresh [C, D, A], row 1 differs and D
            // goes in before A. Past the end, value() gives null, which no child equals.
            if (kept.value(row) == child)
                continue;
            beginInsertRows(parent, static_cast<int>(row), static_cast<int>(row));
            kept.insert(row, child);
            // Set before endInsertRows, where the view may ask for the new item's parent. For an
            // item that came from elsewhere this replaces the old parent, which is how forget()
            // later knows to spare it.
            m_parents.insert(child, item);
            store();
            endInsertRows();
        }
        // Below: the children that stayed and whose own children were shown.
        for (const void *child : std::as_const(fresh)) {
            if (m_children.contains(child))
                reloadItem(child, true);
        }
    }

private:
    // Null until a source is set. childrenOf uses it unchecked, so its callers have to test it
    // first.
    OutlineDataSource *source() const { return m_outline->m_dataSource; }

    // Fills the cache on first use, from const methods, hence the mutable tables. The reference
    // points into the hash and may not be kept across a call that can add another list.
    const QList<const void *> &childrenOf(const void *item) const
    {
        auto found = m_children.find(item);
        if (found == m_children.end()) {
            // Collected in a local list and stored only when complete, so the source's answers
            // never meet a half-filled entry.
            QList<const void *> items;
            const int count = qMax(0, source()->numberOfChildrenOfItem(*m_outline, item));
            for (int i = 0; i < count; ++i) {
                if (const void *child = source()->child(*m_outline, i, item))
                    items << child;
            }
            // Recorded together with the list, so an index made from it can answer parent() at
            // once.
            for (const void *child : std::as_const(items))
                m_parents.insert(child, item);
            found = m_children.insert(item, items);
            renumber(*found);
        }
        return *found;
    }
    void renumber(const QList<const void *> &items) const
    {
        for (qsizetype row = 0; row < items.size(); ++row)
            m_rows.insert(items.at(row), static_cast<int>(row));
    }
    // An item that left its parent, and everything the model knew below it; unless it has been placed under
    // another parent already (moved there), where it lives on with what it holds.
    void forget(const void *item, const void *parent)
    {
        if (m_parents.value(item, nullptr) != parent)
            return;
        // Taken out of the table before the recursion, which removes entries from that same table.
        const QList<const void *> below = m_children.take(item);
        for (const void *child : below)
            forget(child, item);
        m_parents.remove(item);
        m_rows.remove(item);
    }

    OutlineView *m_outline;
    mutable QHash<const void *, QList<const void *>> m_children; // by parent item, null for the top level
    // The parent of each known item, null at the top level.
    mutable QHash<const void *, const void *> m_parents;
    // The row of each known item within its parent's list; being a key here is what makes an item
    // known.
    mutable QHash<const void *, int> m_rows;
};

OutlineView::OutlineView(QWidget *parent)
    : QTreeView(parent)
{
    m_model = new OutlineModel(this);
    m_plainCell = new TableCell(this);
    setModel(m_model);
    // The cell is looked up for each index at the time of use, so columns added later need no new
    // delegate.
    setItemDelegate(new CellDispatcher(this, [this](const QModelIndex &index) { return cellForIndex(index); }));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The view measures one row and uses its height for all, so cells must not differ in height
    // between rows.
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // A double click is left for editing or the source's doubleClicked.
    setExpandsOnDoubleClick(false);
    setDragDropOverwriteMode(false);
    header()->setStretchLastSection(true);
}

void OutlineView::setDataSource(OutlineDataSource *dataSource)
{
    // Only the pointer is kept, so the source must outlive the view or be replaced before it goes.
    m_dataSource = dataSource;
    reloadData();
}

void OutlineView::addTableColumn(
    const QString &identifier, const QString &title, int width, TableCell *cell, bool editable)
{
    // A missing cell is replaced by a plain one. A cell without a parent is taken over and deleted
    // with the view; one that has a parent stays with it.
    if (!cell)
        cell = new TableCell(this);
    else if (!cell->parent())
        cell->setParent(this);
    m_columns.append(Column{identifier, title, cell, editable});
    // The reset also drops expansion and selection, so columns are best added before items are
    // shown.
    m_model->reset();
    // Has to follow the reset: until then the header has no section for the new column.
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
    // Expanded items stay expanded when they are still there. The source is not asked about the items it gave
    // before: it may have let them go already.
    QList<const void *> expanded;
    // The known items include those below collapsed parents, so their expansion is kept too.
    for (const void *item : m_model->knownItems()) {
        if (isExpanded(m_model->indexOf(item)))
            expanded << item;
    }
    m_clickedItem = nullptr;
    m_model->reset();
    // The hash gives the items in no set order, which does not matter: expandItem finds each one
    // from the root if need be, and skips those that are gone.
    for (const void *item : expanded)
        expandItem(item);
}

void OutlineView::reloadItem(const void *item, bool reloadChildren)
{
    if (!m_dataSource)
        return;
    m_model->reloadItem(item, reloadChildren);
    // The reload may have forgotten this item, and the source may release it afterwards.
    if (m_clickedItem && !m_model->knows(m_clickedItem))
        m_clickedItem = nullptr;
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
                // The search also goes down into collapsed items, so looking for an item that is
                // not there makes the source give its whole tree.
                if (m_model->itemOf(index) == item || find(index))
                    return true;
            }
            return false;
        };
        if (!find(QModelIndex()))
            return QModelIndex();
    }
    // The search only filled the tables; the index is made from them, in the column asked for.
    return m_model->indexOf(item, column);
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
    // Does not search: an item not met since the last reload gives null, just as a top-level one
    // does.
    return m_model->parentOf(item);
}

QList<const void *> OutlineView::selectedItems() const
{
    QList<const void *> items;
    QModelIndexList rows = selectionModel()->selectedRows();
    // The selection model promises no order, so the rows are sorted by their place on screen.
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
    selectItems({item}, false);
}

void OutlineView::selectItems(const QList<const void *> &items, bool extend)
{
    QItemSelection selection;
    for (const void *item : items) {
        const QModelIndex index = indexForItem(item);
        // Items not in the tree are skipped. If none are left and extend is false, the call below
        // clears the selection.
        if (index.isValid())
            selection.select(index, index);
    }
    // One call for all items, so the source hears of one change instead of one for each item.
    selectionModel()->select(selection,
                             (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect)
                                 | QItemSelectionModel::Rows);
}

void OutlineView::setAllowsMultipleSelection(bool allows)
{
    setSelectionMode(allows ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

// Visible means that every ancestor is expanded; the row may still be scrolled out of sight.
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

void OutlineView::editColumn(int column, const void *item, bool select)
{
    const QModelIndex index = indexForItem(item, column);
    // Going through flags() lets both the column and the source refuse the edit.
    if (!index.isValid() || !(m_model->flags(index) & Qt::ItemIsEditable))
        return;
    scrollTo(index);
    // Without select only the current index moves; the selection stays and the source is not told
    // of a change.
    if (select)
        setCurrentIndex(index);
    else
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    edit(index);
}

bool OutlineView::isEditing() const
{
    return state() == QAbstractItemView::EditingState;
}

void OutlineView::setItemDragType(const QString &type)
{
    m_itemDragType = type;
    updateDragAndDrop();
}

void OutlineView::setAcceptsFileDrops(bool accepts)
{
    m_acceptsFileDrops = accepts;
    updateDragAndDrop();
}

void OutlineView::updateDragAndDrop()
{
    const bool drags = !m_itemDragType.isEmpty();
    // A drag type turns drops on as well, so that dragged items can land in this view.
    const bool drops = drags || m_acceptsFileDrops;
    setDragEnabled(drags);
    setAcceptDrops(drops);
    setDropIndicatorShown(drops);
    setDragDropMode(drags || drops ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
}

void OutlineView::startDrag(Qt::DropActions)
{
    QModelIndexList indexes;
    for (const void *item : selectedItems())
        indexes << m_model->indexOf(item);
    // Qt's own startDrag would remove the selected rows after a move. It is not called here, so
    // moving the items is up to the source.
    viewdrags::runDrag(*this, m_model->mimeData(indexes));
}

TableCell *OutlineView::cellForIndex(const QModelIndex &index) const
{
    if (index.column() >= 0 && index.column() < m_columns.size() && m_columns.at(index.column()).cell)
        return m_columns.at(index.column()).cell;
    return m_plainCell;
}

void OutlineView::prepareCell(TableCell &cell, const QModelIndex &index)
{
    // One cell object serves all rows of its column, so the source is given the column and item to
    // set it up for.
    if (m_dataSource)
        m_dataSource->willDisplayCell(*this, cell, columnIdentifier(index.column()), m_model->itemOf(index));
}

void OutlineView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    // This runs for selections made by code as well as by the user, so a source that selects items
    // in its handler is called again.
    if (m_dataSource)
        m_dataSource->selectionDidChange(*this);
}

void OutlineView::mousePressEvent(QMouseEvent *event)
{
    // Recorded before the base class acts on the press, so the selection callback it sets off
    // already finds the new item. A press outside the rows gives null.
    m_clickedItem = m_model->itemOf(indexAt(event->position().toPoint()));
    QTreeView::mousePressEvent(event);
}

void OutlineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Decided before the base class handles the click and may open an editor. One double click
    // thus either edits or reaches doubleClicked, not both.
    const bool edits = index.isValid() && editTriggers().testFlag(QAbstractItemView::DoubleClicked)
                       && (m_model->flags(index) & Qt::ItemIsEditable);
    QTreeView::mouseDoubleClickEvent(event);
    if (m_dataSource && index.isValid() && !edits)
        m_dataSource->doubleClicked(*this, columnIdentifier(index.column()), m_model->itemOf(index));
}

} // namespace platform
