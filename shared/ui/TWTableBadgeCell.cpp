/*
 * Paints a list row from right to left: the badge element goes first, and the width it reports
 * narrows the title. It also turns a press on the second image into a click. trackMouse starts the
 * press and installs the cell as event filter on the viewport, eventFilter follows the pointer,
 * and endTracking removes the filter and posts the notification. The pressed flag links both
 * halves, since drawBadge shifts the image while it is set.
 */
#include "TWTableBadgeCell.h"

#include "Colors.h"
#include "NotificationCenter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {
constexpr double kIconSize = 16.0;
constexpr double kBadgeImageSize = 12.0;
constexpr double kImage2Size = 14.0;
constexpr double kBadgeHeight = 14.0;
constexpr double kHitMargin = 5.0;

// The text attributes a count is measured with: the default 12-point Helvetica.
QFont measuringFont()
{
    QFont font(QStringLiteral("Helvetica"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

// The count is drawn in this font, but badgeLayout measures it with measuringFont, so a change
// here does not resize the lozenge.
QFont countFont()
{
    QFont font(QStringLiteral("Helvetica"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(static_cast<int>(platform::TableCell::kSmallSystemFontSize));
    font.setBold(true);
    return font;
}

// Draws an image whose lower-left corner sits at a point of a top-down view.
void compositeToPoint(QPainter &painter, const QImage &image, const QPointF &point, double size)
{
    painter.drawImage(QRectF(point.x(), point.y() - size, size, size), image);
}
} // namespace

TWTableBadgeCell::TWTableBadgeCell(QObject *parent)
    : platform::TableCell(parent)
{
    awakeFromNib();
}

// The constructor relies on this for its starting state, and a later call clears the images again.
// The spinner, the pressed flag and the click tracking are left as they are.
void TWTableBadgeCell::awakeFromNib()
{
    setFont(systemFont(kSmallSystemFontSize));
    m_badgeCount = 0;
    m_hasBadge = false;
    m_usesBadgeImage = false;
    m_hasError = false;
    m_disabled = false;
    m_image = QImage();
    m_badgeImage = QImage();
    m_image2 = QImage();
    m_iconRect = QRectF();
}

void TWTableBadgeCell::setImage(const QImage &image)
{
    // The key identifies the shared image data, not the pixels, so the same picture loaded twice
    // counts as two images. Two null images compare equal.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image; // shared until either side changes it; drawn at 16 x 16
}

void TWTableBadgeCell::setBadgeImage(const QImage &image)
{
    if (image.cacheKey() == m_badgeImage.cacheKey())
        return;
    m_badgeImage = image; // drawn at 12 x 12
}

void TWTableBadgeCell::setImage2(const QImage &image)
{
    if (image.cacheKey() == m_image2.cacheKey())
        return;
    m_image2 = image; // drawn at 14 x 14
}

TWTableBadgeCell::BadgeLayout TWTableBadgeCell::badgeLayout(const QRectF &frame) const
{
    BadgeLayout layout;
    const QString count = QString::number(m_badgeCount);
    layout.textWidth = QFontMetricsF(measuringFont()).horizontalAdvance(count);
    // Short counts share a fixed width of 20 and are indented 2 more. In a frame from 0 to 200, a
    // count 7 wide gives a badge at 175 with text at 181; a count 20 wide gives a badge 26 wide at
    // 169 with text at 173.
    const bool narrow = layout.textWidth < 8.0;
    layout.badgeWidth = narrow ? 20.0 : layout.textWidth + 6.0;
    layout.badgeX = frame.x() + frame.width() - 5.0 - layout.badgeWidth;
    layout.textX = layout.badgeX + 4.0 + (narrow ? 2.0 : 0.0);
    layout.shape = QRectF(layout.badgeX, frame.y(), layout.badgeWidth, kBadgeHeight);
    return layout;
}

QRectF TWTableBadgeCell::image2HitArea(const QRectF &cellFrame) const
{
    // The 16-point square at the top right of the cell, where the left icon's square lands when moved right by
    // the cell's width, plus a margin on every side.
    const QRectF square(cellFrame.x() + cellFrame.width() - kIconSize, cellFrame.y(), kIconSize, kIconSize);
    // For a cell at 0, 0 and 200 wide the square spans 184 to 200, and the hit area 179 to 205
    // across and -5 to 21 down.
    return square.adjusted(-kHitMargin, -kHitMargin, kHitMargin, kHitMargin);
}

QColor TWTableBadgeCell::titleColor() const
{
    // The order sets the priority: a disabled row stays grey even with an error, and an error
    // stays red even when highlighted.
    if (m_disabled)
        return platform::Colors::grayColor();
    if (m_hasError || m_progressSpinner)
        return QColor(Qt::red);
    if (isHighlighted())
        return platform::Colors::controlHighlightColor();
    return platform::Colors::controlTextColor();
}

void TWTableBadgeCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    double badgeWidth = 0.0;
    // A count needs a row wider than 60, while the second image and the spinner are drawn at any
    // width. If nothing applies, badgeWidth stays 0 and the title gets the room.
    if ((m_hasBadge && frame.width() > 60.0) || !m_image2.isNull() || m_progressSpinner)
        badgeWidth = drawBadge(painter, frame, view);

    const QColor color = titleColor();
    if (!m_image.isNull()) {
        m_iconRect = QRectF(frame.x(), frame.y(), kIconSize, kIconSize);
        painter.drawImage(m_iconRect, m_image);
        // With a frame 200 wide and a badge taking 26, the title runs from 20 to 174, just short
        // of the badge at 175.
        drawTitle(painter,
                  stringValue(),
                  QRectF(frame.x() + 20.0,
                         frame.y() + 1.0,
                         frame.width() - (badgeWidth + kIconSize + 4.0),
                         frame.height() - 1.0),
                  font(),
                  color);
    } else {
        drawTitle(painter,
                  stringValue(),
                  QRectF(frame.x(), frame.y() + 1.0, frame.width() - badgeWidth, frame.height() - 1.0),
                  font(),
                  color);
    }
    // The title colour comes from titleColor(), which does not read the text colour, so a colour
    // set from outside lasts until the next draw at most.
    setTextColor(platform::Colors::controlTextColor());
}

double TWTableBadgeCell::drawBadge(QPainter &painter, const QRectF &frame, QWidget *view)
{
    const BadgeLayout layout = badgeLayout(frame);

    // This is null while no window of the application is active, and the colours then fall to the
    // last two pairs. Highlighted rows get a white fill in each case; focus and the window decide
    // their text colour.
    QWidget *mainWindow = QApplication::activeWindow();
    const bool mainVisible = mainWindow && mainWindow->isVisible();
    const bool firstResponder = view && view->hasFocus();
    const bool highlighted = isHighlighted();
    QColor fill;
    QColor text;
    if (mainVisible && firstResponder && highlighted) {
        fill = Qt::white;
        text = platform::Colors::alternateSelectedControlColor();
    } else if (mainVisible && firstResponder) {
        fill = QColor::fromRgbF(0.53f, 0.60f, 0.74f, 1.0f);
        text = Qt::white;
    } else if (mainVisible && highlighted) {
        fill = Qt::white;
        text = QColor::fromRgbF(0.51f, 0.58f, 0.72f, 1.0f);
    } else if (highlighted) {
        fill = Qt::white;
        text = platform::Colors::disabledControlTextColor();
    } else {
        fill = platform::Colors::disabledControlTextColor();
        text = Qt::white;
    }

    QPainterPath shape;
    shape.addRoundedRect(layout.shape, 7.0, 8.0);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // One element is drawn at most, in this priority: spinner, badge image, second image, count. A
    // badge image that is wanted but null falls through to the next.
    if (m_progressSpinner) {
        QWidget *parent = m_progressSpinner->parentWidget();
        auto *itemView = qobject_cast<QAbstractItemView *>(view);
        QWidget *host = itemView ? itemView->viewport() : view;
        // The frame is in the viewport's coordinates, so the spinner must be its child to land on
        // the row. Changing the parent hides a widget, which is why show() follows below.
        if (host && parent != host)
            m_progressSpinner->setParent(host);
        QRect place = QRectF(layout.badgeX, frame.y(), layout.badgeWidth, layout.badgeWidth).toAlignedRect();
        const QSize fit = m_progressSpinner->sizeHint().boundedTo(place.size());
        // An invalid size hint stays invalid after bounding; the spinner then keeps the whole
        // square.
        if (fit.isValid())
            place.setSize(fit);
        // Geometry is set only when it differs, since this runs on each draw and moving a widget
        // can cause another one.
        if (m_progressSpinner->geometry() != place)
            m_progressSpinner->setGeometry(place);
        if (!m_progressSpinner->isVisible())
            m_progressSpinner->show();
    } else if (m_usesBadgeImage && !m_badgeImage.isNull()) {
        painter.fillPath(shape, fill);
        compositeToPoint(painter, m_badgeImage, QPointF(layout.textX - 2.0, frame.y() + 13.0), kBadgeImageSize);
    } else if (!m_image2.isNull()) {
        // While pressed the image moves one point right and one down, which shows the click.
        const QPointF point = m_iconClicked ? QPointF(layout.textX - 1.0, frame.y() + 14.0)
                                            : QPointF(layout.textX - 2.0, frame.y() + 13.0);
        compositeToPoint(painter, m_image2, point, kImage2Size);
    } else if (m_hasBadge) {
        painter.fillPath(shape, fill);
        const QFont font = countFont();
        painter.setFont(font);
        painter.setPen(text);
        const QFontMetricsF metrics(font);
        // The ascent turns the top of the row into the baseline drawText expects.
        painter.drawText(QPointF(layout.textX, frame.y() + metrics.ascent()), QString::number(m_badgeCount));
    }
    painter.restore();
    // The 6 covers the gap of 5 right of the badge and one point between it and the title.
    return layout.badgeWidth + 6.0;
}

bool TWTableBadgeCell::trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index)
{
    Q_UNUSED(index);
    // The type is checked before the cast below, which is valid only for mouse events.
    if (m_image2.isNull() || event->type() != QEvent::MouseButtonPress)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QRectF hit = image2HitArea(cellFrame);
    if (mouse->button() != Qt::LeftButton || !hit.contains(mouse->position()))
        return false;
    auto *itemView = qobject_cast<QAbstractItemView *>(view);
    QWidget *viewport = itemView ? itemView->viewport() : view;
    if (!viewport)
        return false;
    // Pressed: follow the pointer on the view until the button goes up.
    m_tracking = true;
    // A copy, so later events are tested against the pressed cell's area even if this object draws
    // other rows meanwhile.
    m_hitArea = hit;
    m_trackedViewport = viewport;
    viewport->installEventFilter(this);
    m_iconClicked = true;
    viewport->update();
    return true;
}

bool TWTableBadgeCell::eventFilter(QObject *watched, QEvent *event)
{
    // The pointer to the viewport becomes null if the widget is destroyed, so a stale match is
    // impossible.
    if (!m_tracking || watched != m_trackedViewport)
        return platform::TableCell::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const bool inside = m_hitArea.contains(static_cast<QMouseEvent *>(event)->position());
        // Repaints only when the pointer crosses the edge of the area, not on each move.
        if (inside != m_iconClicked) {
            m_iconClicked = inside;
            m_trackedViewport->update();
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Releasing another button is swallowed and the press goes on.
        if (mouse->button() != Qt::LeftButton)
            return true;
        endTracking(m_hitArea.contains(mouse->position()));
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Further presses while the button is held are kept from the viewport.
        return true;
    default:
        return platform::TableCell::eventFilter(watched, event);
    }
}

void TWTableBadgeCell::endTracking(bool inside)
{
    m_tracking = false;
    if (m_trackedViewport)
        m_trackedViewport->removeEventFilter(this);
    // The image may have been cleared during the press, in which case nothing is posted. The
    // callback captures nothing and is bound to the application object, so it still runs if the
    // cell is deleted first.
    if (inside && !m_image2.isNull()) {
        // Observers run after the press is over.
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            platform::NotificationCenter::defaultCenter().postNotification(kBadgeClickedNotification);
        });
    }
    m_iconClicked = false;
    // The repaint comes after the flag is cleared, so the image returns to its resting place, and
    // before the pointer is dropped.
    if (m_trackedViewport)
        m_trackedViewport->update();
    m_trackedViewport = nullptr;
}
