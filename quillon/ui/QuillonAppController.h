#pragma once

#include "Application.h"

#include <QString>
#include <QStringList>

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

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void openFiles(const QStringList &paths) override;
    bool applicationShouldOpenUntitledFile() override { return true; }
    void applicationWillTerminate() override;

    // The batch in front, or a new untitled one shown when there is none.
    static MyDocument *currentOrNewDocument();
    static void buildMainMenu(QMenuBar &menuBar);
};

} // namespace quillon
