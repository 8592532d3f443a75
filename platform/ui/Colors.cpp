/*
 * Supplies interface colours, most of them read from the palette's Active group at each call, so a
 * caller that keeps one won't see a later palette change. Gray and disabled text are fixed values
 * instead.
 */
#include "Colors.h"

#include <QApplication>
#include <QPalette>

namespace platform::Colors {

QColor controlTextColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Text);
}

QColor controlHighlightColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::HighlightedText);
}

QColor alternateSelectedControlColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

QColor disabledControlTextColor()
{
    // Black at 25% opacity, so the background shows through.
    return QColor::fromRgbF(0.0, 0.0, 0.0, 0.25);
}

QColor grayColor()
{
    return QColor::fromRgbF(0.5, 0.5, 0.5);
}

QColor textColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Text);
}

QColor windowBackgroundColor()
{
    return QApplication::palette().color(QPalette::Active, QPalette::Window);
}

} // namespace platform::Colors
