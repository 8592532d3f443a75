#pragma once

#include "Application.h"

#include <QString>
#include <QStringList>

class QMenuBar;

namespace sorrelby {

// Sorrelby's application controller: crash detection, the log and the default at launch, projects and XML files
// opened from the command line, the open panel at launch unless a file was opened, the projects open in Final Cut
// Pro, the application's Send to Final Cut Pro, the menus and the shared Help menu.
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Sorrelby";
    static inline const QString kShowOpenDialogAtStartup = QStringLiteral("showOpenDialogAtStartup");
    static inline const QString kOpenPanelMessage = QStringLiteral("Browse for a Final Cut Pro project or XML file:");
    // What the open panel offers.
    static const QStringList kOpenFileTypes;

    AppController();

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    bool openFile(const QString &path) override;
    bool applicationShouldOpenUntitledFile() override { return false; }
    void applicationWillTerminate() override;
    bool validateMenuItem(platform::MenuItem &item) override;

    // Menu actions.
    void openFileAction();
    // The open panel's answer (also the tests' way in): each file opens as a shown document, in order.
    void openChosenFiles(const QStringList &paths);
    void openFCPProject();
    // Send to Final Cut Pro of the front document.
    void sendToFCP();
    // The analytics check box of the preferences: read from "logQC" at the end of launching, and written back.
    bool qcLoggingCheck() const { return m_qcLoggingCheck; }
    void prefsToggleQCLogging(bool on);

    bool showOpenDialog() const { return m_showOpenDialog; }

    // The menu bar of every window.
    static void buildMainMenu(QMenuBar &menuBar);

private:
    bool m_showOpenDialog = true;
    bool m_qcLoggingCheck = false;
};

} // namespace sorrelby
