/*
 * Lays out and paints a check box row by adding an icon and subtitles around what ButtonCell
 * draws. Each drawing override paints its own part first and then hands on to the base class. The
 * text positions come from titleLayout, which has no side effects, so the arithmetic can be
 * checked without a painter. The setters store values without asking for a repaint.
 */
#include "TWImageCheckCell.h"

#include "Colors.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

TWImageCheckCell::TWImageCheckCell(QObject *parent)
    : platform::ButtonCell(parent)
{
    setEditable(false);
}

QRectF TWImageCheckCell::imageRectForBounds(const QRectF &bounds) const
{
    if (m_icon.isNull())
        return platform::ButtonCell::imageRectForBounds(bounds);
    const double iw = m_icon.width();
    const double ih = m_icon.height();
    return QRectF(bounds.x() + 3.0, bounds.y() + std::ceil((bounds.height() - ih) / 2.0), iw, ih);
}

QRectF TWImageCheckCell::titleRectForBounds(const QRectF &bounds) const
{
    // Without an icon the title gets the whole bounds; otherwise it starts where
    // imageRectForBounds ends, 3 plus the icon's width from the left.
    if (m_icon.isNull())
        return bounds;
    const double iw = m_icon.width();
    return QRectF(bounds.x() + iw + 3.0, bounds.y(), bounds.width() - (iw + 3.0), bounds.height());
}

QRectF TWImageCheckCell::editFrameForBounds(const QRectF &bounds) const
{
    const double strip = m_icon.width() + 7.0;
    return bounds.adjusted(strip, 0.0, 0.0, 0.0);
}

QSizeF TWImageCheckCell::cellSize() const
{
    QSizeF size = platform::ButtonCell::cellSize();
    size.setWidth(size.width() + 3.0 + (m_icon.isNull() ? 0.0 : m_icon.width()));
    return size;
}

void TWImageCheckCell::drawImage(QPainter &painter, const QRectF &frame, QWidget *view)
{
    if (!m_icon.isNull()) {
        // The icon's lower-left corner lands half its height below the frame's middle.
        const double ih = m_icon.height();
        const double bottom = frame.y() + std::ceil((frame.height() + ih) / 2.0);
        // With a frame 21 high and an icon 16 high, bottom is 19 and the top lands at 3, the same
        // rounding as in imageRectForBounds.
        painter.drawImage(QPointF(frame.x() + 25.0, bottom - ih), m_icon);
    }
    platform::ButtonCell::drawImage(painter, frame, view);
}

QColor TWImageCheckCell::subtitleColor() const
{
    return m_isSelected ? QColor(Qt::white) : platform::Colors::grayColor();
}

TWImageCheckCell::TitleLayout TWImageCheckCell::titleLayout(const QRectF &frame) const
{
    TitleLayout layout;
    // pixelSize() is -1 for a font set in points, so the point size stands in for it.
    const double ps = font().pixelSize() > 0 ? font().pixelSize() : font().pointSizeF();
    const int subtitles = (m_subtitle.isEmpty() ? 0 : 1) + (m_subtitle2.isEmpty() ? 0 : 1);
    const double x = frame.x() + 30.0;
    // Each subtitle present lifts the text by half the font size to make room below the title. At
    // size 12, one subtitle gives 6 and two give 12.
    const double y = frame.y() - (ps / 2.0) * subtitles;
    const QFontMetricsF metrics(labelFont(kSmallSystemFontSize));
    if (!m_subtitle.isEmpty()) {
        const double sh = metrics.height();
        double top = y + frame.height() - 2.0 * sh + 15.0;
        // With two subtitles the first moves up further. For a frame at 0 and 40 high, size 12 and
        // line height 14, y is -12, so the first goes from 15 to 11 and the second starts at 24.
        if (!m_subtitle2.isEmpty())
            top -= ps / 2.0 - 2.0;
        layout.subtitle = QRectF(x, top, frame.width() - 30.0, 14.0);
    }
    if (!m_subtitle2.isEmpty()) {
        const double sh2 = metrics.height();
        layout.subtitle2 = QRectF(x, y + frame.height() - sh2 + 10.0, frame.width() - 30.0, sh2);
    }
    layout.title = QRectF(x, y, frame.width(), frame.height());
    return layout;
}

void TWImageCheckCell::drawTitle(QPainter &painter, const QString &title, const QRectF &frame, QWidget *view)
{
    const TitleLayout layout = titleLayout(frame);
    const QFont font = labelFont(kSmallSystemFontSize);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(subtitleColor());
    auto drawLine = [&](const QString &text, const QRectF &rect) {
        painter.drawText(rect,
                         static_cast<int>(Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine),
                         metrics.elidedText(text, Qt::ElideRight, rect.width()));
    };
    if (!m_subtitle.isEmpty())
        drawLine(m_subtitle, layout.subtitle);
    if (!m_subtitle2.isEmpty())
        drawLine(m_subtitle2, layout.subtitle2);
    // The small font and subtitle colour must be gone before the base class draws the title with
    // the same painter.
    painter.restore();
    platform::ButtonCell::drawTitle(painter, title, layout.title, view);
}
