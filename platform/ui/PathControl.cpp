/*
 * Lays out and draws a slash-separated path as a row of icon, title and arrow. setPath splits the
 * path once, and sizeHint and paintEvent both work from the resulting components. The two share
 * the width constants, so a change to the spacing in one must be made in the other, or a control
 * at its hinted width no longer fits its path.
 */
#include "PathControl.h"

#include "FileIcons.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace platform {

namespace {

constexpr int kIconSize = 16;
constexpr int kIconGap = 3;
constexpr int kPathArrowWidth = 14;
constexpr int kMargin = 4;

} // namespace

PathControl::PathControl(QWidget *parent)
    : QWidget(parent)
    , m_icon(FileIcons::iconForFile(QStringLiteral("/usr")))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setPath(QStringLiteral("/"));
}

void PathControl::setPath(const QString &path)
{
    m_path = path;
    // Empty parts are dropped, so "//a//b/" gives "a" and "b". A path of slashes alone leaves
    // nothing, and the fallback below keeps at least one component in the list.
    m_components = path.split(u'/', Qt::SkipEmptyParts);
    if (m_components.isEmpty())
        m_components = QStringList{QStringLiteral("/")};
    // The size hint depends on the components, so the layout has to be told before the repaint.
    updateGeometry();
    update();
}

void PathControl::setComponentIcon(const QIcon &icon)
{
    m_icon = icon;
    update();
}

int PathControl::componentWidth(const QString &title) const
{
    return kIconSize + kIconGap + fontMetrics().horizontalAdvance(title);
}

QSize PathControl::sizeHint() const
{
    int width = 2 * kMargin;
    // The first component has no arrow. With titles 30 and 40 pixels wide the sum is 8 + (19 + 30)
    // + (19 + 40 + 14) = 130.
    for (qsizetype index = 0; index < m_components.size(); ++index)
        width += componentWidth(m_components[index]) + (index > 0 ? kPathArrowWidth : 0);
    return {width, qMax(kIconSize, fontMetrics().height()) + 2 * kMargin};
}

QSize PathControl::minimumSizeHint() const
{
    return {2 * kMargin + kIconSize, sizeHint().height()};
}

void PathControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int height = this->height();
    const int textWidthLimit = width() - kMargin;
    int x = kMargin;
    // Components that would start beyond the right margin are not drawn at all.
    for (qsizetype index = 0; index < m_components.size() && x < textWidthLimit; ++index) {
        if (index > 0) {
            // A small arrow between components.
            const double middle = height / 2.0;
            QPainterPath arrow;
            arrow.moveTo(x + 4, middle - 4);
            arrow.lineTo(x + 9, middle);
            arrow.lineTo(x + 4, middle + 4);
            painter.setPen(QPen(palette().color(QPalette::Mid), 1.5));
            painter.drawPath(arrow);
            x += kPathArrowWidth;
        }
        m_icon.paint(&painter, QRect(x, (height - kIconSize) / 2, kIconSize, kIconSize));
        x += kIconSize + kIconGap;
        // A title too long for the remaining room is shortened in the middle, and x then advances
        // by the shortened width.
        const QString title = fontMetrics().elidedText(m_components[index], Qt::ElideMiddle, textWidthLimit - x);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(x, 0, textWidthLimit - x, height), Qt::AlignVCenter | Qt::AlignLeft, title);
        x += fontMetrics().horizontalAdvance(title);
    }
}

} // namespace platform
