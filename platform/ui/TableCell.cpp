/*
 * Draws, measures and tracks the cells of an item view, with one cell object serving many rows.
 * For each row drawRow loads the value and selection into the cell, lets the host view adjust it,
 * paints the background and then draws the content. Mouse events come in through editorEvent and
 * go to trackMouse, where a check box cell toggles its value in the model. A dispatcher stands in
 * as the view's delegate and passes each request to the cell chosen for the index. Because the
 * state is shared, what a cell holds belongs to the row handled last.
 */
#include "TableCell.h"

#include "Colors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <cmath>

namespace platform {

TableCell::TableCell(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_font(systemFont())
    , m_textColor(Colors::controlTextColor())
{}

QString TableCell::stringValue() const
{
    return m_objectValue.toString();
}

QFont TableCell::systemFont(double pixelSize, bool bold)
{
    QFont font = QApplication::font();
    // QFont takes whole pixels, so 12.5 becomes 13.
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setBold(bold);
    return font;
}

QFont TableCell::labelFont(double pixelSize)
{
    return systemFont(pixelSize, false);
}

QRectF TableCell::imageRectForBounds(const QRectF &bounds) const
{
    // A plain cell has no image, hence the empty rectangle.
    Q_UNUSED(bounds);
    return QRectF();
}

QRectF TableCell::titleRectForBounds(const QRectF &bounds) const
{
    return bounds;
}

QRectF TableCell::editFrameForBounds(const QRectF &bounds) const
{
    return bounds;
}

QSizeF TableCell::cellSize() const
{
    const QFontMetricsF metrics(m_font);
    // The 4 extra pixels match the 2 that drawTitle leaves free on each side. Text 50 wide asks
    // for 54 and gets its 50 back when drawn; with less it would be shortened.
    return QSizeF(metrics.horizontalAdvance(stringValue()) + 4.0, metrics.height() + 2.0);
}

void TableCell::drawWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    drawInteriorWithFrame(painter, frame, view);
}

void TableCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    Q_UNUSED(view);
    QColor color = m_textColor;
    if (!m_enabled)
        color = Colors::disabledControlTextColor();
    drawTitle(painter, stringValue(), titleRectForBounds(frame), m_font, color);
}

void TableCell::drawTitle(
    QPainter &painter, const QString &title, const QRectF &frame, const QFont &font, const QColor &color) const
{
    // At a width of 4 or less the side margins leave no room for text.
    if (title.isEmpty() || frame.width() <= 4.0 || frame.height() <= 0.0)
        return;
    const QFontMetricsF metrics(font);
    const QRectF textRect = frame.adjusted(2.0, 0.0, -2.0, 0.0);
    const QString shown = metrics.elidedText(title, Qt::ElideRight, textRect.width());
    // Saved and restored so that the font and pen do not carry over to whatever is drawn next.
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(textRect, static_cast<int>(m_alignment | Qt::AlignTop | Qt::TextSingleLine), shown);
    painter.restore();
}

bool TableCell::trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index)
{
    Q_UNUSED(event);
    Q_UNUSED(cellFrame);
    Q_UNUSED(view);
    Q_UNUSED(index);
    // False means the event was not used, and editorEvent then gives it to Qt's standard handling.
    return false;
}

void TableCell::drawRow(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    auto *view = const_cast<QWidget *>(option.widget);
    // The order matters here: value, selection and view are set before prepareCell, so the host
    // sees the current row and its changes last until the drawing below. A view that is not a
    // CellHost gets the cell as it stands.
    m_objectValue = index.data(Qt::EditRole);
    m_highlighted = option.state.testFlag(QStyle::State_Selected);
    m_controlView = view;
    if (auto *host = dynamic_cast<CellHost *>(view))
        host->prepareCell(*this, index);

    // The row's background and selection, as the view's style draws them.
    QStyleOptionViewItem background = option;
    // initStyleOption fills in the model's text, icon and check mark. They are taken out again
    // because the cell draws its own content over the background.
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    QStyle *style = view ? view->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, &painter, view);

    painter.save();
    // Keeps a cell that draws past its frame from painting over its neighbours.
    painter.setClipRect(option.rect);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    drawWithFrame(painter, QRectF(option.rect), view);
    painter.restore();
}

void TableCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A cell keeps the state of the row it draws, as one shared cell per column does.
    const_cast<TableCell *>(this)->drawRow(*painter, option, index);
}

QSize TableCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(option);
    auto *self = const_cast<TableCell *>(this);
    // This replaces the value the cell last drew, which does no harm to drawing because drawRow
    // loads it anew. prepareCell is not called for measuring.
    self->m_objectValue = index.data(Qt::EditRole);
    const QSizeF size = cellSize();
    // Rounded up, so that a width of 53.2 becomes 54 and the text is not cut short.
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void TableCell::updateEditorGeometry(QWidget *editor,
                                     const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    Q_UNUSED(index);
    // The aligned rectangle is the smallest whole-pixel one that contains the frame, so no part of
    // it is left uncovered.
    editor->setGeometry(editFrameForBounds(QRectF(option.rect)).toAlignedRect());
}

bool TableCell::editorEvent(QEvent *event,
                            QAbstractItemModel *model,
                            const QStyleOptionViewItem &option,
                            const QModelIndex &index)
{
    // trackMouse has no model parameter, so the model is stored before the call for cells that
    // write a new value.
    m_trackingModel = model;
    auto *view = const_cast<QWidget *>(option.widget);
    if (trackMouse(event, QRectF(option.rect), view, index))
        return true;
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

ButtonCell::ButtonCell(QObject *parent)
    : TableCell(parent)
{}

int ButtonCell::state() const
{
    // Any nonzero number counts as on, so 2 and -1 both give 1. A missing value or text that is
    // not a number gives 0.
    return objectValue().toInt() != 0 ? 1 : 0;
}

QRectF ButtonCell::imageRectForBounds(const QRectF &bounds) const
{
    // Centred vertically, with the offset rounded down to a whole pixel: 5 spare pixels put 2
    // above the box.
    return QRectF(bounds.x() + 2.0,
                  bounds.y() + std::floor((bounds.height() - kCheckBoxSize) / 2.0),
                  kCheckBoxSize,
                  kCheckBoxSize);
}

QRectF ButtonCell::titleRectForBounds(const QRectF &bounds) const
{
    // The first 20 pixels belong to the check box. A cell 100 wide leaves 80 for the title, of
    // which drawTitle uses 76.
    return QRectF(bounds.x() + 20.0, bounds.y(), bounds.width() - 20.0, bounds.height());
}

QSizeF ButtonCell::cellSize() const
{
    const QFontMetricsF metrics(font());
    // The width repeats the 20 pixels of titleRectForBounds and the margins of drawTitle, so the
    // three must change together. The height fits whichever is taller, the box or the text.
    return QSizeF(20.0 + metrics.horizontalAdvance(m_title) + 4.0, qMax(kCheckBoxSize + 4.0, metrics.height() + 2.0));
}

void ButtonCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    drawImage(painter, imageRectForBounds(frame), view);
    // The text is the cell's own title, not its value, because the value holds the check state.
    drawTitle(painter, m_title, titleRectForBounds(frame), view);
}

void ButtonCell::drawImage(QPainter &painter, const QRectF &frame, QWidget *view)
{
    QStyleOptionButton box;
    const double side = kCheckBoxSize;
    // The box is centred again in the frame it is given, so it keeps its size even in a larger
    // frame.
    box.rect = QRectF(frame.center().x() - side / 2.0, frame.center().y() - side / 2.0, side, side).toAlignedRect();
    box.state = QStyle::State_Enabled | (state() ? QStyle::State_On : QStyle::State_Off);
    if (!isEnabled())
        box.state &= ~QStyle::State_Enabled;
    QStyle *style = view ? view->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, view);
}

void ButtonCell::drawTitle(QPainter &painter, const QString &title, const QRectF &frame, QWidget *view)
{
    Q_UNUSED(view);
    if (title.isEmpty())
        return;
    const QFontMetricsF metrics(font());
    const QRectF textRect = frame.adjusted(2.0, 0.0, -2.0, 0.0);
    painter.save();
    painter.setFont(font());
    // Being disabled takes precedence over being selected, so a disabled title looks the same in a
    // selected row.
    painter.setPen(isEnabled() ? (isHighlighted() ? Colors::controlHighlightColor() : textColor())
                               : Colors::disabledControlTextColor());
    painter.drawText(textRect,
                     static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine),
                     metrics.elidedText(title, Qt::ElideRight, textRect.width()));
    painter.restore();
}

bool ButtonCell::trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index)
{
    Q_UNUSED(view);
    // Only the release toggles; presses and moves go on to the standard handling. Without a model
    // there is nowhere to write the new state.
    if (event->type() != QEvent::MouseButtonRelease || !m_trackingModel || !isEnabled())
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // Two pixels of tolerance on each side make the box easier to hit. A click on the title does
    // not toggle.
    const QRectF box = imageRectForBounds(cellFrame).adjusted(-2.0, -2.0, 2.0, 2.0);
    if (mouse->button() != Qt::LeftButton || !box.contains(mouse->position()))
        return false;
    // Read from the index and not with state(), because the shared cell may still hold the value
    // of another row.
    const int current = index.data(Qt::EditRole).toInt() != 0 ? 1 : 0;
    m_trackingModel->setData(index, current ? 0 : 1, Qt::EditRole);
    // The event counts as used whether or not the model accepted the value.
    return true;
}

// The function must answer with a cell for each index the view passes, since the methods below
// call straight through its result.
CellDispatcher::CellDispatcher(QObject *parent, CellForIndex cellForIndex)
    : QStyledItemDelegate(parent)
    , m_cellForIndex(std::move(cellForIndex))
{}

void CellDispatcher::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    m_cellForIndex(index)->paint(painter, option, index);
}

QSize CellDispatcher::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return m_cellForIndex(index)->sizeHint(option, index);
}

QWidget *CellDispatcher::createEditor(QWidget *parent,
                                      const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    // Creating, filling, placing and reading the editor each look the cell up again. The function
    // therefore has to give the same cell for an index during the whole edit, or one cell would be
    // handed an editor made by another.
    return m_cellForIndex(index)->createEditor(parent, option, index);
}

void CellDispatcher::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    m_cellForIndex(index)->setEditorData(editor, index);
}

void CellDispatcher::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    m_cellForIndex(index)->setModelData(editor, model, index);
}

void CellDispatcher::updateEditorGeometry(QWidget *editor,
                                          const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    m_cellForIndex(index)->updateEditorGeometry(editor, option, index);
}

bool CellDispatcher::editorEvent(QEvent *event,
                                 QAbstractItemModel *model,
                                 const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    // The model passes through to the cell here, which is how a check box gets the one it writes
    // to.
    return m_cellForIndex(index)->editorEvent(event, model, option, index);
}

} // namespace platform
