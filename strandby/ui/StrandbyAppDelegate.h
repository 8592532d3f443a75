#pragma once

#include "Application.h"
#include "NotificationCenter.h"
#include "OutlineView.h"
#include "StrandbyInterface.h"
#include "TWPreferenceController.h"
#include "TWSoftwareUpdate.h"

#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
namespace platform {
class PathControl;
}
class QListWidget;
class QStackedWidget;
class QToolBar;
class QToolButton;
class TWNimbara;

namespace strandby {

class StrandbyCloud;
class StrandbyOutlineSource;
class StrandbyParameterTable;
class TWTabbedEditTableView;
class StrandbyProjectCreator;
class TWDataController;
class TWProgressController;
class TWProjectTableController;
class TWTemplateOutlineController;
class TWTemplateTableController;

// Strandby's application delegate and its window: the New Project pane (the parameter table, the template menu,
// the path preview and Create) and the Templates pane (the library's list and the selected template's outline),
// switched by the toolbar. Answers the logic's alerts and questions as sheets on the window.
class StrandbyAppDelegate : public platform::ApplicationDelegate,
                            public StrandbyInterface,
                            public StrandbyPreferencesOwner
{
public:
    StrandbyAppDelegate();
    ~StrandbyAppDelegate() override;

    static constexpr const char *kAppName = "Strandby";

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    bool openFile(const QString &path) override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }
    // Waits (Later) while the template sync that the quit starts runs.
    platform::TerminateReply applicationShouldTerminate() override;
    // Nimbara Preference Sync, started without waiting.
    void backupPrefs();
    void restorePrefs();

    // StrandbyInterface
    void showAlert(const QString &messageText, const QString &informativeText) override;
    long askQuestion(const QString &messageText,
                     const QString &informativeText,
                     const QString &defaultButton,
                     const QString &alternateButton,
                     const QString &otherButton) override;
    void templatesChanged() override;
    void recentProjectsChanged() override;
    void chooseProjectDestination(const QString &proposedName, std::function<void(const QString &)> done) override;
    void terminate() override;

    QMainWindow *window() const { return m_window; }
    void toolbarNewProjectAction();
    void toolbarTemplateAction();
    void populateTemplatePopUp();
    void populateRecentProjects();
    void restoreDefaultTemplates();
    void importTemplate();
    void clearHistory();

    // Kiosk mode: the Templates pane and four menu commands out of reach.
    void enableKioskMode();
    void disableKioskMode();
    void toggleKioskMode() override;
    bool isInKioskMode() const { return m_kiosk; }
    // Opens the preferences (asking for authorization first when they are locked); the open window, if any.
    void showPreferences();
    TWPreferenceController *preferences() const { return m_preferences.get(); }
    void checkForUpdates();
    void importOldStrandbyTemplate();
    bool validateMenuItem(platform::MenuItem &item) override;
    QToolBar *toolbar() const { return m_toolbar; }
    QAction *templatesItem() const { return m_templatesItem; }
    TWTabbedEditTableView *parameterTable() const;
    platform::PathControl *previewPathControl() const { return m_previewPath; }
    QLabel *warningImage() const { return m_warningImage; }
    void finishEditing();

    // Help menu: Strandby's own pages beside the suite's.
    static QUrl appHomePage();
    static QUrl moreProductsPage();
    static QUrl reportBugPage();
    static QUrl suggestFeaturePage();
    static QString userManualPath();
    static void helpUserManual();

    // StrandbyPreferencesOwner
    void enablePrefsMenu() override;
    void disablePrefsMenu() override;
    StrandbyInterface *mainWindowInterface() override { return this; }
    void reloadCloudSettings() override;

private:
    friend class StrandbyOutlineSource;
    void buildWindow();
    QWidget *buildProjectPane();
    QWidget *buildTemplatesPane();
    void buildMainMenu(class QMenuBar &bar);
    void reloadParameterTable();
    void updateFilenamePreview();
    void editFirstItem();
    void installHelpMenu(platform::Application &app);
    void showWelcome();
    void reloadTemplateList(const QString &select = QString());
    void loadDataForCurrentSelection();
    QString selectedTemplate() const;
    void reloadOutline();
    std::vector<std::shared_ptr<class TWFileItem>> selectedNodes() const;
    void openSelectedFiles();
    void editOutlineName(const QString &path);
    void updateDestinationMenu();

    std::unique_ptr<TWNimbara> m_nimbara;
    std::unique_ptr<TWProgressController> m_progress;
    std::unique_ptr<TWProjectTableController> m_parameters;
    std::unique_ptr<TWTemplateTableController> m_templateList;
    std::unique_ptr<TWTemplateOutlineController> m_outline;
    std::unique_ptr<StrandbyProjectCreator> m_creator;
    // After the client and the sheet: it is their delegate and goes first.
    std::unique_ptr<StrandbyCloud> m_cloud;
    std::vector<platform::NotificationCenter::Token> m_observers;
    // Work started on threads of its own (the launch sync, opened templates); the delegate outlives it.
    std::atomic<int> m_threadsRunning{0};
    void runOnThread(std::function<void()> work);

    QPointer<QMainWindow> m_window;
    QToolBar *m_toolbar = nullptr;
    QAction *m_newProjectItem = nullptr;
    QAction *m_templatesItem = nullptr;
    QStackedWidget *m_panes = nullptr;
    std::unique_ptr<StrandbyParameterTable> m_parameterSource;
    QAction *m_corvinaItem = nullptr;
    QComboBox *m_templatePopUp = nullptr;
    platform::PathControl *m_previewPath = nullptr;
    QLabel *m_warningImage = nullptr;
    QListWidget *m_templateTable = nullptr;
    QPointer<platform::OutlineView> m_outlineView;
    std::unique_ptr<StrandbyOutlineSource> m_outlineSource;
    QAction *m_defaultDestinationItem = nullptr;
    QAction *m_customDestinationItem = nullptr;
    QToolButton *m_toggleDefaultButton = nullptr;
    QLabel *m_spinner = nullptr;
    QPointer<QMenu> m_recentMenu;
    TWSoftwareUpdate m_updater;
    std::unique_ptr<TWPreferenceController> m_preferences;
    bool m_prefsMenuEnabled = true;
    bool m_kiosk = false;
    // The start-up authorization was refused: the application ends without its window.
    bool m_startRefused = false;
    bool m_loadingList = false;
    bool m_loadingOutline = false;
};

} // namespace strandby
