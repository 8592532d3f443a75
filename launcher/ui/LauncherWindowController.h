#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStyledItemDelegate>

#include <functional>

class QPropertyAnimation;
class QWidget;

namespace launcher {

// Fades its window in when it is shown from hidden and out when the person closes it; the window closes only
// when the fade-out ends at opacity 0 with the close still asked for. Posts "TWWindowDidBecomeKey" (the window
// as its sender) when the window becomes active.
class TWWindowController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFadeMilliseconds = 250;

    explicit TWWindowController(QWidget *window, QObject *parent = nullptr);
    QWidget *window() const { return m_window; }
    bool windowIsClosing() const { return m_windowIsClosing; }

    void showWindow();
    void fadeOutWindow();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void animateTo(double opacity);
    void animationDidStop();

    QPointer<QWidget> m_window;
    QPropertyAnimation *m_animation = nullptr;
    bool m_windowIsClosing = false;
    bool m_closingNow = false;
};

// The table cell of the title and description columns: text centred vertically in tall rows, drawn large with a
// shadow (bold 16 points) for titles, with an optional small subtitle line under it.
class TWCenteredTextCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The per-row set-up, made just before a cell is drawn.
    struct Setup
    {
        bool hasShadow = false;
        QString subtitle;
    };
    using SetupFunction = std::function<Setup(const QModelIndex &index)>;

    explicit TWCenteredTextCell(SetupFunction setup, QObject *parent = nullptr);

    // The rectangle the text is drawn in: as wide as the bounds less 5 points, moved down by half of the
    // height the text leaves free (a text taller than the row starts above it); the full height is kept.
    static QRectF titleRectForBounds(const QRectF &bounds,
                                     const QString &text,
                                     bool hasShadow,
                                     const QFont &systemFont);
    // Where the text and the subtitle are drawn for a cell frame.
    static QRectF textRect(const QRectF &frame, const QString &text, const Setup &setup, const QFont &systemFont);
    static QRectF subtitleRect(const QRectF &textRect) { return textRect.translated(2, 20); }
    // The expansion frame of a truncated text: 15 points wider than the standard one.
    static QRectF expansionFrame(const QRectF &standard) { return standard.adjusted(0, 0, 15, 0); }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    SetupFunction m_setup;
};

} // namespace launcher
