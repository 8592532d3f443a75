#pragma once

#include "TableCell.h"

#include <QImage>
#include <QString>

// A check box row: the box, an icon right of it, the title and up to two lines of small grey subtitle under it
// (white on a selected row).
class TWImageCheckCell : public platform::ButtonCell
{
    Q_OBJECT
public:
    explicit TWImageCheckCell(QObject *parent = nullptr);

    QImage icon() const { return m_icon; }
    void setIcon(const QImage &icon) { m_icon = icon; }
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle) { m_subtitle = subtitle; }
    QString subtitle2() const { return m_subtitle2; }
    void setSubtitle2(const QString &subtitle) { m_subtitle2 = subtitle; }
    bool isSelected() const { return m_isSelected; }
    void setIsSelected(bool selected) { m_isSelected = selected; }

    QRectF imageRectForBounds(const QRectF &bounds) const override;
    QRectF titleRectForBounds(const QRectF &bounds) const override;
    QRectF editFrameForBounds(const QRectF &bounds) const override;
    QSizeF cellSize() const override;
    void drawImage(QPainter &painter, const QRectF &frame, QWidget *view) override;
    void drawTitle(QPainter &painter, const QString &title, const QRectF &frame, QWidget *view) override;

    // Where drawTitle puts its pieces for a frame (the arithmetic of the drawing).
    struct TitleLayout
    {
        QRectF title;
        QRectF subtitle;  // empty without a first subtitle
        QRectF subtitle2; // empty without a second subtitle
    };
    TitleLayout titleLayout(const QRectF &frame) const;
    QColor subtitleColor() const;

private:
    QImage m_icon;
    QString m_subtitle;
    QString m_subtitle2;
    bool m_isSelected = false;
};
