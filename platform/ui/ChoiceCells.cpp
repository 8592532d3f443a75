/*
 * Draws a row's value beside a down arrow and edits it through a combo box that commits as soon as
 * an entry is chosen. A left-button release in an editable row asks the view to edit; createEditor
 * then supplies the combo, setEditorData fills it from the model and setModelData writes the
 * result back. The base class builds and wires that editor, while its subclasses decide what
 * Qt::EditRole holds: the text itself or an item's index. Once the commit is done, entryChosen
 * lets the index-based cell run a callback for the item.
 */
#include "ChoiceCells.h"

#include "Colors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

namespace platform {

namespace {

constexpr double kArrowWidth = 12.0;

} // namespace

ChoiceCell::ChoiceCell(QObject *parent)
    : TableCell(parent)
{}

void ChoiceCell::setControlSize(ControlSize size)
{
    m_controlSize = size;
    // Replaces a font set earlier, so a custom font has to be set after the size. The editor uses
    // the same font.
    setFont(systemFont(size == ControlSize::Small ? kSmallSystemFontSize : kSystemFontSize));
}

void ChoiceCell::drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view)
{
    QStyle *style = view ? view->style() : QApplication::style();
    const QRectF inner = frame.adjusted(1.0, 1.0, -1.0, -1.0);
    if (m_bordered) {
        painter.save();
        painter.setPen(Colors::disabledControlTextColor());
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, 3.0, 3.0);
        painter.restore();
    }
    // For a frame from x = 0 to 100, inner spans 1 to 99, the arrow strip 87 to 99 and the title 1
    // to 87, so long text never runs under the arrow.
    const QRectF arrow(inner.right() - kArrowWidth, inner.top(), kArrowWidth, inner.height());
    QStyleOption option;
    option.rect = arrow.adjusted(2.0, 2.0, -2.0, -2.0).toAlignedRect();
    option.state = isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
    option.palette = view ? view->palette() : QApplication::palette();
    style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter, view);
    QColor color = isHighlighted() ? Colors::controlHighlightColor() : textColor();
    // Tested last so that a disabled cell looks disabled even while highlighted.
    if (!isEnabled())
        color = Colors::disabledControlTextColor();
    drawTitle(painter,
              titleForValue(objectValue()),
              QRectF(inner.left(), inner.top(), inner.width() - kArrowWidth, inner.height()),
              font(),
              color);
}

bool ChoiceCell::trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index)
{
    Q_UNUSED(cellFrame);
    if (event->type() != QEvent::MouseButtonRelease || !isEnabled())
        return false;
    // This cast is valid only because the event type was tested above.
    auto *mouse = static_cast<QMouseEvent *>(event);
    auto *itemView = qobject_cast<QAbstractItemView *>(view);
    if (mouse->button() != Qt::LeftButton || !itemView || !(index.flags() & Qt::ItemIsEditable))
        return false;
    itemView->edit(index);
    return true;
}

QWidget *ChoiceCell::createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    auto *combo = new QComboBox(parent);
    combo->setEditable(editorIsEditable());
    combo->addItems(m_items);
    combo->setFont(font());
    combo->setFrame(m_bordered);
    const QPointer<QAbstractItemView> view = qobject_cast<QAbstractItemView *>(const_cast<QWidget *>(option.widget));
    // Follows the row if others are inserted or removed while the editor is open, and turns
    // invalid if the row itself goes.
    const QPersistentModelIndex persistent(index);
    // Choosing an entry ends the edit at once; the view hands the value to the model through its delegate.
    connect(combo, &QComboBox::activated, const_cast<ChoiceCell *>(this), [this, combo, view, persistent](int chosen) {
        if (!view || !persistent.isValid())
            return;
        if (QAbstractItemDelegate *delegate = view->itemDelegateForIndex(persistent)) {
            // Must precede closeEditor, because the view reads the combo on commit and gives it up
            // on close.
            emit delegate->commitData(combo);
            emit delegate->closeEditor(combo, QAbstractItemDelegate::NoHint);
        }
        entryChosen(chosen);
    });
    // The zero timer waits for the event loop, by which time the view has placed the editor; with
    // combo as context, nothing fires if it is destroyed first.
    if (!editorIsEditable())
        QTimer::singleShot(0, combo, [combo] { combo->showPopup(); });
    return combo;
}

void ChoiceCell::entryChosen(int index) const
{
    Q_UNUSED(index);
}

ComboBoxCell::ComboBoxCell(QObject *parent)
    : ChoiceCell(parent)
{
    setEditable(true);
}

void ComboBoxCell::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    if (!combo)
        return;
    const QString text = index.data(Qt::EditRole).toString();
    // An editable combo can show text that is not among the items; otherwise findText yields -1
    // for such text and nothing is selected.
    if (combo->isEditable())
        combo->setEditText(text);
    else
        combo->setCurrentIndex(combo->findText(text));
}

void ComboBoxCell::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (auto *combo = qobject_cast<QComboBox *>(editor))
        model->setData(index, combo->currentText(), Qt::EditRole);
}

PopUpButtonCell::PopUpButtonCell(QObject *parent)
    : ChoiceCell(parent)
{}

void PopUpButtonCell::setItemAction(int index, std::function<void()> action)
{
    // An empty function removes the entry, so hasItemAction is true only for an index with
    // something to run.
    if (action)
        m_itemActions.insert(index, std::move(action));
    else
        m_itemActions.remove(index);
}

QString PopUpButtonCell::titleForValue(const QVariant &value) const
{
    bool ok = false;
    const int index = value.toInt(&ok);
    // With two items, 1 gives the second title, while 2 or -1 gives an empty string, as does a
    // value that is not a number.
    return ok ? items().value(index) : QString();
}

void PopUpButtonCell::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *combo = qobject_cast<QComboBox *>(editor))
        combo->setCurrentIndex(index.data(Qt::EditRole).toInt());
}

void PopUpButtonCell::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *combo = qobject_cast<QComboBox *>(editor);
    // With no selection the index is -1, and the model keeps its old value.
    if (combo && combo->currentIndex() >= 0)
        model->setData(index, combo->currentIndex(), Qt::EditRole);
}

void PopUpButtonCell::chooseItem(int index, QAbstractItemModel &model, const QModelIndex &modelIndex) const
{
    // Committed first so that an action reading the model finds the new index.
    model.setData(modelIndex, index, Qt::EditRole);
    entryChosen(index);
}

void PopUpButtonCell::entryChosen(int index) const
{
    const auto found = m_itemActions.constFind(index);
    if (found != m_itemActions.constEnd() && found.value())
        found.value()();
}

} // namespace platform
