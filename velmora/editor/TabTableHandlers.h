#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace platform {
class TableCell;
} // namespace platform

namespace velmora {

// How one table inside a document tab is served. The document stays the data source and delegate of every
// table in its window and hands each request to the handlers registered for the asking table; a handler
// left empty answers as an empty table would (no rows, no value, no edit, the column's own cell).
struct TabTableHandlers
{
    std::function<int()> numberOfRows;
    std::function<QVariant(const QString &column, int row)> objectValue;
    std::function<void(const QVariant &value, const QString &column, int row)> setObjectValue;
    std::function<bool(const QString &column, int row)> shouldEditTableColumn;
    std::function<platform::TableCell *(const QString &column, int row)> dataCell;
    std::function<void(platform::TableCell &cell, const QString &column, int row)> willDisplayCell;
    std::function<void()> selectionDidChange;
};

} // namespace velmora
