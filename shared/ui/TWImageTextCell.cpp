/*
 * Paints a text row in layers: background, image, title, then subtitle. drawInteriorWithFrame
 * takes its positions and the shortened subtitle from interiorLayout, which computes them from the
 * frame and the stored values without painting. The constructors share init for the defaults and
 * set their own argument afterwards, because init would overwrite a title set earlier.
 */
#include "TWImageTextCell.h"

#include "Colors.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

TWImageTextCell::TWImageTextCell(QObject *parent)
    : platform::TableCell(parent)
{
    init();
}

TWImageTextCell::TWImageTextCell(const QString &title, QObject *parent)
    : platform::TableCell(parent)
{
    init();
    setStringValue(title);
}

TWImageTextCell::TWImageTextCell(const QImage &image, QObject *parent)
    : platform::TableCell(parent)
{
    init();
    m_image = image;
}

void TWImageTextCell::init()
{
    setStringValue(QStringLiteral(""));
    m_subtitle = QStringLiteral("");
    m_subtitleColor = platform::Colors::grayColor();
    setTextColor(Qt::black);
    // kUnsetCorner marks an image that is centred, so a real corner of (-1, -1) cannot be told
    // apart from none.
    m_imageCorner = kUnsetCorner;
}

QRectF TWImageTextCell::imageRectForBounds(const QRectF &bounds) const
{
    if (m_image.isNull())
        return QRectF();
    const double iw = m_image.width();
    const double ih = m_image.height();
    if (!hasImageCorner())
        return QRectF(bounds.x() + 3.0, std::ceil((bounds.height() - ih) / 2.0), iw, ih);
    return QRectF(bounds.x() + m_imageCorner.x(), bounds.height() - m_imageCorner.y(), iw, ih);
}

QRectF TWImageTextCell::titleRectForBounds(const QRectF &bounds) const
{
    if (!m_image.isNull()) {
        const double iw = m_image.width();
        const double c = m_subtitle.isEmpty() ? iw : iw + 3.0;
        return QRectF(bounds.x() + iw + 3.0, bounds.y() - c, bounds.width() - (iw + 3.0), bounds.height());
    }
    if (!m_subtitle.isEmpty())
        return QRectF();
    const double xHeight = QFontMetricsF(font()).xHeight();
    return QRectF(bounds.x(), (bounds.height() - xHeight) / 2.0, bounds.width(), bounds.height());
}

QRectF TWImageTextCell::editFrameForBounds(const QRectF &bounds) const
{
    // The same 7 points as the strip in interiorLayout: 3 left of the image and 4 right of it. An
    // image 32 wide covers 3 to 35 and the editor starts at 39. The 7 points stay even without an
    // image.
    const double strip = (m_image.isNull() ? 0.0 : m_image.width()) + 7.0;
    return bounds.adjusted(strip, 0.0, 0.0, 0.0);
}

QSizeF TWImageTextCell::cellSize() const
{
    QSizeF size = platform::TableCell::cellSize();
    size.setWidth(size.width() + 3.0 + (m_image.isNull() ? 0.0 : m_image.width()));
    return size;
}

TWImageTextCell::InteriorLayout TWImageTextCell::interiorLayout(const QRectF &frame) const
{
    InteriorLayout layout;
    QRectF rest = frame;
    if (!m_image.isNull()) {
        const double iw = m_image.width();
        const double ih = m_image.height();
        const QRectF strip(frame.x(), frame.y(), iw + 7.0, frame.height());
        rest = QRectF(frame.x() + strip.width(), frame.y(), frame.width() - strip.width(), frame.height());
        // The point is the image's lower-left corner in this top-down view.
        const double dy = hasImageCorner() ? m_imageCorner.y() + ih : std::ceil((frame.height() + ih) / 2.0);
        // Subtracting the height turns the lower-left corner into the top edge drawImage needs.
        // For a pinned image the height cancels out, leaving its top at the corner's y below the
        // frame's top.
        layout.imageRect = QRectF(strip.x() + 3.0, strip.y() + dy - ih, iw, ih);
        if (m_subtitle.isEmpty()) {
            // A title standing alone is moved down towards the middle of the image. An image 32
            // high gives a shift of 10; one lower than 12 gives a negative shift, which moves the
            // title up.
            const double shift = (ih - 12.0) / 2.0;
            rest.setY(rest.y() + shift); // moves the top down and shortens the frame by as much
        }
    }
    layout.titleFrame = rest;
    if (!m_subtitle.isEmpty()) {
        // Must stay the font drawInteriorWithFrame uses for the subtitle, or the cut no longer
        // matches the drawn text.
        const QFontMetricsF metrics(labelFont(kSmallSystemFontSize));
        const double sw = metrics.horizontalAdvance(m_subtitle);
        const double sh = metrics.height();
        const double available = rest.width() - 50.0;
        layout.subtitlePoint = QPointF(rest.x() + 2.0, rest.y() + rest.height() - sh - 1.0);
        if (sw > available) {
            // The cut takes the average character width, not a measure of each prefix.
            const double average = sw / m_subtitle.size();
            // A subtitle of 40 characters measuring 200 averages 5, so 120 available points keep
            // 24 characters. The dots come on top of that width. When not even one character fits,
            // the text stays empty and drawInteriorWithFrame skips the subtitle.
            const int keep = static_cast<int>(std::floor(available / average));
            layout.subtitleShown = keep > 0 ? m_subtitle.left(keep) + QStringLiteral("...") : QString();
        } else {
            layout.subtitleShown = m_subtitle;
        }
    }
    return layout;
}

void TWImageTextCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    Q_UNUSED(view);
    // A default QColor is invalid, so a cell without a set background leaves what is already
    // painted.
    if (m_bgColor.isValid())
        painter.fillRect(frame, m_bgColor);
    const InteriorLayout layout = interiorLayout(frame);
    if (!m_image.isNull())
        painter.drawImage(layout.imageRect, m_image);

    // Highlighting replaces the text colour, but a disabled cell overrides both in the call below.
    const QColor titleColor = isHighlighted() ? platform::Colors::controlHighlightColor() : textColor();
    drawTitle(painter,
              stringValue(),
              layout.titleFrame,
              font(),
              isEnabled() ? titleColor : platform::Colors::disabledControlTextColor());

    if (!layout.subtitleShown.isEmpty()) {
        const QFont subtitleFont = labelFont(kSmallSystemFontSize);
        const QFontMetricsF metrics(subtitleFont);
        painter.save();
        painter.setFont(subtitleFont);
        painter.setPen(isHighlighted() ? QColor(Qt::white) : m_subtitleColor);
        // drawText takes a baseline while subtitlePoint is the top of the line, hence the added
        // ascent.
        painter.drawText(QPointF(layout.subtitlePoint.x(), layout.subtitlePoint.y() + metrics.ascent()),
                         layout.subtitleShown);
        painter.restore();
    }
}
