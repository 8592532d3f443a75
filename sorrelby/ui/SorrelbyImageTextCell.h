#pragma once

// The outline's cell: a 16-point image at the left of the text, the text shortened at its tail. The image sits in a
// strip as wide as the image plus 7 points, 3 points from its left edge and centred in height; the text is drawn,
// edited and selected in the rest of the frame. A copy shares the image of the cell it was made from.

#include "TableCell.h"

#include <QImage>

namespace sorrelby {

class TWImageTextCell : public platform::TableCell
{
    Q_OBJECT
public:
    explicit TWImageTextCell(QObject *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image) { m_image = image; }

    // Where an image of that size goes in a frame, in top-down coordinates: 3 points in from the left, its lower-left
    // corner ceil((frame height + image height) / 2) below the top edge in a flipped (top-down) view, and
    // ceil((frame height - image height) / 2) above the bottom edge in an unflipped one. Qt's views are flipped.
    static QRectF imageRectInFrame(const QRectF &frame, const QSizeF &image, bool flipped);

    QRectF imageRectForBounds(const QRectF &bounds) const override;
    QRectF titleRectForBounds(const QRectF &bounds) const override;
    QRectF editFrameForBounds(const QRectF &bounds) const override;
    QSizeF cellSize() const override;
    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;

private:
    double stripWidth() const { return (m_image.isNull() ? 0.0 : m_image.width()) + 7.0; }

    QImage m_image;
};

} // namespace sorrelby
