#pragma once

#include "TableCell.h"

#include <QIcon>
#include <QPainter>

namespace pembrill {

// A text cell with a 16-point icon in front of its title (the media table's files and folders, the preset sheet's
// colours). The data source sets the icon before each row is drawn.
class IconTextCell : public platform::TableCell
{
public:
    using TableCell::TableCell;
    void setIcon(const QIcon &icon) { m_icon = icon; }
    QIcon icon() const { return m_icon; }
    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override
    {
        QRectF text = frame;
        if (!m_icon.isNull()) {
            const QRectF image(frame.left() + 2, frame.top() + (frame.height() - 16) / 2, 16, 16);
            m_icon.paint(&painter, image.toRect());
            text.setLeft(image.right() + 3);
        }
        platform::TableCell::drawInteriorWithFrame(painter, text, view);
    }

private:
    QIcon m_icon;
};

} // namespace pembrill
