/*
 * Draws a pie chart from the widget's stored values and type. paintEvent() turns them into slices
 * with the static slicesForValues(), which needs no widget, then strokes and fills each slice in
 * turn. The setters in the header only store, so a new value shows at the next repaint, which
 * refresh() requests.
 */
#include "TWGraphView.h"

#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

TWGraphView::TWGraphView(QWidget *parent)
    : QWidget(parent)
{}

void TWGraphView::refresh()
{
    // update() may only be called on the widget's own thread, so the call is posted there and
    // refresh() returns before any repaint. The QPointer turns null if the widget is destroyed
    // first.
    QPointer<TWGraphView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->update();
        },
        Qt::QueuedConnection);
}

QList<TWGraphView::Slice> TWGraphView::slicesForValues(const QList<double> &values, int type)
{
    QList<Slice> slices;
    double total = 0;
    for (double value : values)
        total += value;
    if (type != 0 || values.isEmpty() || total == 0)
        return slices;

    static const QList<QColor> outlines{Qt::red,
                                        Qt::yellow,
                                        Qt::cyan,
                                        Qt::magenta,
                                        QColor::fromRgbF(0.6f, 0.4f, 0.2f), // brown
                                        Qt::black,
                                        QColor::fromRgbF(0.6f, 0.4f, 0.2f),
                                        QColor::fromRgbF(1.0f, 0.5f, 0.0f),  // orange
                                        QColor::fromRgbF(0.5f, 0.0f, 0.5f)}; // purple
    QColor current = QColor::fromHsvF(0, 0, 0.2f, 1);
    double angle = 0;
    // Each slice starts where the last one ended: values 3 and 1 give spans of 270 and 90 degrees,
    // the second starting at 270.
    for (qsizetype i = 0; i < values.size(); ++i) {
        Slice slice;
        slice.startDegrees = angle;
        slice.spanDegrees = values[i] / total * 360.0;
        angle += slice.spanDegrees;
        slice.firstOutline = current;
        if (i == 0 || i == 1) {
            const float shift = i == 0 ? 0.0f : 0.256f;
            slice.gradientFill = true;
            slice.gradientFrom = QColor::fromHsvF(0.336f + shift, 0.85f, 0.57f, 1);
            slice.gradientTo = QColor::fromHsvF(0.306f + shift, 0.65f, 0.77f, 1);
        } else if (i <= 10) {
            // Indexes 2 to 10 map onto the nine entries of outlines, so slice 2 is red and slice
            // 10 purple. A change to the list's length must be matched in this bound.
            current = outlines[i - 2];
        } else {
            current = Qt::gray;
        }
        slice.secondOutline = current;
        slices.append(slice);
    }
    return slices;
}

void TWGraphView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const QList<Slice> slices = slicesForValues(m_values, m_type);
    if (slices.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const QPointF centre = bounds.center();
    // A width of 210 gives a radius of 100, which leaves 5 free on either side.
    const double radius = bounds.width() / 2.1;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    bool first = true;
    for (const Slice &slice : slices) {
        QPainterPath path;
        // Only the first slice draws its leading edge. A later one starts on the arc, as the slice
        // before has already drawn their shared edge with its line to the centre.
        if (first)
            path.moveTo(centre);
        else
            path.arcMoveTo(circle, slice.startDegrees);
        path.arcTo(circle, slice.startDegrees, slice.spanDegrees);
        path.lineTo(centre);
        first = false;
        painter.strokePath(path, QPen(slice.firstOutline, 2));
        if (slice.gradientFill) {
            const QRectF box = path.boundingRect();
            QLinearGradient gradient(box.bottomLeft(), box.topRight()); // 45 degrees, upwards to the right
            gradient.setColorAt(0, slice.gradientFrom);
            gradient.setColorAt(1, slice.gradientTo);
            painter.fillPath(path, gradient);
        }
        painter.strokePath(path, QPen(slice.secondOutline, 1));
    }
}
