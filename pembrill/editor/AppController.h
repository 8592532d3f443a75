#pragma once

#include "Application.h"

#include <QString>
#include <QStringList>

class QMenuBar;

namespace pembrill {

// Pembrill's application controller: starts crash detection and the log, registers its default, shows the open
// panel at launch unless a file was opened, opens projects from files and from Final Cut Pro, and answers the
// program's menu and the shared Help menu.
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Pembrill";
    static inline const QString kShowOpenDialogAtStartup = QStringLiteral("showOpenDialogAtStartup");

    AppController();

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    bool openFile(const QString &path) override;
    bool applicationShouldOpenUntitledFile() override { return false; }
    void applicationWillTerminate() override;

    // Menu actions.
    void openFileAction();
    // The open panel's answer (also the tests' way in): each file opens as a shown document, in order.
    void openChosenFiles(const QStringList &paths);
    void openFCPProject();
    // Send to Final Cut Pro of the front document.
    void sendToFCP();
    void showAboutDialog();
    // The analytics check box of the preferences: read from "logQC" at the end of launching, and written back.
    bool qcLoggingCheck() const { return m_qcLoggingCheck; }
    void prefsToggleQCLogging(bool on);
    bool validateMenuItem(platform::MenuItem &item) override;

    bool showOpenDialog() const { return m_showOpenDialog; }

    // The menu bar of every window.
    static void buildMainMenu(QMenuBar &menuBar);

private:
    bool m_showOpenDialog = true;
    bool m_qcLoggingCheck = false;
};

} // namespace pembrill
