#pragma once

#include "Application.h"

#include <QString>
#include <QStringList>

#include <memory>

class QMenuBar;

namespace haverly {

class PreferencesWindow;

// Haverly's application controller: the launch (crash check, log, the rule preferences, the open panel unless a
// file was opened, usage analytics), opening projects, XML files and Final Cut Pro X files from the command line,
// the open panel and the projects open in Final Cut Pro, the File menu whose Command-S saves an XML file and sends
// a project to Final Cut Pro, the preferences window, About, Software Update and the Help menu.
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Haverly";
    static inline const QString kShowOpenDialogAtStartup = QStringLiteral("showOpenDialogAtStartup");
    static inline const QString kSoftwareUpdateIdentifier = QStringLiteral("com.tarnwell.SoftwareUpdate");
    // What the open panel offers.
    static const QStringList kOpenFileTypes;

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
    bool validateMenuItem(platform::MenuItem &item) override;

    // Menu actions.
    void openFileAction();
    // The open panel's answer (also the tests' way in): each file opens as a shown document, in order.
    void openChosenFiles(const QStringList &paths);
    void openFCPProject();
    // Send to Final Cut Pro of the front project.
    void sendToFCP();
    void showPreferences();
    void menuSoftwareUpdate();
    PreferencesWindow *preferencesWindow() const { return m_preferences.get(); }

    bool showOpenDialog() const { return m_showOpenDialog; }

    // The menu bar of every window.
    static void buildMainMenu(QMenuBar &menuBar);

private:
    bool m_showOpenDialog = true;
    std::unique_ptr<PreferencesWindow> m_preferences;
};

} // namespace haverly
