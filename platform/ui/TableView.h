#pragma once

#include "TableCell.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVariant>

#include <QMenu>

namespace platform {

class TableView;

struct SortDescriptor
{
    QString key;
    bool ascending = true;
    bool operator==(const SortDescriptor &) const = default;
};

// Where a drop lands: on a row, or between rows (above the row; above the row count is after the last).
enum class DropOperation { Invalid = 0, On, Above };

// The data source and delegate of a table: rows and values by column identifier, edits, per-row cell
// configuration, sorting, selection, a double-click, drag and drop of file paths, and row drags of the table's
// private type. Only the first two are required. Everything is called on the main thread.
class TableDataSource
{
public:
    virtual ~TableDataSource() = default;

    virtual int numberOfRows(TableView &table) = 0;
    virtual QVariant objectValue(TableView &table, const QString &column, int row) = 0;
    virtual void setObjectValue(TableView &table, const QVariant &value, const QString &column, int row);
    // Whether an editable column's cell may be edited in this row.
    virtual bool shouldEditTableColumn(TableView &table, const QString &column, int row);
    // Configures the cell just before it draws the row.
    virtual void willDisplayCell(TableView &table, TableCell &cell, const QString &column, int row);
    // A cell for one row of a column instead of the column's own (none: the column's).
    virtual TableCell *dataCell(TableView &table, const QString &column, int row);
    virtual void sortDescriptorsDidChange(TableView &table, const QList<SortDescriptor> &oldDescriptors);
    // A click on a column's header (after the sort descriptors took it in).
    virtual void didClickTableColumn(TableView &table, const QString &column);
    // The user dragged a column to a new place; newIndex is its position now.
    virtual void columnDidMove(TableView &table, const QString &column, int newIndex);
    virtual void selectionDidChange(TableView &table);
    // The table's double-click action: a double-click on a cell that is not edited by it (a double-click on a
    // cell that can be edited starts its editing instead).
    virtual void doubleClicked(TableView &table, const QString &column, int row);
    // The tool tip of a cell (none: no tool tip).
    virtual QString toolTipForCell(TableView &table, const QString &column, int row);
    // Drag: the file paths that stand for the rows (none: the rows cannot be dragged).
    virtual QStringList filePathsForRows(TableView &table, const QList<int> &rows);
    // Drop: whether the files may land there, and taking them.
    virtual bool validateDrop(TableView &table, const QStringList &paths, int row, DropOperation operation);
    virtual bool acceptDrop(TableView &table, const QStringList &paths, int row, DropOperation operation);

    // Row drags of the table's private type (TableView::setRowDragType), for moving rows inside this one table:
    // the bytes that stand for the dragged rows (ascending), for example a keyed archive of their indexes; empty
    // refuses the drag. The table keeps the bytes on the drag and hands them back unread.
    virtual QByteArray dataForDraggedRows(TableView &table, const QList<int> &rows);
    // The bytes come back when the drag is dropped on the same table (never from another view or program).
    // Validation may move the drop elsewhere by changing row and operation (for example, between rows only:
    // operation = Above); false refuses it. The drop is then accepted with the validated place; the source moves
    // its rows and reloads the table as it sees fit (the table reloads nothing itself).
    virtual bool validateRowDrop(TableView &table, const QByteArray &data, int &row, DropOperation &operation);
    virtual bool acceptRowDrop(TableView &table, const QByteArray &data, int row, DropOperation operation);
};

class TableModel;

// A table whose columns carry identifiers and cells, filled through a TableDataSource.
class TableView : public QTableView, public CellHost
{
    Q_OBJECT
public:
    explicit TableView(QWidget *parent = nullptr);
    ~TableView() override;

    void setDataSource(TableDataSource *dataSource);
    TableDataSource *dataSource() const { return m_dataSource; }

    // Adds a column; the cell (owned by the table) draws it, a plain text cell when none is given.
    void addTableColumn(const QString &identifier,
                        const QString &title,
                        int width = 100,
                        TableCell *cell = nullptr,
                        bool editable = false);
    // Removes the column with the identifier (nothing when there is none; its cell goes with it, the other columns
    // keep their widths); moves a column to another position. Neither tells the data source.
    void removeTableColumn(const QString &identifier);
    void moveColumn(int from, int to);
    // Whether the user may drag columns to new places (columnDidMove tells the data source).
    void setAllowsColumnReordering(bool allows);
    int numberOfColumns() const;
    QString columnIdentifier(int column) const;
    int columnWithIdentifier(const QString &identifier) const;
    TableCell *cellForColumn(const QString &identifier) const;
    void setColumnEditable(const QString &identifier, bool editable);
    bool isColumnEditable(const QString &identifier) const;

    // Asks the source for every row again; the selected rows that still exist stay selected.
    void reloadData();
    // Asks the source for the values of these rows again (their number must not have changed): selection,
    // current cell, scrolling and any edit elsewhere stay as they are.
    void reloadDataForRowIndexes(const QList<int> &rows);
    int numberOfRows() const;

    // The last selected row, or -1.
    int selectedRow() const;
    QList<int> selectedRowIndexes() const;
    void selectRowIndexes(const QList<int> &rows, bool extend);
    void deselectAll();
    void setAllowsMultipleSelection(bool allows);
    // The row of the last click (or context click), -1 when it hit no row.
    int clickedRow() const { return m_clickedRow; }
    int rowAtPoint(const QPoint &pointInViewport) const;
    QRect frameOfCellAtColumn(int column, int row) const;
    void setRowHeightPixels(int height);
    // A cell of the table is being edited.
    bool isEditing() const;
    // Starts editing the cell from code (the row becomes the selected one when select is true): the source's
    // setObjectValue receives the value when the edit ends. Nothing happens for a cell that cannot be edited.
    void editColumn(int column, int row, bool select = true);
    // The table has the keyboard focus.
    bool isFirstResponder() const { return hasFocus(); }

    void setMenu(QMenu *menu) { m_menu = menu; }
    QMenu *menu() const { return m_menu; }

    QList<SortDescriptor> sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const QList<SortDescriptor> &descriptors);

    // Rows can be dragged out as file paths; file paths can be dropped on the table.
    void setDragsFilePaths(bool drags);
    void setAcceptsFileDrops(bool accepts);
    // The private type of the table's row drags ("TWPboardType"), or none (the default): rows can be dragged to
    // new places inside this table (dataForDraggedRows, validateRowDrop, acceptRowDrop).
    void setRowDragType(const QString &type);
    QString rowDragType() const { return m_rowDragType; }

    void prepareCell(TableCell &cell, const QModelIndex &index) override;
    TableCell *cellForIndex(const QModelIndex &index) const;

    // The menu for a context click at a point of the viewport; the base answers the table's menu.
    virtual QMenu *menuForEvent(const QPoint &pointInViewport);

protected:
    // Key handling; the base runs the table's own.
    virtual void keyDown(QKeyEvent *event);
    virtual void keyUp(QKeyEvent *event);
    void tableKeyDown(QKeyEvent *event) { QTableView::keyPressEvent(event); }
    void tableKeyUp(QKeyEvent *event) { QTableView::keyReleaseEvent(event); }

    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void updateDragAndDrop();

    friend class TableModel;
    struct Column
    {
        QString identifier;
        QString title;
        QPointer<TableCell> cell;
        bool editable = false;
    };
    QList<Column> m_columns;
    TableDataSource *m_dataSource = nullptr;
    TableModel *m_model = nullptr;
    TableCell *m_plainCell = nullptr;
    QPointer<QMenu> m_menu;
    QList<SortDescriptor> m_sortDescriptors;
    int m_clickedRow = -1;
    bool m_dragsFilePaths = false;
    bool m_acceptsFileDrops = false;
    QString m_rowDragType;
};

} // namespace platform
