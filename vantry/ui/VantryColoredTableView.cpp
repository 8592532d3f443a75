/*
 * Paints the row colours of the results table beneath the normal cell drawing and moves the
 * selection before a context menu. The owner supplies the colours through a provider; paintEvent
 * fills the exposed rows with them and then lets the base class draw on top.
 */
#include "VantryColoredTableView.h"

#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>

namespace vantry {

TWColoredTableView::TWColoredTableView(QWidget *parent)
    : platform::TableView(parent)
{
    // Qt's alternating row backgrounds would be drawn over the fills made in paintEvent.
    setAlternatingRowColors(false);
}

QColor TWColoredTableView::colorOfRow(int row) const
{
    return m_rowColor ? m_rowColor(row) : QColor(Qt::white);
}

void TWColoredTableView::paintEvent(QPaintEvent *event)
{
    {
        // The block ends this painter before the base class paints on the same viewport, as Qt
        // allows one active painter per widget.
        QPainter painter(viewport());
        const QList<int> selected = selectedRowIndexes();
        const int first = std::max(rowAt(event->rect().top()), 0);
        int last = rowAt(event->rect().bottom());
        // rowAt gives -1 below the last row, so the fill runs to the last row. An empty table
        // leaves last at -1 and the loop is skipped.
        if (last < 0)
            last = numberOfRows() - 1;
        for (int row = first; row <= last; ++row) {
            if (selected.contains(row))
                continue;
            painter.fillRect(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)), colorOfRow(row));
        }
    }
    platform::TableView::paintEvent(event);
}

QMenu *TWColoredTableView::menuForEvent(const QPoint &pointInViewport)
{
    const int row = rowAtPoint(pointInViewport);
    if (row >= 0)
        selectRowIndexes({row}, false);
    return platform::TableView::menuForEvent(pointInViewport);
}

} // namespace vantry
