#include "PellorinAppController.h"

#include "PellorinDocument.h"
#include "PellorinDocumentModel.h"
#include "PellorinPreferences.h"
#include "TWAboutDialogController.h"
#include "TWBugReporter.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWServicesInterface.h"
#include "UserDefaults.h"

#include <QMenu>
#include <QMenuBar>
#include <QThread>

namespace pellorin {

namespace {
// How long a quit waits for the scans and detections of open documents to stop.
constexpr int kQuitWaitMs = 5000;
} // namespace

AppController::AppController()
{
    MyDocument::registerDocumentType();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
}

void AppController::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void AppController::createLog()
{
    TWLog::createNewLog();
}

void AppController::registerDefaults()
{
    platform::UserDefaults::standardUserDefaults().registerDefaults(
        prefs::registeredDefaults(QThread::idealThreadCount()));
}

void AppController::awakeFromNib()
{
    platform::Application *app = platform::Application::sharedApplication();
    if (!app)
        return;
    TWServicesInterface::install();
    TWHelpActions::Options options;
    options.logName = QString::fromLatin1(kAppName);
    options.taskLogName = QString::fromLatin1(kAppName);
    options.gatherNames = {QString::fromLatin1(kAppName)};
    TWHelpActions::installInto(app->helpMenu(), options);
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
}

void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Pellorin"));
    Application::addMenuItem(app, QStringLiteral("About Pellorin"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(app, QStringLiteral("Quit Pellorin"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    Application::addMenuItem(file, QStringLiteral("Open..."), QStringLiteral("openFile"), QKeySequence::Open);
    file->addSeparator();
    Application::addMenuItem(file, QStringLiteral("Close"), QStringLiteral("performClose"), QKeySequence::Close);
    QMenu *edits = bar.addMenu(QStringLiteral("Edit Points"));
    Application::addMenuItem(
        edits, QStringLiteral("Recalculate"), QStringLiteral("recalculate"), QKeySequence(QStringLiteral("Ctrl+R")));
    Application::addMenuItem(edits, QStringLiteral("Reset Sensitivity"), QStringLiteral("resetSensitivity"));
}

bool AppController::openFile(const QString &path)
{
    return TWServicesInterface::openDocument(path);
}

void AppController::openFileAction()
{
    openChosenFiles(TWServicesInterface::chooseDocumentsToOpen(QStringLiteral("Browse for a QuickTime movie"),
                                                               {QStringLiteral("mov"),
                                                                QStringLiteral("qt"),
                                                                QStringLiteral("'MooV'"),
                                                                QStringLiteral("'moov'"),
                                                                QStringLiteral("m4v"),
                                                                QStringLiteral("mp4"),
                                                                QStringLiteral("dv")}));
}

void AppController::openChosenFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        TWServicesInterface::openDocument(path); // after a failure the others still open
}

void AppController::applicationWillTerminate()
{
    // No scanner outlives the program, and no detection thread runs while it ends.
    MyDocumentModel::cancelAllAndWait(kQuitWaitMs);
    TWBugReporter::stopBugReporter();
}

} // namespace pellorin
