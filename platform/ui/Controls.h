#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>
#include <QTabWidget>
#include <QToolBar>
#include <QVariant>

#include <functional>

class QAction;
class QMenu;

namespace platform {

// A tab view whose items carry identifiers. Removing an item keeps its view, so it can be added again.
class TabView : public QTabWidget
{
    Q_OBJECT
public:
    explicit TabView(QWidget *parent = nullptr);

    void addTabViewItem(const QString &identifier, const QString &label, QWidget *view);
    void removeTabViewItemAtIndex(int index);
    void removeAllTabViewItems();
    int numberOfTabViewItems() const { return count(); }
    int indexOfTabViewItemWithIdentifier(const QString &identifier) const;
    QString identifierAtIndex(int index) const;
    QString labelAtIndex(int index) const { return tabText(index); }
    void selectTabViewItemAtIndex(int index) { setCurrentIndex(index); }
    void selectTabViewItemWithIdentifier(const QString &identifier);
    QString selectedTabViewItemIdentifier() const { return identifierAtIndex(currentIndex()); }
};

// A toolbar whose items carry identifiers and can be hidden one by one.
class Toolbar : public QToolBar
{
    Q_OBJECT
public:
    explicit Toolbar(const QString &identifier, QWidget *parent = nullptr);

    QAction *addItem(const QString &identifier, const QString &label, const QIcon &icon, std::function<void()> action);
    void addFlexibleSpace();
    QAction *itemWithIdentifier(const QString &identifier) const;
    QStringList itemIdentifiers() const;
    void setItemHidden(const QString &identifier, bool hidden);
    void setItemEnabled(const QString &identifier, bool enabled);
};

// A pop-up button whose items carry represented objects; the action runs when the user picks an item.
class PopUpButton : public QComboBox
{
    Q_OBJECT
public:
    explicit PopUpButton(QWidget *parent = nullptr);

    void addItemWithTitle(const QString &title, const QVariant &representedObject = QVariant());
    void addSeparator();
    void removeAllItems() { clear(); }
    int numberOfItems() const { return count(); }
    int indexOfSelectedItem() const { return currentIndex(); }
    void selectItemAtIndex(int index) { setCurrentIndex(index); }
    bool selectItemWithTitle(const QString &title);
    QString titleOfSelectedItem() const { return currentText(); }
    QVariant representedObjectOfSelectedItem() const { return currentData(); }
    QString itemTitleAtIndex(int index) const { return itemText(index); }
    void setAction(std::function<void(PopUpButton &)> action) { m_action = std::move(action); }

private:
    std::function<void(PopUpButton &)> m_action;
};

// Shows a context menu at a point of a view and waits for the choice (the chosen action, or none).
QAction *popUpContextMenu(QMenu *menu, QWidget *view, const QPoint &pointInView);

} // namespace platform
