#pragma once

#include "Application.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QCheckBox;
class QComboBox;

class QMenuBar;

namespace vantry {

// Vantry's application controller: crash detection and the log at launch, the fourteen registered defaults,
// the scanners an earlier run left behind ended, the open panel at launch when no movie came with it, the
// preferences window (scanners per phase, analytics, the colour of each kind of problem), the menus, and at
// quit the end of every document's scanners.
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Vantry";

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

    // The open panel: movies, several at once; each chosen file opens as a shown document.
    void openFileAction();
    // Ends this user's scanner programs that run from this bundle's "Contents/MacOS/" (left by an earlier
    // run of Vantry that ended abruptly); never those of another copy of the programs.
    static void killLeftoverHelpers();

    // The preferences window.
    void showPreferences();
    void modifyInstances();
    QDialog *preferencesWindow() const { return m_preferencesWindow; }
    QComboBox *instancesPopUp() const { return m_instancesPopUp; }
    QCheckBox *analyticsCheckBox() const { return m_analyticsCheckBox; }
    // "Red" … "Pink" after "None": the items of each colour pop-up.
    static QStringList colorChoiceTitles();

    static void buildMainMenu(QMenuBar &menuBar);

private:
    void makePreferencesWindow();

    bool m_showOpenPanel = true;
    QPointer<QDialog> m_preferencesWindow;
    QComboBox *m_instancesPopUp = nullptr;
    QCheckBox *m_analyticsCheckBox = nullptr;
};

} // namespace vantry
