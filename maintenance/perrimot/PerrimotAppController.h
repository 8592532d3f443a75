#pragma once

#include "Application.h"
#include "PerrimotInstaller.h"

#include <QPointer>

#include <thread>

class QLabel;
class QProgressBar;
class QWidget;

namespace perrimot {

// Perrimot's controller: the progress window (unless silent) and the installing thread, after which the
// program terminates itself. It has no cancel and asks nothing.
class AppController : public platform::ApplicationDelegate, public InstallerDelegate
{
public:
    AppController();
    ~AppController() override;

    void startBugReporter() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }

    // InstallerDelegate: each runs on the main thread and the installing thread waits for it.
    void updateStatusText(const QString &text) override;
    void showAlert(const QString &message, const QString &informative) override;
    bool openApplication(const QString &bundlePath) override;
    void hideMainWindow() override;

private:
    void beginUpdate();

    InstallArguments m_arguments;
    QPointer<QWidget> m_window;
    QPointer<QProgressBar> m_progressBar;
    QPointer<QLabel> m_statusText;
    std::thread m_installer;
};

} // namespace perrimot
