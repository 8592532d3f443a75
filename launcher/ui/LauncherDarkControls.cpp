/*
 * Paints and drives the launcher's dark controls: capsule buttons, a vertical scroller and a table
 * with striped rows. The palette functions return fixed colours and gradients, the path helpers
 * build rounded shapes, and fillWithGradient joins the two for the controls. A button copies its
 * widget state into a State at each paint and hands it to the static cell code. The scroller
 * derives its layout from range, value and page step through partsFor, for painting and mouse
 * handling alike, so what is drawn and what is hit agree. The table paints its stripes first and
 * lets QTableView draw the cells over them.
 */
#include "LauncherDarkControls.h"

#include "NotificationCenter.h"
#include "UserDefaults.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace launcher {

namespace darkpalette {

// Components and alpha run from 0 to 1, not 0 to 255.
QColor rgb(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

PaletteGradient gradient(QColor from, QColor to)
{
    return {{{0.0, from}, {1.0, to}}};
}

namespace {
// Short names for the table below: 0.6 for enabled controls, 0.2 for disabled ones and 0.5 for the
// scroller's arrows.
constexpr double a = kAlphaValue;
constexpr double da = kDisabledAlphaValue;
constexpr double s = kScrollerAlphaValue;

// The rows of c are the colours for the stops in order, and one alpha applies to them all, so the
// enabled and disabled gradients can share a table.
PaletteGradient fourStops(double alpha, const double (&c)[4][3])
{
    return {{{0.0, rgb(c[0][0], c[0][1], c[0][2], alpha)},
             {0.5, rgb(c[1][0], c[1][1], c[1][2], alpha)},
             {0.5, rgb(c[2][0], c[2][1], c[2][2], alpha)},
             {1.0, rgb(c[3][0], c[3][1], c[3][2], alpha)}}};
}
constexpr double kNormalComplex[4][3]
    = {{0.324, 0.331, 0.347}, {0.245, 0.253, 0.269}, {0.206, 0.214, 0.233}, {0.139, 0.147, 0.167}};
// Each channel is 0.2 above its counterpart in kNormalComplex, for example 0.324 becomes 0.524.
// Change the two tables together to keep that step.
constexpr double kPushedComplex[4][3]
    = {{0.524, 0.531, 0.547}, {0.445, 0.453, 0.469}, {0.406, 0.414, 0.433}, {0.339, 0.347, 0.367}};
} // namespace

// clang-format off
PaletteGradient normalGradient() { return gradient(rgb(0.251, 0.251, 0.255, a), rgb(0.118, 0.118, 0.118, a)); }
// Same colours as the normal gradient; the lower alpha alone makes the control look disabled.
PaletteGradient disabledNormalGradient() { return gradient(rgb(0.251, 0.251, 0.255, da), rgb(0.118, 0.118, 0.118, da)); }
PaletteGradient pushedGradient() { return gradient(rgb(0.451, 0.451, 0.455, a), rgb(0.318, 0.318, 0.318, a)); }
// The highlight variants forward to the pushed ones, so changing a pushed colour changes the
// highlight too.
PaletteGradient highlightGradient() { return pushedGradient(); }
PaletteGradient normalComplexGradient() { return fourStops(a, kNormalComplex); }
PaletteGradient disabledNormalComplexGradient() { return fourStops(da, kNormalComplex); }
PaletteGradient pushedComplexGradient() { return fourStops(a, kPushedComplex); }
PaletteGradient highlightComplexGradient() { return pushedComplexGradient(); }
QColor normalSolidFill() { return rgb(0.141, 0.141, 0.141, a); }
QColor disabledNormalSolidFill() { return rgb(0.141, 0.141, 0.141, da); }
QColor pushedSolidFill() { return rgb(0.941, 0.941, 0.941, a); }
QColor highlightSolidFill() { return pushedSolidFill(); }
QColor strokeColor() { return rgb(0.749, 0.761, 0.788, 1); }
QColor disabledStrokeColor() { return rgb(0.749, 0.761, 0.788, da); }
QColor darkStrokeColor() { return rgb(0.141, 0.141, 0.141, 0.5); }
QColor textColor() { return rgb(1, 1, 1, 1); }
QColor disabledTextColor() { return rgb(1, 1, 1, da); }
QColor sliderTrackColor() { return rgb(0.318, 0.318, 0.318, a); }
QColor disabledSliderTrackColor() { return rgb(0.318, 0.318, 0.318, da); }
PaletteGradient knobColor() { return gradient(rgb(0.251, 0.251, 0.255, 1), rgb(0.118, 0.118, 0.118, 1)); }
PaletteGradient highlightKnobColor() { return gradient(rgb(0.451, 0.451, 0.455, 1), rgb(0.318, 0.318, 0.318, 1)); }
// Unlike the button fills, the knob does not fade when disabled: it keeps the opaque normal
// gradient.
PaletteGradient disabledKnobColor() { return knobColor(); }
QColor textFillColor() { return rgb(0.224, 0.224, 0.224, 0.95); }
// The desktop's named dark grey, grey and white.
QColor selectionHighlightActiveColor() { return rgb(1.0 / 3, 1.0 / 3, 1.0 / 3, 1); }
QColor selectionHighlightInActiveColor() { return selectionHighlightActiveColor(); }
QColor selectionTextActiveColor() { return rgb(1, 1, 1, 1); }
QColor selectionTextInActiveColor() { return rgb(1, 1, 1, 1); }
QColor placeholderTextColor() { return rgb(0.5, 0.5, 0.5, 1); }
PaletteGradient progressTrackGradient() { return gradient(rgb(0.125, 0.125, 0.125, 1), rgb(0.208, 0.208, 0.208, 1)); }
QColor tokenFillNormal() { return rgb(0.249, 0.261, 0.288, 1); }
QColor tokenFillHighlight() { return rgb(0.449, 0.461, 0.488, 1); }
QColor tokenBorder() { return rgb(1, 1, 1, 1); }
QColor tokenTextColor() { return rgb(1, 1, 1, 1); }
QColor cellHighlightColor() { return rgb(0.549, 0.561, 0.588, 1); }
QList<QColor> cellAlternatingRowColors() { return {rgb(0.16, 0.16, 0.16, 0.86), rgb(0.15, 0.15, 0.15, 0.8)}; }
QColor cellSelectedTextColor() { return rgb(0, 0, 0, 1); }
QColor cellEditingFillColor() { return rgb(0.141, 0.141, 0.141, a); }
// Alpha 0 makes this fully transparent; the black components have no visible effect.
QColor tableBackgroundColor() { return rgb(0, 0, 0, 0); }
QColor tableHeaderCellBorderColor() { return rgb(0.349, 0.361, 0.388, 1); }
PaletteGradient tableHeaderCellNormalFill() { return knobColor(); }
PaletteGradient tableHeaderCellPushedFill() { return highlightKnobColor(); }
PaletteGradient tableHeaderCellSelectedFill() { return gradient(rgb(0.651, 0.651, 0.655, 1), rgb(0.518, 0.518, 0.518, 1)); }
// Positive y is down here, so the shadow falls one pixel below the shape.
Shadow dropShadow() { return {rgb(0, 0, 0, 1), 2, QPointF(0, 1)}; }
Shadow focusRing() { return {rgb(1, 1, 1, 1), 3, QPointF(0, 0)}; }

QColor arrowStroke() { return rgb(0.8, 0.8, 0.8, 1); }
QColor scrollerStroke() { return rgb(0.259, 0.259, 0.259, 1); }
PaletteGradient scrollerKnobGradient() { return gradient(rgb(0.491, 0.498, 0.522, 1), rgb(0.275, 0.275, 0.287, 1)); }
PaletteGradient scrollerTrackGradient() { return gradient(rgb(0.137, 0.137, 0.137, 0.75), rgb(0.278, 0.278, 0.278, 0.75)); }
PaletteGradient scrollerArrowNormalGradient() { return gradient(rgb(0.251, 0.251, 0.255, s), rgb(0.118, 0.118, 0.118, s)); }
PaletteGradient scrollerArrowPushedGradient() { return gradient(rgb(0.451, 0.451, 0.455, s), rgb(0.318, 0.318, 0.318, s)); }
PaletteGradient rowStripeGradient() { return gradient(rgb(0.3, 0.3, 0.3, 0.3), rgb(0.4, 0.4, 0.4, 0.3)); }
// clang-format on

} // namespace darkpalette

namespace {

// Adds an arc as the desktop draws it in top-down coordinates: angles measured towards +y, counter-clockwise
// meaning increasing angle. Starts a new subpath when the path has no open one.
void appendArc(
    QPainterPath &path, QPointF centre, double radius, double startDegrees, double endDegrees, bool newSubpath)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Adding 360 before the modulo keeps the sweep positive when the arc passes 0°: from 270 to 90
    // gives 180. Equal start and end angles give 0, which is turned into a full circle below.
    double sweep = std::fmod(endDegrees - startDegrees + 360.0, 360.0);
    if (sweep == 0)
        sweep = 360;
    // Qt measures arc angles counter-clockwise on screen, while these run towards +y, so both the
    // start and the sweep are negated.
    if (newSubpath)
        path.arcMoveTo(box, -startDegrees);
    // With a subpath already open, arcTo first draws a straight line from the current point to the
    // arc's start. The capsules get their straight sides this way.
    path.arcTo(box, -startDegrees, -sweep);
}

// Angles 180 to 0 pass through 270, which is up, and give the upper half; 0 to 180 give the lower
// half. Closing the path adds the diameter as its straight edge.
QPainterPath halfCircle(QPointF centre, double radius, double startDegrees, double endDegrees)
{
    QPainterPath path;
    appendArc(path, centre, radius, startDegrees, endDegrees, true);
    path.closeSubpath();
    return path;
}

QPainterPath rectJoinedWith(const QRectF &rect, const QPainterPath &other)
{
    QPainterPath path;
    // The rectangle and the half circle overlap. Under the default odd-even rule the overlap would
    // become a hole; winding fill keeps it solid, as both outlines run clockwise on screen.
    path.setFillRule(Qt::WindingFill);
    path.addRect(rect);
    path.addPath(other);
    return path;
}

QPainterPath verticalCapsule(const QRectF &r)
{
    // The radius is one pixel less than half the width, leaving a margin at the sides. A width of
    // 15 gives radius 6.5 around x + 7.25, so the shape spans x + 0.75 to x + 13.75, while it uses
    // the full height.
    const double radius = (r.width() - 2) / 2;
    const double cx = r.x() + (r.width() - 0.5) / 2;
    QPainterPath path;
    appendArc(path, QPointF(cx, r.y() + radius), radius, 180, 0, true);
    appendArc(path, QPointF(cx, r.y() + r.height() - radius), radius, 0, 180, false);
    path.closeSubpath();
    return path;
}

} // namespace

void fillWithGradient(QPainter &painter, const QPainterPath &path, const PaletteGradient &gradient, int angle)
{
    // The gradient is stretched over the bounds of the whole path, so a joined shape gets one
    // continuous run of colour. An angle other than 90 is treated as left to right.
    const QRectF b = path.boundingRect();
    QLinearGradient linear
        = angle == 90 ? QLinearGradient(b.topLeft(), b.bottomLeft()) : QLinearGradient(b.topLeft(), b.topRight());
    linear.setStops(gradient.stops);
    painter.fillPath(path, linear);
}

// ---- Buttons

QRectF TWBlackButtonCell::insetFrame(const QRectF &frame, ControlSize size)
{
    // Takes 1.5 pixels off each side, then a height that depends on the size. A Small frame of 100
    // by 22 becomes 97 by 19 at (1.5, 0); a Mini frame 19 high becomes 14 high, starting at y 1.
    QRectF r(frame.x() + 1.5, frame.y(), frame.width() - 3, frame.height());
    switch (size) {
    case ControlSize::Regular:
    case ControlSize::Small:
        r.setHeight(frame.height() - 3);
        break;
    case ControlSize::Mini:
        r.moveTop(frame.y() + 1);
        r.setHeight(frame.height() - 5);
        break;
    case ControlSize::Other:
        break;
    }
    return r;
}

QPainterPath TWBlackButtonCell::capsule(const QRectF &r)
{
    // The ends are half circles as high as the frame, moved down half a pixel so that a one-pixel
    // outline fills whole pixel rows: height 19 at y 0 gives edges at 0.5 and 19.5. The left arc
    // ends at the top and the right one starts there, which draws the top edge; closing the path
    // draws the bottom one.
    const double radius = r.height() / 2;
    QPainterPath path;
    appendArc(path, QPointF(r.x() + radius, r.y() + radius + 0.5), radius, 90, 270, true);
    appendArc(path, QPointF(r.x() + r.width() - radius, r.y() + radius + 0.5), radius, 270, 90, false);
    path.closeSubpath();
    return path;
}

void TWBlackButtonCell::drawRoundRectButtonInFrame(QPainter &painter, const QRectF &frame, const State &state)
{
    // Layers go from back to front: soft shadow, dark outline, gradient, light outline, then title
    // and image. The fill is translucent, so what lies beneath affects its look and the order
    // matters.
    const QRectF r = insetFrame(frame, state.controlSize);
    const QPainterPath path = capsule(r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (state.enabled) {
        // The shadowed dark outline under the button: the shadow drawn as a softened copy of the outline.
        const darkpalette::Shadow shadow = darkpalette::dropShadow();
        QColor soft = shadow.color;
        soft.setAlphaF(0.35f);
        // The pen is 1 + 2 = 3 pixels wide at alpha 0.35, which imitates a blur without computing
        // one. Disabled buttons get no shadow.
        painter.strokePath(path.translated(shadow.offset), QPen(soft, 1 + shadow.blurRadius));
    }
    painter.strokePath(path, QPen(darkpalette::darkStrokeColor(), 1));
    painter.restore();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    PaletteGradient fill;
    // Disabled wins over the other states. A toggle button then shows whether it is on and ignores
    // being pressed; a push button shows the press.
    if (!state.enabled)
        fill = darkpalette::disabledNormalGradient();
    else if (state.toggle)
        fill = state.on ? darkpalette::highlightGradient() : darkpalette::normalGradient();
    else
        fill = state.highlighted ? darkpalette::pushedGradient() : darkpalette::normalGradient();
    fillWithGradient(painter, path, fill, 90);
    painter.strokePath(path, QPen(state.enabled ? darkpalette::strokeColor() : darkpalette::disabledStrokeColor(), 1));
    painter.restore();

    if (!state.imageOnly)
        drawTitle(painter, state.title, QRectF(r.x(), r.y() + 1, r.width(), r.height()), state);
    if (!state.image.isNull()) {
        // The image is a centred square with two pixels of margin on the shorter dimension: an
        // inset of 97 by 19 gives a side of 15.
        const int side = int(std::min(r.width(), r.height()) - 4);
        const QRect imageRect(int(r.center().x() - side / 2.0), int(r.center().y() - side / 2.0), side, side);
        state.image.paint(&painter, imageRect, Qt::AlignCenter, state.enabled ? QIcon::Normal : QIcon::Disabled);
    }
}

QRectF TWBlackButtonCell::drawTitle(QPainter &painter, const QString &title, const QRectF &frame, const State &state)
{
    const QRectF r(frame.x() + 5, frame.y(), frame.width() - 10, frame.height() - 2);
    QString text = title;
    // The alternate title replaces the normal one while a toggle is on, or while a push button is
    // pressed. If it is empty the normal title stays.
    if (!state.alternateTitle.isEmpty() && (state.toggle ? state.on : state.highlighted))
        text = state.alternateTitle;
    if (!text.isEmpty()) {
        painter.save();
        painter.setPen(state.enabled ? darkpalette::textColor() : darkpalette::disabledTextColor());
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
        painter.restore();
    }
    return r;
}

TWBlackButton::TWBlackButton(const QString &title, QWidget *parent)
    : QPushButton(title, parent)
{
    // Keeps Qt from filling the widget's background first, so the window shows around the rounded
    // ends and through the translucent fill.
    setAttribute(Qt::WA_TranslucentBackground);
    setFlat(true);
}

namespace {
// Heights before insetFrame takes its share, so a Small button of 22 draws a capsule 19 high. Both
// sizeHint and paintEvent use these values and must stay in step.
int cellHeight(TWBlackButtonCell::ControlSize size)
{
    switch (size) {
    case TWBlackButtonCell::ControlSize::Regular:
        return 25;
    case TWBlackButtonCell::ControlSize::Small:
        return 22;
    default:
        return 19;
    }
}
} // namespace

QSize TWBlackButton::sizeHint() const
{
    // The inset and the title margins use 3 + 10 = 13 of the extra 36 pixels. A text 60 wide gives
    // a hint of 96 and a title frame of 83.
    return QSize(fontMetrics().horizontalAdvance(text()) + 36, cellHeight(m_controlSize));
}

void TWBlackButton::paintEvent(QPaintEvent *)
{
    // QPushButton's own painting is not called, so the look comes entirely from the state gathered
    // here.
    QPainter painter(this);
    TWBlackButtonCell::State state;
    state.enabled = isEnabled();
    state.highlighted = isDown();
    state.toggle = isCheckable();
    state.on = isChecked();
    state.controlSize = m_controlSize;
    state.title = text();
    state.alternateTitle = m_alternateTitle;
    state.image = icon();
    state.imageOnly = text().isEmpty() && !icon().isNull();
    // The cell is drawn at its own height, whatever the control's frame.
    TWBlackButtonCell::drawRoundRectButtonInFrame(painter, QRectF(0, 0, width(), cellHeight(m_controlSize)), state);
}

// ---- Scroller

TWBlackScroller::TWBlackScroller(QWidget *parent)
    : QScrollBar(Qt::Vertical, parent)
{
    // Tells Qt that painting leaves translucent pixels, so the content behind the scroller has to
    // be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize TWBlackScroller::sizeHint() const
{
    return QSize(15, 100);
}

QString TWBlackScroller::readArrowPosition()
{
    platform::UserDefaults global(QStringLiteral(".GlobalPreferences"));
    const QString value = global.stringForKey(QStringLiteral("AppleScrollBarVariant"));
    // Callers compare only with "DoubleMax"; another value puts one arrow at each end.
    return value.isEmpty() ? QStringLiteral("DoubleMax") : value;
}

TWBlackScroller::Parts TWBlackScroller::partsFor(const QRectF &bounds,
                                                 bool doubleMax,
                                                 double knobProportion,
                                                 double position)
{
    const double w = bounds.width();
    const double h = bounds.height();
    // Arrows are one pixel taller than the scroller is wide. For 15 by 200 with "DoubleMax" they
    // start at y 168 and 184 and the track runs from 0 to 168; otherwise it runs from 16 to 184.
    const double arrow = w + 1;
    Parts parts;
    double trackTop = 0;
    double trackBottom = h;
    if (doubleMax) {
        parts.decrementArrow = QRectF(0, h - 2 * arrow, w, arrow);
        parts.incrementArrow = QRectF(0, h - arrow, w, arrow);
        trackBottom = h - 2 * arrow;
    } else {
        parts.decrementArrow = QRectF(0, 0, w, arrow);
        parts.incrementArrow = QRectF(0, h - arrow, w, arrow);
        trackTop = arrow;
        trackBottom = h - arrow;
    }
    const double track = std::max(0.0, trackBottom - trackTop);
    // The knob is at least one and a half widths tall, so it can still be grabbed in a long list.
    // On a track of 168, a proportion of 0.25 gives 42, and position 0.5 puts its top (168 - 42) *
    // 0.5 = 63 below the track's top.
    const double knobHeight = std::max(w * 1.5, track * std::clamp(knobProportion, 0.0, 1.0));
    parts.knob = QRectF(0, trackTop + (track - knobHeight) * std::clamp(position, 0.0, 1.0), w, knobHeight);
    parts.slot = QRectF(0, trackTop, w, track);
    // The usable parts: both arrows and the knob, the arrows alone, or nothing.
    const double arrowsNeed = parts.decrementArrow.height() + parts.incrementArrow.height() + w / 2;
    // Both rules demand half a width to spare, so a usable knob has at least that much room to
    // travel. At width 15 the arrows need a height of 39.5 and a minimum knob another 22.5: a
    // scroller 60 high shows arrows but no knob.
    parts.knobUsable = arrowsNeed + knobHeight <= h;
    parts.arrowsUsable = arrowsNeed <= h;
    return parts;
}

TWBlackScroller::Parts TWBlackScroller::currentParts() const
{
    // A range of 300 with a page step of 100 gives proportion 100 / 400 = 0.25. An empty range
    // would divide by zero, so it is treated as everything visible, at the top. The arrow layout
    // is the one stored by the last paint, so clicks are tested against what is on screen.
    const double range = double(maximum() - minimum());
    const double proportion = range <= 0 ? 1.0 : double(pageStep()) / (range + pageStep());
    const double position = range <= 0 ? 0.0 : double(value() - minimum()) / range;
    return partsFor(QRectF(rect()), m_arrowPosition == QLatin1String("DoubleMax"), proportion, position);
}

void TWBlackScroller::drawKnobSlot(QPainter &painter, const QRectF &r) const
{
    QPainterPath slot;
    slot.addRect(r);
    fillWithGradient(painter, slot, darkpalette::scrollerTrackGradient(), 0);
    // With both arrows at the bottom, the top end of the track has no arrow of its own, so a cap
    // in the arrow colours finishes it.
    if (m_arrowPosition == QLatin1String("DoubleMax")) {
        const double w = r.width();
        const QPainterPath cap
            = rectJoinedWith(QRectF(r.x(), r.y(), w, 8), halfCircle(QPointF(w / 2, w / 2 + 3), w / 2, 180, 0));
        fillWithGradient(painter, cap, darkpalette::scrollerArrowNormalGradient(), 0);
    }
}

// The rim is the difference between two capsules: the outer one in the stroke colour, the inner
// one a pixel smaller on each side and filled with the gradient.
void TWBlackScroller::drawKnob(QPainter &painter, const QRectF &k) const
{
    painter.fillPath(verticalCapsule(k), darkpalette::scrollerStroke());
    fillWithGradient(painter,
                     verticalCapsule(QRectF(k.x() + 1, k.y() + 1, k.width() - 2, k.height() - 2)),
                     darkpalette::scrollerKnobGradient(),
                     0);
}

void TWBlackScroller::drawDecrementArrow(QPainter &painter, const QRectF &r, bool pushed) const
{
    const double w = r.width();
    const double cy = r.y() + r.height() / 2;
    const PaletteGradient fill
        = pushed ? darkpalette::scrollerArrowPushedGradient() : darkpalette::scrollerArrowNormalGradient();
    const bool doubleMax = m_arrowPosition == QLatin1String("DoubleMax");
    // The half circle extends the arrow's body into the track: upwards when the arrow sits at the
    // bottom, downwards when it is at the top. The top case uses r.height() as the lower edge and
    // both take w / 2 as the centre, so r must start at x 0, and at y 0 in the top case, as
    // partsFor provides.
    const QPainterPath body
        = doubleMax ? rectJoinedWith(r, halfCircle(QPointF(w / 2, r.y() - w / 2 + 1), w / 2, 0, 180))
                    : rectJoinedWith(r, halfCircle(QPointF(w / 2, r.height() + w / 2 - 3), w / 2, 180, 0));
    fillWithGradient(painter, body, fill, 0);
    QPainterPath triangle;
    triangle.moveTo(w / 2, cy - 3);
    triangle.lineTo(w / 2 + 3.5, cy + 3);
    triangle.lineTo(w / 2 - 3.5, cy + 3);
    triangle.closeSubpath();
    painter.fillPath(triangle, darkpalette::arrowStroke());
    if (doubleMax) {
        painter.setPen(QPen(darkpalette::scrollerStroke(), 1));
        // This divider falls on the first pixel row of the increment arrow's rectangle, so the
        // decrement arrow has to be painted after the increment one.
        painter.drawLine(QPointF(0, r.y() + r.height() + 0.5), QPointF(w, r.y() + r.height() + 0.5));
    }
}

void TWBlackScroller::drawIncrementArrow(QPainter &painter, const QRectF &r, bool pushed) const
{
    const double w = r.width();
    const double cy = r.y() + r.height() / 2;
    const PaletteGradient fill
        = pushed ? darkpalette::scrollerArrowPushedGradient() : darkpalette::scrollerArrowNormalGradient();
    QPainterPath body;
    // Here the decrement arrow lies directly above, so a plain rectangle is enough; otherwise the
    // track is above and the body extends into it.
    if (m_arrowPosition == QLatin1String("DoubleMax"))
        body.addRect(r);
    else
        body = rectJoinedWith(r, halfCircle(QPointF(w / 2, r.y() - w / 2 + 2), w / 2, 0, 180));
    fillWithGradient(painter, body, fill, 0);
    QPainterPath triangle;
    triangle.moveTo(w / 2, cy + 3);
    triangle.lineTo(w / 2 + 3.5, cy - 3);
    triangle.lineTo(w / 2 - 3.5, cy - 3);
    triangle.closeSubpath();
    painter.fillPath(triangle, darkpalette::arrowStroke());
}

void TWBlackScroller::paintEvent(QPaintEvent *)
{
    // Reading the setting before the layout is computed lets a changed preference take effect at
    // the next paint.
    m_arrowPosition = readArrowPosition();
    const Parts parts = currentParts();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the old pixels with black at alpha 0.7 instead of blending onto them.
    // SourceOver must return before the translucent gradients are drawn.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.7f));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawKnobSlot(painter, QRectF(rect()));
    // With nothing to scroll, partsFor would give a knob filling the track, so it is left out
    // here. The arrows come after the knob because their bodies reach into the track.
    if (parts.knobUsable && maximum() > minimum())
        drawKnob(painter, parts.knob);
    if (parts.arrowsUsable) {
        drawIncrementArrow(painter, parts.incrementArrow, m_hit == Part::IncrementLine);
        drawDecrementArrow(painter, parts.decrementArrow, m_hit == Part::DecrementLine);
    }
}

void TWBlackScroller::mousePressEvent(QMouseEvent *event)
{
    const Parts parts = currentParts();
    const QPointF p = event->position();
    // The test order matters: the slot also contains the knob, so the knob has to be tried first.
    // An arrow or page click acts once per press; no repeat is started here.
    if (parts.arrowsUsable && parts.incrementArrow.contains(p)) {
        m_hit = Part::IncrementLine;
        triggerAction(SliderSingleStepAdd);
    } else if (parts.arrowsUsable && parts.decrementArrow.contains(p)) {
        m_hit = Part::DecrementLine;
        triggerAction(SliderSingleStepSub);
    } else if (parts.knobUsable && parts.knob.contains(p)) {
        m_hit = Part::Knob;
        // Remembers where in the knob it was grabbed, so that it does not jump to the pointer when
        // the drag begins.
        m_dragOffset = p.y() - parts.knob.y();
        setSliderDown(true);
    } else if (parts.knobUsable && parts.slot.contains(p)) {
        // The knob itself is already ruled out, so a point not above its top is below it.
        m_hit = p.y() < parts.knob.y() ? Part::DecrementPage : Part::IncrementPage;
        triggerAction(m_hit == Part::DecrementPage ? SliderPageStepSub : SliderPageStepAdd);
    }
    update();
}

void TWBlackScroller::mouseMoveEvent(QMouseEvent *event)
{
    if (m_hit != Part::Knob)
        return;
    const Parts parts = currentParts();
    const double free = parts.slot.height() - parts.knob.height();
    if (free <= 0)
        return;
    // Turns the pointer into a share of the knob's travel. With 126 pixels free, a slot at y 0 and
    // a grab offset of 10, a pointer at y 73 gives 0.5, which in a range of 0 to 300 is 150.
    // Clamping holds the knob at an end when the pointer goes past it.
    const double fraction = (event->position().y() - m_dragOffset - parts.slot.y()) / free;
    setSliderPosition(minimum() + int(std::lround(std::clamp(fraction, 0.0, 1.0) * (maximum() - minimum()))));
}

void TWBlackScroller::mouseReleaseEvent(QMouseEvent *)
{
    // Ends the drag begun by setSliderDown(true) in the press; clearing the hit part then lets a
    // pushed arrow be redrawn in its normal colours.
    if (m_hit == Part::Knob)
        setSliderDown(false);
    m_hit = Part::None;
    update();
}

// ---- Table

TWAlternateBlackTableView::TWAlternateBlackTableView(QWidget *parent)
    : QTableView(parent)
{}

bool TWAlternateBlackTableView::rowIsStriped(int row, bool selected, bool selectionHighlightDrawn)
{
    return row % 2 == 0 && !(selected && selectionHighlightDrawn);
}

void TWAlternateBlackTableView::paintEvent(QPaintEvent *event)
{
    if (model()) {
        // The painter must be gone before QTableView paints, since a device takes one active
        // painter at a time; the enclosing block ends its life in time.
        QPainter painter(viewport());
        const int first = std::max(0, rowAt(0));
        // rowAt gives -1 where there is no row. At the bottom this means the rows end above the
        // viewport's edge, so the last row is used; an empty model yields -1 and the loop does not
        // run.
        const int last
            = rowAt(viewport()->height() - 1) < 0 ? model()->rowCount() - 1 : rowAt(viewport()->height() - 1);
        const bool highlightDrawn = selectionMode() != NoSelection;
        for (int row = first; row <= last && row < model()->rowCount(); ++row) {
            const bool selected = selectionModel() && selectionModel()->isRowSelected(row, rootIndex());
            if (!rowIsStriped(row, selected, highlightDrawn))
                continue;
            QPainterPath stripe;
            // The stripe covers the full viewport width, including space to the right of the last
            // column.
            stripe.addRect(QRectF(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
            fillWithGradient(painter, stripe, darkpalette::rowStripeGradient(), 90);
        }
    }
    QTableView::paintEvent(event);
}

void TWAlternateBlackTableView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and the keypad's Enter are announced as a notification and go no further, so
        // QTableView does not handle them; other keys keep their usual behaviour.
        platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("TWEnterPressed"));
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace launcher
