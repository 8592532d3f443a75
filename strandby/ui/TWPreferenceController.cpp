/*
 * Builds the preferences window in code, fills its panes from the stored settings and writes
 * changes back as the user makes them. Plain switches go straight to the user defaults, changes
 * that need more work go through m_editor, and the cloud account goes through m_nimbara, which
 * reports back through the delegate methods. The constructor only builds the window; awakeFromNib
 * creates m_nimbara, fills the remaining fields and shows it. The parameter table asks this class
 * for its data, which in turn converts between what the cells show and what m_editor stores.
 * Closing the window commits a pending edit and then announces the changes.
 */
#include "TWPreferenceController.h"

#include "Bundle.h"
#include "ChoiceCells.h"
#include "FilePanels.h"
#include "KeyedArchiver.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferenceEditor.h"
#include "StrandbyPreferences.h"
#include "TWAlert.h"
#include "TWDataController.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWNimbara.h"
#include "TWProjectTableController.h"
#include "TWServiceHooks.h"
#include "TWShortcutKeyContainerView.h"
#include "UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace strandby {

namespace {

const QString kTypeColumn = QStringLiteral("type");

// The window's close is this controller's end.
class PreferencesWindow : public QWidget
{
public:
    // Called from closeEvent before the base class handles the event, while the window and its
    // fields still exist. An empty function is skipped.
    std::function<void()> willClose;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (willClose)
            willClose();
        QWidget::closeEvent(event);
    }
};

// The type menu: free text (0, or any value other than 2 to 5), then the types 2 to 5.
const QStringList &typeTitles()
{
    static const QStringList titles{QStringLiteral("Text"),
                                    QStringLiteral("Counter"),
                                    QStringLiteral("Date"),
                                    QStringLiteral("User Name"),
                                    QStringLiteral("List")};
    return titles;
}

// Turns a stored type into its place in typeTitles. The menu has no entry for 1, so the types from
// 2 up move down by one: 2 (Counter) gives index 1 and 5 (List) gives index 4. Values outside that
// range, such as 0, 1 or 9, show as Text at index 0.
int typeMenuIndex(qint64 type)
{
    return type >= param::Counter && type <= param::List ? static_cast<int>(type - 1) : 0;
}

// The way back from typeMenuIndex: index 1 gives 2 and index 4 gives 5. Index 0 gives 0, and so
// does -1, the index of a combo box without a selection. A stored 1 therefore becomes 0 once Text
// is picked for it.
qint64 typeForMenuIndex(int index)
{
    return index <= 0 ? 0 : index + 1;
}

} // namespace

TWPreferenceController::TWPreferenceController(StrandbyPreferencesOwner *owner, platform::UserDefaults &defaults)
    : m_owner(owner)
    , m_defaults(defaults)
{
    // The editor has to exist before buildWindow, because the table built there gets this object
    // as its data source and the row count, values and edit checks are answered by m_editor.
    m_editor = std::make_unique<StrandbyPreferenceEditor>(m_defaults, m_owner->mainWindowInterface(), this);
    buildWindow();
}

TWPreferenceController::~TWPreferenceController()
{
    // windowWillClose has already enabled the menu again if the window was closed. This covers a
    // controller that is destroyed while its window is still open.
    if (!m_closed && m_owner)
        m_owner->enablePrefsMenu();
    // The table and m_nimbara both hold a pointer to this object, so they are detached before the
    // members behind the callbacks go away.
    if (m_tableView)
        m_tableView->setDataSource(nullptr);
    if (m_nimbara)
        m_nimbara->setDelegate(nullptr);
    // A window that was closed has deleted itself through WA_DeleteOnClose; deleting a null
    // pointer does nothing.
    delete m_window.data();
}

QWidget *TWPreferenceController::window() const
{
    return m_window;
}

// --- Window life -----------------------------------------------------------------------------------------

void TWPreferenceController::awakeFromNib()
{
    platform::MainThread::perform([this] { m_owner->disablePrefsMenu(); }, true);
    // m_nimbara does not exist before this point, so the handlers of the Nimbara pane depend on
    // this method having run. The delegate is set at once, so that the outcome of a later sign-in
    // reaches this object.
    m_nimbara = std::make_unique<TWNimbara>();
    m_nimbara->setDelegate(this);
    // Filling the fields does not save anything back: setText emits no editingFinished, and
    // setChecked emits no clicked, which are the signals these widgets are connected to. Empty
    // values are skipped and leave the fields as they were built.
    if (!m_nimbara->username().isEmpty())
        m_prefsNimbaraEmailText->setText(m_nimbara->username());
    if (!m_nimbara->password().isEmpty())
        m_prefsNimbaraPassText->setText(m_nimbara->password());
    m_prefsNimbaraServerEnabledCheck->setChecked(m_nimbara->nimbaraServerEnabled());
    if (!m_nimbara->nimbaraServerURLString().isEmpty())
        m_prefsNimbaraServerURLText->setText(m_nimbara->nimbaraServerURLString());
    toolbarGeneral();
    m_prefsTemplatePath->setText(TWDataController::sharedController()->templateLocation());
    m_prefsFixedPath->setText(m_defaults.stringForKey(keys::fixedProjectLocationPath));
    // lockBox knows all three of these keys, so its result can be used here without a null check.
    // A key added to this list needs its branch in lockBox too.
    for (const QString &key :
         {keys::requireAdminPassword, keys::requireAdminPasswordForEditing, keys::requireAdminPasswordForPrefs})
        lockBox(key)->setChecked(m_editor->lockIsOn(key));
    populateDateFormats();
    m_qcLoggingCheck->setChecked(TWHelpActions::analyticsEnabled());
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TWPreferenceController::windowWillClose()
{
    // Lets the closing steps run once only, and tells the destructor that the menu has been
    // enabled again.
    if (m_closed)
        return;
    m_closed = true;
    // A value still being typed in either window is kept.
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    platform::MainThread::perform([this] { m_owner->enablePrefsMenu(); }, true);
    StrandbyPreferenceEditor::postChangeNotifications();
}

void TWPreferenceController::buildWindow()
{
    auto *window = new PreferencesWindow;
    window->willClose = [this] { windowWillClose(); };
    // The window deletes itself after it has closed, and its child widgets go with it. Code that
    // runs later must not count on the panes still being there.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Preferences"));
    window->resize(760, 520);
    m_window = window;
    auto *close = new QAction(window);
    close->setShortcut(QKeySequence::Close);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
    auto *layout = new QVBoxLayout(window);
    m_toolbar = new QToolBar;
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // An action group is exclusive by default, so checking one item unchecks the one before it and
    // the toolbar marks a single pane.
    auto *group = new QActionGroup(m_toolbar);
    const auto addItem = [&](QStyle::StandardPixmap icon, const QString &title, std::function<void()> action) {
        QAction *item = m_toolbar->addAction(window->style()->standardIcon(icon), title, std::move(action));
        item->setCheckable(true);
        group->addAction(item);
    };
    // The order of these items, the order in which the panes are added to m_panes below and the
    // numbers passed to showPane must agree. Parameters, for example, is the third item, the third
    // pane and index 2. A pane put in the middle shifts the numbers of those after it.
    addItem(QStyle::SP_ComputerIcon, QStringLiteral("General"), [this] { toolbarGeneral(); });
    addItem(QStyle::SP_DirIcon, QStringLiteral("Project"), [this] { toolbarProject(); });
    addItem(QStyle::SP_FileDialogDetailedView, QStringLiteral("Parameters"), [this] { toolbarParameters(); });
    addItem(QStyle::SP_DriveNetIcon, QStringLiteral("Nimbara"), [this] { toolbarNimbara(); });
    addItem(QStyle::SP_DialogHelpButton, QStringLiteral("Hotkeys"), [this] { toolbarHotkeys(); });
    layout->addWidget(m_toolbar);
    m_panes = new QStackedWidget;
    m_panes->addWidget(buildGeneralPane());
    m_panes->addWidget(buildProjectPane());
    m_panes->addWidget(buildParametersPane());
    m_panes->addWidget(buildNimbaraPane());
    // Global shortcuts for the commands of Strandby's command list, in the bundle beside Info.plist.
    m_viewHotkeys = new TWShortcutKeyContainerView(QStringLiteral("Contents/TWKeys.plist"));
    m_panes->addWidget(m_viewHotkeys);
    layout->addWidget(m_panes, 1);
}

// Makes a check box tied directly to one boolean setting. The current value is set before the
// signal is connected, so building the box writes nothing. Later changes are stored at once as the
// number 1 or 0. The box is also the connection's context, so the connection ends when the box is
// deleted.
QCheckBox *TWPreferenceController::settingCheck(const QString &title, const QString &key)
{
    auto *box = new QCheckBox(title);
    box->setChecked(m_defaults.boolForKey(key));
    QObject::connect(box, &QCheckBox::toggled, box, [this, key](bool on) { m_defaults.setObject(qint64(on), key); });
    return box;
}

QWidget *TWPreferenceController::buildGeneralPane()
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    auto *templates = new QGroupBox(QStringLiteral("Template folder"));
    auto *row = new QHBoxLayout(templates);
    m_prefsTemplatePath = new QLineEdit;
    // editingFinished comes on Return and when the field loses the focus, also when the text is
    // unchanged. modifyTemplatePath then sets the field again from the location in force.
    QObject::connect(m_prefsTemplatePath, &QLineEdit::editingFinished, m_prefsTemplatePath, [this] {
        modifyTemplatePath(m_prefsTemplatePath->text());
    });
    row->addWidget(m_prefsTemplatePath, 1);
    auto *browseButton = new QPushButton(QStringLiteral("Choose..."));
    QObject::connect(browseButton, &QPushButton::clicked, browseButton, [this] { browse(); });
    row->addWidget(browseButton);
    layout->addWidget(templates);

    auto *behaviour = new QGroupBox(QStringLiteral("Behaviour"));
    auto *checks = new QVBoxLayout(behaviour);
    checks->addWidget(settingCheck(QStringLiteral("Show recent projects"), keys::showRecentProjects));
    checks->addWidget(
        settingCheck(QStringLiteral("Show a notification when a project is created"), keys::showGrowlAlerts));
    checks->addWidget(settingCheck(QStringLiteral("Expand template folders automatically"), keys::autoExpandFolders));
    checks->addWidget(settingCheck(QStringLiteral("Quit after creating a project"), keys::autoQuit));
    m_kioskCheck = new QCheckBox(QStringLiteral("Kiosk mode (hides the Templates pane and locks the preferences)"));
    m_kioskCheck->setChecked(m_defaults.boolForKey(keys::kioskMode));
    // clicked is emitted for the user's clicks and not for setChecked, so setting the box from
    // code never switches the mode.
    QObject::connect(m_kioskCheck, &QCheckBox::clicked, m_kioskCheck, [this](bool on) {
        // The application decides from the setting as it still reads, then the new state is stored.
        m_owner->toggleKioskMode();
        m_defaults.setBool(on, keys::kioskMode);
    });
    checks->addWidget(m_kioskCheck);
    m_qcLoggingCheck = new QCheckBox(QStringLiteral("Send anonymous usage data"));
    QObject::connect(m_qcLoggingCheck, &QCheckBox::clicked, m_qcLoggingCheck, [this] { prefsToggleQCLogging(); });
    checks->addWidget(m_qcLoggingCheck);
    layout->addWidget(behaviour);

    auto *locks = new QGroupBox(QStringLiteral("Require an administrator password"));
    auto *lockLayout = new QVBoxLayout(locks);
    // The boxes start unchecked and get their state in awakeFromNib. They use clicked because
    // prefsToggleAdminPass sets the box itself afterwards, which with toggled would call the
    // handler again.
    const auto addLock = [&](const QString &title, const QString &key) {
        auto *box = new QCheckBox(title);
        box->setProperty("settingKey", key);
        QObject::connect(box, &QCheckBox::clicked, box, [this, key] { prefsToggleAdminPass(key); });
        lockLayout->addWidget(box);
        return box;
    };
    m_prefsAdminPass = addLock(QStringLiteral("To open Strandby"), keys::requireAdminPassword);
    m_prefsAdminPassEditing = addLock(QStringLiteral("To edit templates"), keys::requireAdminPasswordForEditing);
    m_prefsAdminPassPrefs = addLock(QStringLiteral("To open the preferences"), keys::requireAdminPasswordForPrefs);
    layout->addWidget(locks);
    layout->addStretch();
    return pane;
}

QWidget *TWPreferenceController::buildProjectPane()
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    auto *form = new QFormLayout;
    auto *type = new QComboBox;
    type->addItems({QStringLiteral("Local"), QStringLiteral("Nimbara only"), QStringLiteral("Local and Nimbara")});
    // Keeps a stored number within the three entries: 7 selects index 2 and -1 selects index 0.
    // The corrected number is not written back, since activated is emitted only when the user
    // picks an entry.
    type->setCurrentIndex(static_cast<int>(std::clamp<qint64>(m_defaults.integerForKey(keys::projectType), 0, 2)));
    QObject::connect(type, &QComboBox::activated, type, [this](int index) {
        m_defaults.setObject(qint64(index), keys::projectType);
    });
    form->addRow(QStringLiteral("Project type:"), type);
    layout->addLayout(form);

    auto *location = new QGroupBox(QStringLiteral("Project location"));
    auto *locationLayout = new QVBoxLayout(location);
    locationLayout->addWidget(
        settingCheck(QStringLiteral("Always create projects in this folder"), keys::useFixedProjectLocation));
    auto *row = new QHBoxLayout;
    m_prefsFixedPath = new QLineEdit;
    QObject::connect(m_prefsFixedPath, &QLineEdit::editingFinished, m_prefsFixedPath, [this] {
        // Leaving the field without a change also emits editingFinished; the comparison keeps that
        // from counting as a new path.
        if (m_prefsFixedPath->text() != m_defaults.stringForKey(keys::fixedProjectLocationPath))
            modifyFixedPath(m_prefsFixedPath->text());
    });
    row->addWidget(m_prefsFixedPath, 1);
    auto *browseButton = new QPushButton(QStringLiteral("Choose..."));
    QObject::connect(browseButton, &QPushButton::clicked, browseButton, [this] { fixedLocationBrowse(); });
    row->addWidget(browseButton);
    locationLayout->addLayout(row);
    locationLayout->addWidget(
        settingCheck(QStringLiteral("Never replace an existing project"), keys::preventOverwrites));
    layout->addWidget(location);

    auto *creation = new QGroupBox(QStringLiteral("Creating projects"));
    auto *checks = new QVBoxLayout(creation);
    checks->addWidget(settingCheck(QStringLiteral("Open the project folder when it is created"), keys::autoOpenFolder));
    checks->addWidget(
        settingCheck(QStringLiteral("Rename template files after the project"), keys::renameTemplateFiles));
    layout->addWidget(creation);
    layout->addStretch();
    return pane;
}

QWidget *TWPreferenceController::buildParametersPane()
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    m_tableView = new platform::TableView;
    auto *typeCell = new platform::PopUpButtonCell(m_tableView);
    typeCell->setItems(typeTitles());
    // The column identifiers are the keys of the parameter records, so objectValue and
    // setObjectValue can pass them on to m_editor as they are. Title is added first, which makes
    // it the column 0 that addNewFilenameParam opens for editing.
    m_tableView->addTableColumn(param::title, QStringLiteral("Title"), 110, nullptr, true);
    m_tableView->addTableColumn(kTypeColumn, QStringLiteral("Type"), 95, typeCell, true);
    m_tableView->addTableColumn(param::defaultVal, QStringLiteral("Default"), 110, nullptr, true);
    // Each of these columns gets a button cell of its own and holds a yes or no value. objectValue
    // and setObjectValue treat a column other than title, type and default as such a switch, so a
    // new text column needs a case in both.
    const auto addCheck = [this](const QString &key, const QString &title) {
        m_tableView->addTableColumn(key, title, 64, new platform::ButtonCell(m_tableView), true);
    };
    addCheck(param::folder, QStringLiteral("Folder"));
    addCheck(param::useInPath, QStringLiteral("In Path"));
    addCheck(param::saveHistory, QStringLiteral("Save History"));
    addCheck(param::disallowEmpty, QStringLiteral("Required"));
    addCheck(param::locked, QStringLiteral("Locked"));
    addCheck(param::projectID, QStringLiteral("Project ID"));
    m_tableView->verticalHeader()->hide();
    m_tableView->setAllowsMultipleSelection(true);
    m_tableView->setRowDragType(QStringLiteral("TWPboardType"));
    // From here on the table can ask for rows, which m_editor answers.
    m_tableView->setDataSource(this);
    layout->addWidget(m_tableView, 1);

    auto *buttons = new QHBoxLayout;
    const auto addButton = [&](const QString &title, std::function<void()> action) {
        auto *button = new QPushButton(title);
        QObject::connect(button, &QPushButton::clicked, button, std::move(action));
        buttons->addWidget(button);
    };
    addButton(QStringLiteral("+"), [this] { addNewFilenameParam(); });
    addButton(QStringLiteral("−"), [this] { removeFilenameParam(); });
    addButton(QStringLiteral("Restore Defaults"), [this] { restoreDefaultParams(); });
    buttons->addStretch();
    addButton(QStringLiteral("Import..."), [this] { importParameters(); });
    addButton(QStringLiteral("Export..."), [this] { exportParameters(); });
    layout->addLayout(buttons);

    auto *form = new QFormLayout;
    m_separatorText = new QLineEdit(m_defaults.stringForKey(keys::separatorChar));
    m_separatorText->setMaximumWidth(60);
    QObject::connect(m_separatorText, &QLineEdit::editingFinished, m_separatorText, [this] { changeSeparator(); });
    form->addRow(QStringLiteral("Separator:"), m_separatorText);
    auto *dates = new QHBoxLayout;
    m_dateFormatPopUp = new QComboBox;
    QObject::connect(
        m_dateFormatPopUp, &QComboBox::activated, m_dateFormatPopUp, [this](int index) { changeDateFormat(index); });
    dates->addWidget(m_dateFormatPopUp);
    m_dateFormatText = new QLineEdit;
    m_dateFormatText->setPlaceholderText(QStringLiteral("%Y%m%d"));
    QObject::connect(m_dateFormatText, &QLineEdit::editingFinished, m_dateFormatText, [this] {
        // The field is hidden while a format from the menu is in use. Hiding it can take away its
        // focus and so emit editingFinished, and without the first test its old text would replace
        // the format just picked. An empty text is ignored and the stored format stays.
        if (!m_dateFormatText->isHidden() && !m_dateFormatText->text().isEmpty()
            && m_dateFormatText->text() != m_defaults.stringForKey(keys::dateFormat))
            m_editor->changeDateFormat(m_dateFormatText->text());
    });
    dates->addWidget(m_dateFormatText);
    dates->addStretch();
    form->addRow(QStringLiteral("Date format:"), dates);
    auto *strict = settingCheck(QStringLiteral("Only letters, digits, \"-\" and \"_\" in values"), keys::strictNaming);
    form->addRow(QString(), strict);
    layout->addLayout(form);
    return pane;
}

QWidget *TWPreferenceController::buildNimbaraPane()
{
    auto *pane = new QWidget;
    auto *layout = new QVBoxLayout(pane);
    auto *account = new QGroupBox(QStringLiteral("Nimbara account"));
    auto *form = new QFormLayout(account);
    // The account and server fields stay empty here, because m_nimbara is only created in
    // awakeFromNib, which fills them.
    m_prefsNimbaraEmailText = new QLineEdit;
    form->addRow(QStringLiteral("User name:"), m_prefsNimbaraEmailText);
    m_prefsNimbaraPassText = new QLineEdit;
    m_prefsNimbaraPassText->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password:"), m_prefsNimbaraPassText);
    auto *buttons = new QHBoxLayout;
    auto *signIn = new QPushButton(QStringLiteral("Sign In"));
    // The name and password are passed on only when the user signs in; editing the two fields
    // stores nothing by itself.
    QObject::connect(signIn, &QPushButton::clicked, signIn, [this] { authorizeNimbara(); });
    auto *registerButton = new QPushButton(QStringLiteral("Create an Account..."));
    QObject::connect(registerButton, &QPushButton::clicked, registerButton, [this] { nimbaraRegister(); });
    buttons->addWidget(signIn);
    buttons->addWidget(registerButton);
    buttons->addStretch();
    form->addRow(QString(), buttons);
    layout->addWidget(account);

    auto *server = new QGroupBox(QStringLiteral("Self-hosted server"));
    auto *serverLayout = new QFormLayout(server);
    m_prefsNimbaraServerEnabledCheck = new QCheckBox(QStringLiteral("Use a self-hosted Nimbara server"));
    QObject::connect(m_prefsNimbaraServerEnabledCheck, &QCheckBox::clicked, m_prefsNimbaraServerEnabledCheck, [this] {
        prefsToggleNimbaraServerEnabled();
    });
    serverLayout->addRow(m_prefsNimbaraServerEnabledCheck);
    m_prefsNimbaraServerURLText = new QLineEdit;
    m_prefsNimbaraServerURLText->setPlaceholderText(QStringLiteral("https://nimbara.example.com"));
    QObject::connect(m_prefsNimbaraServerURLText, &QLineEdit::editingFinished, m_prefsNimbaraServerURLText, [this] {
        prefsChangeNimbaraServerURL();
    });
    serverLayout->addRow(QStringLiteral("Address:"), m_prefsNimbaraServerURLText);
    layout->addWidget(server);

    auto *sync = new QGroupBox(QStringLiteral("Projects and templates"));
    auto *checks = new QVBoxLayout(sync);
    checks->addWidget(settingCheck(QStringLiteral("Keep templates in step with Nimbara"), keys::nimbaraSyncTemplates));
    checks->addWidget(settingCheck(QStringLiteral("Create the folder structure of a Nimbara project"),
                                   keys::nimbaraCreateStructures));
    checks->addWidget(settingCheck(QStringLiteral("Check that the project ID is unique on the server"),
                                   QStringLiteral("nimbaraEnsureUniqueProjectID")));
    layout->addWidget(sync);
    layout->addStretch();
    return pane;
}

// --- Toolbar ---------------------------------------------------------------------------------------------

void TWPreferenceController::showPane(int index, const char *logLine)
{
    TWLog::appendLog(QString::fromLatin1(logLine));
    m_panes->setCurrentIndex(index);
    if (QAction *item = m_toolbar->actions().value(index))
        item->setChecked(true);
}

void TWPreferenceController::toolbarGeneral()
{
    showPane(0, "Switched to General prefs view");
}

void TWPreferenceController::toolbarProject()
{
    showPane(1, "Switched to Project prefs view");
}

void TWPreferenceController::toolbarParameters()
{
    showPane(2, "Switched to Parameters prefs view");
}

void TWPreferenceController::toolbarNimbara()
{
    showPane(3, "Switched to Nimbara prefs view");
}

void TWPreferenceController::toolbarHotkeys()
{
    showPane(4, "Switched to Hotkeys prefs view");
}

int TWPreferenceController::currentPane() const
{
    return m_panes->currentIndex();
}

// --- Locations and switches ------------------------------------------------------------------------------

void TWPreferenceController::chooseFolder(std::function<void(const QString &)> chosen)
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->beginSheetModalForWindow(m_window, [panel, chosen = std::move(chosen)](int code) {
        if (code == platform::SavePanel::kOKButton && !panel->URLs().isEmpty())
            chosen(panel->URLs().first());
    });
}

void TWPreferenceController::browse()
{
    chooseFolder([this](const QString &folder) { modifyTemplatePath(folder); });
}

void TWPreferenceController::fixedLocationBrowse()
{
    chooseFolder([this](const QString &folder) { modifyFixedPath(folder); });
}

// Shared by the text field and the folder panel. The field is filled from the data controller and
// not from the argument, so it shows the location in force even if that differs from what was
// typed.
void TWPreferenceController::modifyTemplatePath(const QString &path)
{
    m_editor->modifyTemplatePath(path);
    m_prefsTemplatePath->setText(TWDataController::sharedController()->templateLocation());
}

// Setting the text emits no editingFinished, so this does not lead back into the handler that may
// have called it.
void TWPreferenceController::modifyFixedPath(const QString &path)
{
    m_editor->modifyFixedPath(path);
    m_prefsFixedPath->setText(path);
}

// Finds the check box of a lock setting, or null for any other key. The boxes exist once the
// General pane has been built.
QCheckBox *TWPreferenceController::lockBox(const QString &key) const
{
    if (key == keys::requireAdminPassword)
        return m_prefsAdminPass;
    if (key == keys::requireAdminPasswordForEditing)
        return m_prefsAdminPassEditing;
    return key == keys::requireAdminPasswordForPrefs ? m_prefsAdminPassPrefs : nullptr;
}

void TWPreferenceController::prefsToggleAdminPass(const QString &key)
{
    QCheckBox *box = lockBox(key);
    if (!box)
        return;
    // The box has already changed when clicked arrives, so isChecked is the state the user asks
    // for. The editor returns the state that applies after its own checks, and a refused change
    // puts the box back.
    box->setChecked(m_editor->toggleAdminPass(key, box->isChecked()));
}

void TWPreferenceController::prefsToggleQCLogging()
{
    TWHelpActions::prefsToggleQCLogging(m_qcLoggingCheck->isChecked());
}

// --- Parameters ------------------------------------------------------------------------------------------

void TWPreferenceController::reloadTable()
{
    m_tableView->reloadData();
}

void TWPreferenceController::addNewFilenameParam()
{
    const int row = m_editor->addNewFilenameParam();
    // The table has to learn of the new row before its title can be opened for editing.
    reloadTable();
    m_tableView->editColumn(0, row, true);
}

void TWPreferenceController::removeFilenameParam()
{
    // The selection is cleared before the reload because the old row numbers would point at other
    // parameters: with rows 1 and 2 of 5 removed, row 1 is what used to be row 3. If the editor
    // returns false, the table and its selection stay as they are.
    if (m_editor->removeFilenameParams(m_tableView->selectedRowIndexes())) {
        m_tableView->deselectAll();
        reloadTable();
    }
}

void TWPreferenceController::restoreDefaultParams()
{
    m_editor->restoreDefaultParams();
    reloadTable();
}

void TWPreferenceController::importParameters()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowedFileTypes({StrandbyPreferenceEditor::kParameterSetExtension});
    panel->beginSheetModalForWindow(m_window, [this, panel](int code) {
        if (code == platform::SavePanel::kOKButton && !panel->URLs().isEmpty()) {
            // The path is copied out here, since the queued call runs after the panel's callback
            // has ended. The window is the context of that call, so it is dropped if the window is
            // deleted first.
            const QString path = panel->URLs().first();
            // The question waits as a sheet of its own once this panel has gone.
            QMetaObject::invokeMethod(
                m_window, [this, path] { importParametersFromFile(path); }, Qt::QueuedConnection);
        }
    });
}

void TWPreferenceController::importParametersFromFile(const QString &path)
{
    // The table is left alone when the editor reports that nothing was imported.
    if (m_editor->importParameters(path))
        reloadTable();
}

void TWPreferenceController::exportParameters()
{
    auto panel = std::make_shared<platform::SavePanel>();
    panel->setAllowedFileTypes({StrandbyPreferenceEditor::kParameterSetExtension});
    panel->setNameFieldStringValue(StrandbyPreferenceEditor::kParameterSetName);
    panel->setCanCreateDirectories(true);
    panel->beginSheetModalForWindow(m_window, [this, panel](int code) {
        // Cancelling the panel ends here without an alert; only an export that was tried and
        // failed shows one.
        if (code != platform::SavePanel::kOKButton || panel->URL().isEmpty())
            return;
        // The version comes from the application's Info.plist and is handed to the editor with the
        // target. A missing entry gives an empty string.
        const QString version
            = platform::Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("TWParamVersion")).toString();
        if (!m_editor->exportParameters(panel->URL(), version))
            showAlert(QStringLiteral("Unable to export parameters"), kWritePermissionsText);
    });
}

void TWPreferenceController::changeSeparator()
{
    // Simply leaving the field also calls this, so an unchanged separator is filtered out before
    // the editor is involved.
    if (m_separatorText->text() != m_defaults.stringForKey(keys::separatorChar))
        m_editor->changeSeparator(m_separatorText->text());
}

// Fills the menu so that an entry's index is also its index in dateFormats, with Custom added
// after the last one. changeDateFormat relies on that order: with 4 formats, indexes 0 to 3 are
// formats and 4 is Custom. It clears the menu first, so it can be called again without doubling
// the entries.
void TWPreferenceController::populateDateFormats()
{
    m_dateFormatPopUp->clear();
    for (const StrandbyDateFormat &format : StrandbyPreferenceEditor::dateFormats()) {
        m_dateFormatPopUp->addItem(TWProjectTableController::formattedDate(format.format), format.format);
        m_dateFormatPopUp->setItemData(m_dateFormatPopUp->count() - 1, format.toolTip, Qt::ToolTipRole);
    }
    m_dateFormatPopUp->addItem(QStringLiteral("Custom"));
    const int selected = m_editor->selectedDateFormat();
    // A negative result means that the stored format is none of the listed ones. Custom is then
    // selected and the text field shows the stored format. setCurrentIndex does not emit
    // activated, so nothing is changed by this.
    m_dateFormatPopUp->setCurrentIndex(selected < 0 ? m_dateFormatPopUp->count() - 1 : selected);
    m_dateFormatText->setVisible(selected < 0);
    if (selected < 0)
        m_dateFormatText->setText(m_defaults.stringForKey(keys::dateFormat));
}

void TWPreferenceController::changeDateFormat(int index)
{
    const auto &formats = StrandbyPreferenceEditor::dateFormats();
    // Custom lies one past the last format. Picking it only opens the text field with the current
    // format in it; the stored format changes once the user has edited that text.
    if (index < 0 || index >= formats.size()) {
        m_dateFormatText->setText(m_defaults.stringForKey(keys::dateFormat));
        m_dateFormatText->show();
        StrandbyPreferenceEditor::postChangeNotifications();
        return;
    }
    // The field is hidden before the format changes, so that an editingFinished caused by the
    // hiding finds it hidden and is ignored.
    m_dateFormatText->hide();
    m_editor->changeDateFormat(formats.at(index).format);
}

// --- Cloud -----------------------------------------------------------------------------------------------

void TWPreferenceController::authorizeNimbara()
{
    // Only starts the sign-in. The outcome arrives in nimbaraAuthorizationSuccessful or
    // nimbaraAuthorizationFailedWithError, and only success makes the owner reload its cloud
    // settings.
    m_nimbara->authenticateWithUsername(m_prefsNimbaraEmailText->text(), m_prefsNimbaraPassText->text());
}

void TWPreferenceController::nimbaraAuthorizationSuccessful(TWNimbara *, const QVariant &)
{
    showAlert(QStringLiteral("Authorization successful"), QStringLiteral("Strandby can now communicate with Nimbara."));
    m_owner->reloadCloudSettings();
}

void TWPreferenceController::nimbaraAuthorizationFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    showAlert(QStringLiteral("Unable to authorize"), error.message());
}

void TWPreferenceController::prefsToggleNimbaraServerEnabled()
{
    m_nimbara->setNimbaraServerEnabled(m_prefsNimbaraServerEnabledCheck->isChecked());
    // The settings are saved before the owner reloads them, so a reload that reads the stored
    // values finds the new one. prefsChangeNimbaraServerURL keeps the same order.
    m_nimbara->saveSettings();
    m_owner->reloadCloudSettings();
}

void TWPreferenceController::prefsChangeNimbaraServerURL()
{
    // Leaving the field without a change would otherwise save the settings and have the owner
    // reload them for nothing.
    if (m_prefsNimbaraServerURLText->text() == m_nimbara->nimbaraServerURLString())
        return;
    m_nimbara->setNimbaraServerURLString(m_prefsNimbaraServerURLText->text());
    m_nimbara->saveSettings();
    m_owner->reloadCloudSettings();
}

void TWPreferenceController::nimbaraRegister()
{
    QString site = TWNimbara::publicSiteURLString();
    // Adds the slash only if it is missing, so that the page name is neither joined to the host
    // name nor preceded by two slashes.
    if (!site.endsWith(QLatin1Char('/')))
        site += QLatin1Char('/');
    // The address is opened through a replaceable hook. If none is set, the button does nothing.
    if (const auto &open = TWServiceHooks::shared().openURL)
        open(QUrl(site + QStringLiteral("register.php")));
}

// --- Alerts ----------------------------------------------------------------------------------------------

void TWPreferenceController::showAlert(const QString &messageText, const QString &informativeText)
{
    TWAlert::alertSheetWithMessageText(messageText, informativeText, m_window);
}

// Asks with up to three buttons and hands back the alert's answer unchanged. The informative text
// is the second argument here but the fifth in the call below, after the buttons; all of them are
// strings, so a mix-up would still compile.
long TWPreferenceController::askQuestion(const QString &messageText,
                                         const QString &informativeText,
                                         const QString &defaultButton,
                                         const QString &alternateButton,
                                         const QString &otherButton)
{
    return TWAlert::alertSheetWithMessageText(
        messageText, defaultButton, alternateButton, otherButton, informativeText, m_window, true);
}

// --- The parameter table ---------------------------------------------------------------------------------

int TWPreferenceController::numberOfRows(platform::TableView &)
{
    return m_editor->numberOfRows();
}

// Converts a stored value into what the column's cell shows: the menu index for the type, text for
// title and default, and 1 or 0 for the switches. A stored type of 5 is shown as index 4, and a
// switch missing from the record counts as off.
QVariant TWPreferenceController::objectValue(platform::TableView &, const QString &column, int row)
{
    const QVariant value = m_editor->objectValue(column, row);
    if (column == kTypeColumn)
        return typeMenuIndex(platform::UserDefaults::integerValue(value));
    if (column == param::title || column == param::defaultVal)
        return value.toString();
    return value.isValid() && platform::UserDefaults::integerValue(value) != 0 ? 1 : 0;
}

// Undoes the conversion of objectValue before storing: menu index 4 becomes type 5, and a switch
// becomes true for any number other than 0. Title and default are stored as they come.
void TWPreferenceController::setObjectValue(platform::TableView &,
                                            const QVariant &value,
                                            const QString &column,
                                            int row)
{
    QVariant stored = value;
    if (column == kTypeColumn)
        stored = typeForMenuIndex(value.toInt());
    else if (column != param::title && column != param::defaultVal)
        stored = value.toInt() != 0;
    // The table reloads after the edit has left its cell.
    const bool whole = m_editor->setObjectValue(stored, column, row);
    QMetaObject::invokeMethod(
        m_tableView,
        [this, whole, row] {
            if (whole)
                reloadTable();
            else
                m_tableView->reloadDataForRowIndexes({row});
        },
        Qt::QueuedConnection);
}

bool TWPreferenceController::shouldEditTableColumn(platform::TableView &, const QString &column, int row)
{
    return m_editor->shouldEdit(column, row);
}

void TWPreferenceController::willDisplayCell(platform::TableView &,
                                             platform::TableCell &cell,
                                             const QString &column,
                                             int row)
{
    // Uses the same test as shouldEditTableColumn, so a cell that cannot be edited also looks
    // disabled.
    cell.setEnabled(m_editor->shouldEdit(column, row));
}

// Packs the row numbers for a drag; unarchivedRows reads them back in the same order. If archiving
// fails the result is an empty array.
QByteArray TWPreferenceController::archivedRows(const QList<int> &rows)
{
    QVariantList numbers;
    for (const int row : rows)
        numbers.append(qint64(row));
    return platform::KeyedArchiver::archivedDataWithRootObject(QVariant(numbers)).value_or(QByteArray());
}

QList<int> TWPreferenceController::unarchivedRows(const QByteArray &data)
{
    QList<int> rows;
    // Data that cannot be read gives an empty list, so a drop of it moves no rows.
    const std::optional<QVariant> root = platform::KeyedUnarchiver::unarchiveObjectWithData(data, {});
    for (const QVariant &value : root ? root->toList() : QVariantList())
        rows.append(static_cast<int>(platform::UserDefaults::integerValue(value)));
    return rows;
}

QByteArray TWPreferenceController::dataForDraggedRows(platform::TableView &, const QList<int> &rows)
{
    return archivedRows(rows);
}

bool TWPreferenceController::validateRowDrop(platform::TableView &,
                                             const QByteArray &,
                                             int &,
                                             platform::DropOperation &operation)
{
    // Between rows only, as a move.
    return operation == platform::DropOperation::Above;
}

bool TWPreferenceController::acceptRowDrop(platform::TableView &,
                                           const QByteArray &data,
                                           int row,
                                           platform::DropOperation)
{
    // The editor returns the rows at their new places, which are selected after the reload. An
    // empty list means that nothing was moved, and the drop is refused.
    const QList<int> moved = m_editor->moveParameters(unarchivedRows(data), row);
    if (moved.isEmpty())
        return false;
    // Queued so that the table finishes handling the drop before its rows are replaced. The reload
    // comes first because the numbers in moved belong to the new order.
    QMetaObject::invokeMethod(
        m_tableView,
        [this, moved] {
            reloadTable();
            m_tableView->selectRowIndexes(moved, false);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace strandby
