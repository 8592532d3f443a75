/*
 * Builds the main and preferences windows in code, ties their controls to the user defaults, and
 * passes changes to the watched applications and folders on to the AgentControl. awakeFromNib sets
 * everything up once. Slow lookups then run on worker threads, which return to the main thread for
 * every change to a widget. The two tables draw from the copies m_rowsShown and m_foldersShown, so
 * a change in the control appears only after a reload. A test e-mail is tracked by a timer and a
 * generation number, which together decide whether a late report still counts. The threads must
 * have ended before the windows are destroyed.
 */
#include "TolvaneAppDelegate.h"

#include "Bundle.h"
#include "FileIcons.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "PropertyList.h"
#include "SmtpMessage.h"
#include "StandardFolders.h"
#include "TWAboutDialogController.h"
#include "TWAlert.h"
#include "TWBugReporter.h"
#include "TWFCPPrefParser.h"
#include "TWHelpActions.h"
#include "TWImageCheckCell.h"
#include "TWImageTextCell.h"
#include "TWKeychain.h"
#include "TWLog.h"
#include "TWPremierePrefParser.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "TolvaneControl.h"
#include "TolvaneSettings.h"
#include "UserDefaults.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane {

namespace {

// Both keychain lookups in this code pass this kind with a label and account built from the sender
// address. A different text here would no longer match items stored under this one.
const QString kPasswordKind = QStringLiteral("Email password");
// sendTestEmail derives the sender's own connect time from this value too, so the two move
// together.
constexpr int kTestMailTimeoutMs = 25000;

// Each table has a single column, so the data source methods ignore the column name and tell the
// tables apart by address.
const QString kAppColumn = QStringLiteral("app");
const QString kFolderColumn = QStringLiteral("folder");
constexpr int kAppRowHeight = 40;
constexpr int kRowIconSize = 32;

// Makes a check box bound to an integer default: 1 is on and any other number shows as off. The
// slot keeps a reference to the defaults, so they must outlive the box.
QCheckBox *switchFor(platform::UserDefaults &defaults, const QString &title, const QString &key, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    // The state is set before the slot is connected; the other way round, building the window
    // would write the value back to the defaults.
    box->setChecked(defaults.integerForKey(key) == 1);
    QObject::connect(
        box, &QCheckBox::toggled, box, [&defaults, key](bool on) { defaults.setInteger(on ? 1 : 0, key); });
    return box;
}

// Makes a text field that stores its text on every change, not only when editing ends. textChanged
// also fires for setText from code, so callers that fill the field without storing must block its
// signals.
QLineEdit *fieldFor(platform::UserDefaults &defaults, const QString &key, QWidget *parent)
{
    auto *field = new QLineEdit(defaults.stringForKey(key), parent);
    QObject::connect(field, &QLineEdit::textChanged, field, [&defaults, key](const QString &text) {
        defaults.setObject(text, key);
    });
    return field;
}

// Runs the preferences window's closing work before it hides.
class PreferencesCloseFilter : public QObject
{
public:
    // The parent owns the filter, so it lives as long as the window it is created for.
    PreferencesCloseFilter(std::function<void()> closing, QObject *parent)
        : QObject(parent)
        , m_closing(std::move(closing))
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close)
            m_closing();
        // The base class returns false, so the close event still reaches the window; the filter
        // adds work but never stops the close.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_closing;
};

QString trimmed(const QString &text)
{
    return text.trimmed();
}

} // namespace

// The control is created first because the error handler is set on it. The action names registered
// here are the strings the menu items in awakeFromNib refer to, so a rename must be made in both
// places.
TolvaneAppDelegate::TolvaneAppDelegate()
    : m_defaults(platform::UserDefaults::standardUserDefaults())
{
    m_control = std::make_unique<AgentControl>(m_defaults, bundlePath());
    // Errors can come from worker threads, since flipRow runs on one. The alert is queued on the
    // main thread without waiting, so title and text are captured by value: the caller's strings
    // may be gone when it runs.
    m_control->onError = [this](const QString &title, const QString &text) {
        platform::MainThread::perform(
            [this, title, text] { TWAlert::alertSheetWithMessageText(title, text, m_window.get()); }, false);
    };
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("showPreferences"), [this] { showPreferences(); });
    addAction(QStringLiteral("relaunchHelper"), [this] { relaunchHelper(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
}

// The workers go first because the work they hand over uses the tables and pop-ups inside the
// windows. Only then can the windows be destroyed.
TolvaneAppDelegate::~TolvaneAppDelegate()
{
    waitForThreads();
    m_prefsWindow.reset();
    m_window.reset();
}

void TolvaneAppDelegate::waitForThreads()
{
    // The threads hand window changes to the main thread and wait for them: keep serving them until all have ended.
    while (m_runningThreads.load() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The count drops just before a thread function returns, so join waits for very little here.
    // Joining without the loop above would deadlock: the main thread would block on a worker that
    // is itself waiting for the main thread.
    for (std::thread &thread : m_threads)
        if (thread.joinable())
            thread.join();
    m_threads.clear();
}

// Runs work on a new thread and counts it until it ends. Finished threads stay in m_threads until
// waitForThreads joins them. The list has no lock, so call this on the main thread only.
void TolvaneAppDelegate::startThread(std::function<void()> work)
{
    // Counted before the thread exists, so waitForThreads cannot read zero while one is just
    // starting.
    ++m_runningThreads;
    m_threads.emplace_back([this, work = std::move(work)] {
        work();
        --m_runningThreads;
    });
}

void TolvaneAppDelegate::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void TolvaneAppDelegate::createLog()
{
    TWLog::createNewLog();
}

// Looks for the application from the executable's folder first and falls back to the main bundle
// when that gives an empty path. The constructor already needs the result, so the QCoreApplication
// must exist before the delegate is created.
QString TolvaneAppDelegate::bundlePath() const
{
    const QString fromExecutable
        = TolvaneSettings::settingsApplicationPath(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    return fromExecutable.isEmpty() ? platform::Bundle::mainBundle().bundlePath() : fromExecutable;
}

// For a bundle at /Applications/Tolvane.app this gives
// /Applications/Tolvane.app/Contents/Resources. It holds the row icons and is passed to the
// carrier, phone number and legacy password functions.
QString TolvaneAppDelegate::resourcesFolder() const
{
    return QDir(bundlePath()).filePath(QStringLiteral("Contents/Resources"));
}

void TolvaneAppDelegate::awakeFromNib()
{
    // Only the first call sets things up. A second pass would replace the windows and start the
    // lookups again while earlier threads may still be using the old widgets.
    if (++m_awakeCount > 1)
        return;
    // Registered before the windows are built, because switchFor reads the defaults while it
    // creates each box. With nothing stored, notification and sound therefore start switched on.
    m_defaults.registerDefaults({{keys::notifyGrowl, 1}, {keys::notifySound, 1}});
    buildMainWindow();
    buildPreferencesWindow();
    // Without a shared application the menus and services are skipped, but the windows and tables
    // are still set up.
    if (platform::Application *app = platform::Application::sharedApplication()) {
        TWServicesInterface::install();
        TWHelpActions::Options options;
        options.logName = QString::fromLatin1(kAppName);
        options.taskLogName = QString::fromLatin1(kHelperLogName);
        options.taskLogIsAgentLog = true;
        options.gatherNames = {QString::fromLatin1(kAppName), QString::fromLatin1(kHelperLogName)};
        TWHelpActions::installInto(app->helpMenu(), options);
        // The builder captures nothing and names its actions by string; they are resolved through
        // the names registered in the constructor.
        app->setMainMenuBuilder([](QMenuBar &bar) {
            QMenu *menu = bar.addMenu(QStringLiteral("Tolvane"));
            platform::Application::addMenuItem(
                menu, QStringLiteral("About Tolvane"), QStringLiteral("showAboutDialog"));
            platform::Application::addMenuItem(
                menu, QStringLiteral("Preferences..."), QStringLiteral("showPreferences"), QKeySequence::Preferences);
            platform::Application::addMenuItem(
                menu, QStringLiteral("Relaunch Helper"), QStringLiteral("relaunchHelper"));
            menu->addSeparator();
            platform::Application::addMenuItem(
                menu, QStringLiteral("Quit Tolvane"), QStringLiteral("terminate"), QKeySequence::Quit);
        });
        app->installMainMenu(*m_window);
    }
    // The tables are filled once before the threads start, so the rows are there at once. The two
    // render path lookups reload the application table later, when their subtitles are known.
    reloadApplicationTable();
    reloadFolderTable();
    // These four lookups use widgets made by buildMainWindow, so they must not start before it has
    // run.
    startThread([this] { fetchFCPRenderPath(); });
    startThread([this] { fetchPremiereRenderPaths(); });
    startThread([this] { populateTextMessageCarriers(); });
    startThread([this] { populateApplicationList(); });
    const QString version
        = platform::Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion")).toString();
    m_control->checkVersion(version);
    m_control->toggleUpdaterWatcher();
    // The number is stored as encrypted bytes and turned back into digits for the field. setText
    // does not emit editingFinished, so showing the number does not encrypt and store it again.
    const QByteArray phone = m_defaults.dataForKey(keys::txtMessagePhoneNumber);
    if (!phone.isEmpty())
        m_phoneField->setText(TolvaneSettings::phoneNumberDigits(phone, resourcesFolder()));
    m_window->show();
}

// Expects awakeFromNib to have run, because the window passed to loadQC is null before that.
void TolvaneAppDelegate::applicationDidFinishLaunching()
{
    mail::moveLegacyPassword(m_defaults, resourcesFolder());
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(m_window.get());
}

void TolvaneAppDelegate::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

// Every widget has the window as an ancestor or is adopted through a layout, so Qt deletes them
// with it. The member pointers set here only borrow them and are invalid once m_window is reset.
void TolvaneAppDelegate::buildMainWindow()
{
    m_window = std::make_unique<QMainWindow>();
    m_window->setWindowTitle(QStringLiteral("Tolvane"));
    auto *central = new QWidget(m_window.get());
    auto *layout = new QVBoxLayout(central);

    layout->addWidget(new QLabel(QStringLiteral("Watch renders of:"), central));
    m_appTable = new platform::TableView(central);
    // willDisplayCell casts the cells of this table to TWImageCheckCell and those of the folder
    // table to TWImageTextCell without checking. A change of cell type here needs the same change
    // there.
    m_appTable->addTableColumn(kAppColumn, QString(), 480, new TWImageCheckCell);
    m_appTable->horizontalHeader()->hide();
    m_appTable->horizontalHeader()->setStretchLastSection(true);
    m_appTable->setRowHeightPixels(kAppRowHeight);
    // Leaves room for five rows: 5 * 40 + 6 = 206 pixels.
    m_appTable->setMinimumHeight(5 * kAppRowHeight + 6);
    m_appTable->setDataSource(this);
    layout->addWidget(m_appTable);

    layout->addWidget(new QLabel(QStringLiteral("Watch folders:"), central));
    m_folderTable = new platform::TableView(central);
    m_folderTable->addTableColumn(kFolderColumn, QString(), 480, new TWImageTextCell);
    m_folderTable->horizontalHeader()->hide();
    m_folderTable->horizontalHeader()->setStretchLastSection(true);
    m_folderTable->setRowHeightPixels(22);
    m_folderTable->setAcceptsFileDrops(true);
    m_folderTable->setDataSource(this);
    layout->addWidget(m_folderTable);
    auto *folderButtons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("+"), central);
    auto *remove = new QPushButton(QStringLiteral("-"), central);
    QObject::connect(add, &QPushButton::clicked, add, [this] { addFolder(); });
    // The selected row is an index into the folder list as last loaded. Reloading straight after
    // the removal keeps the next click from using an outdated position.
    QObject::connect(remove, &QPushButton::clicked, remove, [this] {
        m_control->removeFolder(m_folderTable->selectedRow());
        reloadFolderTable();
    });
    folderButtons->addWidget(add);
    folderButtons->addWidget(remove);
    folderButtons->addStretch();
    layout->addLayout(folderButtons);

    layout->addWidget(new QLabel(QStringLiteral("When a render finishes:"), central));
    auto *notices = new QFormLayout;
    notices->addRow(switchFor(m_defaults, QStringLiteral("Show a notification"), keys::notifyGrowl, central));
    notices->addRow(switchFor(m_defaults, QStringLiteral("Play a sound"), keys::notifySound, central));
    notices->addRow(switchFor(m_defaults, QStringLiteral("Reveal in the file manager"), keys::notifyFinder, central));
    notices->addRow(switchFor(m_defaults, QStringLiteral("Open in the movie player"), keys::notifyQuickTime, central));
    auto *sendRow = new QHBoxLayout;
    sendRow->addWidget(switchFor(m_defaults, QStringLiteral("Send to application"), keys::notifySendToApp, central));
    m_sendToAppPopUp = new QComboBox(central);
    m_sendToAppSpinner = new QProgressBar(central);
    // A range from 0 to 0 makes Qt show a busy indicator without a percentage, as the length of
    // the scan is unknown.
    m_sendToAppSpinner->setRange(0, 0);
    m_sendToAppSpinner->setMaximumWidth(40);
    m_sendToAppSpinner->hide();
    // activated fires only for a choice made by the user, so filling the pop-up from code stores
    // nothing. The item data is either an application path or the word "browse", which opens the
    // panel instead of being stored.
    QObject::connect(m_sendToAppPopUp, &QComboBox::activated, m_sendToAppPopUp, [this](int index) {
        const QString path = m_sendToAppPopUp->itemData(index).toString();
        if (path == QLatin1String("browse"))
            browseApplications();
        else if (!path.isEmpty())
            m_defaults.setObject(path, keys::sendToAppPath);
    });
    sendRow->addWidget(m_sendToAppPopUp, 1);
    sendRow->addWidget(m_sendToAppSpinner);
    notices->addRow(sendRow);
    QCheckBox *email = switchFor(m_defaults, QStringLiteral("Send an e-mail to:"), keys::notifyEmail, central);
    // Qt runs slots in the order they were connected. switchFor connected its own first, so the
    // new value is already in the defaults when emailItemChanged checks them.
    QObject::connect(email, &QCheckBox::toggled, email, [this] { emailItemChanged(); });
    notices->addRow(email, fieldFor(m_defaults, keys::emailToAddress, central));
    QCheckBox *text = switchFor(m_defaults, QStringLiteral("Send a text message to:"), keys::notifyText, central);
    QObject::connect(text, &QCheckBox::toggled, text, [this] { emailItemChanged(); });
    m_phoneField = new QLineEdit(central);
    QObject::connect(m_phoneField, &QLineEdit::editingFinished, m_phoneField, [this] { changePhoneNumber(); });
    m_carrierPopUp = new QComboBox(central);
    QObject::connect(m_carrierPopUp, &QComboBox::activated, m_carrierPopUp, [this](int index) {
        const QVariant key = m_carrierPopUp->itemData(index);
        // The item data is the carrier's key, not the title on display; an entry without string
        // data stores nothing.
        if (key.typeId() == QMetaType::QString)
            m_defaults.setObject(key.toString(), keys::selectedTextCarrier);
    });
    auto *textRow = new QHBoxLayout;
    textRow->addWidget(m_phoneField);
    textRow->addWidget(m_carrierPopUp);
    notices->addRow(text, textRow);
    notices->addRow(switchFor(
        m_defaults, QStringLiteral("Only when the editing application is inactive"), keys::onlyWhenInactive, central));
    // The position in this list is the stored number, from 0 for "Do nothing" to 3 for "Shut
    // down". Reordering the entries would change the meaning of values already saved.
    auto *after = new QComboBox(central);
    after->addItems({QStringLiteral("Do nothing"),
                     QStringLiteral("Sleep"),
                     QStringLiteral("Log out"),
                     QStringLiteral("Shut down")});
    // A number outside the list is moved to the nearest end for display, so -2 shows entry 0 and 7
    // shows entry 3. The stored value stays as it is until the user picks an entry.
    after->setCurrentIndex(static_cast<int>(std::clamp<qint64>(m_defaults.integerForKey(keys::logoutAction), 0, 3)));
    QObject::connect(
        after, &QComboBox::activated, after, [this](int index) { m_defaults.setInteger(index, keys::logoutAction); });
    notices->addRow(QStringLiteral("Afterwards:"), after);
    layout->addLayout(notices);
    m_window->setCentralWidget(central);
    m_window->resize(560, 720);
}

void TolvaneAppDelegate::buildPreferencesWindow()
{
    m_prefsWindow = std::make_unique<QMainWindow>();
    m_prefsWindow->setWindowTitle(QStringLiteral("Tolvane Preferences"));
    auto *toolbar = m_prefsWindow->addToolBar(QStringLiteral("Preferences"));
    toolbar->setMovable(false);
    QAction *general = toolbar->addAction(QStringLiteral("General"), [this] { showGeneralView(); });
    QAction *emailItem = toolbar->addAction(QStringLiteral("Email"), [this] { showEmailView(); });
    general->setCheckable(true);
    emailItem->setCheckable(true);
    // An action group is exclusive by default, so checking one toolbar item unchecks the other.
    auto *group = new QActionGroup(toolbar);
    group->addAction(general);
    group->addAction(emailItem);
    // showGeneralView finds the action by this object name.
    general->setObjectName(QStringLiteral("General"));

    m_prefsViews = new QStackedWidget(m_prefsWindow.get());
    m_generalView = new QWidget(m_prefsViews);
    auto *generalLayout = new QVBoxLayout(m_generalView);
    m_analyticsBox = new QCheckBox(QStringLiteral("Send anonymous usage information"), m_generalView);
    // This switch goes through TWQC and not the user defaults. Its state is read each time the
    // window is shown, in showPreferences.
    QObject::connect(m_analyticsBox, &QCheckBox::toggled, m_analyticsBox, [](bool on) {
        if (TWQC *qc = TWQC::sharedController())
            qc->setQCLogging(on);
    });
    generalLayout->addWidget(m_analyticsBox);
    auto *relaunch = new QPushButton(QStringLiteral("Relaunch Helper"), m_generalView);
    QObject::connect(relaunch, &QPushButton::clicked, relaunch, [this] { relaunchHelper(); });
    generalLayout->addWidget(relaunch);
    generalLayout->addStretch();

    m_emailView = new QWidget(m_prefsViews);
    auto *form = new QFormLayout(m_emailView);
    m_presetPopUp = new QComboBox(m_emailView);
    m_presetPopUp->addItems({QStringLiteral("Presets"),
                             QStringLiteral("Gmail"),
                             QStringLiteral("Windows Live Hotmail"),
                             QStringLiteral("Yahoo! Mail"),
                             QStringLiteral("iCloud Mail")});
    form->addRow(QStringLiteral("Preset:"), m_presetPopUp);
    QLineEdit *from = fieldFor(m_defaults, keys::emailFromAddress, m_emailView);
    // A second slot next to the one from fieldFor: editing the sender address also stores it as
    // the login name, replacing one typed earlier. A different login name has to be entered after
    // the address.
    QObject::connect(from, &QLineEdit::textChanged, from, [this](const QString &text) {
        m_defaults.setObject(text, keys::emailAccountName);
    });
    form->addRow(QStringLiteral("Sender address:"), from);
    QLineEdit *server = fieldFor(m_defaults, keys::emailServer, m_emailView);
    form->addRow(QStringLiteral("Mail server:"), server);
    auto *port = new QLineEdit(m_emailView);
    if (m_defaults.integerForKey(keys::emailPort) > 0)
        port->setText(QString::number(m_defaults.integerForKey(keys::emailPort)));
    // The port is stored as a number, so fieldFor does not fit. "587" stores 587, while an empty
    // field, "0" or "abc" removes the key, which leaves no port chosen.
    QObject::connect(port, &QLineEdit::textChanged, port, [this](const QString &text) {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (ok && value > 0)
            m_defaults.setInteger(value, keys::emailPort);
        else
            m_defaults.removeObjectForKey(keys::emailPort);
    });
    form->addRow(QStringLiteral("Port:"), port);
    QCheckBox *auth = switchFor(m_defaults, QStringLiteral("Log in"), keys::emailUseAuth, m_emailView);
    QCheckBox *tls = switchFor(m_defaults, QStringLiteral("Use TLS"), keys::emailUseTLS, m_emailView);
    form->addRow(auth);
    form->addRow(tls);
    QLineEdit *account = fieldFor(m_defaults, keys::emailAccountName, m_emailView);
    form->addRow(QStringLiteral("Login name:"), account);
    m_passwordField = new QLineEdit(m_emailView);
    m_passwordField->setEchoMode(QLineEdit::Password);
    QObject::connect(m_passwordField, &QLineEdit::editingFinished, m_passwordField, [this] { changePassword(); });
    form->addRow(QStringLiteral("Password:"), m_passwordField);
    // The lambda copies the widget pointers, since the local variables are gone by the time a
    // preset is picked. The password typed so far is saved under the current sender address before
    // the preset changes the settings.
    QObject::connect(m_presetPopUp, &QComboBox::activated, m_presetPopUp, [=, this](int index) {
        changePassword();
        if (mail::applyEmailPreset(m_defaults, index)) {
            // The fields only have to show what is now in the defaults. Without the blockers their
            // slots would write back, and clearing the port field would remove the stored port.
            const QSignalBlocker b1(server), b2(port), b3(auth), b4(tls);
            server->setText(m_defaults.stringForKey(keys::emailServer));
            port->clear();
            auth->setChecked(true);
            tls->setChecked(true);
        }
    });
    auto *testRow = new QHBoxLayout;
    m_testButton = new QPushButton(QStringLiteral("Send Test Email"), m_emailView);
    m_testSpinner = new QProgressBar(m_emailView);
    m_testSpinner->setRange(0, 0);
    m_testSpinner->setMaximumWidth(40);
    m_testSpinner->hide();
    QObject::connect(m_testButton, &QPushButton::clicked, m_testButton, [this] { sendTestEmail(); });
    testRow->addWidget(m_testButton);
    testRow->addWidget(m_testSpinner);
    testRow->addStretch();
    form->addRow(testRow);

    m_prefsViews->addWidget(m_generalView);
    m_prefsViews->addWidget(m_emailView);
    m_prefsWindow->setCentralWidget(m_prefsViews);
    m_prefsWindow->resize(480, 380);
    // Closing the window only hides it, so the work for its end hangs on the close event and not
    // on a destructor.
    m_prefsWindow->installEventFilter(
        new PreferencesCloseFilter([this] { preferencesWillClose(); }, m_prefsWindow.get()));
}

// Takes a fresh copy of the rows and redraws the table. It must run on the main thread; the
// workers reach it through MainThread::perform. Icons are loaded and scaled once per file name and
// then come from m_rowIcons.
void TolvaneAppDelegate::reloadApplicationTable()
{
    m_rowsShown = m_control->rows();
    // The check-box cell leaves room for icons of 32 points.
    for (const TWApp &app : std::as_const(m_rowsShown))
        if (!m_rowIcons.contains(app.icon))
            m_rowIcons.insert(app.icon,
                              QImage(QDir(resourcesFolder()).filePath(app.icon))
                                  .scaled(kRowIconSize, kRowIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The copy and the icons must be in place first, because the table's callbacks read them and
    // not the control.
    m_appTable->reloadData();
}

void TolvaneAppDelegate::reloadFolderTable()
{
    m_foldersShown = m_control->folderArray();
    m_folderTable->reloadData();
}

// Serves both tables: the address tells them apart, and anything other than the application table
// counts as the folder table. The count comes from the same copies the cells are drawn from, so
// rows and contents agree.
int TolvaneAppDelegate::numberOfRows(platform::TableView &table)
{
    return static_cast<int>(&table == m_appTable ? m_rowsShown.size() : m_foldersShown.size());
}

// value() returns a default element for a row out of range, so a request for a row that has gone
// yields an empty value, not an invalid access.
QVariant TolvaneAppDelegate::objectValue(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(column);
    if (&table == m_appTable)
        return m_rowsShown.value(row).selected;
    return m_foldersShown.value(row);
}

// Acts on a click in the application table; the folder list cannot be edited in place. The
// incoming value is ignored and the state is flipped from the copy: 0 becomes 1, and any other
// number becomes 0.
void TolvaneAppDelegate::setObjectValue(platform::TableView &table,
                                        const QVariant &value,
                                        const QString &column,
                                        int row)
{
    Q_UNUSED(value);
    Q_UNUSED(column);
    if (&table != m_appTable || row < 0 || row >= m_rowsShown.size())
        return;
    // The box shows the flip at once; the key, the agent and the notice follow on a thread of their own.
    m_rowsShown[row].selected = m_rowsShown[row].selected != 0 ? 0 : 1;
    // Only the row number is passed on, so the rows on display must be in the same order as those
    // in the control.
    startThread([this, row] { m_control->flipRow(row); });
}

// Fills a cell just before it is drawn. The casts rely on the cell types set in buildMainWindow,
// and the row must be below numberOfRows because the application rows are indexed unchecked.
void TolvaneAppDelegate::willDisplayCell(platform::TableView &table,
                                         platform::TableCell &cell,
                                         const QString &column,
                                         int row)
{
    Q_UNUSED(column);
    if (&table == m_appTable) {
        auto &check = static_cast<TWImageCheckCell &>(cell);
        const TWApp &app = m_rowsShown[row];
        check.setTitle(app.title);
        check.setIcon(m_rowIcons.value(app.icon));
        check.setSubtitle(app.subtitle);
        check.setIsSelected(cell.isHighlighted());
        return;
    }
    auto &text = static_cast<TWImageTextCell &>(cell);
    text.setImage(platform::FileIcons::iconForFile(m_foldersShown.value(row)).pixmap(16, 16).toImage());
}

// Only the folder table takes drops, and at least one path must come with them. The position does
// not matter, as the paths go to the control without it.
bool TolvaneAppDelegate::validateDrop(platform::TableView &table,
                                      const QStringList &paths,
                                      int row,
                                      platform::DropOperation operation)
{
    Q_UNUSED(row);
    Q_UNUSED(operation);
    return &table == m_folderTable && !paths.isEmpty();
}

bool TolvaneAppDelegate::acceptDrop(platform::TableView &table,
                                    const QStringList &paths,
                                    int row,
                                    platform::DropOperation operation)
{
    Q_UNUSED(row);
    Q_UNUSED(operation);
    if (&table != m_folderTable)
        return false;
    // The control decides what to do with the paths; the reload then shows its list, whatever was
    // added.
    m_control->acceptDrop(paths);
    reloadFolderTable();
    return true;
}

void TolvaneAppDelegate::addFolder()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(true);
    panel->setPrompt(QStringLiteral("Watch"));
    // The callback holds a shared pointer to the panel, so the panel still exists for URLs() after
    // addFolder has returned.
    panel->beginSheetModalForWindow(m_window.get(), [this, panel](int result) {
        if (result != platform::SavePanel::kOKButton)
            return;
        for (const QString &folder : panel->URLs())
            m_control->addWatchFolder(folder);
        reloadFolderTable();
    });
}

void TolvaneAppDelegate::relaunchHelper()
{
    m_control->relaunchHelper();
    TWAlert::alertSheetWithMessageText(
        QStringLiteral("Helper successfully relaunched"),
        QStringLiteral("To switch the helper off completely, deselect all applications and remove all watch folders."),
        m_window.get());
}

// Runs on a worker thread. When the preferences yield no render path, the subtitle names the usual
// folder inside the user's Documents folder.
void TolvaneAppDelegate::fetchFCPRenderPath()
{
    TWFCPPrefParser parser;
    parser.loadDataForTypes(QStringList{QStringLiteral("render")});
    QString path = parser.renderPath();
    if (path.isEmpty())
        path = QDir(platform::StandardFolders::path(platform::Folder::Documents, platform::Domain::User))
                   .filePath(QStringLiteral("Final Cut Pro Documents/Render Files"));
    // The subtitle has to be set before the reload, because the reload copies the rows from the
    // control.
    m_control->setSubtitle(QStringLiteral("Final Cut Pro Render Files"), path);
    platform::MainThread::perform([this] { reloadApplicationTable(); }, true);
}

// Runs on a worker thread like fetchFCPRenderPath. There can be several scratch disks, so their
// folders are joined with commas into one subtitle.
void TolvaneAppDelegate::fetchPremiereRenderPaths()
{
    const QString folders = TWPremierePrefParser::recentScratchDisks().join(QStringLiteral(", "));
    m_control->setSubtitle(QStringLiteral("Premiere Pro Preview Files"), folders);
    platform::MainThread::perform([this] { reloadApplicationTable(); }, true);
}

// Reads and sorts the carriers on a worker thread, then fills the pop-up on the main thread. The
// order follows the keys, ignoring case, while the user sees the titles.
void TolvaneAppDelegate::populateTextMessageCarriers()
{
    const QVariantMap carriers = TolvaneSettings::carriers(resourcesFolder());
    QStringList sorted = carriers.keys();
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QString selected = m_defaults.stringForKey(keys::selectedTextCarrier);
    if (selected.isEmpty() && !sorted.isEmpty())
        selected = sorted.first();
    // The block captures local variables by reference. That works only because the final true
    // makes this thread wait until the block has run.
    platform::MainThread::perform(
        [&] {
            m_carrierPopUp->clear();
            for (const QString &key : sorted)
                m_carrierPopUp->addItem(carriers.value(key).toMap().value(QStringLiteral("title")).toString(), key);
            // A stored key that is not in the list gives index -1, and the pop-up then shows no
            // carrier.
            m_carrierPopUp->setCurrentIndex(static_cast<int>(sorted.indexOf(selected)));
        },
        true);
}

// The path becomes the item data, which the selection slot stores and findData searches for. Only
// the last suffix is cut from the name, so "Tool 1.2.app" shows as "Tool 1.2".
void TolvaneAppDelegate::addApplicationItem(const QString &path, int index)
{
    m_sendToAppPopUp->insertItem(
        index, platform::FileIcons::iconForFile(path), QFileInfo(path).completeBaseName(), path);
}

// Scans the applications folder on a worker thread, with the spinner shown and hidden on the main
// thread around it. The blocks that touch the pop-up wait for completion, so capturing locals by
// reference holds.
void TolvaneAppDelegate::populateApplicationList()
{
    platform::MainThread::perform([this] { m_sendToAppSpinner->show(); }, true);
    const QString local = platform::StandardFolders::path(platform::Folder::Applications, platform::Domain::Local);
    const QStringList apps = applicationsInFolder(local, local);
    const QString chosen = m_defaults.stringForKey(keys::sendToAppPath);
    platform::MainThread::perform(
        [&] {
            m_sendToAppPopUp->clear();
            for (const QString &app : apps)
                addApplicationItem(app, m_sendToAppPopUp->count());
            int current = static_cast<int>(apps.indexOf(chosen));
            // An application chosen from elsewhere is not in the scan, so it is added at the end
            // if it still exists. With ten applications found it becomes entry 10. If it has gone,
            // the index stays -1 and no entry is selected.
            if (current < 0 && !chosen.isEmpty() && QFileInfo::exists(chosen)) {
                addApplicationItem(chosen, m_sendToAppPopUp->count());
                current = m_sendToAppPopUp->count() - 1;
            }
            // The separator and "Browse..." must stay the last two entries, because
            // browseApplications counts back from the end to find its insert position.
            m_sendToAppPopUp->insertSeparator(m_sendToAppPopUp->count());
            m_sendToAppPopUp->addItem(QStringLiteral("Browse..."), QStringLiteral("browse"));
            m_sendToAppPopUp->setCurrentIndex(current);
            m_sendToAppSpinner->hide();
        },
        true);
}

void TolvaneAppDelegate::browseApplications()
{
    // An application bundle is one item to the panel, chosen as a file.
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowedFileTypes({QStringLiteral("app")});
    panel->setDirectoryURL(platform::StandardFolders::path(platform::Folder::Applications, platform::Domain::Local));
    panel->beginSheetModalForWindow(m_window.get(), [this, panel](int result) {
        const QString path = panel->URLs().value(0);
        // Cancelling and an empty selection are treated alike: the stored path is left alone.
        if (result != platform::SavePanel::kOKButton || path.isEmpty()) {
            // The pop-up shows the chosen application again, not "Browse...".
            m_sendToAppPopUp->setCurrentIndex(m_sendToAppPopUp->findData(m_defaults.stringForKey(keys::sendToAppPath)));
            return;
        }
        m_defaults.setObject(path, keys::sendToAppPath);
        // An application already listed is only selected, so browsing to it does not add it twice.
        int index = m_sendToAppPopUp->findData(path);
        if (index < 0) {
            // Above the separator and "Browse...".
            index = std::max(0, m_sendToAppPopUp->count() - 2);
            addApplicationItem(path, index);
        }
        m_sendToAppPopUp->setCurrentIndex(index);
    });
}

// Stores the number only in encrypted form, then checks whether the sender account still has to be
// set up, since a text message is sent with those settings too.
void TolvaneAppDelegate::changePhoneNumber()
{
    m_defaults.setObject(TolvaneSettings::encryptedPhoneNumber(m_phoneField->text(), resourcesFolder()),
                         keys::txtMessagePhoneNumber);
    m_defaults.synchronize();
    emailItemChanged();
}

// Runs when the e-mail or text message box changes either way and when the phone number is edited.
// emailSetupRequired decides whether to ask; cancelling leaves the box as it is.
void TolvaneAppDelegate::emailItemChanged()
{
    m_defaults.synchronize();
    if (!mail::emailSetupRequired(m_defaults))
        return;
    const long answer = TWAlert::alertSheetWithMessageText(
        QStringLiteral("Email setup required"),
        QStringLiteral("Setup email"),
        QStringLiteral("Cancel"),
        QString(),
        QStringLiteral("This feature requires email settings for the sender account to be setup."),
        m_window.get(),
        true);
    if (answer == 1) {
        // The order matters: showPreferences switches to the general page, so the e-mail page has
        // to be selected after it.
        showPreferences();
        showEmailView();
    }
}

// Saves the field's text under the current sender address. Besides the end of editing, it is
// called before a test mail, before a preset and on closing, since the field may still hold the
// focus then.
void TolvaneAppDelegate::changePassword()
{
    mail::changePassword(m_defaults.stringForKey(keys::emailFromAddress), m_passwordField->text(), bundlePath());
}

void TolvaneAppDelegate::showPreferences()
{
    m_defaults.synchronize();
    showGeneralView();
    const QString from = m_defaults.stringForKey(keys::emailFromAddress);
    // The password is looked up by sender address, so without one there is nothing to find. If
    // there is no keychain item, the field keeps its text. setText does not emit editingFinished,
    // so loading does not save.
    if (!from.isEmpty()) {
        if (const auto password
            = TWKeychain::getPasswordFromKeychainItem(mail::passwordItemLabel(from), kPasswordKind, from, QString()))
            m_passwordField->setText(*password);
    }
    // This setting lives in a property list file of its own. A file that cannot be read becomes an
    // empty map, and the box then shows as off.
    const QVariantMap qc
        = platform::PropertyList::readFile(
              QDir(platform::StandardFolders::path(platform::Folder::Preferences, platform::Domain::User))
                  .filePath(QStringLiteral("com.tarnwell.qc.plist")))
              .value_or(QVariant())
              .toMap();
    {
        // Setting the box would otherwise run its slot and pass the value just read to
        // setQCLogging as if the user had changed it.
        const QSignalBlocker block(m_analyticsBox);
        m_analyticsBox->setChecked(platform::UserDefaults::integerValue(qc.value(QStringLiteral("logQC"))) != 0);
    }
    m_prefsWindow->show();
    m_prefsWindow->raise();
    m_prefsWindow->activateWindow();
}

void TolvaneAppDelegate::showGeneralView()
{
    // The toolbar item has to be checked here because this page is also opened from code.
    // setChecked does not emit triggered, so it does not call this method again.
    if (QAction *general = m_prefsWindow->findChild<QAction *>(QStringLiteral("General")))
        general->setChecked(true);
    m_prefsViews->setCurrentWidget(m_generalView);
}

void TolvaneAppDelegate::showEmailView()
{
    m_prefsViews->setCurrentWidget(m_emailView);
}

// The timer itself is the sign of a running test: sendTestEmail sets it and
// resetTestEmailInterface clears it. The guarded pointer also turns null if the window deletes the
// timer.
bool TolvaneAppDelegate::isTestingEmail() const
{
    return !m_prefsEmailTestTimer.isNull();
}

// Sends a message from the sender address to itself with the settings as stored, after saving the
// password so that the lookup below finds the current one. The button stays disabled until
// resetTestEmailInterface runs, so only one test is under way at a time.
void TolvaneAppDelegate::sendTestEmail()
{
    changePassword();
    m_testButton->setEnabled(false);
    const QString from = trimmed(m_defaults.stringForKey(keys::emailFromAddress));
    auto message = platform::SmtpMessage::create();
    message->fromEmail = from;
    message->toEmail = from;
    message->relayHost = trimmed(m_defaults.stringForKey(keys::emailServer));
    message->requiresAuth = m_defaults.integerForKey(keys::emailUseAuth) == 1;
    message->login = trimmed(m_defaults.stringForKey(keys::emailAccountName));
    QList<int> defaultPorts = platform::SmtpMessage::defaultRelayPorts();
    // A stored list replaces the built-in ports as a whole; the two are not merged.
    if (const QVariantList stored = m_defaults.arrayForKey(keys::emailRelayPorts); !stored.isEmpty()) {
        defaultPorts.clear();
        for (const QVariant &port : stored)
            defaultPorts << static_cast<int>(platform::UserDefaults::integerValue(port));
    }
    message->relayPorts = mail::testMailPorts(m_defaults.integerForKey(keys::emailPort), defaultPorts);
    if (const auto password
        = TWKeychain::getPasswordFromKeychainItem(mail::passwordItemLabel(from), kPasswordKind, from, QString()))
        message->pass = *password;
    message->wantsSecure = m_defaults.integerForKey(keys::emailUseTLS) == 1;
    // The test's own time-out speaks for a relay that never answers; the sender must not give up first.
    message->connectTimeoutSeconds = kTestMailTimeoutMs / 1000 + 5;
    message->subject = QStringLiteral("Tolvane Test Message");
    platform::MailPart part;
    part.text = QStringLiteral(
        "If you are receiving this message successfully then your Tolvane email settings are correct.");
    message->parts = {part};
    // Each test gets its own number, and a time-out or closing the window raises it again. If test
    // 1 times out, the counter goes to 2, so a late report carrying 1 is only logged and cannot
    // end test 3.
    const quint64 generation = ++m_testGeneration;
    // The report may come after the windows are gone (the sender gives up only after its own connect time).
    const QPointer<QMainWindow> alive(m_prefsWindow.get());
    message->send(
        [this, alive, generation](const std::shared_ptr<platform::SmtpMessage> &) {
            // alive has to be checked first: once the windows are gone the delegate may be gone
            // too, and the remaining tests read its members.
            if (!alive || generation != m_testGeneration || !isTestingEmail()) {
                TWLog::appendLog(QStringLiteral("Test email sent after the time-out"));
                return;
            }
            testMailEnded(0, QString(), false);
        },
        [this, alive, generation](const std::shared_ptr<platform::SmtpMessage> &, const platform::MailError &error) {
            if (!alive || generation != m_testGeneration || !isTestingEmail()) {
                TWLog::appendLog(QStringLiteral("Test email failed after the time-out - error(%d): %@"),
                                 error.code,
                                 error.description);
                return;
            }
            testMailEnded(error.code, error.description, false);
        });
    m_testSpinner->show();
    // The window owns the timer, so it cannot fire after the window has been destroyed.
    auto *timer = new QTimer(m_prefsWindow.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this] {
        testMailEnded(-1, QStringLiteral("Timed out waiting for a response from the server"), true);
    });
    timer->start(kTestMailTimeoutMs);
    m_prefsEmailTestTimer = timer;
}

// Also called on closing when no test is running, so the timer may be null. deleteLater is needed
// because this can run inside the timer's own timeout slot, where deleting it directly would
// destroy an object still in use.
void TolvaneAppDelegate::resetTestEmailInterface()
{
    if (m_prefsEmailTestTimer) {
        m_prefsEmailTestTimer->stop();
        m_prefsEmailTestTimer->deleteLater();
        m_prefsEmailTestTimer = nullptr;
    }
    m_testSpinner->hide();
    m_testButton->setEnabled(true);
}

// Every end of a test comes here, except closing the window. The controls are reset before the
// alert, and only code 0 without a time-out counts as success. A time-out reads "Error code: -1.
// Timed out waiting for a response from the server."
void TolvaneAppDelegate::testMailEnded(int code, const QString &description, bool timedOut)
{
    if (timedOut)
        ++m_testGeneration; // a later report of this message is only logged
    resetTestEmailInterface();
    if (code == 0 && !timedOut) {
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Email sent successfully"),
            QStringLiteral("Please check your email to verify that the message arrived. Please note that your email "
                           "provider may take several minutes to display the message."),
            m_prefsWindow.get());
        return;
    }
    TWAlert::alertSheetWithMessageText(
        QStringLiteral("Email failed to send"),
        QStringLiteral("Error code: %1. %2.\n\nPlease double-check your email settings.").arg(code).arg(description),
        m_prefsWindow.get());
}

void TolvaneAppDelegate::preferencesWillClose()
{
    // Checked before the reset, which clears the timer this test relies on. Raising the number
    // keeps a report that arrives later from opening an alert on a closed window.
    if (isTestingEmail())
        ++m_testGeneration;
    // Stopping the timer here prevents a time-out alert after the window has closed, and readies
    // the button for the next time it is shown.
    resetTestEmailInterface();
    changePassword();
    m_defaults.synchronize();
}

} // namespace tolvane
