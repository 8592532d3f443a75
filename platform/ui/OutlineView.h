#pragma once

#include "TableCell.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTreeView>

namespace platform {

class OutlineView;

// The data source and delegate of an outline. Items are the program's own objects, known by their address
// (null is the root); each item appears once in the outline and keeps its address while it is shown. The
// outline remembers the children it was given: after changing an item's children, the source reloads that item
// with its children (reloadItem) or the whole outline (reloadData), before it lets removed items go — except
// with reloadData, which never asks about the items it had. Everything is called on the main thread.
//
// Drops are placed as the old desktop placed them: onto an item (childIndex -1), or between the children of an
// item at childIndex (0 before the first; the item null for the top level).
class OutlineDataSource
{
public:
    virtual ~OutlineDataSource() = default;

    virtual int numberOfChildrenOfItem(OutlineView &outline, const void *item) = 0;
    virtual const void *child(OutlineView &outline, int index, const void *item) = 0;
    virtual bool isItemExpandable(OutlineView &outline, const void *item) = 0;
    virtual QVariant objectValue(OutlineView &outline, const QString &column, const void *item) = 0;
    virtual void setObjectValue(OutlineView &outline, const QVariant &value, const QString &column, const void *item);
    virtual bool shouldEditTableColumn(OutlineView &outline, const QString &column, const void *item);
    virtual void willDisplayCell(OutlineView &outline, TableCell &cell, const QString &column, const void *item);
    virtual void selectionDidChange(OutlineView &outline);
    // The outline's double-click action: a double-click on a cell that is not edited by it (a double-click on a
    // cell that can be edited starts its editing instead). Double-clicks never expand or collapse.
    virtual void doubleClicked(OutlineView &outline, const QString &column, const void *item);

    // Item drags of the outline's private type (OutlineView::setItemDragType), for moving items inside this one
    // outline: the bytes that stand for the dragged items (in display order), for example a keyed archive of
    // them; empty refuses the drag. The outline keeps the bytes on the drag and hands them back unread.
    virtual QByteArray dataForDraggedItems(OutlineView &outline, const QList<const void *> &items);
    // The bytes come back when the drag is dropped on the same outline (never from another view or program).
    // Validation may move the drop elsewhere by changing item and childIndex; false refuses it. The drop is then
    // accepted with the validated place; the source moves its items and reloads what changed.
    virtual bool validateItemDrop(OutlineView &outline, const QByteArray &data, const void *&item, int &childIndex);
    virtual bool acceptItemDrop(OutlineView &outline, const QByteArray &data, const void *item, int childIndex);
    // File paths dropped from elsewhere (OutlineView::setAcceptsFileDrops): whether they may land there, and
    // taking them.
    virtual bool validateDrop(OutlineView &outline, const QStringList &paths, const void *item, int childIndex);
    virtual bool acceptDrop(OutlineView &outline, const QStringList &paths, const void *item, int childIndex);
};

class OutlineModel;

// An outline (a table of rows in a tree) whose columns carry identifiers and cells.
class OutlineView : public QTreeView, public CellHost
{
    Q_OBJECT
public:
    explicit OutlineView(QWidget *parent = nullptr);

    void setDataSource(OutlineDataSource *dataSource);
    OutlineDataSource *dataSource() const { return m_dataSource; }

    void addTableColumn(const QString &identifier,
                        const QString &title,
                        int width = 100,
                        TableCell *cell = nullptr,
                        bool editable = false);
    QString columnIdentifier(int column) const;
    int columnWithIdentifier(const QString &identifier) const;
    bool isColumnEditable(const QString &identifier) const;

    // Forgets what the source said and asks again from the root; items still there stay expanded.
    void reloadData();
    // Asks the source again for one item's values (null: none), and with reloadChildren for its children and
    // theirs, as far as they were shown: items gone are removed, new ones inserted and moved ones moved, while
    // the selection, the expansion and the scrolling of the items that stay are kept.
    void reloadItem(const void *item, bool reloadChildren = false);

    void expandItem(const void *item, bool expandChildren = false);
    void collapseItem(const void *item);
    bool isItemExpanded(const void *item) const;
    // The parent of an item that has been shown (null for a top-level item).
    const void *parentForItem(const void *item) const;
    // The selected items in display order.
    QList<const void *> selectedItems() const;
    const void *selectedItem() const;
    void selectItem(const void *item);
    void selectItems(const QList<const void *> &items, bool extend);
    void setAllowsMultipleSelection(bool allows);
    // The visible rows in display order.
    QList<const void *> visibleItems() const;
    // The item of the last click (or context click), null when it hit no row.
    const void *clickedItem() const { return m_clickedItem; }

    // Starts editing the item's cell in the column from code (the item becomes the selected one when select is
    // true, and is scrolled to): the source's setObjectValue receives the value when the edit ends. Nothing
    // happens for a cell that cannot be edited or an item that is not shown.
    void editColumn(int column, const void *item, bool select = true);
    bool isEditing() const;

    // The private type of the outline's item drags ("TWPboardType"), or none (the default); file paths
    // dropped on the outline.
    void setItemDragType(const QString &type);
    QString itemDragType() const { return m_itemDragType; }
    void setAcceptsFileDrops(bool accepts);

    void prepareCell(TableCell &cell, const QModelIndex &index) override;
    TableCell *cellForIndex(const QModelIndex &index) const;
    QModelIndex indexForItem(const void *item, int column = 0) const;

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    friend class OutlineModel;
    void updateDragAndDrop();

    struct Column
    {
        QString identifier;
        QString title;
        QPointer<TableCell> cell;
        bool editable = false;
    };
    QList<Column> m_columns;
    OutlineDataSource *m_dataSource = nullptr;
    OutlineModel *m_model = nullptr;
    TableCell *m_plainCell = nullptr;
    const void *m_clickedItem = nullptr;
    QString m_itemDragType;
    bool m_acceptsFileDrops = false;
};

} // namespace platform
