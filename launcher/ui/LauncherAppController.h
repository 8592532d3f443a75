#pragma once

#include "Application.h"
#include "LaunchList.h"
#include "NotificationCenter.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>

class QAction;
class QDialog;
class QMainWindow;
class QMenu;
class QMenuBar;
class QProgressBar;
class QWidget;

namespace launcher {

class TWAlternateBlackTableView;
class TWBlackButton;
class TWBlackScroller;
class TWWindowController;

// The table's rows: the shown list, read on the main thread only.
class LaunchTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColIcon = 0, ColTitle = 1, ColDesc = 2, ColumnCount = 3 };
    static QString columnIdentifier(int column);

    void setApps(const LaunchAppList &apps);
    const LaunchAppList &apps() const { return m_apps; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    LaunchAppList m_apps;
};

// Tarnwell App Launcher's controller: the dark window with the list of the suite's applications, its menus,
// launching and the return after the launched application quits, and the repair tool run.
class AppController : public platform::ApplicationDelegate
{
public:
    AppController();
    ~AppController() override;

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void applicationWillTerminate() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;

    // The list builder: walks the Applications folder and shows the result; always on a thread of its own.
    void populateData();
    void startPopulateData();
    void hideGroup(QAction *item);
    void changeSortMode(QAction *item);
    void reloadDataAction();
    void revealInFinder();
    void launchApp();
    void launchAppOnThread(std::shared_ptr<TWLaunchApp> app);
    void appQuit(const QString &bundleIdentifier);
    bool isLauncherHidden() const;

    void runBrenmoor();
    bool checkForRunningApps();
    // How a repair wait ends: the tool's completion notice, the wait running out, or a cancel.
    enum class RepairEnd { Reported, TimedOut, Cancelled };
    void brenmoorEnded(RepairEnd how);
    void cancelBrenmoor();
    bool repairEnded() const { return m_ended; }
    bool isRepairSheetShown() const;

    void populateUserManuals();
    // The window with the shortcut-key pane of the launcher's own commands ("Contents/Resources/TWKeys.plist").
    QWidget *showShortcutKeys();

    // Seams for tests: the Applications folder walked, the repair wait.
    void setApplicationsFolderForTesting(const QString &folder) { m_applicationsFolder = folder; }
    void setRepairWaitForTesting(int milliseconds) { m_repairWaitMs = milliseconds; }
    // Waits (dispatching events) until no builder, launch or manual thread runs.
    void waitForWorkers();

    QMainWindow *mainWindow() const { return m_window; }
    TWAlternateBlackTableView *table() const { return m_table; }
    TWWindowController *windowController() const { return m_windowController; }
    QMenu *hideMenu() const { return m_hideMenu; }
    QMenu *sortMenu() const { return m_sortMenu; }
    QMenu *manualsMenu() const { return m_manualsMenu; }
    LaunchTableModel *tableModel() const { return m_model; }
    QString launchedIdentifier() const;

private:
    void buildWindow();
    void buildMenus(QMenuBar &bar);
    void startThread(std::function<void()> work);
    void setSpinning(bool spinning);
    void hideLauncher();
    void unhideLauncher();
    void showHelpPage(const QString &pathAndQuery);

    QString m_applicationsFolder;
    QPointer<QMainWindow> m_window;
    TWWindowController *m_windowController = nullptr;
    TWAlternateBlackTableView *m_table = nullptr;
    TWBlackScroller *m_scroller = nullptr;
    LaunchTableModel *m_model = nullptr;
    QProgressBar *m_spinner = nullptr;
    TWBlackButton *m_repairButton = nullptr;
    QPointer<QMenu> m_hideMenu;
    QPointer<QMenu> m_sortMenu;
    QPointer<QMenu> m_manualsMenu;
    QPointer<QDialog> m_repairPanel;
    QPointer<QWidget> m_shortcutWindow;
    QProgressBar *m_repairProgress = nullptr;

    std::mutex m_populationLock;
    mutable std::mutex m_stateMutex;
    QString m_launchedIdentifier;
    bool m_hiddenByLaunch = false;
    QList<QPointer<QWidget>> m_hiddenWindows;
    std::unique_ptr<QObject> m_exitWatch;

    std::atomic<int> m_running{0}; // worker threads (builds, launches, the manuals) still running

    bool m_ended = true;
    quint64 m_repairRun = 0;
    quint64 m_brenmoorObserver = 0;
    int m_repairWaitMs = 60000;
    platform::NotificationCenter::Token m_enterObserver = 0;
};

} // namespace launcher
