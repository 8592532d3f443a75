#include "Application.h"

#include "Bundle.h"
#include "Document.h"
#include "DocumentController.h"
#include "MenuValidation.h"
#include "SingleInstance.h"
#include "TWLog.h"
#include "UserDefaults.h"
#include "WindowController.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace platform {

namespace {
Application *g_application = nullptr; // the one application object, set while it lives

const char *const kActionProperty = "tw_action";
const char *const kValidatedProperty = "tw_validated_menu";
} // namespace

void ApplicationDelegate::createLog()
{
    TWLog::createNewLog();
}

bool ApplicationDelegate::openFile(const QString &path)
{
    QString error;
    return DocumentController::sharedDocumentController().openDocumentWithContentsOfURL(path, true, &error) != nullptr;
}

// Help menu

void HelpMenu::addItem(const QString &action,
                       const QString &title,
                       std::function<void()> handler,
                       std::function<bool()> state)
{
    addAction(action, std::move(handler));
    for (Item &item : m_items) {
        if (item.action == action) {
            item.title = title;
            item.state = std::move(state);
            return;
        }
    }
    m_items.append(Item{action, title, std::move(state), false});
}

void HelpMenu::addSeparator()
{
    m_items.append(Item{});
}

void HelpMenu::removeItem(const QString &action)
{
    removeAction(action);
    m_items.removeIf([&](const Item &item) { return item.action == action; });
}

void HelpMenu::setItemHidden(const QString &action, bool hidden)
{
    for (Item &item : m_items) {
        if (item.action == action)
            item.hidden = hidden;
    }
}

QStringList HelpMenu::itemActions() const
{
    QStringList actions;
    for (const Item &item : m_items) {
        if (!item.action.isEmpty())
            actions << item.action;
    }
    return actions;
}

QMenu *HelpMenu::installInto(QMenuBar &menuBar) const
{
    QMenu *menu = menuBar.addMenu(QStringLiteral("Help"));
    menu->setObjectName(QStringLiteral("helpMenu"));
    for (const Item &item : m_items) {
        if (item.action.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = Application::addMenuItem(menu, item.title, item.action);
        action->setCheckable(static_cast<bool>(item.state));
        action->setVisible(!item.hidden);
    }
    return menu;
}

bool HelpMenu::validateMenuItem(MenuItem &item)
{
    for (const Item &entry : m_items) {
        if (entry.action != item.action)
            continue;
        item.hidden = entry.hidden;
        if (entry.state) {
            item.checkable = true;
            item.checked = entry.state();
        }
    }
    return true;
}

// Application

Application::Application(std::unique_ptr<ApplicationDelegate> delegate, QObject *parent)
    : QObject(parent)
    , m_delegate(std::move(delegate))
{
    g_application = this;
    MenuValidation::install();
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::lastWindowClosed, this, [this] {
            if (m_delegate && m_launched && m_delegate->applicationShouldTerminateAfterLastWindowClosed())
                terminate();
        });
    }
}

Application::~Application()
{
    if (g_application == this)
        g_application = nullptr;
}

Application *Application::sharedApplication()
{
    return g_application;
}

QStringList Application::filesFromArguments(const QStringList &arguments)
{
    QStringList files;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // "-key value": a user default for this run, not a file.
            if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-')))
                ++i;
            continue;
        }
        files << argument;
    }
    return files;
}

void Application::launch(const QStringList &files)
{
    if (m_launched)
        return;
    if (m_delegate) {
        m_delegate->startBugReporter();
        m_delegate->createLog();
        m_delegate->registerDefaults();
        m_delegate->awakeFromNib();
    }
    for (const QString &file : files) {
        if (m_delegate)
            m_delegate->openFile(QFileInfo(file).absoluteFilePath());
    }
    if (files.isEmpty() && m_delegate && m_delegate->applicationShouldOpenUntitledFile())
        DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(true, nullptr);
    m_launched = true;
    if (m_delegate)
        m_delegate->applicationDidFinishLaunching();
}

void Application::openFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (m_delegate)
            m_delegate->openFile(QFileInfo(path).absoluteFilePath());
    }
    // A program that is asked to open something comes to the front.
    if (QWidget *window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
}

bool Application::isRunning(const QString &bundleIdentifier)
{
    return SingleInstance::isRunning(bundleIdentifier);
}

void Application::terminate()
{
    if (m_terminating || m_terminationPending)
        return;
    if (!DocumentController::sharedDocumentController().reviewUnsavedDocuments())
        return;
    const TerminateReply reply = m_delegate ? m_delegate->applicationShouldTerminate() : TerminateReply::Now;
    switch (reply) {
    case TerminateReply::Now:
        finishTermination();
        break;
    case TerminateReply::Later:
        m_terminationPending = true;
        break;
    case TerminateReply::Cancel:
        break;
    }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (!m_terminationPending)
        return;
    m_terminationPending = false;
    if (shouldTerminate)
        finishTermination();
}

void Application::finishTermination()
{
    if (m_terminating)
        return;
    m_terminating = true;
    const std::vector<Hook> hooks = m_hooks;
    for (const Hook &hook : hooks) {
        if (hook.run)
            hook.run();
    }
    if (m_delegate)
        m_delegate->applicationWillTerminate();
    TWLog::willTerminate();
    emit terminated();
}

Application::HookToken Application::addWillTerminateHook(std::function<void()> hook)
{
    const HookToken token = m_nextHook++;
    m_hooks.push_back(Hook{token, std::move(hook)});
    return token;
}

void Application::removeWillTerminateHook(HookToken token)
{
    std::erase_if(m_hooks, [token](const Hook &hook) { return hook.token == token; });
}

QAction *Application::addMenuItem(QMenu *menu,
                                  const QString &title,
                                  const QString &action,
                                  const QKeySequence &shortcut)
{
    QAction *item = menu->addAction(title);
    item->setProperty(kActionProperty, action);
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    connect(item, &QAction::triggered, item, [action] {
        if (Application *app = sharedApplication())
            app->sendAction(action);
    });
    if (!menu->property(kValidatedProperty).toBool()) {
        menu->setProperty(kValidatedProperty, true);
        connect(menu, &QMenu::aboutToShow, menu, [menu] { validateMenu(menu); });
    }
    return item;
}

void Application::validateMenu(QMenu *menu)
{
    Application *app = sharedApplication();
    for (QAction *item : menu->actions()) {
        const QString action = item->property(kActionProperty).toString();
        if (action.isEmpty())
            continue;
        Responder *target = app ? app->targetForAction(action) : nullptr;
        MenuItem state;
        state.action = action;
        state.title = item->text();
        state.hidden = false;
        state.checkable = item->isCheckable();
        state.checked = item->isChecked();
        state.keyEquivalent = item->shortcut();
        const bool valid = target && target->validateMenuItem(state);
        item->setEnabled(valid && state.enabled);
        item->setVisible(!state.hidden);
        item->setText(state.title);
        if (state.keyEquivalent != item->shortcut())
            item->setShortcut(state.keyEquivalent);
        if (state.checkable) {
            item->setCheckable(true);
            item->setChecked(state.checked);
        }
    }
}

Responder *Application::targetForAction(const QString &action) const
{
    DocumentController &documents = DocumentController::sharedDocumentController();
    QList<Responder *> chain;
    if (WindowController *controller = WindowController::controllerForWindow(QApplication::activeWindow()))
        chain << controller;
    if (Document *document = documents.currentDocument())
        chain << document;
    chain << m_delegate.get() << &documents << const_cast<HelpMenu *>(&m_helpMenu);
    for (Responder *responder : chain) {
        if (responder && responder->respondsToAction(action))
            return responder;
    }
    return nullptr;
}

bool Application::sendAction(const QString &action)
{
    Responder *target = targetForAction(action);
    return target && target->performAction(action);
}

void Application::installMainMenu(QMainWindow &window)
{
    QMenuBar *bar = window.menuBar();
    if (m_menuBuilder)
        m_menuBuilder(*bar);
    m_helpMenu.installInto(*bar);
}

int Application::main(int &argc, char **argv, const DelegateFactory &makeDelegate)
{
    QApplication qtApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const Bundle &bundle = Bundle::mainBundle();
    QApplication::setApplicationName(bundle.name());
    QApplication::setApplicationDisplayName(bundle.name());
    QApplication::setApplicationVersion(bundle.shortVersion());
    QApplication::setOrganizationName(QStringLiteral("Tarnwell"));

    const QStringList arguments = QApplication::arguments();
    UserDefaults::setArguments(arguments);
    const QStringList files = filesFromArguments(arguments);

    // Files handed over before the launch has finished wait for it.
    QStringList early;
    QPointer<Application> application;
    SingleInstance instance(bundle.bundleIdentifier());
    if (!bundle.bundleIdentifier().isEmpty()) {
        const SingleInstance::Claim claim = instance.claim([&](const QStringList &paths) {
            if (application && application->isLaunched())
                application->openFiles(paths);
            else
                early << paths;
        });
        if (claim == SingleInstance::Claim::AlreadyRunning
            && SingleInstance::handOver(bundle.bundleIdentifier(), files))
            return 0;
    }

    Application app(makeDelegate ? makeDelegate() : std::make_unique<ApplicationDelegate>());
    application = &app;
    connect(
        &app, &Application::terminated, &qtApplication, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    app.launch(files);
    if (!early.isEmpty()) {
        const QStringList waiting = early;
        early.clear();
        app.openFiles(waiting);
    }
    const int exitCode = QApplication::exec();
    if (!app.isTerminating())
        app.finishTermination();
    DocumentController::sharedDocumentController().closeAllDocuments();
    return exitCode;
}

} // namespace platform
