#pragma once

#include "Application.h"

#include <QString>
#include <QStringList>

class QMenuBar;

namespace haverly {

// Haverly's application controller: the launch (crash check, log, the open panel unless a file was opened),
// opening projects and XML files from the command line, the open panel and the projects open in Final Cut Pro,
// and the File menu whose Command-S saves an XML file and sends a project to Final Cut Pro.
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Haverly";
    static inline const QString kShowOpenDialogAtStartup = QStringLiteral("showOpenDialogAtStartup");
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

    bool showOpenDialog() const { return m_showOpenDialog; }

    // The menu bar of every window.
    static void buildMainMenu(QMenuBar &menuBar);

private:
    bool m_showOpenDialog = true;
};

} // namespace haverly
