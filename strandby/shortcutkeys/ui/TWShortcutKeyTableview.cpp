/*
 * Shows the controller's rows and lets the user record or clear the shortcut of one of them. The
 * item delegate opens a key-capturing editor in the shortcut column and never writes to the model,
 * so a new shortcut comes back through the controller. The table tells the controller which row is
 * selected at each change of selection, and once more before it asks for a clear. A running
 * capture is ended when the controller signals it.
 */
#include "TWShortcutKeyTableview.h"

#include "KeyCodes.h"
#include "NotificationCenter.h"
#include "TWShortcutKeyFieldEditor.h"
#include "TWShortcutKeyTableDelegate.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>

namespace {
// The delete-character function key of the old keyboards; no PC key gives it, but a program may send it.
constexpr char16_t deleteCharacterKey = 0xF73E;
} // namespace

// Hands out a fresh, empty field editor for the shortcut column and stores nothing itself: the controller
// stores the captured key.
class TWShortcutKeyTableview::ItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // Null makes the view open no editor, so the other columns stay read-only although the
        // edit triggers cover the whole table.
        if (index.column() != TWShortcutKeyTableDelegate::ShortcutKeyColumn)
            return nullptr;
        auto *editor = new TWShortcutKeyFieldEditor(parent);
        m_editor = editor;
        return editor;
    }
    // Every key goes to the field editor: the delegate's own handling would take Tab, Return and Escape to move
    // on or end the editing instead of recording them.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
            return false;
        // The rest keeps the stock handling, which among other things closes the editor when it
        // loses the focus.
        return QStyledItemDelegate::eventFilter(object, event);
    }
    // The stock versions would copy the cell's text into the editor and the editor's text back
    // into the model.
    void setEditorData(QWidget *, const QModelIndex &) const override {}
    void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}

    // Mutable because createEditor is const; it turns null by itself once the view has deleted the
    // editor.
    mutable QPointer<TWShortcutKeyFieldEditor> m_editor;
};

TWShortcutKeyTableview::TWShortcutKeyTableview(TWShortcutKeyTableDelegate *controller, QWidget *parent)
    : QTableView(parent)
    , m_controller(controller)
    , m_itemDelegate(new ItemDelegate(this))
{
    setModel(controller);
    setItemDelegate(m_itemDelegate);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setIconSize(QSize(16, 16));
    setShowGrid(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(TWShortcutKeyTableDelegate::DescriptionColumn, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(TWShortcutKeyTableDelegate::ShortcutKeyColumn, QHeaderView::Interactive);
    horizontalHeader()->resizeSection(TWShortcutKeyTableDelegate::ShortcutKeyColumn, 160);
    setEnabled(controller->isTableEnabled());

    // setModel brings a new selection model, so this connection has to come after it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &TWShortcutKeyTableview::tellSelectedRow);
    connect(controller, &TWShortcutKeyTableDelegate::editingShouldEnd, this, &TWShortcutKeyTableview::endEditing);
    connect(controller, &TWShortcutKeyTableDelegate::tableEnabledChanged, this, &QWidget::setEnabled);
}

TWShortcutKeyFieldEditor *TWShortcutKeyTableview::fieldEditor() const
{
    // A closed editor is deleted a little later, so the pointer alone does not prove that a
    // capture is running.
    return state() == EditingState ? m_itemDelegate->m_editor.data() : nullptr;
}

void TWShortcutKeyTableview::keyPressEvent(QKeyEvent *event)
{
    const char16_t character = platform::keyCharacter(*event);
    if (character == platform::KeyCode::Backspace || character == platform::KeyCode::Delete
        || character == platform::KeyCode::ForwardDelete || character == deleteCharacterKey) {
        // The row goes out first, so that whoever handles the clear request finds the current one
        // in the controller.
        tellSelectedRow();
        platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("TWShortcutKeyCleared"), this);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TWShortcutKeyTableview::endEditing()
{
    if (TWShortcutKeyFieldEditor *editor = fieldEditor())
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TWShortcutKeyTableview::tellSelectedRow()
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    m_controller->setSelectedRow(rows.isEmpty() ? -1 : rows.first().row());
}
