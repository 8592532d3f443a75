/*
 * Ties the application's launch, menus and open commands to the documents. The constructor
 * registers the document types and the named actions, and the menus refer to those actions by
 * name, so both sides must use the same strings. Opening a file goes through openProjectDocument,
 * whether it comes from the panel or from a direct request. A direct request also clears the flag
 * that applicationDidFinishLaunching checks before it shows the open panel. Sending and menu
 * validation are passed to the front document when it is a MyDocument.
 */
#include "SorrelbyAppController.h"

#include "DocumentController.h"
#include "SorrelbyDocument.h"
#include "TWAboutDialogController.h"
#include "TWAppleEvents.h"
#include "TWBugReporter.h"
#include "TWFCPProjectLoader.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "UserDefaults.h"

#include <QMenu>
#include <QMenuBar>

namespace sorrelby {

// Each format is listed by extension and by its quoted four-character type code; the code for XML
// is padded with a space to four characters.
const QStringList AppController::kOpenFileTypes
    = {QStringLiteral("fcp"), QStringLiteral("xml"), QStringLiteral("'FCPF'"), QStringLiteral("'XML '")};

AppController::AppController()
{
    // The types have to be known before a project can be opened. Types already registered are left
    // alone, so a second controller does no harm.
    registerDocumentTypes();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("openFCPProject"), [this] { openFCPProject(); });
    addAction(QStringLiteral("sendToFCP"), [this] { sendToFCP(); });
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
    // This is the value found when the user has set none, and 1 is the one value that makes
    // applicationDidFinishLaunching show the open panel.
    platform::UserDefaults::standardUserDefaults().registerDefaults({{kShowOpenDialogAtStartup, 1}});
}

void AppController::awakeFromNib()
{
    platform::Application *app = platform::Application::sharedApplication();
    // Without an application there is no Help menu or menu bar to fill, so nothing is installed,
    // the services included.
    if (!app)
        return;
    TWServicesInterface::install();
    TWHelpActions::Options options;
    options.logName = QString::fromLatin1(kAppName);
    options.taskLogName = QString::fromLatin1(kAppName);
    options.gatherNames = {QString::fromLatin1(kAppName)};
    TWHelpActions::installInto(app->helpMenu(), options);
    // The builder is handed over, not run here: each document window asks the application for its
    // menus in setupWindow.
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
}

// Items carry action names and not functions. Some are registered by this controller, others such
// as "emptyBinClick" by the document, so renaming an action means changing it in both places and
// in the validation.
void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Sorrelby"));
    Application::addMenuItem(app, QStringLiteral("About Sorrelby"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(app, QStringLiteral("Quit Sorrelby"), QStringLiteral("terminate"), QKeySequence::Quit);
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
    // It gets no key here because Save starts out with Command-S. validateBinMenuItem moves the
    // key when the front document is a project.
    Application::addMenuItem(file, QStringLiteral("Send to Final Cut Pro"), QStringLiteral("sendToFCP"));
    QMenu *bins = bar.addMenu(QStringLiteral("Bins"));
    Application::addMenuItem(bins, QStringLiteral("New Bin"), QStringLiteral("emptyBinClick"));
    Application::addMenuItem(bins, QStringLiteral("New Bin Range..."), QStringLiteral("binRangeClick"));
    Application::addMenuItem(bins, QStringLiteral("New Smart Bin..."), QStringLiteral("smartBinClick"));
    Application::addMenuItem(bins, QStringLiteral("New Smart Range..."), QStringLiteral("smartRangeClick"));
    bins->addSeparator();
    Application::addMenuItem(
        bins, QStringLiteral("Remove"), QStringLiteral("remove"), QKeySequence(QStringLiteral("Ctrl+Backspace")));
}

void AppController::applicationDidFinishLaunching()
{
    // Both conditions count: no file was requested at launch, and the default is exactly 1.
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

bool AppController::openFile(const QString &path)
{
    // Cleared before the attempt, so a file that fails to open still keeps the open panel from
    // appearing at launch.
    m_showOpenDialog = false;
    return openProjectDocument(path);
}

void AppController::openFileAction()
{
    openChosenFiles(TWServicesInterface::chooseDocumentsToOpen(kOpenPanelMessage, kOpenFileTypes));
}

void AppController::openChosenFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        openProjectDocument(path); // after a failure the others still open
}

void AppController::openFCPProject()
{
    TWFCPProjectLoader::showOpenDialog();
}

void AppController::sendToFCP()
{
    // The cast gives null both for no front document and for one of another class, and then
    // nothing is sent.
    if (auto *document
        = qobject_cast<MyDocument *>(platform::DocumentController::sharedDocumentController().currentDocument()))
        document->sendToFCP();
}

bool AppController::validateMenuItem(platform::MenuItem &item)
{
    // The front document answers for itself; with none, the menus are those of an XML file.
    if (auto *document
        = qobject_cast<MyDocument *>(platform::DocumentController::sharedDocumentController().currentDocument()))
        return document->validateMenuItem(item);
    // The two false values mean "not a project" and "not busy", so Save is shown and Send hidden.
    // Items the function doesn't answer for stay enabled.
    return validateBinMenuItem(item, false, false).value_or(true);
}

void AppController::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

} // namespace sorrelby
