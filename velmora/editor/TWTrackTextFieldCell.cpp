/*
 * Draws a table cell as a rounded gradient with a centred name. Drawing first reduces the cell's
 * value to a number with typeValue, then uses that number twice: gradientForType picks the colours
 * and nameForType the words. A value that gives no known number still draws text, only without the
 * background. The custom title is the one piece of state added here, and a mutex guards it.
 */
#include "TWTrackTextFieldCell.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

TWTrackTextFieldCell::TWTrackTextFieldCell(QObject *parent)
    : platform::TableCell(parent)
{}

void TWTrackTextFieldCell::setCustomTitle(const QString &title)
{
    std::lock_guard lock(m_mutex);
    m_customTitle = title;
}

QString TWTrackTextFieldCell::customTitle() const
{
    std::lock_guard lock(m_mutex);
    return m_customTitle;
}

QString TWTrackTextFieldCell::nameForType(int type) const
{
    // customTitle takes and releases the lock itself; std::mutex is not recursive, so holding it
    // across this call would deadlock. A non-empty title wins over the kind, even an unknown one.
    const QString custom = customTitle();
    if (!custom.isEmpty())
        return custom;
    switch (type) {
    case 0:
        return QStringLiteral("Movie");
    case 1:
        return QStringLiteral("Video");
    case 2:
        return QStringLiteral("Audio");
    case 3:
        return QStringLiteral("Timecode");
    case 4:
        return QStringLiteral("Text");
    case 5:
        return QStringLiteral("Sprite");
    case 6:
        return QStringLiteral("Captions");
    default:
        return QStringLiteral("Unknown");
    }
}

std::optional<QLinearGradient> TWTrackTextFieldCell::gradientForType(int type)
{
    struct Stops
    {
        double start[4];
        double end[4];
    };
    // Indexed by kind, so the row order and the range check below must change together. Each stop
    // is hue, saturation, value and alpha from 0 to 1.
    static const Stops table[] = {
        {{0.102, 0.6, 0.85, 0.85}, {0.091, 0.99, 0.7, 0.85}},
        {{0.602, 0.6, 0.95, 0.85}, {0.591, 0.99, 0.8, 0.85}},
        {{0.402, 0.6, 0.85, 0.85}, {0.391, 0.99, 0.7, 0.85}},
        {{0.702, 0.6, 0.95, 0.85}, {0.691, 0.99, 0.8, 0.85}},
        {{0.702, 0.0, 0.8, 0.85}, {0.691, 0.0, 0.55, 0.85}},
        {{0.178, 0.6, 0.95, 0.85}, {0.167, 0.99, 0.8, 0.85}},
        {{0.011, 0.8, 0.9, 0.85}, {0.0, 0.65, 0.7, 0.85}},
    };
    if (type < 0 || type > 6)
        return std::nullopt;
    QLinearGradient gradient;
    const Stops &stops = table[type];
    gradient.setColorAt(0.0, QColor::fromHsvF(stops.start[0], stops.start[1], stops.start[2], stops.start[3]));
    gradient.setColorAt(1.0, QColor::fromHsvF(stops.end[0], stops.end[1], stops.end[2], stops.end[3]));
    return gradient;
}

int TWTrackTextFieldCell::typeValue() const
{
    const QVariant value = objectValue();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        int digits = 0;
        while (digits < text.size() && text.at(digits).isDigit())
            ++digits;
        // Takes leading digits only: "2(Left)" stops at the bracket after one digit and gives 2,
        // while text that starts with no digit gives -1, which has no gradient and the name
        // "Unknown".
        return digits ? text.left(digits).toInt() : -1;
    }
    bool ok = false;
    const int type = value.toInt(&ok);
    return ok ? type : -1;
}

void TWTrackTextFieldCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    Q_UNUSED(view);
    const int type = typeValue();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (std::optional<QLinearGradient> fill = gradientForType(type)) {
        QLinearGradient &gradient = *fill;
        // Start colour at the frame's minimum y, end colour at its maximum.
        gradient.setStart(frame.left(), frame.top());
        gradient.setFinalStop(frame.left(), frame.bottom());
        QPainterPath path;
        path.addRoundedRect(frame, 3.0, 3.0);
        painter.fillPath(path, gradient);
    }
    const QString name = nameForType(type);
    const QFont font = systemFont(kSystemFontSize, true);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(name), metrics.height());
    // drawText places the baseline, not the top, hence the added ascent: in a frame at y 0 with
    // height 20, a text of height 14 and ascent 11 has its top at 3 and its baseline at 14.
    const QPointF origin(frame.x() + frame.width() / 2 - size.width() / 2,
                         frame.y() + frame.height() / 2 - size.height() / 2 + metrics.ascent());
    painter.setPen(QColor(0, 0, 0, 110)); // the shadow, offset right and down
    painter.drawText(origin + QPointF(1.1, 1.1), name);
    // The name is drawn last so that it lies over its shadow.
    painter.setPen(QPalette().color(QPalette::HighlightedText));
    painter.drawText(origin, name);
    painter.restore();
}
