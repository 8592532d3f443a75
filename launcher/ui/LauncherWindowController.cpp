/*
 * Fades a window in and out around showing and closing it, and paints table cells with centred
 * text. One property animation on the window's opacity serves both fades. The event filter catches
 * a close request and turns it into a fade-out, and the animation's finished handler then repeats
 * the close for real; two flags tell the request from the repeat. The cell delegate asks a
 * callback for each row's set-up, works out the text rectangle in static helpers and paints from
 * it.
 */
#include "LauncherWindowController.h"

#include "NotificationCenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPropertyAnimation>
#include <QWidget>

#include <cmath>

namespace launcher {

TWWindowController::TWWindowController(QWidget *window, QObject *parent)
    : QObject(parent)
    , m_window(window)
{
    m_animation = new QPropertyAnimation(window, "windowOpacity", this);
    m_animation->setDuration(kFadeMilliseconds);
    // A fade that runs to its end emits finished, but the stop() in animateTo does not, so an
    // interrupted fade closes nothing.
    connect(m_animation, &QPropertyAnimation::finished, this, [this] { animationDidStop(); });
    window->installEventFilter(this);
}

void TWWindowController::animateTo(double opacity)
{
    m_animation->stop();
    // Starting from the opacity of the moment avoids a jump when a fade is turned round: at 0.4 a
    // new fade-in runs from 0.4 to 1.0, still over the full duration.
    m_animation->setStartValue(m_window->windowOpacity());
    m_animation->setEndValue(opacity);
    m_animation->start();
}

void TWWindowController::showWindow()
{
    if (!m_window)
        return;
    // Withdraws a pending close, so a fade-out that is still running can no longer end in one.
    m_windowIsClosing = false;
    if (!m_window->isVisible()) {
        m_window->setWindowOpacity(0.0);
        animateTo(1.0);
    } else if (m_animation->state() == QAbstractAnimation::Running) {
        animateTo(1.0); // shown again during a fade-out: back to opaque
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TWWindowController::fadeOutWindow()
{
    animateTo(0.0);
}

void TWWindowController::animationDidStop()
{
    if (m_window && m_windowIsClosing && m_window->windowOpacity() == 0.0) {
        // close() sends its event through eventFilter before it returns; the flag lets that event
        // pass instead of starting another fade.
        m_closingNow = true;
        m_window->close();
        m_closingNow = false;
        m_windowIsClosing = false;
    }
}

bool TWWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        // A window that is already hidden has nothing to fade, so its close goes straight through.
        if (event->type() == QEvent::Close && !m_closingNow && m_window->isVisible()) {
            // The close request: fade out first, close when the fade ends.
            m_windowIsClosing = true;
            fadeOutWindow();
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::WindowActivate)
            platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("TWWindowDidBecomeKey"),
                                                                           m_window.data());
    }
    return QObject::eventFilter(watched, event);
}

TWCenteredTextCell::TWCenteredTextCell(SetupFunction setup, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_setup(std::move(setup))
{}

QRectF TWCenteredTextCell::titleRectForBounds(const QRectF &bounds,
                                              const QString &text,
                                              bool hasShadow,
                                              const QFont &systemFont)
{
    const double width = bounds.width() - 5;
    const QFontMetricsF metrics(systemFont);
    double textHeight = 0;
    if (hasShadow) {
        textHeight = std::ceil(metrics.height());
    } else if (!text.isEmpty()) {
        textHeight = metrics.boundingRect(QRectF(0, 0, width, bounds.height()), Qt::TextWordWrap, text).height();
        // A wrapped text is measured whole, even when it is taller than the row.
        const QRectF tall(0, 0, width, 1e6);
        textHeight = std::max(textHeight, metrics.boundingRect(tall, Qt::TextWordWrap, text).height());
    }
    // For a row 200 by 40 at y 0 and a text 16 high, the result starts at y 12, is 195 wide and
    // still 40 high, so it reaches 12 below the row. A text 60 high starts at y -10.
    return QRectF(bounds.x(), bounds.y() + (bounds.height() - textHeight) / 2, width, bounds.height());
}

QRectF TWCenteredTextCell::textRect(const QRectF &frame,
                                    const QString &text,
                                    const Setup &setup,
                                    const QFont &systemFont)
{
    QRectF r = titleRectForBounds(frame, text, setup.hasShadow, systemFont);
    // Makes room for the second line: a text centred at y 12 moves to y 2, and subtitleRect then
    // puts the subtitle at y 22.
    if (!setup.subtitle.isEmpty())
        r.translate(0, -10);
    return r;
}

void TWCenteredTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Setup setup = m_setup ? m_setup(index) : Setup();
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFont systemFont = QApplication::font();
    const QRectF r = textRect(QRectF(option.rect), text, setup, systemFont);
    painter->save();
    // The text rectangle can reach past the row above or below, so drawing is held to the cell.
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const QColor color = option.palette.color(QPalette::Text);
    if (setup.hasShadow) {
        QFont bold = systemFont;
        bold.setBold(true);
        bold.setPointSizeF(16);
        painter->setFont(bold);
        // The shadow: offset 2 right and 2 down, blurred over 3 points, in the default shadow colour (black at
        // a third).
        for (int dx = -1; dx <= 1; ++dx) {
            // Nine passes at offsets 1 to 3 on each axis imitate the blur, the centre at 0.33 and
            // its eight neighbours at 0.12. They must come before the text, which is drawn over
            // them.
            for (int dy = -1; dy <= 1; ++dy) {
                painter->setPen(QColor::fromRgbF(0, 0, 0, dx == 0 && dy == 0 ? 0.33f : 0.12f));
                painter->drawText(
                    r.translated(2 + dx, 2 + dy), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
            }
        }
        painter->setPen(color);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    } else {
        painter->setFont(systemFont);
        painter->setPen(color);
        painter->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    if (!setup.subtitle.isEmpty()) {
        QFont small = systemFont;
        small.setPointSizeF(9);
        painter->setFont(small);
        painter->setPen(QColor::fromRgbF(1, 1, 1, 0.6f));
        painter->drawText(subtitleRect(r), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, setup.subtitle);
    }
    painter->restore();
}

} // namespace launcher
