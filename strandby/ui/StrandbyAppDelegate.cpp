/*
 * Runs the main window: it builds the project and template panes, the toolbar and the menus, and
 * joins the controllers behind them by handlers and notifications. registerDefaults creates those
 * controllers, so it has to run before awakeFromNib builds the window on them;
 * applicationDidFinishLaunching comes last. The template pop-up, template list and folder outline
 * are refilled from the shared data controller, while the preferences hold the chosen template.
 * Long work runs on counted threads that the destructor waits for. Changes that would reload a
 * view from inside its own callback are queued.
 */
#include "StrandbyAppDelegate.h"

#include "Alert.h"
#include "Bundle.h"
#include "StrandbyCloud.h"
#include "StrandbyCloudMirror.h"

#include "FileIcons.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "OutlineView.h"
#include "PathControl.h"
#include "StrandbyParameterTable.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "StrandbyProjectCreator.h"
#include "TWAlert.h"
#include "TWAuthorization.h"
#include "TWBugReporter.h"
#include "TWDataController.h"
#include "TWHelpActions.h"
#include "TWHelpLinks.h"
#include "TWImageTextCell.h"
#include "TWLog.h"
#include "TWNimbara.h"
#include "TWProgressController.h"
#include "TWProjectTableController.h"
#include "TWQC.h"
#include "TWSavePanel.h"
#include "TWServiceHooks.h"
#include "TWServicesInterface.h"
#include "TWTabbedEditTableView.h"
#include "TWTemplateOutlineController.h"
#include "TWTemplateTableController.h"
#include "TWTemplateTree.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>

namespace strandby {

namespace {

// Holds the template's name as it was last listed. The item's text changes as soon as the user
// edits it, so the rename handler finds the old name here.
constexpr int kPathRole = Qt::UserRole + 1;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

bool isDeleteKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
}

// Keeps only the URLs of local files and makes their paths absolute. Web links are dropped, so a
// drag without a local file gives an empty list, just as null data does, and the callers judge
// what that means.
QStringList localPaths(const QMimeData *mime)
{
    QStringList paths;
    if (!mime)
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths.append(QFileInfo(url.toLocalFile()).absoluteFilePath());
    }
    return paths;
}

// The delete keys of a list, a table or an outline, and drops, handed to the delegate's handlers.
class ViewHooks : public QObject
{
public:
    using QObject::QObject;
    // Each of the three hooks may stay empty; the filter then leaves the events it stands for to
    // the view.
    std::function<void()> deleteKey;
    std::function<bool(const QMimeData *)> canDrop;
    std::function<bool(QDropEvent *)> drop;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && deleteKey) {
            // Keys reach the view itself only while no name is being edited (the editor takes them then).
            if (isDeleteKey(static_cast<QKeyEvent *>(event)) && qobject_cast<QAbstractItemView *>(watched)) {
                deleteKey();
                return true;
            }
        }
        if ((event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) && canDrop) {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (canDrop(drag->mimeData())) {
                drag->acceptProposedAction();
                // An accepted DragEnter stops here, so the view cannot overrule the answer, while
                // a DragMove is still passed on to the view.
                return event->type() == QEvent::DragEnter;
            }
        }
        if (event->type() == QEvent::Drop && drop) {
            auto *dropEvent = static_cast<QDropEvent *>(event);
            if (drop(dropEvent)) {
                // The handler has already taken the files, so the source is told that no action
                // was done; after a move it might delete its originals.
                dropEvent->setDropAction(Qt::IgnoreAction);
                dropEvent->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The template outline's data source: the nodes of the last rebuild, kept alive while the outline shows them
// (a rebuild makes new nodes and never changes shown ones from another thread).
class StrandbyOutlineSource : public platform::OutlineDataSource
{
public:
    explicit StrandbyOutlineSource(StrandbyAppDelegate &delegate)
        : m_delegate(delegate)
    {}

    // Turns the view's raw pointer back into an owning one. It must point to a node that child()
    // handed out and that is still alive and held by a shared pointer, or shared_from_this cannot
    // work. Null stands for the top level and gives null.
    static std::shared_ptr<TWFileItem> node(const void *item)
    {
        return item ? const_cast<TWFileItem *>(static_cast<const TWFileItem *>(item))->shared_from_this() : nullptr;
    }
    // Takes a copy of the list, so the nodes on show stay alive when the outline controller builds
    // its next tree. While the controller says it is reloading, the outline is shown empty.
    void refresh() { m_shown = m_delegate.m_outline->isReloading() ? TWItemList() : m_delegate.m_outline->dataArray(); }

    int numberOfChildrenOfItem(platform::OutlineView &, const void *item) override
    {
        // A null item asks for the top level, which is m_shown. The result of folder() is used
        // unchecked, so this counts on the view asking for children only where isItemExpandable
        // said yes.
        return static_cast<int>(item ? folder(item)->children().size() : m_shown.size());
    }
    const void *child(platform::OutlineView &, int index, const void *item) override
    {
        const TWItemList &items = item ? folder(item)->children() : m_shown;
        // at() throws on an index out of range. The bare pointer stays good because m_shown keeps
        // the tree alive until the next refresh.
        return items.at(static_cast<std::size_t>(index)).get();
    }
    // Goes by the type and not by the number of children, so an empty folder can be expanded too.
    bool isItemExpandable(platform::OutlineView &, const void *item) override { return item && folder(item); }
    QVariant objectValue(platform::OutlineView &, const QString &, const void *item) override
    {
        return node(item)->name();
    }
    bool shouldEditTableColumn(platform::OutlineView &, const QString &, const void *) override { return true; }
    void setObjectValue(platform::OutlineView &, const QVariant &value, const QString &, const void *item) override
    {
        // An owning pointer is taken now, because a refresh may drop the node from m_shown before
        // the queued call runs.
        const auto edited = node(item);
        const QString entered = value.toString();
        // The outline is reloaded after the rename: leave its editing first.
        QMetaObject::invokeMethod(
            m_delegate.m_outlineView,
            [this, edited, entered] {
                // When the rename is refused, the reload puts the node's own name back in place of
                // the text the user entered.
                if (!m_delegate.m_outline->renameItem(edited, entered))
                    m_delegate.reloadOutline();
            },
            Qt::QueuedConnection);
    }
    void willDisplayCell(platform::OutlineView &, platform::TableCell &cell, const QString &, const void *item) override
    {
        const auto shown = node(item);
        if (auto *imageCell = qobject_cast<TWImageTextCell *>(&cell)) {
            imageCell->setImage(platform::FileIcons::iconForFile(shown->filename()).pixmap(16, 16).toImage());
            // A node without a colour sets the background to transparent instead of leaving it
            // alone, since the column draws its rows with one cell that may still hold the colour
            // of another row.
            imageCell->setBgColor(shown->color().value_or(QColor(Qt::transparent)));
        }
    }
    void selectionDidChange(platform::OutlineView &) override { m_delegate.updateDestinationMenu(); }
    void doubleClicked(platform::OutlineView &, const QString &, const void *) override
    {
        m_delegate.openSelectedFiles();
    }
    // Archives the nodes themselves instead of their addresses. acceptItemDrop reads the file
    // names from the archive and looks the nodes up again, so a tree rebuilt during the drag does
    // no harm.
    QByteArray dataForDraggedItems(platform::OutlineView &, const QList<const void *> &items) override
    {
        QVariantList nodes;
        for (const void *item : items)
            nodes.append(platform::archivedObject(node(item)));
        return platform::KeyedArchiver::archivedDataWithRootObject(nodes).value_or(QByteArray());
    }
    // Onto a folder or between rows (into the folder that holds them); never onto a file.
    bool validateItemDrop(platform::OutlineView &, const QByteArray &, const void *&item, int &childIndex) override
    {
        // -1 drops the place between the rows, since a move needs the target folder and not a
        // position inside it.
        childIndex = -1;
        return !item || folder(item);
    }
    bool acceptItemDrop(platform::OutlineView &, const QByteArray &data, const void *item, int) override
    {
        TWItemList moved;
        // The archive tells only which files were dragged. Each one is looked up by its file name
        // among the present nodes, and one that is no longer there is skipped; data that cannot be
        // unarchived gives an empty list.
        const std::optional<QVariant> nodes
            = platform::KeyedUnarchiver::unarchiveObjectWithData(data, TWFileItem::archiveClasses());
        for (const QVariant &value : nodes ? nodes->toList() : QVariantList()) {
            const auto archived = platform::archivedObjectCast<TWFileItem>(value);
            if (auto dragged = archived ? m_delegate.m_outline->itemFromFilename(archived->filename()) : nullptr)
                moved.push_back(dragged);
        }
        const QString target = m_delegate.m_outline->folderOfItem(node(item));
        // The move changes the tree while the view is still busy with the drop, so it waits until
        // the drop is over. The lambda owns the nodes and has its own copy of the target path, so
        // neither depends on a refresh in between.
        QMetaObject::invokeMethod(
            m_delegate.m_outlineView,
            [this, moved, target] { m_delegate.m_outline->moveItems(moved, target); },
            Qt::QueuedConnection);
        return true;
    }
    bool validateDrop(platform::OutlineView &, const QStringList &paths, const void *, int) override
    {
        // Files from outside need a loaded template to go into, and an empty base filename means
        // that there is none.
        return !paths.isEmpty() && !m_delegate.m_outline->baseFilename().isEmpty();
    }
    bool acceptDrop(platform::OutlineView &, const QStringList &paths, const void *item, int) override
    {
        // Asked before anything is logged or copied; a refusal leaves the drop unaccepted.
        if (!m_delegate.m_outline->authorized())
            return false;
        TWLog::appendLog(QStringLiteral("User dropped new files. Adding to template..."));
        m_delegate.m_outline->startCopyFiles(paths, m_delegate.m_outline->folderOfItem(node(item)));
        return true;
    }

private:
    static const TWFolderItem *folder(const void *item)
    {
        // The address came from a TWFileItem pointer in child(), so it has to go back to that type
        // first; only then can dynamic_cast tell a folder from a file. A file and a null item both
        // give null.
        return dynamic_cast<const TWFolderItem *>(static_cast<const TWFileItem *>(item));
    }

    StrandbyAppDelegate &m_delegate;
    TWItemList m_shown;
};

// Menu items and watched keys name their action by these strings, and validateMenuItem compares
// the same ones, so a name changed here must be changed there too. The lambdas reach for the
// controllers only when they run, which is why the actions can be registered before
// registerDefaults has created them.
StrandbyAppDelegate::StrandbyAppDelegate()
{
    addAction(QStringLiteral("terminate"), [] { platform::Application::sharedApplication()->terminate(); });
    addAction(QStringLiteral("backupPrefs"), [this] { backupPrefs(); });
    addAction(QStringLiteral("restorePrefs"), [this] { restorePrefs(); });
    addAction(QStringLiteral("createNewProject"), [this] { m_creator->createNewProject(); });
    addAction(QStringLiteral("importTemplate"), [this] { importTemplate(); });
    addAction(QStringLiteral("restoreDefaultTemplates"), [this] { restoreDefaultTemplates(); });
    addAction(QStringLiteral("clearHistory"), [this] { clearHistory(); });
    addAction(QStringLiteral("toolbarNewProjectAction"), [this] { toolbarNewProjectAction(); });
    addAction(QStringLiteral("toolbarTemplateAction"), [this] { toolbarTemplateAction(); });
    addAction(QStringLiteral("showPreferences"), [this] { showPreferences(); });
    addAction(QStringLiteral("checkForUpdates"), [this] { checkForUpdates(); });
    addAction(QStringLiteral("revertToDefaultValue"), [this] {
        // Reached from the keys that buildProjectPane has the parameter table watch. Without a
        // table or a selected row it does nothing.
        if (TWTabbedEditTableView *table = parameterTable(); table && table->selectedRow() >= 0)
            m_parameters->revertToDefaultValue(table->selectedRow());
    });
}

// Takes things down in the order of use. The threads finish first, then the ways back into this
// object are cut (data source, observers, cloud delegate), and only then do the controllers go.
// The shared data controller is not destroyed here, so it must not keep its pointer to this
// object.
StrandbyAppDelegate::~StrandbyAppDelegate()
{
    m_preferences.reset();
    // A thread still running uses the controllers below; the main thread keeps serving what it hands over.
    while (m_threadsRunning.load() > 0)
        platform::MainThread::pumpEvents(50);
    if (m_outlineView)
        m_outlineView->setDataSource(nullptr);
    // Each token belongs to a lambda that captured this object, so none may stay registered after
    // it.
    for (const auto token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The delegate is m_cloud, so it has to be taken away before m_cloud is destroyed.
    if (m_nimbara)
        m_nimbara->setDelegate(nullptr);
    m_cloud.reset();
    m_creator.reset();
    m_outline.reset();
    TWDataController::sharedController()->setInterface(nullptr);
    // Null if the user has already closed the window, and deleting null does nothing.
    delete m_window.data();
}

void StrandbyAppDelegate::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void StrandbyAppDelegate::createLog()
{
    TWLog::createNewLog();
}

void StrandbyAppDelegate::registerDefaults()
{
    StrandbyPreferences::registerDefaults(defaults());
    TWDataController::sharedController()->setInterface(this);
    auto &center = platform::NotificationCenter::defaultCenter();
    // Delivery on the main thread is asked for because the handler refills widgets, which Qt
    // allows only there. The pop-up goes first: filling it makes the data controller list its
    // templates again, and reloadTemplateList then just reads the result.
    m_observers.push_back(center.addObserver(
        notifications::refreshTemplates,
        nullptr,
        [this](const auto &) {
            populateTemplatePopUp();
            reloadTemplateList();
        },
        platform::NotificationCenter::Delivery::MainThread));
    // The order follows what each controller is handed. The creator takes the progress and
    // parameter controllers, and the cloud controller takes m_nimbara and the progress controller,
    // all as plain pointers, so those must exist first and must not be replaced while the others
    // live.
    m_nimbara = std::make_unique<TWNimbara>();
    // There is no window yet, so the progress controller gets a function that looks it up when
    // needed. It gives null before the window is built and after it is closed.
    m_progress = std::make_unique<TWProgressController>([this] { return static_cast<QWidget *>(m_window.data()); });
    m_parameters = std::make_unique<TWProjectTableController>(defaults());
    m_templateList = std::make_unique<TWTemplateTableController>(TWDataController::sharedController());
    m_outline = std::make_unique<TWTemplateOutlineController>(this, defaults());
    m_creator = std::make_unique<StrandbyProjectCreator>(
        this, m_progress.get(), m_parameters.get(), TWDataController::sharedController(), defaults());
    // The creator and the cloud controller work together through the handlers set from here on.
    // The creator asks whether an account is linked, has unique IDs checked and hands over cloud
    // projects; the cloud controller calls back to create a project, run the local template
    // actions and finish the processing.
    m_creator->setIsLinkedHandler([this] { return m_nimbara->isLinked(); });
    m_creator->setFinishEditingHandler([this] { finishEditing(); });
    m_cloud = std::make_unique<StrandbyCloud>(
        m_nimbara.get(), m_progress.get(), this, TWDataController::sharedController(), defaults());
    m_cloud->setResourceTemplates(StrandbyPreferences::resourceFolder() + QStringLiteral("/Templates"));
    m_cloud->setTemplatesChangedHandler([this] {
        populateTemplatePopUp();
        reloadTemplateList();
    });
    m_cloud->setQuitReplyHandler(
        [](bool reply) { platform::Application::sharedApplication()->replyToApplicationShouldTerminate(reply); });
    m_cloud->setFinishProcessingHandler([this](const QString &path) { m_creator->finishProcessing(path); });
    m_cloud->setLocalActionsHandler([this](const QString &path) { m_creator->runLocalTemplateActions(path); });
    m_nimbara->setDelegate(m_cloud.get());
    m_cloud->setCreateProjectHandler([this] { m_creator->createProject(); });
    m_creator->setUniqueIDCheckHandler([this](const QString &value) { return m_cloud->checkUniqueProjectID(value); });
    m_creator->setCloudProjectHandler([this](const QString &path, const QString &title, const QString &client) {
        m_cloud->createCloudProject(path, title, client);
    });
    m_observers.push_back(center.addObserver(
        notifications::progressCancel,
        nullptr,
        [this](const auto &) { m_cloud->progressCancelled(); },
        platform::NotificationCenter::Delivery::MainThread));
    m_observers.push_back(center.addObserver(
        notifications::reloadFilenameParams,
        nullptr,
        [this](const auto &) { m_parameters->loadFilenameData(); },
        platform::NotificationCenter::Delivery::MainThread));
    m_observers.push_back(center.addObserver(
        notifications::refreshDynamicValues,
        nullptr,
        [this](const auto &) { m_parameters->updateDynamicValues(); },
        platform::NotificationCenter::Delivery::MainThread));
    m_observers.push_back(center.addObserver(
        notifications::editFirstParameter,
        nullptr,
        [this](const auto &) { editFirstItem(); },
        platform::NotificationCenter::Delivery::MainThread));
}

void StrandbyAppDelegate::awakeFromNib()
{
    if (StrandbyPreferences::isOne(defaults(), keys::requireAdminPassword)) {
        TWAuthorization *authorization = TWAuthorization::sharedController();
        authorization->authEnd();
        if (!authorization->authStart()) {
            TWLog::appendLog(QStringLiteral("Administrator authorization refused. Quitting."));
            // The exit is queued because calling exit() before the event loop runs has no effect.
            // Until it is handled, the flag keeps applicationDidFinishLaunching away from a window
            // that was never built.
            m_startRefused = true;
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            return;
        }
    }
    buildWindow();
    // Without an application object there is no menu bar, and m_recentMenu stays null;
    // populateRecentProjects allows for that.
    if (platform::Application *app = platform::Application::sharedApplication()) {
        TWServicesInterface::install();
        installHelpMenu(*app);
        app->setMainMenuBuilder([this](QMenuBar &bar) { buildMainMenu(bar); });
        app->installMainMenu(*m_window);
    }
    // The handler is set after buildWindow, because it works on the table made there, and before
    // the first load, so that a reload asked for by that load reaches the table.
    m_parameters->setReloadHandler([this] { reloadParameterTable(); });
    m_parameters->loadFilenameData();
    m_parameters->updateDynamicValues();
    m_outline->setReloadHandler([this] { reloadOutline(); });
    // A change to one item reloads the whole outline as well, since the data source keeps a single
    // list for all of it.
    m_outline->setReloadItemHandler([this](const auto &) { reloadOutline(); });
    m_outline->setBusyHandler([this](bool busy) { m_spinner->setVisible(busy); });
    m_window->show();
    m_window->raise();
    m_updater.startup();
    // Comes before the pop-up is filled, so that an imported template is already in that listing.
    importOldStrandbyTemplate();
    populateTemplatePopUp();
    populateRecentProjects();
    // The home page button is found by its place as the last action of the toolbar. An action
    // added after it in buildWindow would be the one removed here.
    if (!platform::Workspace::fullPathForApplication(QStringLiteral("com.tarnwell.Velmora")).isEmpty()
        && !m_toolbar->actions().isEmpty())
        m_toolbar->removeAction(m_toolbar->actions().last());
    toolbarNewProjectAction();
    // Needs the toolbar and the panes from above, because entering kiosk mode switches the pane
    // and takes a button away.
    if (defaults().boolForKey(keys::kioskMode))
        enableKioskMode();
}

void StrandbyAppDelegate::applicationDidFinishLaunching()
{
    if (m_startRefused)
        return;
    if (m_window)
        m_window->raise();
    showWelcome();
    // Comes after the welcome question has been answered, so the alert does not take the focus
    // from the parameter opened for editing.
    platform::NotificationCenter::defaultCenter().postNotification(notifications::editFirstParameter);
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(m_window.data());
    // The sync may take long, so it runs off the main thread and the start does not wait for it.
    runOnThread([this] { m_cloud->syncCloudTemplates(); });
}

void StrandbyAppDelegate::showWelcome()
{
    if (!defaults().boolForKey(keys::firstRun))
        return;
    const long answer = askQuestion(
        QStringLiteral("Welcome to Strandby"),
        QStringLiteral("Simplify your creative workflows by organizing your assets before you start. Strandby makes it "
                       "easy to create customized folder structures for each project.\n\n"
                       "Modify the included templates to meet your needs or create your own from scratch."),
        QStringLiteral("OK"),
        QStringLiteral("User Manual"),
        QString());
    if (answer == platform::Alert::kAlternateReturn)
        helpUserManual();
    // Cleared only once the alert has been answered, so a start that is cut short while it is open
    // shows the welcome again next time.
    defaults().setBool(false, keys::firstRun);
}

void StrandbyAppDelegate::importOldStrandbyTemplate()
{
    if (TWDataController::sharedController()->importOldStrandbyTemplate())
        platform::NotificationCenter::defaultCenter().postNotification(notifications::refreshTemplates);
}

// --- Kiosk mode, preferences and updates -----------------------------------------------------------------

void StrandbyAppDelegate::enableKioskMode()
{
    TWLog::appendLog(QStringLiteral("Entering kiosk mode"));
    m_kiosk = true;
    toolbarNewProjectAction();
    // This takes the action off the toolbar without deleting it, so the pane methods may go on
    // setting its check mark and disableKioskMode can put it back.
    m_toolbar->removeAction(m_templatesItem);
}

void StrandbyAppDelegate::disableKioskMode()
{
    TWLog::appendLog(QStringLiteral("Leaving kiosk mode"));
    m_kiosk = false;
    // value(1) is the action that now follows New Project. With New Project, the spacer and the
    // home page button left, Templates goes in before the spacer and is second again. With fewer
    // than two actions value gives null, and the button is added at the end.
    if (!m_toolbar->actions().contains(m_templatesItem))
        m_toolbar->insertAction(m_toolbar->actions().value(1), m_templatesItem);
}

void StrandbyAppDelegate::toggleKioskMode()
{
    if (defaults().boolForKey(keys::kioskMode))
        disableKioskMode();
    else
        enableKioskMode();
}

// The kiosk lock is tested before the preferences flag, so showPreferences stays off in kiosk mode
// whatever enablePrefsMenu last set. An action that is not named here keeps the state it came
// with. Since showPreferences asks this method too, the lock also holds when that action is run by
// another way than the menu.
bool StrandbyAppDelegate::validateMenuItem(platform::MenuItem &item)
{
    static const QStringList kioskLocked{QStringLiteral("showPreferences"),
                                         QStringLiteral("importTemplate"),
                                         QStringLiteral("clearHistory"),
                                         QStringLiteral("restoreDefaultTemplates")};
    if (m_kiosk && kioskLocked.contains(item.action))
        item.enabled = false;
    else if (item.action == QStringLiteral("showPreferences"))
        item.enabled = m_prefsMenuEnabled;
    else if (item.action == QStringLiteral("toolbarTemplateAction"))
        item.enabled = !m_kiosk;
    return item.enabled;
}

void StrandbyAppDelegate::enablePrefsMenu()
{
    // Only the flag changes here; the menu item follows when validateMenuItem is next asked.
    m_prefsMenuEnabled = true;
}

void StrandbyAppDelegate::disablePrefsMenu()
{
    m_prefsMenuEnabled = false;
}

void StrandbyAppDelegate::reloadCloudSettings()
{
    m_nimbara->loadSavedSettings();
}

void StrandbyAppDelegate::showPreferences()
{
    // The menu's own test is made again with an item that carries just the action name. The second
    // condition keeps another window from opening while one is still there.
    platform::MenuItem item{QStringLiteral("showPreferences")};
    if (!validateMenuItem(item) || m_preferences)
        return;
    if (StrandbyPreferences::isOne(defaults(), keys::requireAdminPasswordForPrefs) && !authorizeEditing())
        return;
    // An edit still open in the parameter table is ended before the preferences window comes up.
    finishEditing();
    TWLog::appendLog(QStringLiteral("Showing preferences"));
    m_preferences = std::make_unique<TWPreferenceController>(this, defaults());
    // The window deletes itself when closed; its controller goes after it.
    QObject::connect(m_preferences->window(), &QObject::destroyed, m_window, [this] {
        // Queued because destroyed is sent from inside the window's destructor, and the controller
        // should not go while that is still running. With m_window as the context, the call is
        // dropped if the main window goes first.
        QMetaObject::invokeMethod(
            m_window, [this] { m_preferences.reset(); }, Qt::QueuedConnection);
    });
    m_preferences->awakeFromNib();
}

void StrandbyAppDelegate::checkForUpdates()
{
    m_updater.manualUpdateCheck();
}

// --- Help menu -------------------------------------------------------------------------------------------

QUrl StrandbyAppDelegate::appHomePage()
{
    return QUrl(QStringLiteral("http://%1/strandby/").arg(TWHelpLinks::makerSiteHost()));
}

QUrl StrandbyAppDelegate::moreProductsPage()
{
    return QUrl(QStringLiteral("http://%1/products/").arg(TWHelpLinks::makerSiteHost()));
}

QUrl StrandbyAppDelegate::reportBugPage()
{
    const QString version = platform::Bundle::mainBundle()
                                .objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"))
                                .toString();
    // The version is encoded first, so a space or an ampersand cannot break up the query: "2.1 b3"
    // becomes "2.1%20b3". Both texts go in through one arg call, which does not search the
    // inserted text again; with chained calls the "%20" could be taken for a place marker.
    return QUrl(QStringLiteral("http://%1/strandby/bugreport/?app=strandby&version=%2")
                    .arg(TWHelpLinks::supportSiteHost(), QString::fromLatin1(QUrl::toPercentEncoding(version))),
                QUrl::TolerantMode);
}

QUrl StrandbyAppDelegate::suggestFeaturePage()
{
    return QUrl(QStringLiteral("http://%1/strandby/featurerequest/?app=strandby").arg(TWHelpLinks::supportSiteHost()));
}

void StrandbyAppDelegate::helpUserManual()
{
    // A missing manual does nothing.
    const auto &open = TWServiceHooks::shared().openURL;
    if (open && QFileInfo::exists(userManualPath()))
        open(QUrl::fromLocalFile(userManualPath()));
}

QString StrandbyAppDelegate::userManualPath()
{
    return StrandbyPreferences::resourceFolder() + QStringLiteral("/Strandby User Manual.pdf");
}

void StrandbyAppDelegate::installHelpMenu(platform::Application &app)
{
    TWHelpActions::Options options;
    options.logName = QString::fromLatin1(kAppName);
    options.taskLogName = QString::fromLatin1(kAppName);
    options.gatherNames = {QString::fromLatin1(kAppName)};
    options.support = false;
    options.analytics = false;
    platform::HelpMenu &menu = app.helpMenu();
    // Has to come before the addItem calls below, which put their own entries in place of some
    // that this installs.
    TWHelpActions::installInto(menu, options);
    // The hook is read at each click, so one set after the menu was built still counts. With none
    // set, the item does nothing.
    const auto open = [](const QUrl &url) {
        if (const auto &openURL = TWServiceHooks::shared().openURL)
            openURL(url);
    };
    // Strandby's own manual and pages in place of the suite's.
    menu.addItem(platform::HelpMenu::kUserManual, QStringLiteral("Strandby User Manual"), [] { helpUserManual(); });
    menu.addItem(
        platform::HelpMenu::kReportBug, QStringLiteral("Report a Problem…"), [open] { open(reportBugPage()); });
    menu.addItem(platform::HelpMenu::kSuggestFeature, QStringLiteral("Suggest a Feature…"), [open] {
        open(suggestFeaturePage());
    });
    menu.addSeparator();
    menu.addItem(QStringLiteral("helpAppHome"), QStringLiteral("Strandby Home Page"), [open] { open(appHomePage()); });
    menu.addItem(
        QStringLiteral("helpMoreProducts"), QStringLiteral("More Products"), [open] { open(moreProductsPage()); });
}

platform::TerminateReply StrandbyAppDelegate::applicationShouldTerminate()
{
    // Later holds the quit open until the cloud controller answers through the quit reply handler
    // set in registerDefaults. Now lets the application go at once.
    return m_cloud->applicationShouldWaitToTerminate() ? platform::TerminateReply::Later
                                                       : platform::TerminateReply::Now;
}

void StrandbyAppDelegate::backupPrefs()
{
    // Backing up and restoring start the same helper and differ only in the flag. The alert
    // appears when it could not be started; its later outcome is not reported here.
    if (!startPreferenceSync(StrandbyPreferences::resourceFolder(),
                             QStringLiteral("-backup"),
                             platform::Bundle::mainBundle().bundleIdentifier()))
        showAlert(QStringLiteral("Unable to backup preferences"), QStringLiteral("Sync app not found."));
}

void StrandbyAppDelegate::restorePrefs()
{
    if (!startPreferenceSync(StrandbyPreferences::resourceFolder(),
                             QStringLiteral("-restore"),
                             platform::Bundle::mainBundle().bundleIdentifier()))
        showAlert(QStringLiteral("Unable to restore preferences"), QStringLiteral("Sync app not found."));
}

// True means that the file was taken on, not that the template has been added. The adding happens
// on a thread, and the list is reloaded with the new name selected only if it succeeds. The suffix
// is compared in lower case, so kExtension has to be lower case as well.
bool StrandbyAppDelegate::openFile(const QString &path)
{
    TWLog::appendLog(QStringLiteral("User opened file %@"), path);
    if (QFileInfo(path).suffix().toLower() != TWTemplateBundle::kExtension)
        return false;
    if (m_window)
        m_window->raise();
    toolbarTemplateAction();
    const QString name = TWTemplateBundle::templateName(path);
    runOnThread([this, path, name] {
        // The adding stays on this thread, but the reload is handed to the main thread because it
        // works on widgets.
        if (m_templateList->addTemplateFromFile(path))
            platform::MainThread::perform([this, name] { reloadTemplateList(name); }, true);
    });
    return true;
}

void StrandbyAppDelegate::runOnThread(std::function<void()> work)
{
    // Counted before the thread starts, so the destructor cannot read zero between this call and
    // the first step of the work. The count goes down as the last use of this object. As the
    // thread is detached, the count is all there is to wait on, so the work must not throw: an
    // exception leaving a thread ends the program.
    ++m_threadsRunning;
    std::thread([this, work = std::move(work)] {
        work();
        --m_threadsRunning;
    }).detach();
}

// --- Alerts and questions -------------------------------------------------------------------------------

void StrandbyAppDelegate::showAlert(const QString &messageText, const QString &informativeText)
{
    TWAlert::alertSheetWithMessageText(messageText, informativeText, m_window);
}

long StrandbyAppDelegate::askQuestion(const QString &messageText,
                                      const QString &informativeText,
                                      const QString &defaultButton,
                                      const QString &alternateButton,
                                      const QString &otherButton)
{
    return TWAlert::alertSheetWithMessageText(
        messageText, defaultButton, alternateButton, otherButton, informativeText, m_window, true);
}

void StrandbyAppDelegate::templatesChanged()
{
    populateTemplatePopUp();
    reloadTemplateList();
}

void StrandbyAppDelegate::terminate()
{
    qApp->quit();
}

void StrandbyAppDelegate::chooseProjectDestination(const QString &proposedName,
                                                   std::function<void(const QString &)> done)
{
    // The panel is shared with the lambda, which keeps it alive until the sheet has closed, even
    // if this method has returned by then. done gets the chosen path, or an empty string when the
    // user cancels.
    auto panel = std::make_shared<TWSavePanel>();
    panel->setTitle(QStringLiteral("Choose a destination"));
    panel->setCanCreateDirectories(true);
    panel->setNameFieldStringValue(proposedName);
    panel->beginSheetModalForWindow(
        m_window, [panel, done](int code) { done(code == platform::SavePanel::kOKButton ? panel->URL() : QString()); });
}

// --- Window ---------------------------------------------------------------------------------------------

void StrandbyAppDelegate::buildWindow()
{
    m_window = new QMainWindow;
    // Closing the window destroys it with both panes. m_window is a guarded pointer and turns null
    // by itself, which is why several methods test it before use.
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    m_window->setWindowTitle(QString::fromLatin1(kAppName));
    m_window->resize(900, 600);
    m_toolbar = m_window->addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_newProjectItem = m_toolbar->addAction(m_window->style()->standardIcon(QStyle::SP_FileDialogNewFolder),
                                            QStringLiteral("New Project"),
                                            [this] { toolbarNewProjectAction(); });
    m_templatesItem = m_toolbar->addAction(m_window->style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                           QStringLiteral("Templates"),
                                           [this] { toolbarTemplateAction(); });
    m_newProjectItem->setCheckable(true);
    m_templatesItem->setCheckable(true);
    // The suite's home page, last (not a pane: never selected).
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_corvinaItem = m_toolbar->addAction(m_window->style()->standardIcon(QStyle::SP_DialogHelpButton),
                                         QStringLiteral("Corvina"),
                                         [] { TWHelpActions::helpCorvinaHome(); });
    m_panes = new QStackedWidget;
    // The order of adding gives the page numbers that the toolbar methods use: 0 for projects, 1
    // for templates.
    m_panes->addWidget(buildProjectPane());
    m_panes->addWidget(buildTemplatesPane());
    m_window->setCentralWidget(m_panes);
}

void StrandbyAppDelegate::buildMainMenu(QMenuBar &bar)
{
    QMenu *app = bar.addMenu(QString::fromLatin1(kAppName));
    platform::Application::addMenuItem(app,
                                       QStringLiteral("Preferences..."),
                                       QStringLiteral("showPreferences"),
                                       QKeySequence(Qt::CTRL | Qt::Key_Comma));
    platform::Application::addMenuItem(app, QStringLiteral("Check for Updates..."), QStringLiteral("checkForUpdates"));
    app->addSeparator();
    platform::Application::addMenuItem(app, QStringLiteral("Clear History"), QStringLiteral("clearHistory"));
    app->addSeparator();
    platform::Application::addMenuItem(
        app, QStringLiteral("Quit Strandby"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    platform::Application::addMenuItem(file,
                                       QStringLiteral("Create Project"),
                                       QStringLiteral("createNewProject"),
                                       QKeySequence(Qt::CTRL | Qt::Key_Return));
    // Kept in a member so that populateRecentProjects can refill it whenever the projects change;
    // the call at the end of this method fills it for the first time.
    m_recentMenu = file->addMenu(QStringLiteral("Recent Projects"));
    file->addSeparator();
    platform::Application::addMenuItem(
        file, QStringLiteral("Import Template..."), QStringLiteral("importTemplate"), QKeySequence::Open);
    platform::Application::addMenuItem(
        file, QStringLiteral("Restore Default Templates..."), QStringLiteral("restoreDefaultTemplates"));
    file->addSeparator();
    platform::Application::addMenuItem(file, QStringLiteral("Backup Preferences"), QStringLiteral("backupPrefs"));
    platform::Application::addMenuItem(file, QStringLiteral("Restore Preferences"), QStringLiteral("restorePrefs"));
    QMenu *view = bar.addMenu(QStringLiteral("View"));
    platform::Application::addMenuItem(view,
                                       QStringLiteral("New Project"),
                                       QStringLiteral("toolbarNewProjectAction"),
                                       QKeySequence(Qt::CTRL | Qt::Key_1));
    platform::Application::addMenuItem(
        view, QStringLiteral("Templates"), QStringLiteral("toolbarTemplateAction"), QKeySequence(Qt::CTRL | Qt::Key_2));
    populateRecentProjects();
}

void StrandbyAppDelegate::toolbarNewProjectAction()
{
    TWLog::appendLog(QStringLiteral("Showing project pane"));
    // Both marks are set by hand, since a checkable action toggles on each click: a second click
    // on the button of the pane on show would otherwise clear its mark.
    m_newProjectItem->setChecked(true);
    m_templatesItem->setChecked(false);
    m_panes->setCurrentIndex(0);
}

void StrandbyAppDelegate::toolbarTemplateAction()
{
    TWLog::appendLog(QStringLiteral("Showing template pane"));
    m_newProjectItem->setChecked(false);
    m_templatesItem->setChecked(true);
    // The library is listed again and the template chosen for new projects is selected.
    TWDataController::sharedController()->populateTemplates();
    const QStringList names = TWDataController::sharedController()->templates();
    const QString chosen = defaults().stringForKey(keys::selectedProjectTemplate);
    // The stored choice may have been renamed or deleted since, and then the first template is
    // taken. With no templates at all value(0) gives an empty name, and the list simply comes out
    // empty.
    reloadTemplateList(names.contains(chosen) ? chosen : names.value(0));
    m_panes->setCurrentIndex(1);
}

// --- New Project pane -----------------------------------------------------------------------------------

QWidget *StrandbyAppDelegate::buildProjectPane()
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Template:")));
    m_templatePopUp = new QComboBox;
    m_templatePopUp->setMinimumWidth(240);
    // activated is sent for the user's own choice and not for changes made in code, so
    // populateTemplatePopUp has to store its selection itself.
    QObject::connect(m_templatePopUp, &QComboBox::activated, m_templatePopUp, [this](int index) {
        const QString title = m_templatePopUp->itemText(index);
        TWLog::appendLog(QStringLiteral("Project template changed to %@"), title);
        if (!title.isEmpty())
            defaults().setObject(title, keys::selectedProjectTemplate);
    });
    top->addWidget(m_templatePopUp);
    top->addStretch();
    layout->addLayout(top);

    // Until this exists parameterTable gives null, and the methods that reload or edit the table
    // return without doing anything.
    m_parameterSource = std::make_unique<StrandbyParameterTable>(*m_parameters);
    TWTabbedEditTableView *table = m_parameterSource->makeTableView();
    // This object looks up the action for the watched keys, so the name given below has to match
    // one registered in the constructor.
    table->setWatchDelegate(this);
    table->addWatchKeys({8, 127, 0xF73E, 0xF728, 0xF73C}, QStringLiteral("revertToDefaultValue"));
    layout->addWidget(table, 1);

    auto *bottom = new QHBoxLayout;
    m_previewPath = new platform::PathControl;
    m_previewPath->setComponentIcon(platform::FileIcons::iconForFile(QStringLiteral("/usr")));
    m_warningImage = new QLabel;
    m_warningImage->setPixmap(pane->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    m_warningImage->setToolTip(QStringLiteral("A project of this name already exists at the fixed location"));
    m_warningImage->hide();
    auto *create = new QPushButton(QStringLiteral("Create"));
    create->setDefault(true);
    QObject::connect(create, &QPushButton::clicked, create, [this] { m_creator->createNewProject(); });
    bottom->addWidget(new QLabel(QStringLiteral("Path:")));
    bottom->addWidget(m_previewPath);
    bottom->addWidget(m_warningImage);
    bottom->addStretch();
    bottom->addWidget(create);
    layout->addLayout(bottom);
    return pane;
}

TWTabbedEditTableView *StrandbyAppDelegate::parameterTable() const
{
    return m_parameterSource ? m_parameterSource->tableView() : nullptr;
}

void StrandbyAppDelegate::reloadParameterTable()
{
    if (!m_parameterSource)
        return;
    m_parameterSource->reload();
    // The preview is made from the parameters, so it is renewed with every reload of the table.
    updateFilenamePreview();
}

void StrandbyAppDelegate::updateFilenamePreview()
{
    // Making the path name can throw. The error is logged and the method returns normally, so the
    // reload that called it is not broken off.
    try {
        const QString pathName = StrandbyParameters::pathNameFromParameters(defaults());
        m_previewPath->setPath(QStringLiteral("/") + pathName);
        m_previewPath->adjustSize();
        const QString fixed = defaults().stringForKey(keys::fixedProjectLocationPath);
        // With a fixed location of "/Volumes/Work" and a path name of "Client/Spot", the warning
        // shows if "/Volumes/Work/Client/Spot" already exists. Without a fixed location there is
        // nothing to compare with, and it stays hidden.
        m_warningImage->setVisible(!fixed.isEmpty() && QFileInfo::exists(fixed + QLatin1Char('/') + pathName));
    } catch (const std::exception &error) {
        TWLog::appendLog(QStringLiteral("Exception in -[TWProjectTableController updateFilenamePreview]. %@"),
                         QString::fromUtf8(error.what()));
    }
}

void StrandbyAppDelegate::finishEditing()
{
    if (m_parameterSource)
        m_parameterSource->finishEditing();
}

void StrandbyAppDelegate::editFirstItem()
{
    if (m_parameterSource)
        m_parameterSource->editFirstItem();
}

void StrandbyAppDelegate::populateTemplatePopUp()
{
    TWLog::appendLog(QStringLiteral("Populating template popup list"));
    TWDataController *library = TWDataController::sharedController();
    library->populateTemplates();
    const QStringList names = library->templates();
    m_templatePopUp->clear();
    m_templatePopUp->addItems(names);
    const QString defaultName = defaults().stringForKey(keys::defaultTemplate);
    const QString selected = defaults().stringForKey(keys::selectedProjectTemplate);
    // The default template wins over the last choice: with A, B and C listed, B as default and C
    // chosen last, B is selected and then stored as the choice. If neither is listed, the first
    // entry stays current, as a combo box selects it when an empty list is filled. An empty pop-up
    // leaves the stored choice as it was.
    if (names.contains(defaultName))
        m_templatePopUp->setCurrentText(defaultName);
    else if (names.contains(selected))
        m_templatePopUp->setCurrentText(selected);
    if (m_templatePopUp->count() > 0)
        defaults().setObject(m_templatePopUp->currentText(), keys::selectedProjectTemplate);
}

void StrandbyAppDelegate::populateRecentProjects()
{
    if (!m_recentMenu || !m_creator)
        return;
    m_recentMenu->clear();
    for (const QString &path : m_creator->recentProjects()) {
        QAction *item = m_recentMenu->addAction(QFileInfo(path).fileName());
        item->setToolTip(path);
        // The path is copied into the lambda and tested at the click, since the project may have
        // been moved or deleted after the menu was filled. In that case nothing happens.
        QObject::connect(item, &QAction::triggered, item, [path] {
            if (QFileInfo::exists(path))
                platform::Workspace::showItems({path});
        });
    }
    // Clear is offered only below at least one project, so an empty history gives an empty
    // submenu.
    if (!m_recentMenu->isEmpty()) {
        m_recentMenu->addSeparator();
        QObject::connect(m_recentMenu->addAction(QStringLiteral("Clear")), &QAction::triggered, m_recentMenu, [this] {
            m_creator->clearRecentProjects();
        });
    }
}

void StrandbyAppDelegate::recentProjectsChanged()
{
    populateRecentProjects();
}

void StrandbyAppDelegate::clearHistory()
{
    m_parameters->clearHistory();
    TWAlert::alertSheetWithMessageText(
        QStringLiteral("History successfully cleared"),
        QStringLiteral(
            "To switch history logging off entirely, go to Preferences and deselect Save History next to each "
            "parameter in the Parameters tab."),
        m_window);
}

void StrandbyAppDelegate::restoreDefaultTemplates()
{
    const long answer = askQuestion(
        QStringLiteral("Are you sure you wish to restore the default Strandby templates?"),
        QStringLiteral(
            "This will restore the templates Strandby ships with by default and will overwrite any modifications "
            "you have made to them."),
        QStringLiteral("Restore"),
        QStringLiteral("Cancel"),
        QString());
    // 1 is the default button, here Restore. Cancel or any other result leaves the templates
    // alone.
    if (answer != 1)
        return;
    TWDataController::sharedController()->populateDefaultTemplates(true);
    populateTemplatePopUp();
    platform::NotificationCenter::defaultCenter().postNotification(notifications::refreshTemplates);
}

void StrandbyAppDelegate::importTemplate()
{
    platform::OpenPanel panel;
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setCanCreateDirectories(false);
    panel.setAllowedFileTypes({TWTemplateBundle::kExtension});
    // An import takes the same way as an opened file, so the test of the extension, the switch to
    // the templates pane and the adding on a thread apply here too.
    if (panel.runModal() == platform::SavePanel::kOKButton && !panel.URLs().isEmpty())
        openFile(panel.URLs().first());
}

// --- Templates pane -------------------------------------------------------------------------------------

QWidget *StrandbyAppDelegate::buildTemplatesPane()
{
    auto *pane = new QSplitter;
    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(new QLabel(QStringLiteral("Templates")));
    m_templateTable = new QListWidget;
    m_templateTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_templateTable->setAcceptDrops(true);
    m_templateTable->viewport()->setAcceptDrops(true);
    QObject::connect(m_templateTable, &QListWidget::currentRowChanged, m_templateTable, [this] {
        if (!m_loadingList)
            loadDataForCurrentSelection();
    });
    QObject::connect(m_templateTable, &QListWidget::itemChanged, m_templateTable, [this](QListWidgetItem *item) {
        // itemChanged does not tell an edit by the user from a change made in code, so what
        // happens during a reload is left out.
        if (m_loadingList)
            return;
        const QString oldName = item->data(kPathRole).toString();
        const QString entered = item->text();
        // The reload deletes the very item this signal is about, so the rename waits until the
        // signal has returned, and both names are copied out beforehand. The list then selects the
        // name that renameTemplate returns, which need not be the text that was typed.
        QMetaObject::invokeMethod(
            m_templateTable,
            [this, oldName, entered] {
                reloadTemplateList(m_templateList->renameTemplate(oldName, entered));
                populateTemplatePopUp();
            },
            Qt::QueuedConnection);
    });
    auto *listHooks = new ViewHooks(m_templateTable);
    listHooks->deleteKey = [this] {
        if (m_templateList->removeTemplate(selectedTemplate()))
            loadDataForCurrentSelection();
    };
    listHooks->canDrop
        = [](const QMimeData *mime) { return TWTemplateTableController::validateDrop(localPaths(mime)); };
    listHooks->drop = [this](QDropEvent *event) { return m_templateList->acceptDrop(localPaths(event->mimeData())); };
    m_templateTable->installEventFilter(listHooks);
    // Key presses come to the list itself but drags and drops to its viewport, so one filter is
    // installed on both.
    m_templateTable->viewport()->installEventFilter(listHooks);
    leftLayout->addWidget(m_templateTable, 1);
    auto *listButtons = new QHBoxLayout;
    // Gives the button back for the one caller that needs it later: loadDataForCurrentSelection
    // changes the label of the default button.
    const auto addButton = [](QBoxLayout *row, const QString &title, const QString &tip, std::function<void()> action) {
        auto *button = new QToolButton;
        button->setText(title);
        button->setToolTip(tip);
        QObject::connect(button, &QToolButton::clicked, button, std::move(action));
        row->addWidget(button);
        return button;
    };
    addButton(listButtons, QStringLiteral("+"), QStringLiteral("New Template"), [this] {
        const QString name = m_templateList->createNewTemplate();
        // An empty name means that no template was made, so there is no row to edit. Otherwise the
        // reload makes the new row the current one, and its name is opened for editing straight
        // away.
        if (name.isEmpty())
            return;
        reloadTemplateList(name);
        if (QListWidgetItem *item = m_templateTable->currentItem())
            m_templateTable->editItem(item);
    });
    addButton(listButtons, QStringLiteral("−"), QStringLiteral("Remove Template"), [this] {
        m_templateList->removeTemplate(selectedTemplate());
        // If the template is gone from the data controller's list, its name matches no row in the
        // refill; if it was kept, the same row is selected again.
        reloadTemplateList();
    });
    addButton(listButtons, QStringLiteral("Duplicate"), QStringLiteral("Duplicate Template"), [this] {
        const QString name = m_templateList->duplicateTemplate(selectedTemplate());
        if (name.isEmpty())
            return;
        reloadTemplateList(name);
        if (QListWidgetItem *item = m_templateTable->currentItem())
            m_templateTable->editItem(item);
    });
    m_toggleDefaultButton = addButton(listButtons, QStringLiteral("Set as Default"), QString(), [this] {
        m_templateList->toggleDefault(selectedTemplate());
        // The reload draws the star anew and, through loadDataForCurrentSelection, also sets the
        // label of this button.
        reloadTemplateList(selectedTemplate());
    });
    addButton(listButtons, QStringLiteral("Reveal"), QStringLiteral("Show in the file manager"), [this] {
        const QString name = selectedTemplate();
        if (name.isEmpty())
            return;
        TWLog::appendLog(QStringLiteral("Revealing template %@ in Finder"), name);
        platform::Workspace::showItems({TWDataController::sharedController()->bundlePathForTemplate(name)});
    });
    listButtons->addStretch();
    leftLayout->addLayout(listButtons);
    pane->addWidget(left);

    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(new QLabel(QStringLiteral("Folder structure")));
    m_outlineSource = std::make_unique<StrandbyOutlineSource>(*this);
    m_outlineView = new platform::OutlineView;
    m_outlineView->header()->hide();
    m_outlineView->addTableColumn(
        QStringLiteral("name"), QStringLiteral("Name"), 400, new TWImageTextCell(m_outlineView), true);
    m_outlineView->setAllowsMultipleSelection(true);
    m_outlineView->setItemDragType(QStringLiteral("TWPboardType"));
    m_outlineView->setAcceptsFileDrops(true);
    // The view gets a plain pointer, so the source must stay alive as long as the view may ask it;
    // the destructor takes it away first.
    m_outlineView->setDataSource(m_outlineSource.get());
    auto *outlineHooks = new ViewHooks(m_outlineView);
    // Only the delete key is hooked here, because drops on the outline are answered by its data
    // source.
    outlineHooks->deleteKey = [this] { m_outline->removeFiles(selectedNodes()); };
    m_outlineView->installEventFilter(outlineHooks);
    rightLayout->addWidget(m_outlineView, 1);

    auto *outlineButtons = new QHBoxLayout;
    auto *add = new QToolButton;
    add->setText(QStringLiteral("Add"));
    add->setPopupMode(QToolButton::InstantPopup);
    auto *addMenu = new QMenu(add);
    addMenu->addAction(pane->style()->standardIcon(QStyle::SP_DirIcon), QStringLiteral("New Folder"), [this] {
        const QStringList made = m_outline->addFolder(selectedNodes());
        // The list holds the paths that were made. When it is empty nothing was added, so no name
        // is opened for editing.
        if (!made.isEmpty())
            editOutlineName(made.first());
    });
    addMenu->addSeparator();
    for (const QString &document : TWTemplateOutlineController::projectDocuments()) {
        // Each entry captures its own copy of the document, because the loop variable is long gone
        // when the entry is chosen.
        addMenu->addAction(
            platform::FileIcons::iconForFile(document), QFileInfo(document).completeBaseName(), [this, document] {
                const QStringList made = m_outline->addProject(document, selectedNodes());
                if (!made.isEmpty())
                    editOutlineName(made.first());
            });
    }
    add->setMenu(addMenu);
    outlineButtons->addWidget(add);
    addButton(outlineButtons, QStringLiteral("Import Files..."), QString(), [this] {
        TWLog::appendLog(QStringLiteral("Showing Import Files dialog"));
        // Both tests come before the panel, so the user is not asked to pick files that could not
        // be copied anywhere.
        if (m_outline->baseFilename().isEmpty() || !m_outline->authorized())
            return;
        platform::OpenPanel panel;
        panel.setCanChooseFiles(true);
        panel.setCanChooseDirectories(true);
        panel.setAllowsMultipleSelection(true);
        const auto nodes = selectedNodes();
        // The target is fixed before the panel opens, from the first of the selected nodes. A
        // selection that changes while the panel is open has no effect on it.
        const QString folder = m_outline->folderOfItem(nodes.empty() ? nullptr : nodes.front());
        if (panel.runModal() == platform::SavePanel::kOKButton)
            m_outline->startCopyFiles(panel.URLs(), folder);
    });
    addButton(outlineButtons, QStringLiteral("Import Folder Structure..."), QString(), [this] {
        TWLog::appendLog(QStringLiteral("Showing Import Folder Structure dialog"));
        if (m_outline->baseFilename().isEmpty() || !m_outline->authorized())
            return;
        platform::OpenPanel panel;
        // Only folders can be picked here, and they go to startCreateFolderStructure instead of
        // startCopyFiles. The tests and the choice of the target are the same as for Import Files.
        panel.setCanChooseFiles(false);
        panel.setCanChooseDirectories(true);
        panel.setAllowsMultipleSelection(true);
        const auto nodes = selectedNodes();
        const QString folder = m_outline->folderOfItem(nodes.empty() ? nullptr : nodes.front());
        if (panel.runModal() == platform::SavePanel::kOKButton)
            m_outline->startCreateFolderStructure(panel.URLs(), folder);
    });
    addButton(outlineButtons, QStringLiteral("Remove"), QString(), [this] { m_outline->removeFiles(selectedNodes()); });
    addButton(
        outlineButtons, QStringLiteral("Duplicate"), QString(), [this] { m_outline->duplicateFiles(selectedNodes()); });
    auto *label = new QToolButton;
    label->setText(QStringLiteral("Label"));
    label->setPopupMode(QToolButton::InstantPopup);
    auto *labelMenu = new QMenu(label);
    // The position in this list is the number given to colorCodeFiles, so the order is part of the
    // meaning: None is 0, Grey is 1 and Orange is 7. A new colour belongs at the end.
    const QStringList colours = {QStringLiteral("None"),
                                 QStringLiteral("Grey"),
                                 QStringLiteral("Green"),
                                 QStringLiteral("Purple"),
                                 QStringLiteral("Blue"),
                                 QStringLiteral("Yellow"),
                                 QStringLiteral("Red"),
                                 QStringLiteral("Orange")};
    for (int index = 0; index < colours.size(); ++index)
        labelMenu->addAction(colours.at(index), [this, index] { m_outline->colorCodeFiles(selectedNodes(), index); });
    label->setMenu(labelMenu);
    outlineButtons->addWidget(label);
    auto *destination = new QToolButton;
    destination->setText(QStringLiteral("Destination"));
    destination->setPopupMode(QToolButton::InstantPopup);
    auto *destinationMenu = new QMenu(destination);
    m_defaultDestinationItem = destinationMenu->addAction(QStringLiteral("Project Folder"), [this] {
        const auto nodes = selectedNodes();
        if (nodes.size() == 1)
            m_outline->setDefaultDestination(nodes.front());
        // A click toggles the item's check mark whether or not anything was set. This puts both
        // marks back to what the selected node really has.
        updateDestinationMenu();
    });
    m_customDestinationItem = destinationMenu->addAction(QStringLiteral("Custom Destination..."), [this] {
        const auto nodes = selectedNodes();
        if (nodes.size() != 1 || !m_outline->canHaveDestination(nodes.front()))
            return;
        auto panel = std::make_shared<platform::OpenPanel>();
        panel->setCanChooseFiles(false);
        panel->setCanChooseDirectories(true);
        panel->setCanCreateDirectories(true);
        // Only the path is kept while the sheet is open, since a rebuild makes new nodes.
        // Afterwards the node is taken from the selection again, and the destination is set only
        // if it is still the single selected one and has the same path.
        const QString path = nodes.front()->filename();
        panel->beginSheetModalForWindow(m_window, [this, panel, path](int code) {
            const auto now = selectedNodes();
            if (code == platform::SavePanel::kOKButton && !panel->URLs().isEmpty() && now.size() == 1
                && now.front()->filename() == path)
                m_outline->setCustomDestination(now.front(), panel->URLs().first());
            // Needed after a cancel too, because choosing the item has already toggled its mark.
            updateDestinationMenu();
        });
    });
    m_defaultDestinationItem->setCheckable(true);
    m_customDestinationItem->setCheckable(true);
    destination->setMenu(destinationMenu);
    outlineButtons->addWidget(destination);
    m_spinner = new QLabel(QStringLiteral("Copying…"));
    m_spinner->hide();
    outlineButtons->addWidget(m_spinner);
    outlineButtons->addStretch();
    rightLayout->addLayout(outlineButtons);
    pane->addWidget(right);
    pane->setStretchFactor(1, 2);
    updateDestinationMenu();
    return pane;
}

QString StrandbyAppDelegate::selectedTemplate() const
{
    // The name comes from the stored data and not from the text, so it is still the old one while
    // a typed name waits for its rename. Without a list or a current row the result is empty.
    const QListWidgetItem *item = m_templateTable ? m_templateTable->currentItem() : nullptr;
    return item ? item->data(kPathRole).toString() : QString();
}

void StrandbyAppDelegate::reloadTemplateList(const QString &select)
{
    if (!m_templateTable)
        return;
    // An empty argument means keeping the present selection. The name has to be read before
    // clear(), which deletes the items it is stored in.
    const QString keep = select.isEmpty() ? selectedTemplate() : select;
    // clear() and setCurrentItem() both change the current row, and each change would load a
    // template into the outline. The flag holds that back, and the call at the end loads the final
    // selection once.
    m_loadingList = true;
    m_templateTable->clear();
    const QIcon bundleIcon = m_templateTable->style()->standardIcon(QStyle::SP_DirIcon);
    // Not every icon theme has a star, so the stock apply icon is the fallback.
    const QIcon star = QIcon::fromTheme(QStringLiteral("starred"),
                                        m_templateTable->style()->standardIcon(QStyle::SP_DialogApplyButton));
    for (const QString &name : TWDataController::sharedController()->templates()) {
        auto *item = new QListWidgetItem(m_templateList->isDefaultTemplate(name) ? star : bundleIcon, name);
        item->setData(kPathRole, name);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        m_templateTable->addItem(item);
        if (name == keep)
            m_templateTable->setCurrentItem(item);
    }
    m_loadingList = false;
    loadDataForCurrentSelection();
}

void StrandbyAppDelegate::loadDataForCurrentSelection()
{
    const QString name = selectedTemplate();
    // With nothing selected the outline controller is given an empty path instead of a template,
    // and the default button keeps its last label.
    if (name.isEmpty()) {
        m_outline->loadDataFromFile(QString());
        return;
    }
    m_toggleDefaultButton->setText(m_templateList->isDefaultTemplate(name) ? QStringLiteral("Unset Default")
                                                                           : QStringLiteral("Set as Default"));
    m_outline->loadDataFromFile(TWDataController::sharedController()->bundlePathForTemplate(name));
}

void StrandbyAppDelegate::reloadOutline()
{
    if (!m_outlineView)
        return;
    // The source must have the new nodes before the view asks for them. refresh lets go of the old
    // ones, whose addresses the view may still hold, so reloadData has to follow at once.
    m_outlineSource->refresh();
    m_outlineView->reloadData();
    if (defaults().integerForKey(keys::autoExpandFolders) == 1)
        m_outlineView->expandAll();
    // The reload can change what is selected, and the destination items depend on that.
    updateDestinationMenu();
}

std::vector<std::shared_ptr<TWFileItem>> StrandbyAppDelegate::selectedNodes() const
{
    // The result owns its nodes, so a caller may keep them over a rebuild of the tree. It is empty
    // both when nothing is selected and when there is no view.
    std::vector<std::shared_ptr<TWFileItem>> nodes;
    if (!m_outlineView)
        return nodes;
    for (const void *item : m_outlineView->selectedItems())
        nodes.push_back(StrandbyOutlineSource::node(item));
    return nodes;
}

void StrandbyAppDelegate::openSelectedFiles()
{
    // The paths are gathered first and opened together at the end, so a single file that is still
    // being copied stops the whole request before any file is opened.
    QStringList paths;
    for (const auto &node : selectedNodes()) {
        if (m_outline->isBeingCopied(node->filename())) {
            showAlert(QStringLiteral("Unable to open files that are currently being copied."),
                      QStringLiteral("Please wait for the copy operation to finish."));
            return;
        }
        TWLog::appendLog(QStringLiteral("Opening %@"), node->filename());
        paths.append(node->filename());
    }
    platform::Workspace::openFiles(paths);
}

void StrandbyAppDelegate::editOutlineName(const QString &path)
{
    // The rebuild runs on its queue: wait for it, then open the new name for editing.
    m_outline->waitUntilIdle();
    // The node is found by its path because the rebuild has made new ones. If the path is no
    // longer there, nothing is opened for editing. Column 0 is the name column.
    if (const auto node = m_outline->itemFromFilename(path))
        m_outlineView->editColumn(0, node.get());
}

void StrandbyAppDelegate::updateDestinationMenu()
{
    // The items are made late in buildTemplatesPane, after the outline view has its data source,
    // so a call may come before they exist.
    if (!m_defaultDestinationItem)
        return;
    const auto nodes = selectedNodes();
    const bool single = nodes.size() == 1 && m_outline->canHaveDestination(nodes.front());
    // The static cast counts on canHaveDestination accepting folders only. single is tested first,
    // so the cast is never reached for another node or for an empty selection.
    const bool custom = single && !std::static_pointer_cast<TWFolderItem>(nodes.front())->customDestination().isEmpty();
    m_defaultDestinationItem->setEnabled(single);
    m_customDestinationItem->setEnabled(single);
    // With no node or several selected, custom is false, so Project Folder shows its mark while
    // both items are disabled.
    m_defaultDestinationItem->setChecked(!custom);
    m_customDestinationItem->setChecked(custom);
}

} // namespace strandby
