/*
 * Handles what concerns the application as a whole: start-up, the main menu, opening files and
 * quitting. Menu items carry action names, and the constructor ties some of those names to methods
 * here. Chosen paths go through openChosenFiles, which makes either a single document or a batch.
 * Quitting can take two steps: applicationShouldTerminate counts the movie documents that can't
 * quit yet, and docFinishedWriting counts them down as notifications come in and then gives the
 * postponed answer.
 */
#include "AppController.h"

#include "DocumentController.h"
#include "MyDocument.h"
#include "SystemLog.h"
#include "TWAboutDialogController.h"
#include "TWBatchDocument.h"
#include "TWBugReporter.h"
#include "TWHelpActions.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "TWSoftwareUpdate.h"
#include "UserDefaults.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

namespace velmora {

// Registers the movie type once with the shared controller; the check by name makes further calls
// do nothing, such as one from a second AppController.
void registerMovieDocumentType()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    if (controller.documentTypeNames().contains(MyDocument::kTypeName))
        return;
    platform::DocumentType type;
    type.name = MyDocument::kTypeName;
    type.extensions = {QStringLiteral("mov"),
                       QStringLiteral("qt"),
                       QStringLiteral("m4v"),
                       QStringLiteral("mp4"),
                       QStringLiteral("dv"),
                       QStringLiteral("'MooV'")};
    type.make = [] { return std::make_unique<MyDocument>(); };
    controller.registerDocumentType(type);
}

AppController::AppController()
{
    m_showOpenDialog = true;
    // The lambda keeps a bare this pointer, so the returned token is stored for the destructor to
    // remove the observer. Without that, a later notification would call into a destroyed object.
    m_finishedWriting = platform::NotificationCenter::defaultCenter().addObserver(
        MyDocument::kFinishedWritingNotification, nullptr, [this](const platform::Notification &) {
            docFinishedWriting();
        });
    registerMovieDocumentType();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("newBatch"), [this] { newBatch(); });
    addAction(QStringLiteral("showAboutDialog"), [this] { showAboutDialog(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
}

AppController::~AppController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_finishedWriting);
}

void AppController::registerVelmoraDefaults()
{
    QVariantMap defaults;
    defaults.insert(QStringLiteral("batchUpdateType"), 0);
    defaults.insert(QStringLiteral("batchExtension"), QStringLiteral("-processed"));
    defaults.insert(QStringLiteral("batchDirectory"), TWLocalPaths::documentDirectory(true));
    defaults.insert(QStringLiteral("autoFlatten"), 1);
    defaults.insert(QStringLiteral("nonHFSResave"), 1);
    platform::UserDefaults::standardUserDefaults().registerDefaults(defaults);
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
    registerVelmoraDefaults();
}

void AppController::awakeFromNib()
{
    // With no application object there is no help menu to extend and no menu bar to build, so the
    // whole set-up is skipped, the update check included.
    platform::Application *app = platform::Application::sharedApplication();
    if (!app)
        return;
    TWServicesInterface::install();
    TWHelpActions::Options options;
    options.logName = QString::fromLatin1(kAppName);
    options.taskLogName = QString::fromLatin1(kAppName);
    options.gatherNames = {QString::fromLatin1(kAppName)};
    TWHelpActions::installInto(app->helpMenu(), options);
    // The builder captures nothing, so it doesn't depend on this controller's lifetime; it fills
    // whichever menu bar it is handed.
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
    // The updater's own loading starts its check.
    TWSoftwareUpdate::automaticallyCheckForUpdates();
}

void AppController::buildMainMenu(QMenuBar &bar)
{
    QMenu *app = bar.addMenu(QStringLiteral("Velmora"));
    // The third argument is the action's name, not its label: it has to match the spelling given
    // to addAction in the constructor, or the item won't reach showAboutDialog.
    platform::Application::addMenuItem(app, QStringLiteral("About Velmora"), QStringLiteral("showAboutDialog"));
    platform::Application::addMenuItem(
        app, QStringLiteral("Quit Velmora"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    platform::Application::addMenuItem(file, QStringLiteral("Open..."), QStringLiteral("openFile"), QKeySequence::Open);
    platform::Application::addMenuItem(
        file, QStringLiteral("New Batch"), QStringLiteral("newBatch"), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    file->addSeparator();
    platform::Application::addMenuItem(
        file, QStringLiteral("Close"), QStringLiteral("performClose"), QKeySequence::Close);
    platform::Application::addMenuItem(
        file, QStringLiteral("Save"), QStringLiteral("saveDocument"), QKeySequence::Save);
    // Some platforms define no standard Save As shortcut. The list of bindings is then empty and
    // Ctrl+Shift+S is used, so the item has a key either way.
    platform::Application::addMenuItem(file,
                                       QStringLiteral("Save As..."),
                                       QStringLiteral("saveDocumentAs"),
                                       QKeySequence::keyBindings(QKeySequence::SaveAs).isEmpty()
                                           ? QKeySequence(QStringLiteral("Ctrl+Shift+S"))
                                           : QKeySequence(QKeySequence::SaveAs));
    platform::Application::addMenuItem(file, QStringLiteral("Save To..."), QStringLiteral("saveDocumentTo"));
    platform::Application::addMenuItem(
        file, QStringLiteral("Revert to Saved"), QStringLiteral("revertDocumentToSaved"));
    file->addSeparator();
    platform::Application::addMenuItem(file, QStringLiteral("Export..."), QStringLiteral("exportQTMovie"));
    platform::Application::addMenuItem(file, QStringLiteral("Export Frame..."), QStringLiteral("exportFrame"));
    QMenu *movie = bar.addMenu(QStringLiteral("Movie"));
    platform::Application::addMenuItem(movie, QStringLiteral("Play/Pause"), QStringLiteral("togglePlayback"));
    platform::Application::addMenuItem(movie,
                                       QStringLiteral("Step Forward"),
                                       QStringLiteral("stepForward"),
                                       QKeySequence(QStringLiteral("Ctrl+Right")));
    platform::Application::addMenuItem(movie,
                                       QStringLiteral("Step Backward"),
                                       QStringLiteral("stepBackward"),
                                       QKeySequence(QStringLiteral("Ctrl+Left")));
    platform::Application::addMenuItem(movie,
                                       QStringLiteral("Full Screen"),
                                       QStringLiteral("fullscreenVideo"),
                                       QKeySequence(QStringLiteral("Ctrl+F")));
    platform::Application::addMenuItem(
        movie, QStringLiteral("Open in Default Player"), QStringLiteral("openInDefaultPlayer"));
}

void AppController::applicationDidFinishLaunching()
{
    // The flag is already false if openFile ran earlier, so a file handed over at launch isn't
    // joined by a second window. Otherwise startupType decides: 1 makes an empty batch, 0 brings
    // up the file chooser, and another value opens nothing.
    if (m_showOpenDialog) {
        const int startupType
            = int(platform::UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("startupType")));
        if (startupType == 1)
            newBatch();
        else if (startupType == 0)
            openFileAction();
    }
    // Runs whatever the start-up choice was; the shared controller may be null.
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(nullptr);
}

bool AppController::openFile(const QString &path)
{
    // Cleared before the attempt, so even a file that fails to open keeps the start-up choice from
    // running afterwards.
    m_showOpenDialog = false;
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
                                                                QStringLiteral("dv"),
                                                                QStringLiteral("public.movie")}));
}

void AppController::openChosenFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    // Empty is already ruled out, so this means exactly one path. One movie opens as its own
    // document, while two paths, say a.mov and b.mov, go into a single batch.
    if (paths.size() < 2) {
        TWServicesInterface::openDocument(paths.first());
        return;
    }
    auto batch = std::make_unique<TWBatchDocument>(paths);
    // Ownership moves to the controller and batch is null from here on, so the returned plain
    // pointer is used to set up the windows.
    platform::Document *document
        = platform::DocumentController::sharedDocumentController().addDocument(std::move(batch));
    document->makeWindowControllers();
    document->showWindows();
}

void AppController::newBatch()
{
    platform::Document *document
        = platform::DocumentController::sharedDocumentController().addDocument(std::make_unique<TWBatchDocument>());
    document->makeWindowControllers();
    document->showWindows();
}

void AppController::showAboutDialog()
{
    TWAboutDialogController::showAboutDialog();
}

void AppController::helpUserManual()
{
    TWHelpActions::helpUserManual();
}

void AppController::prefsToggleQCLogging(bool on)
{
    TWHelpActions::prefsToggleQCLogging(on);
}

int AppController::qcLoggingState()
{
    return TWHelpActions::analyticsEnabled() ? 1 : 0;
}

platform::TerminateReply AppController::applicationShouldTerminate()
{
    // Starts from zero at each quit request, so a count left from an earlier one can't hold this
    // one back.
    m_writingDocs = 0;
    // Held by value, so both loops go over the same documents even if the controller's list
    // changes meanwhile.
    const QList<platform::Document *> documents = platform::DocumentController::sharedDocumentController().documents();
    QStringList names;
    for (platform::Document *document : documents)
        names << document->displayName();
    platform::SystemLog::write(QStringLiteral("docs: (%1)").arg(names.join(QStringLiteral(", "))));
    for (platform::Document *document : documents) {
        platform::SystemLog::write(QStringLiteral("1"));
        // The cast gives null for a document that isn't a MyDocument; it is skipped and doesn't
        // postpone the quit.
        auto *movieDocument = qobject_cast<MyDocument *>(document);
        if (!movieDocument)
            continue;
        platform::SystemLog::write(QStringLiteral("2"));
        if (!movieDocument->documentCanQuit()) {
            platform::SystemLog::write(QStringLiteral("3"));
            ++m_writingDocs;
        }
    }
    platform::SystemLog::write(QStringLiteral("w: %1").arg(m_writingDocs));
    // Later leaves the quit pending until docFinishedWriting answers it. With three movie
    // documents of which two can't quit yet, the count is 2: the first notification brings it to
    // 1, the second to 0, and only then is the reply sent.
    return m_writingDocs > 0 ? platform::TerminateReply::Later : platform::TerminateReply::Now;
}

void AppController::docFinishedWriting()
{
    // The notification can also arrive when no quit is waiting. The count is then 0, and going on
    // would make it negative and upset nothing but the bookkeeping, so it is ignored.
    if (m_writingDocs <= 0)
        return;
    --m_writingDocs;
    if (m_writingDocs == 0) {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->replyToApplicationShouldTerminate(true);
    }
}

void AppController::applicationWillTerminate()
{
    // Stops what startBugReporter started, once quitting has been settled.
    TWBugReporter::stopBugReporter();
}

} // namespace velmora
