#pragma once

#include "Application.h"

#include <QPointer>

#include <thread>

class QCheckBox;
class QProgressBar;
class QWidget;

namespace uninstaller {

// Corvina Uninstaller's controller: the main window (the check box for shared items, Uninstall and Cancel)
// and the progress window shown while the removal thread runs; the closing alert ends the program.
class AppController : public platform::ApplicationDelegate
{
public:
    AppController();
    ~AppController() override;

    void createLog() override {} // no log of its own at start
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }

    void uninstall();
    void cancel();

private:
    void beginUninstall(bool removeShared);
    void endProgress(const QStringList &itemsNotRemoved);
    void terminate();

    QPointer<QWidget> m_windowMain;
    QPointer<QCheckBox> m_removeSharedCheck;
    QPointer<QWidget> m_windowProgress;
    QPointer<QProgressBar> m_progressBar;
    std::thread m_remover;
};

} // namespace uninstaller
