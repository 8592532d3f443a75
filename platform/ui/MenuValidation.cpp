/*
 * Runs Application::validateMenu over a whole menu bar, submenus included. install() sets up two
 * triggers that both end in validateMenuBar: a signal for a change of focus window, and an
 * application-wide event filter for keys that may be shortcuts.
 */
#include "MenuValidation.h"

#include "Application.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

namespace platform {

namespace {

void validateMenuTree(QMenu *menu)
{
    // The menu goes before its submenus, so the actions walked below are those it has after
    // validation.
    Application::validateMenu(menu);
    for (QAction *action : menu->actions()) {
        if (QMenu *submenu = action->menu())
            validateMenuTree(submenu);
    }
}

// Keys that can be key equivalents: with Control, Alt or Meta, or a function key.
bool mayBeKeyEquivalent(const QKeyEvent &event)
{
    // Shift alone does not count, so plain typing does not validate the whole bar at each key.
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    return event.key() >= Qt::Key_F1 && event.key() <= Qt::Key_F35;
}

} // namespace

MenuValidation::MenuValidation(QObject *parent)
    : QObject(parent)
{}

void MenuValidation::install()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The child object doubles as the mark of an earlier install, so a second call adds no second
    // filter.
    if (!app || app->findChild<MenuValidation *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    auto *validation = new MenuValidation(app); // lives as long as the application
    app->installEventFilter(validation);
    connect(
        app, &QGuiApplication::focusWindowChanged, validation, [] { validateMenuBar(QApplication::activeWindow()); });
}

void MenuValidation::validateMenuBar(QWidget *window)
{
    auto *mainWindow = qobject_cast<QMainWindow *>(window ? window->window() : nullptr);
    if (!mainWindow)
        return;
    // menuBar() would create an empty bar in a window without one; menuWidget() does not.
    QMenuBar *bar = mainWindow->menuWidget() ? qobject_cast<QMenuBar *>(mainWindow->menuWidget()) : nullptr;
    if (!bar)
        return;
    for (QAction *action : bar->actions()) {
        if (QMenu *menu = action->menu())
            validateMenuTree(menu);
    }
}

bool MenuValidation::eventFilter(QObject *watched, QEvent *event)
{
    // The shortcut override comes before the application looks the key up among the shortcuts.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()
        && mayBeKeyEquivalent(*static_cast<QKeyEvent *>(event))) {
        validateMenuBar(static_cast<QWidget *>(watched)->window());
    }
    // The event is not consumed, so the widget still receives it.
    return QObject::eventFilter(watched, event);
}

} // namespace platform
