#pragma once

#include "AppController.h"
#include "Application.h"
#include "KellicotPanels.h"

#include <memory>

namespace platform {
class MountWatcher;
}

namespace kellicot {

class TransferWindow;

// Kellicot's application delegate: starts the shared services, makes the application controller and its main
// window, follows mounts and unmounts through the mount watcher, takes the card a second start hands over, builds
// the menus and asks before quitting during a copy.
class KellicotAppDelegate : public platform::ApplicationDelegate
{
public:
    KellicotAppDelegate();
    ~KellicotAppDelegate() override;

    static constexpr const char *kAppName = "Kellicot";
    // A second start hands over the path that follows "-kellicotVolume".
    static QStringList handOverArguments(const QStringList &arguments);

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    // A path handed over by a second start: the card to take.
    bool openFile(const QString &path) override;
    platform::TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
    bool validateMenuItem(platform::MenuItem &item) override;

    AppController *controller() const { return m_controller.get(); }
    KellicotPanels &panels() { return m_panels; }
    TransferWindow *window() const { return m_window.get(); }

    void showAboutDialog();
    static void buildMainMenu(class QMenuBar &menuBar);

private:
    std::unique_ptr<TransferWindow> m_window;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<platform::MountWatcher> m_mountWatcher;
    KellicotPanels m_panels;
};

} // namespace kellicot
