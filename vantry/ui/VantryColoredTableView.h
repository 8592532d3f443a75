#pragma once

#include "TableView.h"

#include <QColor>
#include <functional>

namespace vantry {

// The results table: every row but the selected ones is first filled with the colour of its kind of problem
// (white without one), then drawn as usual; a context click makes the row under the pointer the only selected
// row before the table's menu shows.
class TWColoredTableView : public platform::TableView
{
    Q_OBJECT
public:
    explicit TWColoredTableView(QWidget *parent = nullptr);

    // The fill colour of a row.
    void setRowColorProvider(std::function<QColor(int row)> provider) { m_rowColor = std::move(provider); }
    QColor colorOfRow(int row) const;

    QMenu *menuForEvent(const QPoint &pointInViewport) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QColor(int row)> m_rowColor;
};

} // namespace vantry
