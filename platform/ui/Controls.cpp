/*
 * Adds string identifiers to Qt's tabs and toolbar actions, and a user-choice callback to a combo
 * box. The identifier is stored as a dynamic property on the page widget or the action itself, so
 * no separate table has to follow insertions and removals. Lookups scan in display order and
 * return the first match. A page keeps its identifier after its tab is removed.
 */
#include "Controls.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace platform {

namespace {
const char *const kIdentifierProperty = "tw_identifier";
}

TabView::TabView(QWidget *parent)
    : QTabWidget(parent)
{}

void TabView::addTabViewItem(const QString &identifier, const QString &label, QWidget *view)
{
    view->setProperty(kIdentifierProperty, identifier);
    addTab(view, label);
}

void TabView::removeTabViewItemAtIndex(int index)
{
    removeTab(index); // the view stays alive
}

void TabView::removeAllTabViewItems()
{
    // Each removal shifts the remaining tabs down, so index 0 is the next one until none is left.
    // The views stay alive here too.
    while (count() > 0)
        removeTab(0);
}

int TabView::indexOfTabViewItemWithIdentifier(const QString &identifier) const
{
    for (int i = 0; i < count(); ++i) {
        if (identifierAtIndex(i) == identifier)
            return i;
    }
    return -1;
}

QString TabView::identifierAtIndex(int index) const
{
    const QWidget *view = widget(index);
    // widget() gives null for an index out of range, such as the currentIndex() of -1 on an empty
    // view; the answer is then an empty string.
    return view ? view->property(kIdentifierProperty).toString() : QString();
}

void TabView::selectTabViewItemWithIdentifier(const QString &identifier)
{
    const int index = indexOfTabViewItemWithIdentifier(identifier);
    if (index >= 0)
        setCurrentIndex(index);
}

Toolbar::Toolbar(const QString &identifier, QWidget *parent)
    : QToolBar(parent)
{
    setObjectName(identifier);
    setMovable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
}

QAction *Toolbar::addItem(const QString &identifier,
                          const QString &label,
                          const QIcon &icon,
                          std::function<void()> action)
{
    QAction *item = addAction(icon, label);
    item->setProperty(kIdentifierProperty, identifier);
    // With the toolbar as context, the connection ends when the toolbar is destroyed. An empty
    // function is not connected, since calling it would throw.
    if (action)
        connect(item, &QAction::triggered, this, [action] { action(); });
    return item;
}

void Toolbar::addFlexibleSpace()
{
    auto *spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
}

QAction *Toolbar::itemWithIdentifier(const QString &identifier) const
{
    for (QAction *item : actions()) {
        if (item->property(kIdentifierProperty).toString() == identifier)
            return item;
    }
    return nullptr;
}

QStringList Toolbar::itemIdentifiers() const
{
    QStringList ids;
    for (QAction *item : actions()) {
        const QString id = item->property(kIdentifierProperty).toString();
        // Flexible spaces are actions too but carry no identifier, so they are left out.
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

void Toolbar::setItemHidden(const QString &identifier, bool hidden)
{
    if (QAction *item = itemWithIdentifier(identifier))
        item->setVisible(!hidden);
}

void Toolbar::setItemEnabled(const QString &identifier, bool enabled)
{
    if (QAction *item = itemWithIdentifier(identifier))
        item->setEnabled(enabled);
}

PopUpButton::PopUpButton(QWidget *parent)
    : QComboBox(parent)
{
    // activated fires for a user's choice and not for setCurrentIndex(), so selecting an item from
    // code does not run the action.
    connect(this, &QComboBox::activated, this, [this](int) {
        if (m_action)
            m_action(*this);
    });
}

void PopUpButton::addItemWithTitle(const QString &title, const QVariant &representedObject)
{
    addItem(title, representedObject);
}

void PopUpButton::addSeparator()
{
    // A separator takes up an index of its own, so numberOfItems() counts it.
    insertSeparator(count());
}

bool PopUpButton::selectItemWithTitle(const QString &title)
{
    const int index = findText(title);
    if (index < 0)
        return false;
    setCurrentIndex(index);
    return true;
}

QAction *popUpContextMenu(QMenu *menu, QWidget *view, const QPoint &pointInView)
{
    if (!menu || !view)
        return nullptr;
    return menu->exec(view->mapToGlobal(pointInView));
}

} // namespace platform
