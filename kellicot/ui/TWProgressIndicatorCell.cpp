/*
 * Draws a status cell in two steps: layout() turns the frame, progress and subtitle into
 * rectangles, and drawInteriorWithFrame paints them. The geometry can therefore be computed
 * without a painter. The base class draws the status text first, then the bar and the subtitle go
 * on top.
 */
#include "TWProgressIndicatorCell.h"

#include <QFontMetricsF>
#include <QPainter>

TWProgressIndicatorCell::TWProgressIndicatorCell(QObject *parent)
    : platform::TableCell(parent)
{}

QFont TWProgressIndicatorCell::subtitleFont() const
{
    return labelFont(kSmallSystemFontSize);
}

TWProgressIndicatorCell::Layout TWProgressIndicatorCell::layout(const QRectF &frame) const
{
    Layout result;
    const double x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    result.textFrame = frame;
    if (!m_progress && m_subtitle.isEmpty()) {
        // With a height of 40 and an x-height of 7, d is 13: the text frame starts 13 lower and is
        // 27 high, so its bottom edge stays put.
        const double d = h / 2.0 - QFontMetricsF(font()).xHeight();
        result.textFrame = QRectF(x, y + d, w, h - d);
    }
    if (m_progress) {
        // Leaves 75 for the status text and 5 at the right: in a cell 200 wide the bar runs from
        // 75 to 195.
        result.progressFrame = QRectF(x + 75.0, y + 3.0, w - 80.0, m_subtitle.isEmpty() ? h : h - 14.0);
        result.barRect = QRectF(result.progressFrame.topLeft(), QSizeF(result.progressFrame.width(), kBarHeight));
    }
    if (!m_subtitle.isEmpty()) {
        const QFontMetricsF metrics(subtitleFont());
        const double tw = metrics.horizontalAdvance(m_subtitle);
        const double th = metrics.height();
        // The measured width makes the text end 8 before the right edge, though it is drawn
        // left-aligned. With a height of 40 and a line height of 12, its top is at 40 + 13 - 24 =
        // 29.
        result.subtitleRect = QRectF(x + w - tw - 8.0, y + h + 13.0 - 2.0 * th, w - 30.0, 14.0);
        result.subtitleColor = isHighlighted() ? QColor(Qt::white) : QColor(Qt::gray);
    }
    return result;
}

void TWProgressIndicatorCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    const Layout pieces = layout(frame);
    platform::TableCell::drawInteriorWithFrame(painter, pieces.textFrame, view);
    painter.save();
    if (m_progress) {
        const QRectF bar = pieces.barRect;
        painter.setPen(QColor(150, 150, 150));
        painter.setBrush(QColor(235, 235, 235));
        // The half-unit inset keeps the outline, which is centred on its path, inside the bar.
        painter.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        // Clamping keeps the fill inside the outline: 1.2 fills it fully. A bar 120 wide at 0.5 is
        // filled for (120 - 2) * 0.5 = 59.
        const double fraction = std::clamp(*m_progress, 0.0, 1.0);
        if (fraction > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(60, 130, 220));
            painter.drawRoundedRect(
                QRectF(bar.x() + 1, bar.y() + 1, (bar.width() - 2) * fraction, bar.height() - 2), 2, 2);
        }
    }
    if (!m_subtitle.isEmpty()) {
        painter.setFont(subtitleFont());
        painter.setPen(pieces.subtitleColor);
        painter.drawText(pieces.subtitleRect, Qt::AlignLeft | Qt::AlignTop, m_subtitle);
    }
    painter.restore();
}
