#pragma once

#include "Application.h"

#include <memory>

namespace tolvanehelper {

class AppController;

// The background program's delegate: crash detection and the log at launch, then the controller, which runs for the
// whole program and is told of its end; the after-render question is shown as a timed alert of its own. SIGTERM and
// SIGINT end the program as a quit does.
class TolvaneHelperAppDelegate : public platform::ApplicationDelegate
{
public:
    TolvaneHelperAppDelegate();
    ~TolvaneHelperAppDelegate() override;

    void startBugReporter() override;
    void applicationDidFinishLaunching() override;

    AppController *controller() const { return m_controller.get(); }

private:
    std::unique_ptr<AppController> m_controller;
};

} // namespace tolvanehelper
