/*
 * Connects the application's life cycle, menu bar and open commands to the shared services and to
 * the documents. The constructor registers document types and named actions, and buildMainMenu
 * creates items that carry action names as strings, so a command works through matching names and
 * not through direct calls. Opening a file before launching ends clears a flag, and
 * applicationDidFinishLaunching reads that flag to decide whether the open panel appears. Files
 * from the panel and files handed over by the system both end in
 * TWServicesInterface::openDocument. When a command needs a project, the front document does the
 * work.
 */
#include "AppController.h"

#include "DocumentController.h"
#include "MyDocument.h"
#include "PremiereVersions.h"
#include "TWAboutDialogController.h"
#include "TWAppleEvents.h"
#include "TWBugReporter.h"
#include "TWFCPProjectLoader.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWPremiere.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "TWSoftwareUpdate.h"
#include "UserDefaults.h"

#include <QMenu>
#include <QMenuBar>

namespace pembrill {

AppController::AppController()
{
    // Types come first, so that a document class is known before an action can open a file. Names
    // already registered are skipped, so a second controller adds nothing twice.
    registerProjectDocumentTypes();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("openFCPProject"), [this] { openFCPProject(); });
    addAction(QStringLiteral("sendToFCP"), [this] { sendToFCP(); });
    // Inside Pembrill the Premiere bridge finds versions the way Pembrill does.
    ::TWPremiere::setVersionLookup([] { return pembrill::TWPremiere::premiereVersions(); });
    addAction(QStringLiteral("showAboutDialog"), [this] { showAboutDialog(); });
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
    // The panel appears only for exactly 1, the number applicationDidFinishLaunching compares
    // with; any other number stored under this key keeps it away.
    platform::UserDefaults::standardUserDefaults().registerDefaults({{kShowOpenDialogAtStartup, 1}});
}

void AppController::awakeFromNib()
{
    // Without a shared application there is no Help menu to fill, and the services and the update
    // check are left out too.
    platform::Application *app = platform::Application::sharedApplication();
    if (!app)
        return;
    TWServicesInterface::install();
    TWHelpActions::Options options;
    options.logName = QString::fromLatin1(kAppName);
    options.taskLogName = QString::fromLatin1(kAppName);
    options.gatherNames = {QString::fromLatin1(kAppName)};
    TWHelpActions::installInto(app->helpMenu(), options);
    // The builder captures nothing because buildMainMenu is static, so it does not depend on this
    // controller's lifetime. MyDocument::setupWindow has the menu installed in its own window.
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
    TWSoftwareUpdate::automaticallyCheckForUpdates();
}

void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Pembrill"));
    Application::addMenuItem(app, QStringLiteral("About Pembrill"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(app, QStringLiteral("Quit Pembrill"), QStringLiteral("terminate"), QKeySequence::Quit);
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
    // Created without a shortcut: MyDocument::validateMenuItem gives it Ctrl+S while a project
    // document is validated, and two items must not hold that key together.
    Application::addMenuItem(file, QStringLiteral("Send to Final Cut Pro"), QStringLiteral("sendToFCP"));
    file->addSeparator();
    Application::addMenuItem(file, QStringLiteral("Print..."), QStringLiteral("printDocument"), QKeySequence::Print);
    // The front document's marker and effect commands and its marker list files.
    QMenu *markers = bar.addMenu(QStringLiteral("Markers"));
    // The names from here down to removeEffects are registered by MyDocument's constructor and not
    // by this controller; a string changed here must change there as well.
    Application::addMenuItem(markers, QStringLiteral("Add Marker"), QStringLiteral("addMarker"));
    Application::addMenuItem(markers, QStringLiteral("Remove Markers"), QStringLiteral("removeMarkers"));
    Application::addMenuItem(markers, QStringLiteral("Offset Markers..."), QStringLiteral("showMarkerOffsetWindow"));
    markers->addSeparator();
    Application::addMenuItem(
        markers, QStringLiteral("Import Final Cut Pro Markers..."), QStringLiteral("importFCPMarkers"));
    Application::addMenuItem(markers, QStringLiteral("Import Avid Locators..."), QStringLiteral("importAvidLocators"));
    Application::addMenuItem(
        markers, QStringLiteral("Import Final Cut Pro X Markers..."), QStringLiteral("importFCPXMarkers"));
    Application::addMenuItem(
        markers, QStringLiteral("Export Final Cut Pro Markers..."), QStringLiteral("exportFCPMarkers"));
    Application::addMenuItem(markers, QStringLiteral("Export Avid Locators..."), QStringLiteral("exportAvidLocators"));
    markers->addSeparator();
    Application::addMenuItem(markers, QStringLiteral("Remove Effects"), QStringLiteral("removeEffects"));
}

void AppController::applicationDidFinishLaunching()
{
    // A file opened during launch has already cleared the flag, so the stored preference counts
    // only when the program started without one.
    if (m_showOpenDialog && platform::UserDefaults::standardUserDefaults().integerForKey(kShowOpenDialogAtStartup) == 1)
        openFileAction();
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(nullptr);
    m_qcLoggingCheck = TWHelpActions::analyticsEnabled();
}

void AppController::prefsToggleQCLogging(bool on)
{
    TWHelpActions::prefsToggleQCLogging(on);
    m_qcLoggingCheck = on;
}

void AppController::sendToFCP()
{
    // The cast gives null both for no document and for a document of another class, and then the
    // command does nothing.
    if (auto *document
        = dynamic_cast<MyDocument *>(platform::DocumentController::sharedDocumentController().currentDocument()))
        document->sendToFCP();
}

bool AppController::openFile(const QString &path)
{
    // Cleared before the result is known: a file that fails to open still keeps the panel from
    // appearing at the end of launching.
    m_showOpenDialog = false;
    return TWServicesInterface::openDocument(path);
}

void AppController::openFileAction()
{
    // These are the extensions and quoted codes that registerProjectDocumentTypes registers, so
    // keep the two lists in step. An empty answer opens nothing.
    openChosenFiles(TWServicesInterface::chooseDocumentsToOpen(
        QStringLiteral("Browse for a Final Cut Pro project or XML file"),
        {QStringLiteral("fcp"), QStringLiteral("xml"), QStringLiteral("'FCPF'"), QStringLiteral("'XML '")}));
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
    // The state is asked for at each validation, so the item follows Final Cut Pro being started
    // or quit.
    if (item.action == QLatin1String("openFCPProject")) {
        item.enabled = TWAppleEvents::isFCPRunning();
        return item.enabled;
    }
    // With no document in front there is nothing to save or send.
    if (item.action == QLatin1String("sendToFCP")) {
        // Hiding alone would leave a shortcut from an earlier validation in place, so the key is
        // cleared as well and Ctrl+S stays free for Save.
        item.hidden = true;
        item.keyEquivalent = QKeySequence();
        return false;
    }
    return true;
}

void AppController::showAboutDialog()
{
    TWAboutDialogController::showAboutDialog();
}

void AppController::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

} // namespace pembrill
