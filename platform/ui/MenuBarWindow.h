#pragma once

#include "Responder.h"

#include <QMainWindow>

namespace platform {

// The stand-in for the menu bar of a program with no window open: a small window with the program's menu
// bar, icon, name and version. Closing it closes the program's last window. Files dropped on it are opened
// by the program, all at once (Application::openFiles), as files dropped on its icon would be. Made by the
// Application.
class MenuBarWindow : public QMainWindow, public Responder
{
    Q_OBJECT
public:
    explicit MenuBarWindow(QWidget *parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

} // namespace platform
