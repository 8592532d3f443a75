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
