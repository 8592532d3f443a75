/*
 * Ties start-up, the main menu and files handed to the program to batch documents. Menu items and
 * their handlers meet through an action name: the constructor binds the application-wide names,
 * while names such as "import" and "process" are bound by MyDocument. awakeFromNib hands
 * buildMainMenu to the application as a builder, and a document's window later asks the
 * application to install the menu. Paths arriving at openFiles either open as documents of their
 * own or flow into a batch found or made by currentOrNewDocument.
 */
#include "QuillonAppController.h"

#include "DocumentController.h"
#include "QuillonBatch.h"
#include "QuillonDocument.h"
#include "TWAboutDialogController.h"
#include "TWBugReporter.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "TWSoftwareUpdate.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QMenu>
#include <QMenuBar>

namespace quillon {

AppController::AppController()
{
    registerDocumentTypes();
    // The strings given to addAction must match those in buildMainMenu letter for letter, since
    // nothing else links an item to its handler.
    addAction(QStringLiteral("newDocument"), [] {
        platform::DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(true, nullptr);
    });
    addAction(QStringLiteral("openDocument"),
              [] { platform::DocumentController::sharedDocumentController().openDocument(); });
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("launchSoftwareUpdate"), [] { TWSoftwareUpdate::launchSoftwareUpdate(); });
    addAction(QStringLiteral("showPreferences"), [this] { showPreferences(); });
    addAction(QStringLiteral("terminate"), [] {
        // The application object is looked up when the action runs, not when it is bound, and may
        // be null.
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
    // With the 0 registered for kShowFullSourcePathsKey, the file table shows bare file names;
    // MyDocument::objectValue shows the longer form only when the value is exactly 1.
    platform::UserDefaults::standardUserDefaults().registerDefaults(
        {{kConflictActionKey, 0}, {MyDocument::kShowFullSourcePathsKey, 0}});
}

void AppController::awakeFromNib()
{
    platform::Application *app = platform::Application::sharedApplication();
    // Without an application object there is no help menu to extend and nothing to hold the menu
    // builder, so the whole set-up is skipped.
    if (!app)
        return;
    TWServicesInterface::install();
    TWHelpActions::Options options;
    options.logName = QStringLiteral("Quillon");
    options.taskLogName = QStringLiteral("Quillon");
    options.gatherNames = {QStringLiteral("Quillon")};
    TWHelpActions::installInto(app->helpMenu(), options);
    // The builder captures nothing because buildMainMenu is static, so it does not depend on this
    // controller staying alive.
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
}

void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Quillon"));
    Application::addMenuItem(app, QStringLiteral("About Quillon"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(app, QStringLiteral("Software Update..."), QStringLiteral("launchSoftwareUpdate"));
    app->addSeparator();
    Application::addMenuItem(
        app, QStringLiteral("Preferences..."), QStringLiteral("showPreferences"), QKeySequence::Preferences);
    app->addSeparator();
    Application::addMenuItem(app, QStringLiteral("Quit Quillon"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    Application::addMenuItem(file, QStringLiteral("New Batch"), QStringLiteral("newDocument"), QKeySequence::New);
    Application::addMenuItem(file, QStringLiteral("Open Batch..."), QStringLiteral("openDocument"), QKeySequence::Open);
    // From here on, most names are handled by the document: "import", "importFolders", "remove",
    // "process" and "checkFrameGaps" are bound in MyDocument's constructor.
    Application::addMenuItem(
        file, QStringLiteral("Add Files..."), QStringLiteral("import"), QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    Application::addMenuItem(file, QStringLiteral("Add Folders..."), QStringLiteral("importFolders"));
    file->addSeparator();
    Application::addMenuItem(file, QStringLiteral("Close"), QStringLiteral("performClose"), QKeySequence::Close);
    Application::addMenuItem(file, QStringLiteral("Save"), QStringLiteral("saveDocument"), QKeySequence::Save);
    Application::addMenuItem(
        file, QStringLiteral("Save As..."), QStringLiteral("saveDocumentAs"), QKeySequence::SaveAs);
    Application::addMenuItem(file, QStringLiteral("Revert to Saved"), QStringLiteral("revertDocumentToSaved"));
    QMenu *batch = bar.addMenu(QStringLiteral("Batch"));
    Application::addMenuItem(
        batch, QStringLiteral("Rename"), QStringLiteral("process"), QKeySequence(QStringLiteral("Ctrl+R")));
    Application::addMenuItem(batch, QStringLiteral("Check for Frame Number Gaps"), QStringLiteral("checkFrameGaps"));
    Application::addMenuItem(batch, QStringLiteral("Remove Selected Files"), QStringLiteral("remove"));
}

MyDocument *AppController::currentOrNewDocument()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    // qobject_cast gives null both when there is no current document and when it is of another
    // class, so either case goes on to the search below.
    if (auto *document = qobject_cast<MyDocument *>(controller.currentDocument()))
        return document;
    for (platform::Document *document : controller.documents()) {
        if (auto *batch = qobject_cast<MyDocument *>(document))
            return batch;
    }
    // The result is null if no document could be opened or it is not a MyDocument; openFiles tests
    // for that before adding paths.
    return qobject_cast<MyDocument *>(controller.openUntitledDocumentAndDisplay(true, nullptr));
}

// The paths of one request together: batch files open as documents; the other files join the batch opened last
// by this request (the one in front), else the batch in front, else a new one.
void AppController::openFiles(const QStringList &paths)
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    QStringList others;
    // A guarded pointer, because the batch could be destroyed while later paths are handled; it
    // then reads as null and the fallback below applies.
    QPointer<MyDocument> opened;
    for (const QString &path : paths) {
        // The suffix is what follows the last dot, compared in lower case: "Shots.QLB" opens as a
        // batch, while "a.1.jpg" or a folder without a dot is collected.
        if (QFileInfo(path).suffix().toLower() != QLatin1String("qlb")) {
            others.append(path);
            continue;
        }
        QString error;
        if (auto *batch = qobject_cast<MyDocument *>(controller.openDocumentWithContentsOfURL(path, true, &error))) {
            opened = batch;
        } else {
            // A batch that fails to open is logged and reported, and the loop carries on with the
            // remaining paths.
            TWLog::appendLog(QStringLiteral("Error: %@"), error);
            controller.presentOpenError(path, error);
        }
    }
    // Leaving here keeps a request of batch files alone from creating an empty untitled batch
    // through currentOrNewDocument.
    if (others.isEmpty())
        return;
    if (MyDocument *document = opened ? opened.data() : currentOrNewDocument())
        document->addPaths(others);
}

void AppController::applicationDidFinishLaunching()
{
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(nullptr);
    // The box exists only once showPreferences has built the window, which normally has not
    // happened yet at launch.
    if (m_qcLoggingCheck)
        m_qcLoggingCheck->setChecked(TWHelpActions::analyticsEnabled());
}

void AppController::showPreferences()
{
    // The window is built on first use and shown again afterwards. If the dialog has been
    // destroyed, the guarded pointer is null and both window and box are built anew.
    if (!m_windowPrefs) {
        auto *window = new QDialog;
        window->setObjectName(QStringLiteral("windowPrefs"));
        window->setWindowTitle(QStringLiteral("Quillon Preferences"));
        auto *layout = new QFormLayout(window);
        m_qcLoggingCheck = new QCheckBox(QStringLiteral("Send anonymous usage statistics"), window);
        m_qcLoggingCheck->setObjectName(QStringLiteral("qcLoggingCheck"));
        layout->addRow(m_qcLoggingCheck);
        // clicked is not emitted by setChecked, so refreshing the box below does not write the
        // state back; toggled would do so.
        QObject::connect(
            m_qcLoggingCheck, &QCheckBox::clicked, window, [](bool on) { TWHelpActions::prefsToggleQCLogging(on); });
        m_windowPrefs = window;
    }
    // The state is read again at every showing, as it may have changed since the window was built.
    m_qcLoggingCheck->setChecked(TWHelpActions::analyticsEnabled());
    m_windowPrefs->show();
    m_windowPrefs->raise();
    m_windowPrefs->activateWindow();
}

AppController::~AppController()
{
    // The dialog has no parent that would delete it. The check box is its child and goes with it.
    delete m_windowPrefs;
}

void AppController::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

} // namespace quillon
