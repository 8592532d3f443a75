/*
 * Runs a desktop program from its arguments to its exit. main claims the single instance or hands
 * its files to the running one, then builds the Application, launches it and enters the event
 * loop. Menu items carry action names, and the responder for a name is looked up when a menu opens
 * or an item is triggered. An event filter and a count of running activities decide when closing
 * the last window quits. Quits go through terminate, which reviews the documents, asks the
 * delegate and ends in finishTermination, whose signal stops the loop.
 */
#include "Application.h"

#include "Bundle.h"
#include "Document.h"
#include "DocumentController.h"
#include "MenuBarWindow.h"
#include "MenuValidation.h"
#include "SingleInstance.h"
#include "UserDefaults.h"
#include "WindowController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <atomic>

namespace platform {

namespace {
Application *g_application = nullptr; // the one application object, set while it lives

// Dynamic properties: the first holds an item's action name, the second marks a menu whose
// aboutToShow is already connected to validateMenu.
const char *const kActionProperty = "tw_action";
const char *const kValidatedProperty = "tw_validated_menu";

// Pieces of work now running; atomic, so work may begin and end on other threads. A count above
// zero holds back the quit after the last window, but not a direct terminate().
std::atomic<int> g_activities{0};

Application::ShellHooks &installedHooks()
{
    // Built on first use, so hooks can be set before an Application exists.
    static Application::ShellHooks hooks;
    return hooks;
}

// A window the person sees as a window: top-level, shown, not a menu, tool tip or splash.
bool countsAsWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow() || !widget->isVisible())
        return false;
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}
// Resolves relative names against the current directory of this process, without checking that the
// files exist: "a.txt" in /tmp becomes "/tmp/a.txt".
QStringList absolutePaths(const QStringList &paths)
{
    QStringList absolute;
    for (const QString &path : paths)
        absolute << QFileInfo(path).absoluteFilePath();
    return absolute;
}
} // namespace

void ApplicationDelegate::createLog()
{
    if (const auto &createLog = Application::shellHooks().createLog)
        createLog();
}

// A file that fails is reported by openFile, and the following ones are still opened.
void ApplicationDelegate::openFiles(const QStringList &paths)
{
    for (const QString &path : paths)
        openFile(path);
}

bool ApplicationDelegate::openFile(const QString &path)
{
    DocumentController &documents = DocumentController::sharedDocumentController();
    QString error;
    if (documents.openDocumentWithContentsOfURL(path, true, &error))
        return true;
    documents.presentOpenError(path, error);
    return false;
}

bool ApplicationDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    // An agent is meant to run without windows, so losing the last one does not end it.
    return !Application::isAgent();
}

// Help menu

void HelpMenu::addItem(const QString &action,
                       const QString &title,
                       std::function<void()> handler,
                       std::function<bool()> state)
{
    addAction(action, std::move(handler));
    // An action that is already listed gets the new title and state in place and keeps its
    // position and its hidden flag, so adding it twice makes no second entry.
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
    // An item with an empty action stands for a separator; itemActions skips it and installInto
    // draws it.
    m_items.append(Item{});
}

// Menus that installInto built earlier keep their entry; the change shows in menus built
// afterwards.
void HelpMenu::removeItem(const QString &action)
{
    removeAction(action);
    m_items.removeIf([&](const Item &item) { return item.action == action; });
}

// A menu that is already built picks the flag up the next time it opens, through validateMenuItem.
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
        // An item with a state callback can be checked. The check mark itself is set in
        // validateMenuItem when the menu opens, because the state may change between openings.
        action->setCheckable(static_cast<bool>(item.state));
        action->setVisible(!item.hidden);
    }
    return menu;
}

bool HelpMenu::validateMenuItem(MenuItem &item)
{
    // Copies the live entry into the item. An action not in the list passes unchanged.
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
    // Window closes and shows are watched for the last window and the stand-in.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

Application::~Application()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    // Cleared only if it still points here, so destroying an older object does not unregister a
    // newer one.
    if (g_application == this)
        g_application = nullptr;
}

void Application::setShellHooks(ShellHooks hooks)
{
    installedHooks() = std::move(hooks);
}

const Application::ShellHooks &Application::shellHooks()
{
    return installedHooks();
}

void Application::beginActivity()
{
    ++g_activities;
}

void Application::endActivity()
{
    // With two activities running, the first end takes the count from 2 to 1 and returns; the
    // second reaches 0 and goes on below.
    if (--g_activities > 0)
        return;
    // The last piece of work has ended: a quit that waited for it goes on, on the main thread.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [] {
                // Looked up when the queued call runs, since the application may have been
                // destroyed in the meantime.
                if (Application *application = sharedApplication())
                    application->activityEnded();
            },
            Qt::QueuedConnection);
    }
}

int Application::activityCount()
{
    return g_activities.load();
}

bool Application::isAgent()
{
    const Bundle &bundle = Bundle::mainBundle();
    // Either key is enough to make the program an agent; a missing key does not count.
    for (const char *key : {"LSUIElement", "LSBackgroundOnly"}) {
        const QVariant value = bundle.objectForInfoDictionaryKey(QString::fromLatin1(key));
        if (value.isValid()
            && (value.toBool() || value.toString() == QLatin1String("1")
                || value.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

QList<QWidget *> Application::visibleWindows()
{
    QList<QWidget *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (countsAsWindow(widget))
            windows << widget;
    }
    return windows;
}

QMainWindow *Application::menuBarWindow() const
{
    return m_menuBarWindow.get();
}

void Application::showMenuBarWindowIfNeeded()
{
    // Widgets need a QApplication, so a process with just a QCoreApplication gets no window here.
    if (m_terminating || isAgent() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    if (!visibleWindows().isEmpty())
        return;
    // Created on first need and reused afterwards, so it is centred once and later stays where it
    // was moved.
    if (!m_menuBarWindow) {
        m_menuBarWindow = std::make_unique<MenuBarWindow>();
        installMainMenu(*m_menuBarWindow);
        // In the middle of the screen, where the person looks.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            // With 1920 × 1040 available from (0, 0), the centre is (959, 519), and a frame of 400
            // × 100 gets its top left corner at (760, 470).
            QRect frame = m_menuBarWindow->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            m_menuBarWindow->move(frame.topLeft());
        }
    }
    m_menuBarWindow->show();
    m_menuBarWindow->raise();
    m_menuBarWindow->activateWindow();
}

void Application::activateFrontWindow()
{
    QWidget *front = QApplication::activeModalWidget();
    if (!front)
        front = QApplication::activeWindow();
    if (!front) {
        if (Document *document = DocumentController::sharedDocumentController().currentDocument())
            front = document->windowForSheet();
    }
    if (!front) {
        const QList<QWidget *> windows = visibleWindows();
        if (!windows.isEmpty())
            front = windows.last();
    }
    if (!front) {
        showMenuBarWindowIfNeeded();
        front = m_menuBarWindow.get();
    }
    if (!front)
        return;
    front->show();
    front->raise();
    front->activateWindow();
}

bool Application::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The filter sits on the application object and so sees the events of all its widgets; this
    // test lets most pass quickly. Before the launch has finished, start-up windows may come and
    // go without causing a quit. Spontaneous events come from the window system, as when a window
    // is minimized, and do not mean that it was closed.
    if ((type != QEvent::Hide && type != QEvent::Show) || !m_launched || m_terminating || event->spontaneous())
        return QObject::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    // Hiding a dialog or tool window starts no check, although visibleWindows counts them as
    // windows.
    if (!widget || !widget->isWindow() || widget->windowType() != Qt::Window)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::Hide) {
        // A window went (closed or taken away): whether it was the last is known once the events of its
        // going have been handled.
        if (!m_windowCheckQueued) {
            // Several windows closing together share one check: the first queues it and the others
            // find the flag set.
            m_windowCheckQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_windowCheckQueued = false;
                lastWindowMayHaveClosed();
            });
        }
    } else if (m_menuBarWindow && widget != m_menuBarWindow.get() && qobject_cast<QMainWindow *>(widget)) {
        // Another main window stands in front now: the stand-in steps back.
        m_menuBarWindow->hide();
    }
    return QObject::eventFilter(watched, event);
}

void Application::lastWindowMayHaveClosed()
{
    if (m_terminating || m_terminationPending || !visibleWindows().isEmpty())
        return;
    if (!m_delegate || !m_delegate->applicationShouldTerminateAfterLastWindowClosed())
        return;
    // Remembered rather than acted on at once, since running work may delay the quit.
    m_quitWhenIdle = true;
    quitIfIdleAndWindowless();
}

void Application::quitIfIdleAndWindowless()
{
    if (!m_quitWhenIdle || m_terminating)
        return;
    // Tested before the activities, so a window opened while work was running cancels the waiting
    // quit. Without one, a count of 1 leaves the flag set, and the end of that work brings control
    // back here to terminate.
    if (!visibleWindows().isEmpty()) {
        m_quitWhenIdle = false; // a window came back: the person goes on working
        return;
    }
    if (activityCount() > 0)
        return; // activityEnded comes back here
    // Cleared before asking, so a cancelled quit is not tried again when the next activity ends.
    m_quitWhenIdle = false;
    if (terminate() == TerminateReply::Cancel)
        showMenuBarWindowIfNeeded();
}

void Application::activityEnded()
{
    quitIfIdleAndWindowless();
}

Application *Application::sharedApplication()
{
    return g_application;
}

// Starts after the program name. From "app -lang de a.txt -v -x b" the result is just "a.txt":
// "de" and "b" go with the keys before them, while "-v" takes no value because "-x" follows. A
// lone "-" counts as a file.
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
    // The bug reporter and the log are started first, so they are in place when the later steps
    // run. Defaults are registered before files are opened.
    if (m_delegate) {
        m_delegate->startBugReporter();
        m_delegate->createLog();
        m_delegate->registerDefaults();
        m_delegate->awakeFromNib();
    }
    if (m_delegate && !files.isEmpty())
        m_delegate->openFiles(absolutePaths(files));
    // Depends on the arguments, not on success: when the given files fail to open, no untitled
    // document replaces them.
    if (files.isEmpty() && m_delegate && m_delegate->applicationShouldOpenUntitledFile())
        DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(true, nullptr);
    // Set only after the start-up files are open. Until then main keeps files from other instances
    // waiting and eventFilter ignores windows.
    m_launched = true;
    if (m_delegate)
        m_delegate->applicationDidFinishLaunching();
    // A launch that left nothing on the screen shows the stand-in for the menu bar.
    showMenuBarWindowIfNeeded();
}

void Application::openFiles(const QStringList &paths)
{
    if (m_delegate && !paths.isEmpty())
        m_delegate->openFiles(absolutePaths(paths));
    // A program that is asked to open something, or started again without files, comes to the front.
    activateFrontWindow();
}

Application::HandOverArguments &Application::handOverArguments()
{
    static HandOverArguments handOver;
    return handOver;
}

// Has to be called before main, which reads the function when it claims the single instance.
void Application::setHandOverArguments(HandOverArguments handOver)
{
    handOverArguments() = std::move(handOver);
}

bool Application::isRunning(const QString &bundleIdentifier)
{
    return SingleInstance::isRunning(bundleIdentifier);
}

// Calling it again puts no second question: a finished quit answers Now, a pending one Later. The
// documents are reviewed before the delegate is asked, so a refusal there never reaches the
// delegate.
TerminateReply Application::terminate()
{
    if (m_terminating)
        return TerminateReply::Now;
    if (m_terminationPending)
        return TerminateReply::Later;
    if (!DocumentController::sharedDocumentController().reviewUnsavedDocuments())
        return TerminateReply::Cancel;
    const TerminateReply reply = m_delegate ? m_delegate->applicationShouldTerminate() : TerminateReply::Now;
    switch (reply) {
    case TerminateReply::Now:
        finishTermination();
        break;
    case TerminateReply::Later:
        // The quit now waits for replyToApplicationShouldTerminate. Meanwhile, closing the last
        // window starts no other one.
        m_terminationPending = true;
        break;
    case TerminateReply::Cancel:
        break;
    }
    return reply;
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (!m_terminationPending)
        return;
    // Cleared for either answer; after a refusal the next terminate() starts from the beginning.
    m_terminationPending = false;
    if (shouldTerminate)
        finishTermination();
}

void Application::finishTermination()
{
    if (m_terminating)
        return;
    // Set before the hooks run, so a hook that calls terminate() gets Now instead of starting the
    // shutdown a second time.
    m_terminating = true;
    // A copy, because a hook may add or remove hooks while the loop runs. One removed by an
    // earlier hook still runs in this round.
    const std::vector<Hook> hooks = m_hooks;
    for (const Hook &hook : hooks) {
        if (hook.run)
            hook.run();
    }
    if (m_delegate)
        m_delegate->applicationWillTerminate();
    if (const auto &willTerminate = shellHooks().willTerminate)
        willTerminate();
    if (m_menuBarWindow)
        m_menuBarWindow->hide();
    // Comes last, since main answers it by leaving the event loop.
    emit terminated();
}

Application::HookToken Application::addWillTerminateHook(std::function<void()> hook)
{
    // Tokens count upwards and are not reused after a removal, so an old token cannot remove a
    // later hook.
    const HookToken token = m_nextHook++;
    m_hooks.push_back(Hook{token, std::move(hook)});
    return token;
}

void Application::removeWillTerminateHook(HookToken token)
{
    std::erase_if(m_hooks, [token](const Hook &hook) { return hook.token == token; });
}

// The item holds the action's name, not its receiver. The target is found at each trigger, so one
// menu item serves whichever window or document is current.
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
    // One connection is enough for the whole menu: ten items added to it still cause one
    // validation when it opens.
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
        // Separators and items added without an action name are left as they are.
        if (action.isEmpty())
            continue;
        Responder *target = app ? app->targetForAction(action) : nullptr;
        // Filled from the item as it stands, so a responder sets just what it wants to change.
        // hidden is the exception: it starts as false, and a responder has to ask for it at every
        // opening.
        MenuItem state;
        state.action = action;
        state.title = item->text();
        state.hidden = false;
        state.checkable = item->isCheckable();
        state.checked = item->isChecked();
        state.keyEquivalent = item->shortcut();
        const bool valid = target && target->validateMenuItem(state);
        // An item is enabled when a target exists, its validation returns true and it left enabled
        // set. Without an application there is no target, so items with an action are disabled.
        item->setEnabled(valid && state.enabled);
        item->setVisible(!state.hidden);
        item->setText(state.title);
        if (state.keyEquivalent != item->shortcut())
            item->setShortcut(state.keyEquivalent);
        if (state.checkable) {
            item->setCheckable(true);
            // setChecked emits toggled but not triggered, so updating the mark does not perform
            // the action.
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
    if (auto *standIn = dynamic_cast<MenuBarWindow *>(QApplication::activeWindow()))
        chain << standIn;
    if (Document *document = documents.currentDocument())
        chain << document;
    chain << m_delegate.get() << &documents << const_cast<HelpMenu *>(&m_helpMenu);
    // The first responder that knows the action wins, so a window controller can take an action
    // over from its document, and the document from the delegate. The null test covers an
    // application without a delegate.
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
    // The builder's menus go in first, which puts Help at the end; without a builder the bar holds
    // Help alone.
    if (m_menuBuilder)
        m_menuBuilder(*bar);
    m_helpMenu.installInto(*bar);
}

int Application::main(int &argc, char **argv, const DelegateFactory &makeDelegate)
{
    QApplication qtApplication(argc, argv);
    // Qt's own quit would pass by terminate() and its review of unsaved documents; eventFilter
    // watches for the last window instead.
    QApplication::setQuitOnLastWindowClosed(false);
    const Bundle &bundle = Bundle::mainBundle();
    QApplication::setApplicationName(bundle.name());
    QApplication::setApplicationDisplayName(bundle.name());
    QApplication::setApplicationVersion(bundle.shortVersion());
    QApplication::setOrganizationName(QStringLiteral("Tarnwell"));
    // The bundle's icon on every window, the About box and the stand-in for the menu bar.
    if (const QString icon = bundle.iconPath(); !icon.isEmpty())
        QApplication::setWindowIcon(QIcon(icon));
    // The desktop finds the program's entry (and so its icon) by the bundle identifier.
    if (!bundle.bundleIdentifier().isEmpty())
        QGuiApplication::setDesktopFileName(bundle.bundleIdentifier());

    const QStringList arguments = QApplication::arguments();
    UserDefaults::setArguments(arguments);
    const QStringList files = filesFromArguments(arguments);

    // Files handed over before the launch has finished wait for it.
    QStringList early;
    // Null until the Application exists and again once it is gone, which the handlers test.
    // Declared before instance, like early, so both outlive the handlers that refer to them.
    QPointer<Application> application;
    SingleInstance instance(bundle.bundleIdentifier());
    if (!bundle.bundleIdentifier().isEmpty()) {
        SingleInstance::Handlers handlers;
        handlers.openFiles = [&](const QStringList &paths) {
            // During the launch the object exists but the delegate may not be set up yet, so the
            // files wait in early.
            if (application && application->isLaunched())
                application->openFiles(paths);
            else
                early << paths;
        };
        // Another program asks this one to quit (the workspace's terminate).
        handlers.terminate = [&] { return application ? int(application->terminate()) : int(TerminateReply::Cancel); };
        const SingleInstance::Claim claim = instance.claim(std::move(handlers));
        const QStringList handed = files + (handOverArguments() ? handOverArguments()(arguments) : QStringList());
        // The process ends here only if the running instance took the files. If handing over
        // fails, it goes on and starts as a program of its own.
        if (claim == SingleInstance::Claim::AlreadyRunning
            && SingleInstance::handOver(bundle.bundleIdentifier(), handed))
            return 0;
    }

    Application app(makeDelegate ? makeDelegate() : std::make_unique<ApplicationDelegate>());
    application = &app;
    // Queued, so the exit is handled by an event loop after finishTermination has returned.
    connect(
        &app, &Application::terminated, &qtApplication, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    app.launch(files);
    if (!early.isEmpty()) {
        const QStringList waiting = early;
        early.clear();
        app.openFiles(waiting);
    }
    // A quit accepted during the launch (say, while a start-up question ran its own event loop, which the queued
    // exit then ended) has already finished the application: starting the main loop now would keep it running.
    const int exitCode = app.isTerminating() ? 0 : QApplication::exec();
    // The loop can also end without terminate(), for instance by a direct call to exit. The hooks
    // and the delegate then get their turn here.
    if (!app.isTerminating())
        app.finishTermination();
    // Done while the QApplication and app still live, before leaving this function destroys them.
    DocumentController::sharedDocumentController().closeAllDocuments();
    return exitCode;
}

} // namespace platform
