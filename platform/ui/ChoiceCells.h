#pragma once

#include "TableCell.h"

#include <QHash>
#include <QStringList>

#include <functional>

class QComboBox;

namespace platform {

// The size of a control drawn in a cell.
enum class ControlSize { Regular, Small };

// A cell that offers a list of choices in a table row: draws the row's value with a small arrow at its
// right edge and edits it with a combo box. Choosing an entry commits at once, as a menu does; typing into
// an editable cell commits with Return or when the editor loses the focus.
class ChoiceCell : public TableCell
{
    Q_OBJECT
public:
    explicit ChoiceCell(QObject *parent = nullptr);

    void setItems(const QStringList &items) { m_items = items; }
    QStringList items() const { return m_items; }
    void setControlSize(ControlSize size);
    ControlSize controlSize() const { return m_controlSize; }
    void setBordered(bool bordered) { m_bordered = bordered; }
    bool isBordered() const { return m_bordered; }

    // The text shown for the row's value.
    virtual QString titleForValue(const QVariant &value) const = 0;

    void drawInteriorWithFrame(QPainter &painter, const QRectF &frame, QWidget *view) override;
    // A click in a row that may be edited opens the choices.
    bool trackMouse(QEvent *event, const QRectF &cellFrame, QWidget *view, const QModelIndex &index) override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    // The editor's chosen entry was committed; the base does nothing more.
    virtual void entryChosen(int index) const;
    virtual bool editorIsEditable() const = 0;

private:
    QStringList m_items;
    ControlSize m_controlSize = ControlSize::Regular;
    bool m_bordered = true;
};

// A combo box cell: the value is text, picked from the items or, when the cell is editable, typed.
class ComboBoxCell : public ChoiceCell
{
    Q_OBJECT
public:
    explicit ComboBoxCell(QObject *parent = nullptr);

    void setButtonBordered(bool bordered) { m_buttonBordered = bordered; }
    bool isButtonBordered() const { return m_buttonBordered; }

    QString titleForValue(const QVariant &value) const override { return value.toString(); }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

protected:
    bool editorIsEditable() const override { return isEditable(); }

private:
    bool m_buttonBordered = true;
};

// A pop-up button cell: the value is the index of the chosen item. An item may carry an action of its own,
// which runs after the index was committed.
class PopUpButtonCell : public ChoiceCell
{
    Q_OBJECT
public:
    explicit PopUpButtonCell(QObject *parent = nullptr);

    void setPullsDown(bool pullsDown) { m_pullsDown = pullsDown; }
    bool pullsDown() const { return m_pullsDown; }
    void setItemAction(int index, std::function<void()> action);
    void removeItemActions() { m_itemActions.clear(); }
    bool hasItemAction(int index) const { return m_itemActions.contains(index); }

    QString titleForValue(const QVariant &value) const override;

    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

    // Picks the item as the user would: commits its index through the model, then runs the item's action.
    void chooseItem(int index, QAbstractItemModel &model, const QModelIndex &modelIndex) const;

protected:
    bool editorIsEditable() const override { return false; }
    void entryChosen(int index) const override;

private:
    bool m_pullsDown = false;
    QHash<int, std::function<void()>> m_itemActions;
};

} // namespace platform
