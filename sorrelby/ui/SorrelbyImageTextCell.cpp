/*
 * Paints an image at the left of a table cell before the base cell draws its content, working out
 * image and text rectangles afresh from the bounds and the current image, so a changed image needs
 * no layout update.
 */
#include "SorrelbyImageTextCell.h"

#include <QPainter>

#include <cmath>

namespace sorrelby {

TWImageTextCell::TWImageTextCell(QObject *parent)
    : platform::TableCell(parent)
{}

QRectF TWImageTextCell::imageRectInFrame(const QRectF &frame, const QSizeF &image, bool flipped)
{
    const double height = image.height();
    // Rounding up pushes the image down when flipped and up otherwise: 16 high in a frame 17 high
    // with top 0, its bottom is at 17 or 16.
    const double bottom = flipped ? frame.top() + std::ceil((frame.height() + height) / 2.0)
                                  : frame.bottom() - std::ceil((frame.height() - height) / 2.0);
    return QRectF(frame.left() + 3.0, bottom - height, image.width(), height);
}

QRectF TWImageTextCell::imageRectForBounds(const QRectF &bounds) const
{
    if (m_image.isNull())
        return QRectF();
    return imageRectInFrame(bounds, m_image.size(), true);
}

QRectF TWImageTextCell::titleRectForBounds(const QRectF &bounds) const
{
    // Without an image the text still starts 7 points in.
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
        // Restoring afterwards keeps the composition mode from carrying over into the base cell's
        // drawing.
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(imageRectForBounds(frame), m_image);
        painter.restore();
    }
    // The text in the rest of the frame (titleRectForBounds), shortened at its tail.
    platform::TableCell::drawInteriorWithFrame(painter, frame, view);
}

} // namespace sorrelby
