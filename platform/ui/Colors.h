#pragma once

#include <QColor>

class QWidget;

namespace platform {

// The named interface colours the drawing code uses, taken from the application's palette.
namespace Colors {
QColor controlTextColor();
QColor controlHighlightColor();         // text on a selected row
QColor alternateSelectedControlColor(); // the selection colour of a focused list
QColor disabledControlTextColor();
QColor grayColor(); // 50% gray
QColor textColor();
QColor windowBackgroundColor();
} // namespace Colors

} // namespace platform
