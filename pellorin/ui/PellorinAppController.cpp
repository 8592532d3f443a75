/*
 * Runs the program around its documents: launch, menus, opening files, preferences and quit. Menu
 * items carry only action names, which are answered either by the actions registered in the
 * constructor or by the open document. Files from the command line and from the open panel take
 * the same path through TWServicesInterface. Scanner processes are ended by executable path both
 * when defaults are registered at launch and at quit, where running work is first cancelled.
 */
#include "PellorinAppController.h"

#include "Alert.h"
#include "Bundle.h"
#include "PellorinFrameCache.h"
#include "RunningProcesses.h"
#include "TWFileManager.h"
#include "TWQC.h"

#include "PellorinDocument.h"
#include "PellorinDocumentModel.h"
#include "PellorinPreferences.h"
#include "TWAboutDialogController.h"
#include "TWBugReporter.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWServicesInterface.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QMenu>
#include <QMenuBar>
#include <QThread>

namespace pellorin {

namespace {
// How long a quit waits for the scans, detections and exports of open documents to stop.
constexpr int kQuitWaitMs = 5000;
constexpr std::chrono::seconds kTrashTimeout(20);
} // namespace

// Registers the document type before any file can be opened through this controller. The action
// names must match those used in buildMainMenu, since a menu item finds its code by that string
// alone.
AppController::AppController()
{
    MyDocument::registerDocumentType();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("showPreferences"), [this] { showPreferences(); });
    addAction(QStringLiteral("trashCaches"), [this] { trashCaches(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
}

AppController::~AppController()
{
    // The window has no parent, so it is deleted here. The pointer is null if preferences were not
    // opened or the window is already gone, and deleting null does nothing.
    delete m_windowPrefs.data();
}

void AppController::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void AppController::createLog()
{
    TWLog::createNewLog();
}

// Besides the defaults, this ends scanners left over from an earlier run. It has to happen before
// a document starts scanners of its own, because killHelpers would end those as well.
void AppController::registerDefaults()
{
    platform::UserDefaults::standardUserDefaults().registerDefaults(
        prefs::registeredDefaults(QThread::idealThreadCount()));
    killHelpers();
}

// Matches by the full path inside this bundle and returns how many processes were ended. The log
// gets a line only when there were some.
int AppController::killHelpers()
{
    const QString scanner = platform::Bundle::mainBundle().contentsPath() + QStringLiteral("/MacOS/PellorinFrameScan");
    const int ended = platform::RunningProcesses::terminateExecutable(scanner);
    if (ended > 0)
        TWLog::appendLog(QStringLiteral("Ended %i scanner process(es) left running"), ended);
    return ended;
}

void AppController::applicationDidFinishLaunching()
{
    // openFile clears the flag, so a file that came before this point keeps the panel away.
    // Without one, the panel still needs the preference to be exactly 1.
    if (m_showOpenDialog
        && platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kShowOpenDialogAtStartup) == 1)
        openFileAction();
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(nullptr);
}

// Without a shared application there is nothing to attach menus to, and the method returns before
// installing anything.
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

// "export", "recalculate" and "resetSensitivity" are registered by MyDocument, which also enables
// or disables them in validateMenuItem. Renaming one means changing it in all these places.
void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Pellorin"));
    Application::addMenuItem(app, QStringLiteral("About Pellorin"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(
        app, QStringLiteral("Preferences..."), QStringLiteral("showPreferences"), QKeySequence::Preferences);
    Application::addMenuItem(app, QStringLiteral("Trash Caches..."), QStringLiteral("trashCaches"));
    Application::addMenuItem(app, QStringLiteral("Quit Pellorin"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    Application::addMenuItem(file, QStringLiteral("Open..."), QStringLiteral("openFile"), QKeySequence::Open);
    file->addSeparator();
    Application::addMenuItem(
        file, QStringLiteral("Export..."), QStringLiteral("export"), QKeySequence(QStringLiteral("Ctrl+E")));
    file->addSeparator();
    Application::addMenuItem(file, QStringLiteral("Close"), QStringLiteral("performClose"), QKeySequence::Close);
    QMenu *edits = bar.addMenu(QStringLiteral("Edit Points"));
    Application::addMenuItem(
        edits, QStringLiteral("Recalculate"), QStringLiteral("recalculate"), QKeySequence(QStringLiteral("Ctrl+R")));
    Application::addMenuItem(edits, QStringLiteral("Reset Sensitivity"), QStringLiteral("resetSensitivity"));
}

bool AppController::openFile(const QString &path)
{
    // A file from the command line or a second start: no open panel at launch.
    m_showOpenDialog = false;
    return TWServicesInterface::openDocument(path);
}

void AppController::openFileAction()
{
    // The quoted entries are four-character file type codes, the others are extensions.
    // MyDocument::registerDocumentType holds the same list, and the two should change together.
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

// The order matters: documents are first told to stop, with up to 5 seconds to do so, and only
// then are remaining scanners ended by path. The other way round, documents still at work would
// see their scanners vanish under them.
void AppController::applicationWillTerminate()
{
    // No scanner outlives the program, and no detection thread runs while it ends.
    MyDocumentModel::cancelAllAndWait(kQuitWaitMs);
    killHelpers();
    TWBugReporter::stopBugReporter();
}

// The window is built on the first call and kept; each call refills the controls from the stored
// preferences, so changes made elsewhere show up when it is opened again.
void AppController::showPreferences()
{
    const int processors = QThread::idealThreadCount();
    if (!m_windowPrefs) {
        auto *window = new QDialog;
        window->setObjectName(QStringLiteral("windowPrefs"));
        window->setWindowTitle(QStringLiteral("Pellorin Preferences"));
        auto *layout = new QFormLayout(window);
        m_prefsInstancesPopUp = new QComboBox(window);
        m_prefsInstancesPopUp->setObjectName(QStringLiteral("prefsInstancesPopUp"));
        layout->addRow(QStringLiteral("Parallel scanners:"), m_prefsInstancesPopUp);
        m_qcLoggingCheck = new QCheckBox(QStringLiteral("Send anonymous usage statistics"), window);
        m_qcLoggingCheck->setObjectName(QStringLiteral("qcLoggingCheck"));
        layout->addRow(QString(), m_qcLoggingCheck);
        // "activated" fires only when the user picks an item, so the refill below does not write
        // the preference. Index 0 stands for one scanner, hence the plus 1. The check box uses
        // "clicked" for the same reason.
        QObject::connect(m_prefsInstancesPopUp, &QComboBox::activated, window, [](int index) {
            platform::UserDefaults::standardUserDefaults().setInteger(index + 1, prefs::kInstances);
        });
        QObject::connect(
            m_qcLoggingCheck, &QCheckBox::clicked, window, [](bool on) { TWHelpActions::prefsToggleQCLogging(on); });
        m_windowPrefs = window;
    }
    // Cleared first, or every opening would append the numbers again.
    m_prefsInstancesPopUp->clear();
    for (int count = 1; count <= prefs::maximumInstances(processors); ++count)
        m_prefsInstancesPopUp->addItem(QString::number(count));
    m_prefsInstancesPopUp->setCurrentIndex(prefs::instancesPopUpIndex(
        platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kInstances), processors));
    m_qcLoggingCheck->setChecked(TWHelpActions::analyticsEnabled());
    m_windowPrefs->show();
    m_windowPrefs->raise();
    m_windowPrefs->activateWindow();
}

void AppController::trashCaches()
{
    platform::Alert alert(QStringLiteral("Are you sure you wish to trash caches?"),
                          QStringLiteral("Trash"),
                          QStringLiteral("Cancel"),
                          QString(),
                          QStringLiteral("Previously-opened movie clips will need to be rescanned."));
    if (alert.runModal() != platform::Alert::kDefaultReturn)
        return;
    const QString folder = FrameCache::cacheFolder();
    // A missing folder counts as already emptied and is passed over silently. A move that fails is
    // only logged.
    if (QDir(folder).exists() && !TWFileManager::trashFile(folder, kTrashTimeout))
        TWLog::appendLog(QStringLiteral("Unable to trash the caches at %@"), folder);
}

} // namespace pellorin
