#pragma once

#include <QColor>
#include <QGradientStops>
#include <QIcon>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

class QPainter;

namespace launcher {

// A two-colour (or four-stop) gradient of the dark theme, from its first stop to its last.
struct PaletteGradient
{
    QGradientStops stops;
};

// The dark theme's palette: device RGB, alpha 0.6 ("a") or 0.2 ("da").
namespace darkpalette {
constexpr double kAlphaValue = 0.6;
constexpr double kDisabledAlphaValue = 0.2;
QColor rgb(double r, double g, double b, double a);
PaletteGradient gradient(QColor from, QColor to);

PaletteGradient normalGradient();
PaletteGradient disabledNormalGradient();
PaletteGradient pushedGradient();
PaletteGradient highlightGradient();
PaletteGradient normalComplexGradient();
PaletteGradient disabledNormalComplexGradient();
PaletteGradient pushedComplexGradient();
PaletteGradient highlightComplexGradient();
QColor normalSolidFill();
QColor disabledNormalSolidFill();
QColor pushedSolidFill();
QColor highlightSolidFill();
QColor strokeColor();
QColor disabledStrokeColor();
QColor darkStrokeColor();
QColor textColor();
QColor disabledTextColor();
QColor sliderTrackColor();
QColor disabledSliderTrackColor();
PaletteGradient knobColor();
PaletteGradient highlightKnobColor();
PaletteGradient disabledKnobColor();
QColor textFillColor();
QColor selectionHighlightActiveColor();
QColor selectionHighlightInActiveColor();
QColor selectionTextActiveColor();
QColor selectionTextInActiveColor();
QColor placeholderTextColor();
PaletteGradient progressTrackGradient();
QColor tokenFillNormal();
QColor tokenFillHighlight();
QColor tokenBorder();
QColor tokenTextColor();
QColor cellHighlightColor();
QList<QColor> cellAlternatingRowColors();
QColor cellSelectedTextColor();
QColor cellEditingFillColor();
QColor tableBackgroundColor();
QColor tableHeaderCellBorderColor();
PaletteGradient tableHeaderCellNormalFill();
PaletteGradient tableHeaderCellPushedFill();
PaletteGradient tableHeaderCellSelectedFill();
// The drop shadow (black, blur 2, offset (0, −1) upward) and the focus ring (white, blur 3).
struct Shadow
{
    QColor color;
    double blurRadius;
    QPointF offset; // top-down: positive y is down
};
Shadow dropShadow();
Shadow focusRing();

// The scroller's palette ("s" = 0.5).
constexpr double kScrollerAlphaValue = 0.5;
QColor arrowStroke();
QColor scrollerStroke();
PaletteGradient scrollerKnobGradient();
PaletteGradient scrollerTrackGradient();
PaletteGradient scrollerArrowNormalGradient();
PaletteGradient scrollerArrowPushedGradient();
// The table's even-row stripe: calibrated grey 0.3 to 0.4 at alpha 0.3, top to bottom.
PaletteGradient rowStripeGradient();
} // namespace darkpalette

// Fills a path with a palette gradient at an angle, in the controls' top-down coordinates: 90° runs from the
// top of the path's bounds (first colour) to its bottom, 0° from left to right.
void fillWithGradient(QPainter &painter, const QPainterPath &path, const PaletteGradient &gradient, int angle);

// The capsule buttons of the dark theme.
class TWBlackButtonCell
{
public:
    enum class ControlSize { Regular, Small, Mini, Other };
    struct State
    {
        bool enabled = true;
        bool highlighted = false; // pressed
        bool toggle = false;      // shows its on state by its background
        bool on = false;
        ControlSize controlSize = ControlSize::Regular;
        QString title;
        QString alternateTitle;
        QIcon image;
        bool imageOnly = false;
    };

    // The capsule path of a frame after the control size's inset.
    static QRectF insetFrame(const QRectF &frame, ControlSize size);
    static QPainterPath capsule(const QRectF &inset);
    static void drawRoundRectButtonInFrame(QPainter &painter, const QRectF &frame, const State &state);
    // The frame the title is drawn in.
    static QRectF drawTitle(QPainter &painter, const QString &title, const QRectF &frame, const State &state);
};

// A push or toggle button drawn as a dark capsule.
class TWBlackButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TWBlackButton(const QString &title, QWidget *parent = nullptr);
    void setControlSize(TWBlackButtonCell::ControlSize size)
    {
        m_controlSize = size;
        update();
    }
    void setAlternateTitle(const QString &title) { m_alternateTitle = title; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TWBlackButtonCell::ControlSize m_controlSize = TWBlackButtonCell::ControlSize::Small;
    QString m_alternateTitle;
};

// The dark vertical scroller, with its arrows where the desktop's arrow setting puts them.
class TWBlackScroller : public QScrollBar
{
    Q_OBJECT
public:
    enum class Part { None, DecrementLine, IncrementLine, Knob, DecrementPage, IncrementPage };
    struct Parts
    {
        QRectF decrementArrow, incrementArrow, knob, slot;
        bool arrowsUsable = false;
        bool knobUsable = false;
    };

    explicit TWBlackScroller(QWidget *parent = nullptr);

    // The arrow setting read at each draw: "AppleScrollBarVariant" of the global domain, "DoubleMax" when
    // missing.
    QString arrowPosition() const { return m_arrowPosition; }
    static QString readArrowPosition();
    // The part rectangles for a height and width: both arrows at the bottom with "DoubleMax", else one at
    // each end; the usable part rule decides what is drawn.
    static Parts partsFor(const QRectF &bounds, bool doubleMax, double knobProportion, double position);
    Part hitPart() const { return m_hit; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Parts currentParts() const;
    void drawKnobSlot(QPainter &painter, const QRectF &rect) const;
    void drawKnob(QPainter &painter, const QRectF &knob) const;
    void drawDecrementArrow(QPainter &painter, const QRectF &r, bool pushed) const;
    void drawIncrementArrow(QPainter &painter, const QRectF &r, bool pushed) const;

    QString m_arrowPosition = QStringLiteral("DoubleMax");
    Part m_hit = Part::None;
    double m_dragOffset = 0;
};

// The launcher's table: clear background, grey stripes on even rows, Return and Enter post "TWEnterPressed".
class TWAlternateBlackTableView : public QTableView
{
    Q_OBJECT
public:
    explicit TWAlternateBlackTableView(QWidget *parent = nullptr);
    // Whether a row gets the stripe: even rows, unless selected while a selection highlight is drawn.
    static bool rowIsStriped(int row, bool selected, bool selectionHighlightDrawn);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace launcher
