/*
 * Runs the launcher's main window: a table of installed applications, the menus, the launching
 * itself and runs of the Brenmoor repair tool. Folder scans, launches and the manual search happen
 * on detached threads, which hand every widget or model change back to the main thread. Menu
 * commands write a preference first and then repaint or rebuild the list, which reads it again.
 * m_stateMutex guards the launched identifier and the hidden-by-launch flag, which together decide
 * whether the launcher quits, stays hidden or returns. awakeFromNib has to build the window and
 * menus before the other methods have anything to work on.
 */
#include "LauncherAppController.h"

#include "Bundle.h"
#include "DistributedNotificationCenter.h"
#include "LauncherDarkControls.h"
#include "LauncherWindowController.h"
#include "MainThread.h"
#include "TWAboutDialogController.h"
#include "TWAlert.h"
#include "TWAuthorization.h"
#include "TWBugReporter.h"
#include "TWHelpLinks.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWServiceHooks.h"
#include "TWServicesInterface.h"
#include "TWShortcutKeyContainerView.h"
#include "TWSoftwareUpdate.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <thread>

namespace launcher {

namespace {

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Looks the icon up by its path and loads it once; entries stay for the life of the process, so an
// icon file changed on disk is not read again. The table asks for icons while painting, which is
// why loading on each request would be costly. The result is a copy, so a later insert into the
// hash cannot invalidate it.
QIcon iconFor(const TWLaunchApp &app)
{
    static QHash<QString, QIcon> cache;
    if (app.iconPath.isEmpty()) {
        // Created on first use rather than at program start, because QApplication::style() needs
        // the application object to exist.
        static const QIcon generic = QIcon::fromTheme(QStringLiteral("application-x-executable"),
                                                      QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
        return generic;
    }
    auto found = cache.find(app.iconPath);
    if (found == cache.end())
        found = cache.insert(app.iconPath, QIcon(app.iconPath));
    return *found;
}

// The icon column: the application's icon at 48 by 48 points, centred in its cell.
class IconCell : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class paint is not called, so this delegate contributes the icon and nothing else;
    // a null icon leaves the cell as the view drew it.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (icon.isNull())
            return;
        // In a cell 64 wide and 60 high, the sizes buildWindow sets, the box starts 8 from the
        // left and 6 from the top.
        QRect box(0, 0, 48, 48);
        box.moveCenter(option.rect.center());
        // Drawn into the whole box: an icon that comes only in smaller sizes (the generic one of some themes) is
        // scaled up rather than left small in the middle of the cell.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The ratio asks for enough device pixels: on a screen with ratio 2.0 the request is for
        // 96 by 96 pixels, drawn into the 48 by 48 box without blurring.
        const QPixmap pixmap = icon.pixmap(box.size(), ratio);
        // The view uses the same painter for the other cells, so the smoothing hint must not
        // outlast this one.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(box, pixmap);
        painter->restore();
    }
};

} // namespace

// ---- Table rows

QString LaunchTableModel::columnIdentifier(int column)
{
    // ColDesc has no case of its own: it and any number outside the enumeration give "colDesc".
    switch (column) {
    case ColIcon:
        return QStringLiteral("colIcon");
    case ColTitle:
        return QStringLiteral("colTitle");
    default:
        return QStringLiteral("colDesc");
    }
}

// The reset pair tells the view to drop its old indexes and selection, so the list may change
// length and order freely between the two calls. Views react at once, which ties this to the main
// thread; populateData goes there before calling it.
void LaunchTableModel::setApps(const LaunchAppList &apps)
{
    beginResetModel();
    m_apps = apps;
    endResetModel();
}

int LaunchTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children. columnCount follows the
    // same rule.
    return parent.isValid() ? 0 : int(m_apps.size());
}

int LaunchTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The icon column answers the decoration role alone and the two text columns the display role
// alone. Other roles get an empty value, so fonts, colours and alignment come from the delegates
// and the palette.
QVariant LaunchTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_apps.size())
        return {};
    const TWLaunchApp &app = *m_apps[index.row()];
    // No tool tips: the table shows none.
    if (index.column() == ColIcon) {
        if (role == Qt::DecorationRole)
            return iconFor(app);
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    return index.column() == ColTitle ? app.title : app.description;
}

// ---- Controller

AppController::AppController()
    : m_applicationsFolder(TWLocalPaths::applicationDirectory(false))
{
    // The names registered here are the ones buildMenus passes to addMenuItem. The link is by
    // string, so a name changed in one place must be changed in the other; the compiler will not
    // notice a mismatch.
    addAction(QStringLiteral("reloadDataAction"), [this] { reloadDataAction(); });
    addAction(QStringLiteral("revealInFinder"), [this] { revealInFinder(); });
    addAction(QStringLiteral("runBrenmoor"), [this] { runBrenmoor(); });
    addAction(QStringLiteral("launchApp"), [this] { launchApp(); });
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("showShortcutKeys"), [this] { showShortcutKeys(); });
    addAction(QStringLiteral("checkForUpdates"), [] { TWSoftwareUpdate::launchSoftwareUpdate(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
}

// The order matters. Workers use the controller and its widgets, so they are waited for first;
// then the observers go, since their callbacks capture this; the windows are last. The repair
// panel is a child of the main window, and deleting it beforehand takes it out of the window's
// children.
AppController::~AppController()
{
    waitForWorkers();
    if (m_enterObserver)
        platform::NotificationCenter::defaultCenter().removeObserver(m_enterObserver);
    if (m_brenmoorObserver)
        platform::DistributedNotificationCenter::defaultCenter().removeObserver(m_brenmoorObserver);
    delete m_repairPanel;
    delete m_shortcutWindow;
    delete m_window;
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
    defaults().registerDefaults(prefs::registeredDefaults());
}

void AppController::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

// Both conditions are needed. After a launch hideLauncher leaves no window visible, just as
// closing does, and the flag is what tells the two apart.
bool AppController::applicationShouldTerminateAfterLastWindowClosed()
{
    // Closing (fading out) the main window quits; hiding the launcher after a launch does not.
    std::lock_guard lock(m_stateMutex);
    return !m_hiddenByLaunch && (!m_window || !m_window->isVisible());
}

// The count goes up before the thread exists, so waitForWorkers cannot see zero between the start
// of a thread and its first instruction.
void AppController::startThread(std::function<void()> work)
{
    // Detached: the controller waits for the count of running workers before it goes (waitForWorkers).
    ++m_running;
    std::thread([this, work = std::move(work)] {
        // An exception leaving work() would end the process, so work that can throw has to catch
        // for itself, as populateData and launchAppOnThread do for std::exception.
        work();
        --m_running; // the last use of the controller
    }).detach();
}

// Waits by running the main thread's work instead of blocking it: a worker may be inside a perform
// call that waits for the main thread, and a plain join would then leave both waiting for each
// other. The 5 limits the wait.
void AppController::waitForWorkers()
{
    platform::MainThread::runUntil([this] { return m_running.load() == 0; }, 5);
}

// Builds the window, the table with its three delegates, the bottom row and the repair panel,
// without showing them. Everything hangs below m_window in Qt's parent tree and is deleted with
// it. The table is still empty here; populateData fills the model later.
void AppController::buildWindow()
{
    m_window = new QMainWindow;
    m_window->setObjectName(QStringLiteral("launcherWindow"));
    m_window->setWindowTitle(QStringLiteral("Tarnwell App Launcher"));
    m_window->setStyleSheet(QStringLiteral("QMainWindow { background-color: #1b1b1c; }"));
    auto *central = new QWidget(m_window);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(12, 12, 12, 12);

    m_model = new LaunchTableModel;
    m_model->setParent(m_window);
    m_table = new TWAlternateBlackTableView(central);
    m_table->setObjectName(QStringLiteral("launchTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(60);
    m_table->horizontalHeader()->setSectionResizeMode(LaunchTableModel::ColIcon, QHeaderView::Fixed);
    m_table->horizontalHeader()->resizeSection(LaunchTableModel::ColIcon, 64);
    m_table->horizontalHeader()->resizeSection(LaunchTableModel::ColTitle, 230);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setIconSize(QSize(48, 48));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette palette = m_table->palette();
    palette.setColor(QPalette::Base, darkpalette::tableBackgroundColor());
    palette.setColor(QPalette::Window, darkpalette::tableBackgroundColor());
    palette.setColor(QPalette::Text, darkpalette::textColor());
    palette.setColor(QPalette::Highlight, darkpalette::selectionHighlightActiveColor());
    palette.setColor(QPalette::HighlightedText, darkpalette::selectionTextActiveColor());
    m_table->setPalette(palette);
    m_table->viewport()->setAutoFillBackground(false);

    // The callback looks the row up in the model and reads the group name preference when it is
    // called, not when the delegate is made. That is why switching the preference needs a repaint
    // and no new list. The row test covers an index that is past the end of a shorter list.
    auto *titleCell = new TWCenteredTextCell(
        [this](const QModelIndex &index) {
            TWCenteredTextCell::Setup setup;
            setup.hasShadow = true;
            if (index.row() < m_model->apps().size())
                setup.subtitle
                    = subtitleFor(*m_model->apps()[index.row()], defaults().integerForKey(prefs::kShowGroupName) == 1);
            return setup;
        },
        m_table);
    auto *descCell = new TWCenteredTextCell([](const QModelIndex &) { return TWCenteredTextCell::Setup(); }, m_table);
    m_table->setItemDelegateForColumn(LaunchTableModel::ColIcon, new IconCell(m_table));
    m_table->setItemDelegateForColumn(LaunchTableModel::ColTitle, titleCell);
    m_table->setItemDelegateForColumn(LaunchTableModel::ColDesc, descCell);
    QObject::connect(m_table, &QAbstractItemView::doubleClicked, m_window, [this] { launchApp(); });
    layout->addWidget(m_table, 1);

    auto *bottom = new QHBoxLayout;
    m_spinner = new QProgressBar(central);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    // Equal minimum and maximum of 0 put a QProgressBar in its busy state, as the length of a scan
    // is not known ahead.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(80, 10);
    m_spinner->setVisible(false);
    m_repairButton = new TWBlackButton(QStringLiteral("Repair Editing Applications..."), central);
    m_repairButton->setObjectName(QStringLiteral("repairButton"));
    QObject::connect(m_repairButton, &QPushButton::clicked, m_window, [this] { runBrenmoor(); });
    bottom->addWidget(m_spinner);
    bottom->addStretch();
    bottom->addWidget(m_repairButton);
    layout->addLayout(bottom);
    m_window->setCentralWidget(central);
    m_window->resize(640, 560);

    // The repair progress panel, shown as a sheet on the main window.
    m_repairPanel = new QDialog(m_window);
    m_repairPanel->setObjectName(QStringLiteral("repairPanel"));
    m_repairPanel->setWindowTitle(QStringLiteral("Brenmoor"));
    m_repairPanel->setWindowModality(Qt::WindowModal);
    auto *panelLayout = new QVBoxLayout(m_repairPanel);
    panelLayout->addWidget(
        new QLabel(QStringLiteral("Brenmoor is repairing your editing applications..."), m_repairPanel));
    m_repairProgress = new QProgressBar(m_repairPanel);
    m_repairProgress->setTextVisible(false);
    // The resting range. runBrenmoor switches it to 0, 0 for the busy animation, and brenmoorEnded
    // sets it back.
    m_repairProgress->setRange(0, 1);
    panelLayout->addWidget(m_repairProgress);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_repairPanel);
    cancel->setObjectName(QStringLiteral("cancelRepairButton"));
    QObject::connect(cancel, &QPushButton::clicked, m_repairPanel, [this] { cancelBrenmoor(); });
    panelLayout->addWidget(cancel, 0, Qt::AlignRight);
    // Escape and the close button cancel too.
    QObject::connect(m_repairPanel, &QDialog::rejected, m_repairPanel, [this] {
        if (!m_ended)
            cancelBrenmoor();
    });
}

// Fills the bar and sets m_sortMenu, m_hideMenu and m_manualsMenu, which other methods add to or
// read. The Hide and Manuals menus start empty: populateData adds the groups and
// populateUserManuals the documents.
void AppController::buildMenus(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Tarnwell App Launcher"));
    Application::addMenuItem(app, QStringLiteral("About Tarnwell App Launcher"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(app, QStringLiteral("Check for Updates..."), QStringLiteral("checkForUpdates"));
    Application::addMenuItem(app, QStringLiteral("Shortcut Keys..."), QStringLiteral("showShortcutKeys"));
    app->addSeparator();
    Application::addMenuItem(
        app, QStringLiteral("Quit Tarnwell App Launcher"), QStringLiteral("terminate"), QKeySequence::Quit);

    QMenu *file = bar.addMenu(QStringLiteral("File"));
    Application::addMenuItem(file, QStringLiteral("Open"), QStringLiteral("launchApp"), QKeySequence::Open);
    Application::addMenuItem(
        file, QStringLiteral("Reveal in File Manager"), QStringLiteral("revealInFinder"), QKeySequence("Ctrl+R"));
    Application::addMenuItem(file, QStringLiteral("Reload"), QStringLiteral("reloadDataAction"));
    file->addSeparator();
    Application::addMenuItem(file, QStringLiteral("Repair Editing Applications..."), QStringLiteral("runBrenmoor"));

    QMenu *view = bar.addMenu(QStringLiteral("View"));
    m_sortMenu = view->addMenu(QStringLiteral("Sort"));
    m_sortMenu->setObjectName(QStringLiteral("sortMenu"));
    // The numbers are stored under kSortType by changeSortMode and handed to buildLaunchList, so
    // they are saved values: renumbering them would change the meaning of a preference already on
    // disk.
    const QList<QPair<QString, int>> sortItems{{QStringLiteral("By Title"), 0}, {QStringLiteral("By Group"), 1}};
    for (const auto &[title, tag] : sortItems) {
        QAction *item = m_sortMenu->addAction(title);
        item->setData(tag);
        item->setCheckable(true);
        QObject::connect(item, &QAction::triggered, item, [this, item] { changeSortMode(item); });
    }
    m_hideMenu = view->addMenu(QStringLiteral("Hide"));
    m_hideMenu->setObjectName(QStringLiteral("hideMenu"));
    view->addSeparator();
    // Makes a check item tied to one preference. The mark is read again whenever the View menu is
    // about to open, so a value changed elsewhere shows correctly. Writing hangs on triggered,
    // which setChecked does not emit, so refreshing the mark never writes the preference back.
    const auto addSwitch = [view](const QString &title, const QString &key) {
        QAction *item = view->addAction(title);
        item->setCheckable(true);
        QObject::connect(view, &QMenu::aboutToShow, item, [item, key] {
            item->setChecked(prefs::isNumberOne(defaults().objectForKey(key)));
        });
        QObject::connect(item, &QAction::triggered, item, [key](bool on) { defaults().setInteger(on ? 1 : 0, key); });
        return item;
    };
    QAction *showGroups = addSwitch(QStringLiteral("Show Group Names"), prefs::kShowGroupName);
    // Connected after the slot in addSwitch, and Qt calls slots in the order of connection: the
    // new value is stored before the repaint makes the title cells read it.
    QObject::connect(showGroups, &QAction::triggered, showGroups, [this] { reloadDataAction(); });
    addSwitch(QStringLiteral("Quit After Launching"), prefs::kQuitAfterLaunching);
    addSwitch(QStringLiteral("Return When the Launched Application Quits"), prefs::kUnhideOnLaunchedAppExit);

    m_manualsMenu = bar.addMenu(QStringLiteral("Manuals"));
    m_manualsMenu->setObjectName(QStringLiteral("manualsMenu"));
}

// Start-up sequence, on the main thread. Without a shared application object, the services and
// help items are skipped and the menus go straight into the window's own bar; the rest is the same
// in both cases.
void AppController::awakeFromNib()
{
    platform::Application *application = platform::Application::sharedApplication();
    if (application) {
        TWServicesInterface::install();
        platform::HelpMenu &help = application->helpMenu();
        help.addItem(QStringLiteral("helpUserManual"), QStringLiteral("Marrowby User Manual"), [] {
            const QString manual = TWLocalPaths::appSupportDirectory(false)
                                   + QStringLiteral("/Tarnwell/Marrowby/Documentation/Marrowby User Manual.pdf");
            if (QFileInfo::exists(manual))
                TWServiceHooks::shared().openURL(QUrl::fromLocalFile(manual));
        });
        help.addItem(QStringLiteral("helpMarrowbyHome"), QStringLiteral("Marrowby Home Page"), [this] {
            showHelpPage(QStringLiteral("/marrowby.htm"));
        });
        help.addItem(QStringLiteral("helpReportBug"), QStringLiteral("Report a Problem..."), [this] {
            // The version is percent-encoded because showHelpPage parses strictly: "1.2 beta"
            // becomes "1.2%20beta", and a plus or ampersand cannot be taken for part of the
            // query's syntax.
            showHelpPage(QStringLiteral("/software_bugreport.htm?app=launcher&version=")
                         + QString::fromUtf8(QUrl::toPercentEncoding(platform::Bundle::mainBundle().shortVersion())));
        });
        help.addItem(QStringLiteral("helpSuggestFeature"), QStringLiteral("Suggest a Feature..."), [this] {
            showHelpPage(QStringLiteral("/software_featurerequest.htm?app=launcher"));
        });
        help.addItem(QStringLiteral("helpTWHome"), QStringLiteral("Tarnwell Home Page"), [this] {
            showHelpPage(QStringLiteral("/"));
        });
    }
    buildWindow();
    try {
        // The window's look: the dark scroller, no floating, clear backgrounds, the grid and the spacing.
        m_scroller = new TWBlackScroller(m_table);
        // The table takes ownership of the scroll bar and deletes the one it had.
        m_table->setVerticalScrollBar(m_scroller);
        m_table->setFrameShape(QFrame::NoFrame);
        m_table->setShowGrid(true);
        m_table->setGridStyle(Qt::SolidLine);
        m_table->setStyleSheet(QStringLiteral("QTableView { gridline-color: rgba(204, 204, 204, 102); }"));
        m_table->setFocusPolicy(Qt::StrongFocus);
        m_table->setAttribute(Qt::WA_MacShowFocusRect, false);
        m_table->setContentsMargins(10, 5, 10, 5);
        if (application)
            application->setMainMenuBuilder([this](QMenuBar &bar) { buildMenus(bar); });
        // The builder has to be set before this call, and the menus have to exist before the sort
        // marks and the manuals further down, which use m_sortMenu and m_manualsMenu.
        if (application)
            application->installMainMenu(*m_window);
        else
            buildMenus(*m_window->menuBar());
        m_windowController = new TWWindowController(m_window, m_window);
        startPopulateData();
        m_windowController->showWindow();
        m_table->viewport()->update();
        // Delivered on the main thread because launchApp reads the table's selection. The returned
        // token is kept so that the destructor can remove the observer.
        m_enterObserver = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TWEnterPressed"),
            nullptr,
            [this](const platform::Notification &) { launchApp(); },
            platform::NotificationCenter::Delivery::MainThread);
        // Marks the saved sort mode. setChecked does not emit triggered, so this starts no second
        // scan.
        const qint64 sortType = defaults().integerForKey(prefs::kSortType);
        for (QAction *item : m_sortMenu->actions())
            item->setChecked(item->data().toLongLong() == sortType);
        startThread([this] { populateUserManuals(); });
    } catch (const std::exception &e) {
        TWException::logException(e, "-[AppController awakeFromNib]");
    }
}

// Called from the scanning worker, so the widget is touched through the main thread.
void AppController::setSpinning(bool spinning)
{
    platform::MainThread::perform(
        [this, spinning] {
            if (m_spinner)
                m_spinner->setVisible(spinning);
        },
        true);
}

void AppController::startPopulateData()
{
    startThread([this] { populateData(); });
}

// Runs on a worker, and must: the population lock is held across calls that wait for the main
// thread, so a main thread waiting for that lock would block the very worker that holds it.
// Overlapping requests run one after another, and each reads the preferences after it has the
// lock, so the last one to run shows the latest settings.
void AppController::populateData()
{
    std::lock_guard lock(m_populationLock);
    setSpinning(true);
    try {
        const QStringList hidden = defaults().stringArrayForKey(prefs::kHiddenGroups);
        AppDiscovery discovery(m_applicationsFolder);
        const LaunchListBuild build = buildLaunchList(
            discovery.appsForFolder(m_applicationsFolder), hidden, defaults().integerForKey(prefs::kSortType));
        // The lambda holds references to build and hidden, locals of this function, so the call
        // has to wait for it to finish. Made asynchronous, it would need copies.
        platform::MainThread::perform(
            [this, &build, &hidden] {
                if (!m_hideMenu || !m_model)
                    return;
                // Groups already in the menu are recognised by their text and left alone, so a
                // rescan adds no duplicates or second connections. A new entry starts checked when
                // its group is among the hidden ones.
                for (const QString &group : build.groups) {
                    const QList<QAction *> items = m_hideMenu->actions();
                    const bool present
                        = std::any_of(items.begin(), items.end(), [&](QAction *item) { return item->text() == group; });
                    if (present)
                        continue;
                    QAction *item = m_hideMenu->addAction(group);
                    item->setCheckable(true);
                    item->setChecked(hidden.contains(group));
                    QObject::connect(item, &QAction::triggered, item, [this, item] { hideGroup(item); });
                }
                m_model->setApps(build.shown);
            },
            true);
    } catch (const std::exception &e) {
        TWException::logException(e, "-[AppController populateData]");
    }
    // Placed after the catch so that the spinner also stops when the scan threw.
    setSpinning(false);
}

// The item's text is the group's name and serves as the key. The mark is set from the resulting
// list, not from what the click did to it, so menu and preference agree. The list is stored before
// the rebuild starts because the worker reads it from the preferences.
void AppController::hideGroup(QAction *item)
{
    const QStringList hidden = toggledHiddenGroups(defaults().stringArrayForKey(prefs::kHiddenGroups), item->text());
    item->setChecked(hidden.contains(item->text()));
    defaults().setObject(hidden, prefs::kHiddenGroups);
    startPopulateData();
}

// Keeps exactly one mode marked. Clicking the mode already in use makes Qt uncheck it, and the
// final setChecked(true) puts the mark back.
void AppController::changeSortMode(QAction *item)
{
    defaults().setInteger(item->data().toLongLong(), prefs::kSortType);
    for (QAction *other : m_sortMenu->actions())
        other->setChecked(false);
    item->setChecked(true);
    startPopulateData();
}

// Repaints the visible cells without scanning the folder: the rows stay as populateData last set
// them, while preferences read during painting take effect.
void AppController::reloadDataAction()
{
    if (m_table)
        m_table->viewport()->update();
}

void AppController::revealInFinder()
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    platform::Workspace::showItems({m_model->apps()[rows.first().row()]->appPath});
}

// Reached from the Open command, a double click and the TWEnterPressed notification. With no
// selected row it does nothing.
void AppController::launchApp()
{
    if (!m_table || !m_table->selectionModel())
        return;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_model->apps().size())
        return;
    // The worker gets its own shared pointer, taken on the main thread, so the entry stays alive
    // even if a rescan replaces the model's list during the launch.
    std::shared_ptr<TWLaunchApp> app = m_model->apps()[rows.first().row()];
    startThread([this, app] { launchAppOnThread(app); });
}

// Worker half of launchApp: checks the path, lowers the window, records the identifier, opens the
// application and brings it forward. Then, on the main thread, it either quits the launcher or
// watches for the application's exit and hides. A path that does not exist ends in an alert, with
// the launcher left visible.
void AppController::launchAppOnThread(std::shared_ptr<TWLaunchApp> app)
{
    try {
        if (!QFileInfo::exists(app->appPath)) {
            platform::MainThread::perform(
                [app] {
                    TWServiceHooks::shared().modalAlert(QStringLiteral("%1 cannot be launched.").arg(app->title),
                                                        QStringLiteral("The application could not be found."));
                },
                true);
            return;
        }
        platform::MainThread::perform(
            [this] {
                if (m_window)
                    m_window->lower();
            },
            false);
        {
            // Recorded before the application is opened, so that appQuit has the identifier to
            // compare with whenever the exit is reported. A later launch overwrites it.
            std::lock_guard lock(m_stateMutex);
            m_launchedIdentifier = app->bundleID;
        }
        TWServiceHooks::shared().openApplication(app->appPath, {});
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Brought to the front by its identifier over the session bus; no script is made from its name.
        platform::Workspace::activateApplication(app->bundleID);
        const bool quit = prefs::isNumberOne(defaults().objectForKey(prefs::kQuitAfterLaunching));
        const QString identifier = app->bundleID;
        // Posted without waiting, so the lambda carries copies of quit and identifier; this
        // function may have returned by the time it runs.
        platform::MainThread::perform(
            [this, quit, identifier] {
                if (quit) {
                    if (platform::Application *application = platform::Application::sharedApplication())
                        application->terminate();
                    return;
                }
                m_exitWatch = platform::Workspace::watchApplicationExit(identifier,
                                                                        [this, identifier] { appQuit(identifier); });
                hideLauncher();
            },
            false);
    } catch (const std::exception &e) {
        TWException::logException(e, "-[AppController launchAppOnThread:]");
    }
}

// The flag is set before a window disappears. Otherwise the check for the last closed window could
// find none visible and the flag still false, and would quit the launcher.
void AppController::hideLauncher()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_hiddenByLaunch = true;
    }
    m_hiddenWindows.clear();
    for (QWidget *window : platform::Application::visibleWindows()) {
        m_hiddenWindows << window;
        window->hide();
    }
    // The main window may already have been hidden by the loop; the visibility test then keeps it
    // from being listed twice.
    if (m_window && m_window->isVisible()) {
        m_hiddenWindows << m_window.data();
        m_window->hide();
    }
}

// Reverses hideLauncher. The list holds guarded pointers, so a window deleted while hidden is
// skipped. The main window is shown and raised whether or not it is in the list.
void AppController::unhideLauncher()
{
    {
        std::lock_guard lock(m_stateMutex);
        m_hiddenByLaunch = false;
    }
    for (const QPointer<QWidget> &window : m_hiddenWindows) {
        if (window)
            window->show();
    }
    m_hiddenWindows.clear();
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
}

bool AppController::isLauncherHidden() const
{
    std::lock_guard lock(m_stateMutex);
    // The flag alone is not enough: if the window was brought back by other means, the flag is
    // still true but the launcher is no longer hidden, and the answer is false.
    return m_hiddenByLaunch && (!m_window || !m_window->isVisible());
}

QString AppController::launchedIdentifier() const
{
    std::lock_guard lock(m_stateMutex);
    return m_launchedIdentifier;
}

// Gathers what shouldReturnAfterExit needs and lets it decide. launchedIdentifier,
// isLauncherHidden and unhideLauncher take m_stateMutex themselves, so they are called without
// holding it, and the lock in between is confined to its own block.
void AppController::appQuit(const QString &bundleIdentifier)
{
    try {
        ReturnState state;
        state.launchedIdentifier = launchedIdentifier();
        state.unhideOnLaunchedAppExit = defaults().objectForKey(prefs::kUnhideOnLaunchedAppExit);
        state.quitAfterLaunching = defaults().objectForKey(prefs::kQuitAfterLaunching);
        state.launcherHidden = isLauncherHidden();
        if (!state.launcherHidden) {
            // Shown again by the person meanwhile: the launcher stays as it is from now on.
            std::lock_guard lock(m_stateMutex);
            // With the flag cleared, closing the main window quits the launcher again.
            m_hiddenByLaunch = false;
        }
        if (shouldReturnAfterExit(state, bundleIdentifier))
            unhideLauncher();
    } catch (const std::exception &e) {
        TWException::logException(e, "-[AppController appQuit:]");
    }
}

// ---- Repair tool run

bool AppController::checkForRunningApps()
{
    const QStringList names = repair::blockingApplicationNames(
        [](const QString &id) { return platform::Workspace::isApplicationRunning(id); },
        [](const QString &id) { return platform::Workspace::fullPathForApplication(id); });
    if (names.isEmpty())
        return true;
    TWAlert::alertSheetWithMessageText(
        QStringLiteral("Unable to begin Brenmoor"),
        QStringLiteral("Please close the following applications before continuing: \n\n%1").arg(names.join('\n')),
        m_window);
    return false;
}

bool AppController::isRepairSheetShown() const
{
    return m_repairPanel && m_repairPanel->isVisible();
}

// Goes through its checks in order, and each can end the attempt before anything is started:
// running applications, finding the tool, the user's consent, the authorized start. Once the tool
// is started, the run ends through brenmoorEnded, by a completion notification, the timer or a
// cancel.
void AppController::runBrenmoor()
{
    if (!checkForRunningApps())
        return;
    TWLog::appendLog(QStringLiteral("User started Brenmoor"));
    // The copy in the displayed list is preferred; the lookup by bundle identifier is the fallback
    // when the list has none.
    QString tool = repair::toolPathInList(m_model->apps());
    if (tool.isEmpty())
        tool = platform::Workspace::fullPathForApplication(QStringLiteral("com.tarnwell.Brenmoor"));
    if (tool.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Brenmoor application not found"));
        TWServiceHooks::shared().modalAlert(QStringLiteral("Unable to launch Brenmoor"),
                                            QStringLiteral("Brenmoor application cannot be found."));
        return;
    }
    TWLog::appendLog(QStringLiteral("Asking user what to do..."));
    const long answer = TWAlert::alertSheetWithMessageText(QStringLiteral("Warning"),
                                                           QStringLiteral("Continue"),
                                                           QStringLiteral("Cancel"),
                                                           QString(),
                                                           repair::confirmationText(),
                                                           m_window,
                                                           true);
    // 1 stands for the first button, Continue; every other answer counts as a cancel.
    if (answer != 1) {
        TWLog::appendLog(QStringLiteral("User cancelled Brenmoor"));
        return;
    }
    TWLog::appendLog(QStringLiteral("Brenmoor confirmed"));
    // Opens the run: from here until m_ended is true again, brenmoorEnded reports the outcome and
    // rejecting the panel cancels. A failed start closes it at once, without the panel having been
    // shown.
    m_ended = false;
    const QString executable = tool + QStringLiteral("/Contents/MacOS/Brenmoor");
    TWLog::appendLog(QStringLiteral("Launching Brenmoor at %@"), executable);
    if (TWAuthorization::sharedController()->authExecTask(executable, {QStringLiteral("-fix")}, true) != 0) {
        TWLog::appendLog(QStringLiteral("Error: authorization failed or application cannot be found"));
        m_ended = true;
        return;
    }
    m_repairProgress->setRange(0, 0);
    m_repairPanel->open();
    if (!m_brenmoorObserver)
        m_brenmoorObserver = platform::DistributedNotificationCenter::defaultCenter().addObserver(
            QStringLiteral("TWCVTBrenmoorComplete"), QString(), [this](const platform::DistributedNotification &) {
                brenmoorEnded(RepairEnd::Reported);
            });
    // The wait of this run only: a timer left from an earlier run must not end a later one.
    const quint64 run = ++m_repairRun;
    // If run 1 is cancelled and run 2 started, the timer of run 1 finds 1 against 2 and does
    // nothing. If no second run followed, the numbers match, but m_ended is already true and
    // brenmoorEnded shows no message. With the panel as context, the timer is dropped when the
    // panel is deleted.
    QTimer::singleShot(m_repairWaitMs, m_repairPanel, [this, run] {
        if (run == m_repairRun)
            brenmoorEnded(RepairEnd::TimedOut);
    });
}

// Common end of every run that got as far as the panel. The tidying comes first and may be
// repeated harmlessly: the range, the panel and the observer, whose token goes back to 0 so that
// the next run registers a new one. The message below appears once per run, guarded by m_ended.
void AppController::brenmoorEnded(RepairEnd how)
{
    if (m_repairProgress)
        m_repairProgress->setRange(0, 1);
    if (m_repairPanel)
        m_repairPanel->hide();
    if (m_brenmoorObserver) {
        platform::DistributedNotificationCenter::defaultCenter().removeObserver(m_brenmoorObserver);
        m_brenmoorObserver = 0;
    }
    if (m_ended)
        return;
    // Set before the sheet goes up, so a notification or timer arriving later finds the run
    // closed.
    m_ended = true;
    if (how == RepairEnd::TimedOut)
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Unable to confirm that Brenmoor has finished"),
            QStringLiteral("Brenmoor did not report its completion within 60 seconds. Wait until it has finished "
                           "before relaunching your editing applications."),
            m_window);
    else
        TWAlert::alertSheetWithMessageText(QStringLiteral("Brenmoor complete"),
                                           QStringLiteral("You can now relaunch your editing applications."),
                                           m_window);
}

// Marks the run as ended before anything else, so that brenmoorEnded just tidies up and a cancel
// is not reported as a completed repair.
void AppController::cancelBrenmoor()
{
    m_ended = true;
    TWAuthorization::sharedController()->authExecTask(
        QStringLiteral("/usr/bin/killall"),
        repair::processNamesToKill(defaults().stringArrayForKey(prefs::kRepairToolNames)));
    brenmoorEnded(RepairEnd::Cancelled);
}

// Runs on a worker; the directory is read here and the menu items are made on the main thread.
// Waiting for each item keeps the menu in the order of the name-sorted listing. A folder that does
// not exist gives an empty listing and leaves the menu empty.
void AppController::populateUserManuals()
{
    const QString folder = TWLocalPaths::localDocumentationDirectory() + QStringLiteral("/Tarnwell");
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Lower-casing lets "Guide.PDF" through as well as "Guide.pdf".
        if (entry.suffix().toLower() != QLatin1String("pdf"))
            continue;
        // Strips the last suffix alone, so "Guide 1.2.pdf" is listed as "Guide 1.2".
        const QString title = entry.completeBaseName();
        const QString path = entry.absoluteFilePath();
        platform::MainThread::perform(
            [this, title, path] {
                if (!m_manualsMenu)
                    return;
                QAction *item = m_manualsMenu->addAction(title);
                item->setData(path);
                QObject::connect(item, &QAction::triggered, item, [path] {
                    if (!path.isEmpty())
                        TWServiceHooks::shared().openURL(QUrl::fromLocalFile(path));
                });
            },
            true);
    }
}

// Builds the window on first use and afterwards brings the same one forward. It has no parent
// widget, so the controller deletes it in its destructor; callers must not delete the pointer they
// get.
QWidget *AppController::showShortcutKeys()
{
    if (!m_shortcutWindow) {
        m_shortcutWindow = new QWidget(nullptr, Qt::Window);
        m_shortcutWindow->setObjectName(QStringLiteral("shortcutKeysWindow"));
        m_shortcutWindow->setWindowTitle(QStringLiteral("Shortcut Keys"));
        auto *layout = new QVBoxLayout(m_shortcutWindow);
        layout->addWidget(new TWShortcutKeyContainerView(QStringLiteral("Contents/Resources/TWKeys.plist")));
        m_shortcutWindow->resize(520, 320);
    }
    m_shortcutWindow->show();
    m_shortcutWindow->raise();
    m_shortcutWindow->activateWindow();
    return m_shortcutWindow;
}

// The argument is appended directly to the host, so it must begin with a slash and have its
// special characters encoded already: "/" gives the site's home page. Strict parsing turns a
// malformed address into an empty URL instead of repairing it.
void AppController::showHelpPage(const QString &pathAndQuery)
{
    TWServiceHooks::shared().openURL(
        QUrl(QStringLiteral("https://") + TWHelpLinks::makerSiteHost() + pathAndQuery, QUrl::StrictMode));
}

} // namespace launcher
