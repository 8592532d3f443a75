#pragma once

#include <QPointer>
#include <QVariantMap>

class QWidget;

namespace platform {
class TableCell;
} // namespace platform

namespace velmora {

// The value cell of an encoding-attribute row, shared by the editor's and the batch's attribute tables: a
// small editable combo box without bezel or border listing the row's "combovalues", or a small pop-up (not
// pull-down, no border) with one item per "popupvalues" entry; null for any other row. The cell kept for the
// row is reused when it is of the right kind, and replaced otherwise.
platform::TableCell *attributeValueCell(QPointer<platform::TableCell> &cell, const QVariantMap &row, QWidget *parent);

} // namespace velmora
