/*
 * Draws a cell's text centred vertically, using a line count given from outside instead of
 * measuring the wrapped text. Painting takes its rectangle from titleRectForBounds, so both agree
 * on the position.
 */
#include "KellicotCenteredTextCell.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kellicot {

TWCenteredTextCell::TWCenteredTextCell(QObject *parent)
    : platform::TableCell(parent)
{}

double TWCenteredTextCell::textHeight() const
{
    return QFontMetricsF(font()).height();
}

double TWCenteredTextCell::centredTop(double top, double height, int lines, double lineHeight)
{
    // Two lines of 15 in a row of 40 starting at 100 begin at 100 + (40 - 30) / 2 = 105. Text
    // taller than the row gives a negative offset and starts above it.
    return top + (height - lines * lineHeight) / 2.0;
}

QRectF TWCenteredTextCell::titleRectForBounds(const QRectF &bounds) const
{
    if (m_lineCount <= 0)
        m_lineCount = 1;
    QRectF rect = platform::TableCell::titleRectForBounds(bounds);
    // moveTop shifts the rectangle and keeps its size, so the base class still decides the width
    // and height.
    rect.moveTop(centredTop(bounds.y(), bounds.height(), m_lineCount, textHeight()));
    return rect;
}

void TWCenteredTextCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    Q_UNUSED(view);
    const QRectF rect = titleRectForBounds(frame);
    painter.save();
    painter.setFont(font());
    painter.setPen(isHighlighted() ? QColor(Qt::white) : (textColor().isValid() ? textColor() : QColor(Qt::black)));
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, stringValue());
    painter.restore();
}

QRectF TWCenteredTextCell::expansionFrameWithFrame(const QRectF &frame) const
{
    Q_UNUSED(frame);
    return {};
}

} // namespace kellicot
