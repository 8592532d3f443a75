/*
 * Wires the application together and routes its menu. The constructor registers actions under
 * string names; buildMainMenu puts the same names on the menu items and validateMenuItem enables
 * them by those names. registerDefaults makes the window, then the controller, then lets the panel
 * installer fill m_panels. awakeFromNib needs all of that in place before it installs the menu,
 * shows the window and starts following mounts. Shutdown takes the objects down in the reverse
 * order.
 */
#include "KellicotAppDelegate.h"

#include "KellicotPreferences.h"
#include "MountWatcher.h"
#include "TWAboutDialogController.h"
#include "TWBugReporter.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "TWSoftwareUpdate.h"
#include "TransferWindow.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace kellicot {

KellicotAppDelegate::KellicotAppDelegate()
{
    // The names are the only link to the menu, so a name changed here must change in buildMainMenu
    // and validateMenuItem too; the compiler can't notice a mismatch. Neither window, controller
    // nor panels exist yet, which is why the lambdas look the members up when they run.
    addAction(QStringLiteral("showAboutDialog"), [this] { showAboutDialog(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
    addAction(QStringLiteral("importFolders"), [this] {
        if (m_window)
            m_window->importFolders();
    });
    addAction(QStringLiteral("resetIgnoredVolumes"), [this] {
        if (!m_controller)
            return;
        // Testing the controller is enough for the window as well: the window is made before it
        // and destroyed after it. The two reveal actions rely on the same order.
        m_controller->resetIgnoredVolumes();
        m_window->showAlertSheet(QStringLiteral("Ignored volumes successfully reset"),
                                 QStringLiteral("Previously-ignored volumes will now reappear in the volume list."));
    });
    addAction(QStringLiteral("showPreferences"), [this] {
        if (m_panels.showPreferences)
            m_panels.showPreferences();
    });
    addAction(QStringLiteral("showChecksumValidator"), [this] {
        if (m_panels.showChecksumValidator)
            m_panels.showChecksumValidator();
    });
    addAction(QStringLiteral("showMetadataEditor"), [this] {
        if (m_panels.showMetadataEditor)
            m_panels.showMetadataEditor();
    });
    addAction(QStringLiteral("revealInFinder"), [this] {
        if (m_controller)
            m_controller->revealInFinder(m_window->selectedVolumeRows());
    });
    addAction(QStringLiteral("revealTransferredFilesInFinder"), [this] {
        if (m_controller)
            m_controller->revealTransferredFilesInFinder(m_window->selectedVolumeRows());
    });
}

KellicotAppDelegate::~KellicotAppDelegate()
{
    // The watcher goes first because its handlers use m_controller without a test. Resetting all
    // three here, not leaving them to the member destructors, also keeps m_panels alive until the
    // window is gone; the window's callbacks read it.
    m_mountWatcher.reset();
    // The controller waits for its jobs before the window they report to goes.
    m_controller.reset();
    m_window.reset();
}

QStringList KellicotAppDelegate::handOverArguments(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("-kellicotVolume"));
    // A missing flag gives -1 and a flag in last place has no path after it; both yield an empty
    // list. For example {"kellicot", "-kellicotVolume", "/media/card"} has the flag at 1 and
    // yields {"/media/card"}.
    if (at < 0 || at + 1 >= arguments.size())
        return {};
    return {arguments.at(at + 1)};
}

void KellicotAppDelegate::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void KellicotAppDelegate::createLog()
{
    TWLog::createNewLog();
}

void KellicotAppDelegate::registerDefaults()
{
    // The controller receives a plain pointer to the window, so the window must exist first.
    m_window = std::make_unique<TransferWindow>();
    m_controller = std::make_unique<AppController>(m_window.get(), KellicotPreferences::shared());
    m_controller->init();
    m_window->setController(m_controller.get());
    // Must be set before the installer runs, which passes this entry on to the preferences window
    // while it builds it.
    m_panels.metadataFieldsChanged = [this] { m_window->populateMetadataColumns(); };
    // An empty std::function tests false, so without an installer the panel entries stay unset and
    // their actions do nothing.
    if (const PanelInstaller install = panelInstaller())
        install(m_panels, *m_controller, *m_window);
    // The entry is tested at each call, so an unset or later replaced one is handled without
    // setting this callback again.
    m_window->pathPreviewUpdater = [this] {
        if (m_panels.updatePathPreview)
            m_panels.updatePathPreview();
    };
    // With no panel installed the failure still leaves a trace in the log.
    m_window->verificationFailureHandler = [this](const std::shared_ptr<TWVolume> &volume) {
        if (m_panels.showVerificationFailure)
            m_panels.showVerificationFailure(volume);
        else
            TWLog::appendLog(QStringLiteral("Verification failed for volume %@"), volume->name());
    };
}

namespace {
PanelInstaller &installerSlot()
{
    // A local static is built on first use, so an installer can be set even while other files'
    // static objects are still being initialised.
    static PanelInstaller installer;
    return installer;
}
} // namespace

void setPanelInstaller(PanelInstaller installer)
{
    installerSlot() = std::move(installer);
}

PanelInstaller panelInstaller()
{
    return installerSlot();
}

void KellicotAppDelegate::awakeFromNib()
{
    // Without a shared application the services and menus are skipped, but the window and the
    // mount watcher are still set up.
    platform::Application *app = platform::Application::sharedApplication();
    if (app) {
        TWServicesInterface::install();
        TWHelpActions::Options options;
        options.logName = QString::fromLatin1(kAppName);
        options.taskLogName = QStringLiteral("KellicotHelper");
        options.taskLogIsAgentLog = true;
        options.gatherNames = {QString::fromLatin1(kAppName), QStringLiteral("KellicotHelper")};
        TWHelpActions::installInto(app->helpMenu(), options);
        // The builder is set before installMainMenu so that it is in place when the menu is
        // installed. It calls a static method and captures nothing, so it does not depend on this
        // delegate's lifetime.
        app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
        app->installMainMenu(*m_window);
    }
    // The handlers use m_controller untested: registerDefaults must have run before, and the
    // watcher must be gone before the controller is.
    m_mountWatcher = std::make_unique<platform::MountWatcher>(
        platform::MountWatcher::Handlers{[this](const QString &path) { m_controller->volumeDidMount(path); },
                                         [this](const QString &path) { m_controller->volumeDidUnmount(path); }});
    m_window->show();
    m_controller->awakeFromNib(QApplication::arguments());
    // Watching starts after the controller's own awakeFromNib. A failure is only logged, and the
    // launch goes on without mount events.
    if (!m_mountWatcher->start())
        TWLog::appendLog(QStringLiteral("Unable to watch the mounted volumes"));
    TWSoftwareUpdate::automaticallyCheckForUpdates();
}

// The first string of an item is what the user sees, the second the action name registered in the
// constructor. Titles can change freely, action names can't.
void KellicotAppDelegate::buildMainMenu(QMenuBar &bar)
{
    QMenu *app = bar.addMenu(QStringLiteral("Kellicot"));
    platform::Application::addMenuItem(app, QStringLiteral("About Kellicot"), QStringLiteral("showAboutDialog"));
    app->addSeparator();
    platform::Application::addMenuItem(
        app, QStringLiteral("Preferences..."), QStringLiteral("showPreferences"), QKeySequence::Preferences);
    platform::Application::addMenuItem(
        app, QStringLiteral("Reset Ignored Volumes"), QStringLiteral("resetIgnoredVolumes"));
    app->addSeparator();
    platform::Application::addMenuItem(
        app, QStringLiteral("Quit Kellicot"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    platform::Application::addMenuItem(
        file, QStringLiteral("Import Folders..."), QStringLiteral("importFolders"), QKeySequence::Open);
    file->addSeparator();
    platform::Application::addMenuItem(
        file, QStringLiteral("Reveal in File Manager"), QStringLiteral("revealInFinder"));
    platform::Application::addMenuItem(
        file, QStringLiteral("Reveal Transferred Files"), QStringLiteral("revealTransferredFilesInFinder"));
    QMenu *window = bar.addMenu(QStringLiteral("Window"));
    platform::Application::addMenuItem(
        window, QStringLiteral("Checksum Validator"), QStringLiteral("showChecksumValidator"));
    platform::Application::addMenuItem(
        window, QStringLiteral("Metadata Fields..."), QStringLiteral("showMetadataEditor"));
}

// The answer is given through item.enabled; the return value is true in every case. Items not
// named here, such as "importFolders", keep the state they came with. For the panels, the test is
// whether the entry has been set.
bool KellicotAppDelegate::validateMenuItem(platform::MenuItem &item)
{
    if (item.action == QLatin1String("revealTransferredFilesInFinder"))
        item.enabled = m_window && m_window->revealTransferredEnabled();
    else if (item.action == QLatin1String("revealInFinder"))
        item.enabled = m_window && !m_window->selectedVolumeRows().isEmpty();
    else if (item.action == QLatin1String("showPreferences"))
        item.enabled = bool(m_panels.showPreferences);
    else if (item.action == QLatin1String("showChecksumValidator"))
        item.enabled = bool(m_panels.showChecksumValidator);
    else if (item.action == QLatin1String("showMetadataEditor"))
        item.enabled = bool(m_panels.showMetadataEditor);
    return true;
}

void KellicotAppDelegate::applicationDidFinishLaunching()
{
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(m_window.get());
}

bool KellicotAppDelegate::openFile(const QString &path)
{
    if (m_controller)
        m_controller->handOverVolume(path);
    return true;
}

platform::TerminateReply KellicotAppDelegate::applicationShouldTerminate()
{
    // Without a controller there is no copy to ask about, so quitting goes ahead. Otherwise the
    // controller decides, and false keeps the application running.
    if (!m_controller || m_controller->applicationShouldTerminate())
        return platform::TerminateReply::Now;
    return platform::TerminateReply::Cancel;
}

void KellicotAppDelegate::applicationWillTerminate()
{
    // Ends mount events before the rest of the shutdown. The destructor resets the watcher again,
    // which does nothing on an empty pointer.
    m_mountWatcher.reset();
    TWBugReporter::stopBugReporter();
}

void KellicotAppDelegate::showAboutDialog()
{
    TWAboutDialogController::showAboutDialog();
}

} // namespace kellicot
