#pragma once

#include "TableCell.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

// A text row: an optional background colour, an image at the left, the title and an optional small subtitle
// under it, shortened with "..." when it does not fit. The image can be pinned at a fixed offset instead of
// being centred.
class TWImageTextCell : public platform::TableCell
{
    Q_OBJECT
public:
    static constexpr QPointF kUnsetCorner = QPointF(-1.0, -1.0);

    explicit TWImageTextCell(QObject *parent = nullptr);
    explicit TWImageTextCell(const QString &title, QObject *parent = nullptr);
    explicit TWImageTextCell(const QImage &image, QObject *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image) { m_image = image; }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle) { m_subtitle = subtitle; }
    QColor subtitleColor() const { return m_subtitleColor; }
    void setSubtitleColor(const QColor &color) { m_subtitleColor = color; }
    QColor bgColor() const { return m_bgColor; }
    void setBgColor(const QColor &color) { m_bgColor = color; }
    QPointF imageCorner() const { return m_imageCorner; }
    void setImageCorner(const QPointF &corner) { m_imageCorner = corner; }
    bool hasImageCorner() const { return m_imageCorner != kUnsetCorner; }

    QRectF imageRectForBounds(const QRectF &bounds) const override;
    QRectF titleRectForBounds(const QRectF &bounds) const override;
    QRectF editFrameForBounds(const QRectF &bounds) const override;
    QSizeF cellSize() const override;
    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;

    // The pieces of drawInteriorWithFrame for a frame (the arithmetic of the drawing).
    struct InteriorLayout
    {
        QRectF imageRect;  // where the image is drawn (empty without one)
        QRectF titleFrame; // the frame the title is drawn in
        QPointF subtitlePoint;
        QString subtitleShown; // the subtitle as drawn, possibly cut and ended with "..."
    };
    InteriorLayout interiorLayout(const QRectF &frame) const;

private:
    void init();

    QImage m_image;
    QString m_subtitle;
    QColor m_subtitleColor;
    QColor m_bgColor;
    QPointF m_imageCorner = kUnsetCorner;
};
