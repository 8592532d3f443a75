#include "SorrelbyImageTextCell.h"

#include <QPainter>

#include <cmath>

namespace sorrelby {

TWImageTextCell::TWImageTextCell(QObject *parent)
    : platform::TableCell(parent)
{}

QRectF TWImageTextCell::imageRectForBounds(const QRectF &bounds) const
{
    if (m_image.isNull())
        return QRectF();
    const double height = m_image.height();
    // Top-down: the lower-left corner lies ceil((frame height + image height) / 2) below the frame's top.
    const double bottom = bounds.top() + std::ceil((bounds.height() + height) / 2.0);
    return QRectF(bounds.left() + 3.0, bottom - height, m_image.width(), height);
}

QRectF TWImageTextCell::titleRectForBounds(const QRectF &bounds) const
{
    return bounds.adjusted(stripWidth(), 0.0, 0.0, 0.0);
}

QRectF TWImageTextCell::editFrameForBounds(const QRectF &bounds) const
{
    return titleRectForBounds(bounds);
}

QSizeF TWImageTextCell::cellSize() const
{
    QSizeF size = platform::TableCell::cellSize();
    size.setWidth(size.width() + 3.0 + (m_image.isNull() ? 0.0 : m_image.width()));
    return size;
}

void TWImageTextCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    if (!m_image.isNull()) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(imageRectForBounds(frame), m_image);
        painter.restore();
    }
    // The text in the rest of the frame (titleRectForBounds), shortened at its tail.
    platform::TableCell::drawInteriorWithFrame(painter, frame, view);
}

} // namespace sorrelby
