#pragma once

#include "Application.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;

class QMenuBar;

namespace pellorin {

// Pellorin's application controller: crash detection and the log at launch, the registered defaults, stray
// scanners ended at launch and at quit, movies opened from the command line, a second start or the open panel
// (shown at launch when no file came), the preferences window, emptying the frame cache, the menus, and at
// quit the end of every scan, detection and export still running.
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Pellorin";

    AppController();
    ~AppController() override;

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    bool openFile(const QString &path) override;
    bool applicationShouldOpenUntitledFile() override { return false; }
    void applicationWillTerminate() override;

    // The open panel: movies only, several at once; each chosen file opens as a shown document.
    void openFileAction();
    void openChosenFiles(const QStringList &paths);
    bool showOpenDialog() const { return m_showOpenDialog; }

    // The preferences window: the scanner-count pop-up ("1" to the processor count plus 4; the index plus 1 is
    // stored as "instances") and the analytics check box.
    void showPreferences();
    QDialog *windowPrefs() const { return m_windowPrefs; }
    QComboBox *prefsInstancesPopUp() const { return m_prefsInstancesPopUp; }
    QCheckBox *qcLoggingCheck() const { return m_qcLoggingCheck; }
    // Asks, then moves the frame cache folder to the Trash (waiting up to 20 seconds).
    void trashCaches();

    // Ends this user's scanner processes: those whose executable is this bundle's PellorinFrameScan (never
    // a process that merely shares its name). Documents end their own scanners by process id.
    static int killHelpers();

    // The menu bar of every window.
    static void buildMainMenu(QMenuBar &menuBar);

private:
    bool m_showOpenDialog = true;
    QPointer<QDialog> m_windowPrefs;
    QComboBox *m_prefsInstancesPopUp = nullptr;
    QCheckBox *m_qcLoggingCheck = nullptr;
};

} // namespace pellorin
