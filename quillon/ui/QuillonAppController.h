#pragma once

#include "Application.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

class QCheckBox;

class QMenuBar;

namespace quillon {

class MyDocument;

// Quillon's application controller: the preference defaults, the menus, and files given to the program (batch
// files open as documents; other files and folders are added to the batch in front, or to a new one).
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Quillon";

    AppController();
    ~AppController() override;

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void openFiles(const QStringList &paths) override;
    bool applicationShouldOpenUntitledFile() override { return true; }
    // Asks for usage analytics consent once and shows the analytics switch's state in the preferences.
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    // The preferences window: the usage analytics box (on when "logQC" of the suite's analytics file is 1;
    // clicking it writes the new state there).
    void showPreferences();
    QDialog *windowPrefs() const { return m_windowPrefs; }
    QCheckBox *qcLoggingCheck() const { return m_qcLoggingCheck; }

    // The batch in front, or a new untitled one shown when there is none.
    static MyDocument *currentOrNewDocument();
    static void buildMainMenu(QMenuBar &menuBar);

private:
    QPointer<QDialog> m_windowPrefs;
    QCheckBox *m_qcLoggingCheck = nullptr;
};

} // namespace quillon
