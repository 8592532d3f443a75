#pragma once

#include <QObject>

class QWidget;

namespace platform {

// Keeps the menu items of a window's menu bar in step with the front window and its document: besides the
// validation when a menu opens, every menu of the bar is validated when a window comes to the front and again
// before a key equivalent is looked up, so a key follows the item that owns it in the front window (Command-S
// on Save for one document, on another item for the next). Installed once by the application object.
class MenuValidation : public QObject
{
    Q_OBJECT
public:
    static void install();
    // Validates every menu (and submenu) of the window's menu bar; windows without one are left alone.
    static void validateMenuBar(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MenuValidation(QObject *parent);
};

} // namespace platform
