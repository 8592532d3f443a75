#include "HaverlyAppController.h"

#include "TWAppleEvents.h"
#include "TWBugReporter.h"
#include "TWFCPDoc.h"
#include "TWFCPProjectLoader.h"
#include "TWLog.h"
#include "TWServicesInterface.h"
#include "UserDefaults.h"

#include <QMenu>
#include <QMenuBar>

namespace haverly {

const QStringList AppController::kOpenFileTypes
    = {QStringLiteral("fcp"), QStringLiteral("xml"), QStringLiteral("'FCPF'"), QStringLiteral("'XML '")};

AppController::AppController()
{
    registerDocumentTypes();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("openFCPProject"), [this] { openFCPProject(); });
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
    platform::UserDefaults::standardUserDefaults().registerDefaults({{kShowOpenDialogAtStartup, 1}});
}

void AppController::awakeFromNib()
{
    platform::Application *app = platform::Application::sharedApplication();
    if (!app)
        return;
    TWServicesInterface::install();
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
}

void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Haverly"));
    Application::addMenuItem(app, QStringLiteral("Quit Haverly"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    Application::addMenuItem(file, QStringLiteral("Open..."), QStringLiteral("openFile"), QKeySequence::Open);
    Application::addMenuItem(file,
                             QStringLiteral("Open Final Cut Pro Project..."),
                             QStringLiteral("openFCPProject"),
                             QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    file->addSeparator();
    Application::addMenuItem(file, QStringLiteral("Close"), QStringLiteral("performClose"), QKeySequence::Close);
    // Command-S moves between Save and Send to Final Cut Pro with the front document.
    Application::addMenuItem(file, QStringLiteral("Save"), QStringLiteral("saveDocument"), QKeySequence::Save);
    Application::addMenuItem(
        file, QStringLiteral("Save As..."), QStringLiteral("saveDocumentAs"), QKeySequence::SaveAs);
    Application::addMenuItem(file, QStringLiteral("Revert to Saved"), QStringLiteral("revertDocumentToSaved"));
    Application::addMenuItem(file, QStringLiteral("Send to Final Cut Pro"), QStringLiteral("sendToFCP"));
}

void AppController::applicationDidFinishLaunching()
{
    if (m_showOpenDialog && platform::UserDefaults::standardUserDefaults().integerForKey(kShowOpenDialogAtStartup) == 1)
        openFileAction();
}

bool AppController::openFile(const QString &path)
{
    m_showOpenDialog = false;
    return TWServicesInterface::openDocument(path);
}

void AppController::openFileAction()
{
    openChosenFiles(TWServicesInterface::chooseDocumentsToOpen(
        QStringLiteral("Browse for a Final Cut Pro project or XML file"), kOpenFileTypes));
}

void AppController::openChosenFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        TWServicesInterface::openDocument(path); // after a failure the others still open
}

void AppController::openFCPProject()
{
    TWFCPProjectLoader::showOpenDialog();
}

bool AppController::validateMenuItem(platform::MenuItem &item)
{
    if (item.action == QLatin1String("openFCPProject")) {
        item.enabled = TWAppleEvents::isFCPRunning();
        return item.enabled;
    }
    // Without a project in front there is nothing to send.
    if (item.action == QLatin1String("sendToFCP")) {
        item.hidden = true;
        item.enabled = false;
        item.keyEquivalent = QKeySequence();
        return false;
    }
    return true;
}

void AppController::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

} // namespace haverly
