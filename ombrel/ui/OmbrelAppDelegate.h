#pragma once

#include "Application.h"

#include <memory>

class QMenuBar;

namespace ombrel {

class OmbrelController;
class OmbrelWindow;

// Ombrel's application delegate: the shared services and help, the comparison window with its controller, the
// movies handed over by the system, Save and Save As, and the end (closing the window quits).
class OmbrelAppDelegate : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Ombrel";

    OmbrelAppDelegate();
    ~OmbrelAppDelegate() override;

    void startBugReporter() override;
    void createLog() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    void openFiles(const QStringList &paths) override;
    void applicationWillTerminate() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
    bool validateMenuItem(platform::MenuItem &item) override;

    OmbrelWindow *window() const { return m_window.get(); }
    OmbrelController *controller() const { return m_controller.get(); }

    static void buildMainMenu(QMenuBar &menuBar);

private:
    std::unique_ptr<OmbrelWindow> m_window;
    std::unique_ptr<OmbrelController> m_controller;
};

} // namespace ombrel
