#pragma once

#include "Application.h"
#include "NotificationCenter.h"

#include <QString>

namespace velmora {

// Velmora's application delegate: starts the shared services, registers the preference defaults, decides
// what the user sees first, opens movies (one as a movie document, several as one batch document), answers
// the Help menu and holds a quit back until every movie document's save has ended.
class AppController : public platform::ApplicationDelegate
{
public:
    AppController();
    ~AppController() override;

    static constexpr const char *kAppName = "Velmora";
    // The five registered defaults of the program's domain.
    static void registerVelmoraDefaults();

    // Launch order.
    void startBugReporter() override;
    void createLog() override;
    void registerDefaults() override;
    void awakeFromNib() override;
    void applicationDidFinishLaunching() override;
    bool openFile(const QString &path) override;
    bool applicationShouldOpenUntitledFile() override { return false; }
    platform::TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    void docFinishedWriting();

    // Menu actions.
    void openFileAction();
    // The open panel's answer (also the tests' way in): one path opens a movie document, several a batch.
    void openChosenFiles(const QStringList &paths);
    void newBatch();
    void showAboutDialog();
    void helpUserManual();
    void prefsToggleQCLogging(bool on);
    static int qcLoggingState();

    bool showOpenDialog() const { return m_showOpenDialog; }
    int writingDocs() const { return m_writingDocs; }

    // The menu bar of every window.
    static void buildMainMenu(class QMenuBar &menuBar);

private:
    bool m_showOpenDialog = true;
    int m_writingDocs = 0;
    platform::NotificationCenter::Token m_finishedWriting = 0;
};

// The document kind for movie files.
void registerMovieDocumentType();

} // namespace velmora
