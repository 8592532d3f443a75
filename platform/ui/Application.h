#pragma once

#include "Responder.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QMainWindow;
class QWidget;

namespace platform {

class SingleInstance;

// The answers to a quit request.
enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

// The application delegate (the program's controller). Every method has an empty default. The application
// calls them in the launch order: created, startBugReporter, createLog, registerDefaults, awakeFromNib (window
// set-up), openFiles with the files of the command line, applicationDidFinishLaunching.
class ApplicationDelegate : public Responder
{
public:
    ~ApplicationDelegate() override = default;

    virtual void startBugReporter() {}
    // The default runs the log step the program's suite installed (Application::setShellHooks).
    virtual void createLog();
    virtual void registerDefaults() {}
    virtual void awakeFromNib() {}
    virtual void applicationDidFinishLaunching() {}
    // Files to open, all at once: those of the command line (at launch), those a second start hands over,
    // and those dropped on the stand-in for the menu bar. Absolute paths, in the order given, never an empty
    // list; main thread. The default hands each to openFile in turn; a program that treats a batch as one
    // (several files into one document, a pair of movies) overrides this one.
    virtual void openFiles(const QStringList &paths);
    // One file to open. The default opens it as a document and shows the document error alert when that fails.
    virtual bool openFile(const QString &path);
    // Whether a new untitled document opens when the launch opened no file (document programs only).
    virtual bool applicationShouldOpenUntitledFile() { return false; }
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
    virtual void applicationWillTerminate() {}
    // Whether closing the last window quits the program (once no work of Application::beginActivity is under
    // way). The default: yes, except for background agents.
    virtual bool applicationShouldTerminateAfterLastWindowClosed();
};

// The Help menu: the shared help actions plug their items in by action name; each program decides which are
// shown. Items are sent through the responder chain like any menu item, this menu answering last.
class HelpMenu : public Responder
{
public:
    // The shared items' action names.
    static inline const QString kViewLog = QStringLiteral("viewLog");
    static inline const QString kViewTaskLog = QStringLiteral("viewTaskLog");
    static inline const QString kGatherLogs = QStringLiteral("gatherLogs");
    static inline const QString kReportBug = QStringLiteral("helpReportBug");
    static inline const QString kSuggestFeature = QStringLiteral("helpSuggestFeature");
    static inline const QString kUserManual = QStringLiteral("helpUserManual");
    static inline const QString kSupport = QStringLiteral("helpSupport");
    static inline const QString kMakerHome = QStringLiteral("helpTWHome");
    static inline const QString kSuiteHome = QStringLiteral("helpCorvinaHome");
    static inline const QString kToggleAnalytics = QStringLiteral("prefsToggleQCLogging");

    // Adds an item (or replaces the handler of an item with that action). A state function makes it a check item.
    void addItem(const QString &action,
                 const QString &title,
                 std::function<void()> handler,
                 std::function<bool()> state = {});
    void addSeparator();
    void removeItem(const QString &action);
    void setItemHidden(const QString &action, bool hidden);
    QStringList itemActions() const;

    // Builds the "Help" menu of a menu bar from the items.
    QMenu *installInto(QMenuBar &menuBar) const;

    bool validateMenuItem(MenuItem &item) override;

private:
    struct Item
    {
        QString action; // empty: a separator
        QString title;
        std::function<bool()> state;
        bool hidden = false;
    };
    QList<Item> m_items;
};

// The application object: runs the launch order, the event loop, the quit request and the menus' responder
// chain (front window's controller, its document, the delegate, the document controller, the Help menu).
//
// A program with windows never runs invisibly: when the launch leaves no window open (no document, the
// start-up panel cancelled or switched off), it shows a small window of its own that carries its menu bar,
// name and icon, the stand-in for the menu bar; closing the last window quits the program once no work
// begun with beginActivity (a save, an export, a run) is under way. Background agents ("LSUIElement" or
// "LSBackgroundOnly" in their Info.plist) are exempt. A second start without files raises the front window.
class Application : public QObject
{
    Q_OBJECT
public:
    using DelegateFactory = std::function<std::unique_ptr<ApplicationDelegate>()>;

    // The suite's own steps of the launch and of the end (its log), installed before Application::main; the
    // shell knows nothing else of the suite.
    struct ShellHooks
    {
        std::function<void()> createLog;     // the delegate's default createLog
        std::function<void()> willTerminate; // after the delegate's applicationWillTerminate
    };
    static void setShellHooks(ShellHooks hooks);
    static const ShellHooks &shellHooks();

    // The platform's application main routine: makes the application object and the delegate, runs the
    // launch order and the event loop; the exit code. A second launch of a program that runs already in this
    // session hands its files to the first copy and returns 0.
    static int main(int &argc, char **argv, const DelegateFactory &makeDelegate);

    // An application without an event loop of its own (tests, or programs that drive it themselves).
    explicit Application(std::unique_ptr<ApplicationDelegate> delegate, QObject *parent = nullptr);
    ~Application() override;

    static Application *sharedApplication();
    ApplicationDelegate *delegate() const { return m_delegate.get(); }

    // Runs the launch order with the files given on the command line.
    void launch(const QStringList &files);
    bool isLaunched() const { return m_launched; }
    // Opens files handed over while running (the delegate's openFiles with their absolute paths) and brings
    // the program to the front; an empty list only brings it to the front.
    void openFiles(const QStringList &paths);
    // The files among the arguments: not the program, not Qt's own options, not "-key value" pairs.
    static QStringList filesFromArguments(const QStringList &arguments);
    // What a second start hands to the running copy besides its files (a program's own "-key value" argument),
    // set before main; the running copy receives them through openFile like files.
    using HandOverArguments = std::function<QStringList(const QStringList &arguments)>;
    static void setHandOverArguments(HandOverArguments handOver);

    // Single instance over the session bus, keyed by the bundle identifier.
    static bool isRunning(const QString &bundleIdentifier);

    // Work that must end before the program quits by itself (a save, an export, a run). Callable from any
    // thread; every begin needs its end.
    static void beginActivity();
    static void endActivity();
    static int activityCount();
    // True for a background agent: no stand-in window, no quit when the last window closes.
    static bool isAgent();

    // The stand-in for the menu bar: shown when no window is open, hidden when another main window shows.
    QMainWindow *menuBarWindow() const;
    // Shows the stand-in when the program has no visible window (and is no agent).
    void showMenuBarWindowIfNeeded();
    // Brings the front window (a modal panel or alert first) forward; the stand-in when nothing is open.
    void activateFrontWindow();
    // The program's visible windows: top-level windows and dialogs, not menus or tool tips.
    static QList<QWidget *> visibleWindows();

    // The quit request: unsaved documents are reviewed, then the delegate answers now, cancel or later. The
    // answer (Cancel also when the review was cancelled).
    TerminateReply terminate();
    // The answer to a request the delegate postponed (Later).
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminationPending() const { return m_terminationPending; }
    bool isTerminating() const { return m_terminating; }

    // Hooks run, in the order added, just before the delegate's applicationWillTerminate.
    using HookToken = std::uint64_t;
    HookToken addWillTerminateHook(std::function<void()> hook);
    void removeWillTerminateHook(HookToken token);

    // Menus: items send actions by name through the responder chain and are validated when their menu opens,
    // when a window comes to the front and before a key equivalent fires (MenuValidation).
    static QAction *addMenuItem(QMenu *menu,
                                const QString &title,
                                const QString &action,
                                const QKeySequence &shortcut = QKeySequence());
    static void validateMenu(QMenu *menu);
    Responder *targetForAction(const QString &action) const;
    bool sendAction(const QString &action);
    HelpMenu &helpMenu() { return m_helpMenu; }
    // The main menu of every main window: the program's builder, then the Help menu.
    void setMainMenuBuilder(std::function<void(QMenuBar &)> builder) { m_menuBuilder = std::move(builder); }
    void installMainMenu(QMainWindow &window);

signals:
    // The application has finished its termination; the event loop ends.
    void terminated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static HandOverArguments &handOverArguments();
    void finishTermination();
    void lastWindowMayHaveClosed();
    void quitIfIdleAndWindowless();
    void activityEnded();

    std::unique_ptr<ApplicationDelegate> m_delegate;
    HelpMenu m_helpMenu;
    std::function<void(QMenuBar &)> m_menuBuilder;
    struct Hook
    {
        HookToken token = 0;
        std::function<void()> run;
    };
    std::vector<Hook> m_hooks;
    HookToken m_nextHook = 1;
    std::unique_ptr<QMainWindow> m_menuBarWindow;
    bool m_launched = false;
    bool m_terminationPending = false;
    bool m_terminating = false;
    bool m_quitWhenIdle = false; // the last window closed while work was under way
    bool m_windowCheckQueued = false;
};

} // namespace platform
