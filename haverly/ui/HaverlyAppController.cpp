/*
 * Runs the application side of the program: launch defaults, the menu bar, opening files and the
 * preferences window. The constructor registers the document types and ties action names to
 * methods, and buildMainMenu makes items that carry such names, so both sets of strings have to
 * agree. A file opened by path before launch ends clears m_showOpenDialog, and
 * applicationDidFinishLaunching then leaves out the open panel. Front-document work, such as
 * sending a project, is passed on to TWFCPDoc.
 */
#include "HaverlyAppController.h"

#include "DocumentController.h"
#include "HaverlyPreferencesWindow.h"
#include "TWAboutDialogController.h"
#include "TWAppleEvents.h"
#include "TWBugReporter.h"
#include "TWFCPDoc.h"
#include "TWFCPProjectLoader.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>

namespace haverly {

// Extensions stand beside four-character type codes in single quotes and a type identifier. The
// blank inside 'XML ' is part of the code, which has to be four characters long. The same strings
// are registered in registerDocumentTypes, so a type added in one place needs the other too.
const QStringList AppController::kOpenFileTypes = {QStringLiteral("fcp"),
                                                   QStringLiteral("xml"),
                                                   QStringLiteral("'FCPF'"),
                                                   QStringLiteral("'XML '"),
                                                   QStringLiteral("fcpxml"),
                                                   QStringLiteral("com.apple.finalcutpro.xml")};

AppController::AppController()
{
    registerDocumentTypes();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("openFCPProject"), [this] { openFCPProject(); });
    addAction(QStringLiteral("sendToFCP"), [this] { sendToFCP(); });
    addAction(QStringLiteral("showPreferences"), [this] { showPreferences(); });
    addAction(QStringLiteral("menuSoftwareUpdate"), [this] { menuSoftwareUpdate(); });
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
}

// Defined here because the header only forward declares PreferencesWindow, and unique_ptr needs
// the complete type to delete it.
AppController::~AppController() = default;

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
    // The five rule check boxes with a preference start ticked.
    QVariantMap defaults{{kShowOpenDialogAtStartup, 1}};
    // The keys come from the tables behind the rule check boxes, so a box given a preference there
    // also gets its 1 here; addRule ticks a box whose key reads 1.
    for (const QString &key : TWFCPDoc::rulePreferences())
        defaults.insert(key, 1);
    platform::UserDefaults::standardUserDefaults().registerDefaults(defaults);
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
    // The builder is handed over instead of a finished bar, as TWFCPDoc::setupWindow asks for a
    // menu for its own window.
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
}

void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Haverly"));
    Application::addMenuItem(app, QStringLiteral("About Haverly"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(app,
                             QStringLiteral("Preferences..."),
                             QStringLiteral("showPreferences"),
                             QKeySequence(QStringLiteral("Ctrl+,")));
    Application::addMenuItem(app, QStringLiteral("Software Update..."), QStringLiteral("menuSoftwareUpdate"));
    app->addSeparator();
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
    // Gets no shortcut here, since Save holds Command-S at first; TWFCPDoc::validateMenuItem hands
    // it over when a project is in front.
    Application::addMenuItem(file, QStringLiteral("Send to Final Cut Pro"), QStringLiteral("sendToFCP"));
}

void AppController::applicationDidFinishLaunching()
{
    // The panel needs both: no openFile call so far and a preference of exactly 1.
    if (m_showOpenDialog && platform::UserDefaults::standardUserDefaults().integerForKey(kShowOpenDialogAtStartup) == 1)
        openFileAction();
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(nullptr);
    if (m_preferences)
        m_preferences->analyticsCheckBox()->setChecked(TWHelpActions::analyticsEnabled());
}

bool AppController::openFile(const QString &path)
{
    // Cleared before the attempt, so a path that fails to open also keeps the panel from appearing
    // at launch.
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

void AppController::sendToFCP()
{
    auto *document
        = dynamic_cast<TWFCPDoc *>(platform::DocumentController::sharedDocumentController().currentDocument());
    // The cast gives null without a front document and for one of another class, such as
    // TWFCPXDoc; both cases do nothing.
    if (document && document->isFCPProject())
        document->sendToFCPFromMenu();
}

void AppController::showPreferences()
{
    // Made on first use and kept; closing a Qt window only hides it by default, so later calls
    // show the same one.
    if (!m_preferences)
        m_preferences = std::make_unique<PreferencesWindow>();
    m_preferences->showWindow();
}

void AppController::menuSoftwareUpdate()
{
    // Started without waiting for it; a missing updater is only logged.
    if (!platform::Workspace::launchApplication(kSoftwareUpdateIdentifier))
        TWLog::appendLog(QStringLiteral("Unable to launch Software Update - %@ not found"), kSoftwareUpdateIdentifier);
}

bool AppController::validateMenuItem(platform::MenuItem &item)
{
    if (item.action == QLatin1String("openFCPProject")) {
        item.enabled = TWAppleEvents::isFCPRunning();
        return item.enabled;
    }
    // Without a project in front there is nothing to send (a document in front answers for itself).
    if (item.action == QLatin1String("sendToFCP")) {
        // The shortcut is cleared along with hiding the item, so that Command-S does not stay on a
        // hidden Send item while Save uses it.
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
