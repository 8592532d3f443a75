#pragma once

#include "TableCell.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTreeView>

namespace platform {

class OutlineView;

// The data source and delegate of an outline. Items are the program's own objects, known by their address
// (null is the root); each item appears once in the outline.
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

    void reloadData();
    void expandItem(const void *item, bool expandChildren = false);
    void collapseItem(const void *item);
    bool isItemExpanded(const void *item) const;
    // The parent of an item that has been shown (null for a top-level item).
    const void *parentForItem(const void *item) const;
    // The selected items in display order.
    QList<const void *> selectedItems() const;
    const void *selectedItem() const;
    void selectItem(const void *item);
    // The visible rows in display order.
    QList<const void *> visibleItems() const;

    void prepareCell(TableCell &cell, const QModelIndex &index) override;
    TableCell *cellForIndex(const QModelIndex &index) const;
    QModelIndex indexForItem(const void *item, int column = 0) const;

protected:
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    friend class OutlineModel;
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
};

} // namespace platform
