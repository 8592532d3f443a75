/*
 * Runs Vantry from launch to quit and owns its preferences window. The constructor registers the
 * document type and the named actions that menu items refer to; the application then calls the
 * delegate methods. Scanners left by an earlier run are ended while the defaults are registered,
 * which has to come before this run starts any of its own. A movie passed to openFile clears the
 * flag that would otherwise let the open panel appear at launch. The preference controls write to
 * the user defaults as soon as they are used.
 */
#include "VantryAppController.h"

#include "Bundle.h"
#include "RunningProcesses.h"
#include "TWAboutDialogController.h"
#include "TWBugReporter.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "UserDefaults.h"
#include "VantryDocument.h"
#include "VantryDocumentModel.h"
#include "VantryPreferences.h"
#include "VantryResults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QThread>
#include <QVBoxLayout>

namespace vantry {

AppController::AppController()
{
    // Comes before any file can be opened through this controller. A repeated call does nothing,
    // because the method looks for its own type name first.
    MyDocument::registerDocumentType();
    addAction(QStringLiteral("openFile"), [this] { openFileAction(); });
    addAction(QStringLiteral("showPreferences"), [this] { showPreferences(); });
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
}

AppController::~AppController()
{
    // The dialog has no parent, so it is deleted here. Deleting the null pointer of a window that
    // was never built does nothing.
    delete m_preferencesWindow;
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
    platform::UserDefaults::standardUserDefaults().registerDefaults(
        prefs::registeredDefaults(QThread::idealThreadCount()));
    // Only paths are passed on, so a scanner of this run could not be told from an old one. The
    // call must therefore stay ahead of the first run.
    killLeftoverHelpers();
}

void AppController::killLeftoverHelpers()
{
    const QString folder = platform::Bundle::mainBundle().contentsPath() + QStringLiteral("/MacOS/");
    for (const QString &name : MyDocumentModel::scannerNames())
        platform::RunningProcesses::terminateExecutable(folder + name);
}

void AppController::awakeFromNib()
{
    platform::Application *app = platform::Application::sharedApplication();
    // Without an application object there is no help menu and no menu bar to fill, so nothing is
    // installed.
    if (!app)
        return;
    TWServicesInterface::install();
    TWHelpActions::Options options;
    options.logName = QString::fromLatin1(kAppName);
    options.taskLogName = QString::fromLatin1(kAppName);
    // The scanner names come from the same list that killLeftoverHelpers uses, so a scanner added
    // there is covered in both places.
    options.gatherNames = {QString::fromLatin1(kAppName)};
    options.gatherNames += MyDocumentModel::scannerNames();
    TWHelpActions::installInto(app->helpMenu(), options);
    // The builder captures nothing and works only on the bar it is handed, so it does not depend
    // on this controller's lifetime.
    app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
}

void AppController::applicationDidFinishLaunching()
{
    // Both must hold: no movie has come through openFile, and the stored preference is exactly 1.
    // An openFile call after this point no longer affects the panel.
    if (m_showOpenPanel
        && platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kShowOpenDialogAtStartup) == 1)
        openFileAction();
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(nullptr);
}

// Each item carries an action name, not a function. The application's names are registered in the
// AppController constructor, while process, printDocument and export are registered by MyDocument,
// so a renamed action has to change in both places.
void AppController::buildMainMenu(QMenuBar &bar)
{
    using platform::Application;
    QMenu *app = bar.addMenu(QStringLiteral("Vantry"));
    Application::addMenuItem(app, QStringLiteral("About Vantry"), QStringLiteral("showAboutDialog"));
    Application::addMenuItem(app,
                             QStringLiteral("Preferences..."),
                             QStringLiteral("showPreferences"),
                             QKeySequence(QStringLiteral("Ctrl+,")));
    Application::addMenuItem(app, QStringLiteral("Quit Vantry"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    Application::addMenuItem(file, QStringLiteral("Open..."), QStringLiteral("openFile"), QKeySequence::Open);
    file->addSeparator();
    Application::addMenuItem(file, QStringLiteral("Close"), QStringLiteral("performClose"), QKeySequence::Close);
    Application::addMenuItem(
        file, QStringLiteral("Export..."), QStringLiteral("export"), QKeySequence(QStringLiteral("Ctrl+E")));
    Application::addMenuItem(file, QStringLiteral("Print..."), QStringLiteral("printDocument"), QKeySequence::Print);
    QMenu *check = bar.addMenu(QStringLiteral("Check"));
    Application::addMenuItem(
        check, QStringLiteral("Process"), QStringLiteral("process"), QKeySequence(QStringLiteral("Ctrl+R")));
}

bool AppController::openFile(const QString &path)
{
    // Cleared before the document is opened, so even a movie that fails to open keeps the launch
    // panel away.
    m_showOpenPanel = false;
    return TWServicesInterface::openDocument(path);
}

void AppController::openFileAction()
{
    const QStringList paths = TWServicesInterface::chooseDocumentsToOpen(QStringLiteral("Browse for a QuickTime movie"),
                                                                         MyDocument::movieFileTypes());
    for (const QString &path : paths)
        TWServicesInterface::openDocument(path); // after a failure the others still open
}

void AppController::applicationWillTerminate()
{
    // The scanners are separate processes that do not end merely because this one does, so they
    // are stopped here, while the bug reporter is still running.
    MyDocumentModel::stopAllRuns();
    TWBugReporter::stopBugReporter();
}

// ---- Preferences ------------------------------------------------------------------------------------------------

QStringList AppController::colorChoiceTitles()
{
    QStringList titles{QStringLiteral("None")};
    // None is at index 0 and codes 1 to 8 follow in order, so a title's position is also its
    // colour code. makePreferencesWindow relies on this for the item data and for the selected
    // index.
    for (int code = 1; code <= 8; ++code)
        titles.append(colorNameFromIndex(code));
    return titles;
}

// Builds the dialog with its children parented to it, so the plain member pointers stay valid only
// as long as the dialog lives. The scanner count and the analytics box are left unset, because
// showPreferences fills them on each showing.
void AppController::makePreferencesWindow()
{
    auto *window = new QDialog;
    window->setObjectName(QStringLiteral("windowPrefs"));
    window->setWindowTitle(QStringLiteral("Vantry Preferences"));
    auto *layout = new QVBoxLayout(window);
    auto *general = new QFormLayout;
    m_instancesPopUp = new QComboBox(window);
    m_instancesPopUp->setObjectName(QStringLiteral("instancesPopUp"));
    general->addRow(QStringLiteral("Scanners per phase:"), m_instancesPopUp);
    m_analyticsCheckBox = new QCheckBox(QStringLiteral("Send anonymous usage information"), window);
    general->addRow(m_analyticsCheckBox);
    layout->addLayout(general);

    auto *colors = new QGroupBox(QStringLiteral("Row Colours"), window);
    auto *colorForm = new QFormLayout(colors);
    // The labels pair with prefs::kColorCodeKeys by position, so a key added there needs its label
    // at the same place here.
    const QStringList labels = {QStringLiteral("Blacks too low:"),
                                QStringLiteral("Whites too high:"),
                                QStringLiteral("Flash frame:"),
                                QStringLiteral("Long frame:"),
                                QStringLiteral("Matte:"),
                                QStringLiteral("Audio peak:"),
                                QStringLiteral("Timecode:")};
    for (qsizetype i = 0; i < prefs::kColorCodeKeys.size(); ++i) {
        const QString key = prefs::kColorCodeKeys[i];
        auto *popUp = new QComboBox(colors);
        popUp->setObjectName(key);
        const QStringList titles = colorChoiceTitles();
        for (int code = 0; code < titles.size(); ++code)
            popUp->addItem(titles[code], code);
        const qint64 stored = platform::UserDefaults::standardUserDefaults().integerForKey(key);
        // A stored 3 selects the fourth item, code 3; a value such as 0, 9 or -1 selects None. The
        // stored value stays as it is until the user picks an item.
        popUp->setCurrentIndex(stored >= 1 && stored <= 8 ? int(stored) : 0);
        // QComboBox sends activated only for the user's choice, so the setCurrentIndex above
        // writes nothing back. The pop-up is also the context of the connection, which keeps the
        // captured pointer valid.
        QObject::connect(popUp, &QComboBox::activated, popUp, [popUp, key] {
            platform::UserDefaults::standardUserDefaults().setInteger(popUp->currentData().toLongLong(), key);
        });
        colorForm->addRow(labels[i], popUp);
    }
    layout->addWidget(colors);

    QObject::connect(m_instancesPopUp, &QComboBox::activated, window, [this] { modifyInstances(); });
    QObject::connect(
        m_analyticsCheckBox, &QCheckBox::clicked, window, [](bool on) { TWHelpActions::prefsToggleQCLogging(on); });
    m_preferencesWindow = window;
}

void AppController::showPreferences()
{
    // The QPointer turns null if the dialog is destroyed elsewhere, and a new dialog is then
    // built.
    if (!m_preferencesWindow)
        makePreferencesWindow();
    const int processors = QThread::idealThreadCount();
    m_instancesPopUp->clear();
    // With 8 processors the list runs from 1 to 12, with 1 from 1 to 5. It has no gaps, so a count
    // sits at its value minus one: 4 scanners are at index 3. The selection below and
    // modifyInstances both depend on that.
    for (int count = 1; count <= std::max(processors, 1) + 4; ++count)
        m_instancesPopUp->addItem(QString::number(count));
    m_instancesPopUp->setCurrentIndex(
        prefs::scannerCount(platform::UserDefaults::standardUserDefaults().integerForKey(prefs::kInstances), processors)
        - 1);
    m_analyticsCheckBox->setChecked(TWHelpActions::analyticsEnabled());
    m_preferencesWindow->show();
    m_preferencesWindow->raise();
    m_preferencesWindow->activateWindow();
}

void AppController::modifyInstances()
{
    // Needs the pop-up, so makePreferencesWindow must have run. Index 0 is stored as 1 scanner.
    platform::UserDefaults::standardUserDefaults().setInteger(m_instancesPopUp->currentIndex() + 1, prefs::kInstances);
}

} // namespace vantry
