/*
 * Draws a band for the selected frames into the slider's groove area and then lets QSlider paint
 * itself on top, so the handle stays visible over the band.
 */
#include "TWMovieSlider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

TWMovieSlider::TWMovieSlider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
    // With minimum and maximum equal, paintEvent() draws no band.
    setRange(0, 0);
}

void TWMovieSlider::setSelection(int firstFrame, int lastFrame)
{
    if (firstFrame == m_selectionFirst && lastFrame == m_selectionLast)
        return;
    m_selectionFirst = firstFrame;
    m_selectionLast = lastFrame;
    update();
}

void TWMovieSlider::paintEvent(QPaintEvent *event)
{
    if (hasSelection() && maximum() > minimum()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // The band spans the handle centres' positions of the first and last selected frames.
        const int span = groove.width() - handle.width();
        // The handle's centre cannot reach the groove's ends. In a groove 210 wide with a handle
        // of 10, the span is 200, so frame 50 of 0 to 100 lies 5 + 100 pixels from the left.
        const auto x = [&](int frame) {
            return groove.left() + handle.width() / 2
                   + QStyle::sliderPositionFromValue(
                       minimum(), maximum(), std::clamp(frame, minimum(), maximum()), span);
        };
        QPainter painter(this);
        QColor band = palette().color(QPalette::Highlight);
        band.setAlpha(160);
        const int left = x(m_selectionFirst);
        // Keeps a selection of one frame visible where both ends fall on the same pixel.
        const int right = std::max(x(m_selectionLast), left + 2);
        painter.fillRect(QRect(QPoint(left, groove.center().y() - 3), QPoint(right, groove.center().y() + 3)), band);
    }
    QSlider::paintEvent(event);
}
