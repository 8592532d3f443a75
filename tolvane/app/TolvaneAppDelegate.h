#pragma once

#include "Application.h"
#include "TableView.h"
#include "TolvaneControl.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;

namespace platform {
class UserDefaults;
}

namespace tolvane {

// Tolvane's application delegate: the main window (what is watched, how the user is told), the preferences window
// with its General and Email views, the agent control and the test mail.
class TolvaneAppDelegate : public platform::ApplicationDelegate, public platform::TableDataSource
{
public:
    static constexpr const char *kAppName = "Tolvane";
    static constexpr const char *kHelperLogName = "TolvaneHelper";

    TolvaneAppDelegate();
    ~TolvaneAppDelegate() override;

    void startBugReporter() override;
    void createLog() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }

    QMainWindow *window() const { return m_window.get(); }
    QMainWindow *preferencesWindow() const { return m_prefsWindow.get(); }
    AgentControl &control() const { return *m_control; }

    void showPreferences();
    void showGeneralView();
    void showEmailView();
    void sendTestEmail();
    void preferencesWillClose();
    bool isTestingEmail() const;
    platform::TableView *applicationTable() const { return m_appTable; }
    platform::TableView *folderTable() const { return m_folderTable; }
    QLineEdit *phoneField() const { return m_phoneField; }
    QComboBox *carrierPopUp() const { return m_carrierPopUp; }
    QComboBox *sendToAppPopUp() const { return m_sendToAppPopUp; }
    QLineEdit *passwordField() const { return m_passwordField; }
    // Waits (serving the main thread) until the look-up and toggle threads started so far have ended.
    void waitForThreads();

    // The two tables: the watched applications (a check box row each) and the watch folders.
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;
    void willDisplayCell(platform::TableView &table,
                         platform::TableCell &cell,
                         const QString &column,
                         int row) override;
    bool validateDrop(platform::TableView &table,
                      const QStringList &paths,
                      int row,
                      platform::DropOperation operation) override;
    bool acceptDrop(platform::TableView &table,
                    const QStringList &paths,
                    int row,
                    platform::DropOperation operation) override;

private:
    // Runs work on a thread of its own; the delegate waits for every such thread before it goes.
    void startThread(std::function<void()> work);
    void buildMainWindow();
    void buildPreferencesWindow();
    void reloadApplicationTable();
    void reloadFolderTable();
    void addFolder();
    void changePhoneNumber();
    void changePassword();
    void emailItemChanged();
    void fetchFCPRenderPath();
    void fetchPremiereRenderPaths();
    void populateTextMessageCarriers();
    void populateApplicationList();
    void browseApplications();
    void addApplicationItem(const QString &path, int index);
    void testMailEnded(int code, const QString &description, bool timedOut);
    void resetTestEmailInterface();
    void relaunchHelper();
    QString resourcesFolder() const;
    QString bundlePath() const;

    platform::UserDefaults &m_defaults;
    std::unique_ptr<AgentControl> m_control;
    int m_awakeCount = 0;
    std::unique_ptr<QMainWindow> m_window;
    std::unique_ptr<QMainWindow> m_prefsWindow;
    platform::TableView *m_appTable = nullptr;
    platform::TableView *m_folderTable = nullptr;
    // What the tables show: the rows as last read (a click shows at once while its toggle runs on a thread) and the
    // folder list.
    QList<TWApp> m_rowsShown;
    QHash<QString, QImage> m_rowIcons; // by image name, at the cell's size
    QStringList m_foldersShown;
    QLineEdit *m_phoneField = nullptr;
    QComboBox *m_carrierPopUp = nullptr;
    QComboBox *m_sendToAppPopUp = nullptr;
    QProgressBar *m_sendToAppSpinner = nullptr;
    QStackedWidget *m_prefsViews = nullptr;
    QWidget *m_generalView = nullptr;
    QWidget *m_emailView = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QComboBox *m_presetPopUp = nullptr;
    QProgressBar *m_testSpinner = nullptr;
    QPushButton *m_testButton = nullptr;
    QCheckBox *m_analyticsBox = nullptr;
    QPointer<QTimer> m_prefsEmailTestTimer;
    // The message now being sent; a report that arrives after the time-out is only logged.
    quint64 m_testGeneration = 0;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_runningThreads{0};
};

} // namespace tolvane
