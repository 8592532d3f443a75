#pragma once

#include "Application.h"

#include <QStringList>

class QMenuBar;

namespace pellorin {

// Pellorin's application controller: crash detection and the log at launch, the registered defaults ("instances",
// "sensitivity2", "showThumbnails"), movies opened from the command line, a second start or the open panel, the
// menus, and at quit the end of every scan and detection still running.
class AppController : public platform::ApplicationDelegate
{
public:
    static constexpr const char *kAppName = "Pellorin";

    AppController();

    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    bool openFile(const QString &path) override;
    bool applicationShouldOpenUntitledFile() override { return false; }
    void applicationWillTerminate() override;

    // The open panel: movies only, several at once; each chosen file opens as a shown document.
    void openFileAction();
    void openChosenFiles(const QStringList &paths);

    // The menu bar of every window.
    static void buildMainMenu(QMenuBar &menuBar);
};

} // namespace pellorin
