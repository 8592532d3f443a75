#pragma once

#include "Application.h"
#include "PreferenceSync.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace prefsync {

// Nimbara Preference Sync's application delegate: runs one backup or restore per start, tells the result in a
// modal alert and terminates. Alerts and termination asked for from the restore's thread run on the main thread.
class TWAppDelegate : public platform::ApplicationDelegate, public PreferenceSyncUI
{
public:
    TWAppDelegate();
    ~TWAppDelegate() override;

    void createLog() override {} // no log of its own at start
    void applicationDidFinishLaunching() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }

    QWidget *window() const { return m_window; }
    void setWindow(QWidget *window) { m_window = window; }

    // PreferenceSyncUI.
    void showAlert(const QString &message, const QString &informative) override;
    void bringToFront() override;
    void showClientAlert(TWNimbara &client, const TWNimbaraError &error) override;
    void terminate() override;

private:
    QPointer<QWidget> m_window;
    std::unique_ptr<PreferenceSync> m_sync;
};

} // namespace prefsync
