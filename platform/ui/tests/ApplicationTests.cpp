/*
 * Checks the application layer from launch to quit, mostly by giving an Application a delegate
 * that writes down the calls it gets and comparing that list. The delegate belongs to the
 * application, so what it records goes into a list owned by the test, declared first so that it
 * lives longer. Menu tests run items through validation and look at the actions. The bundle and
 * single-instance tests use a separately built probe program, and the latter start it as real
 * processes that report through a text file. Hooks and the document controller are shared by the
 * whole process, so the tests that use them clean up at the end.
 */
#include "Application.h"
#include "Bundle.h"
#include "Document.h"
#include "DocumentController.h"
#include "MenuValidation.h"
#include "PropertyList.h"
#include "TestSupport.h"
#include "WindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QTest>

namespace {

// Writes one word per callback into the test's list, so that a single comparison checks both which
// steps ran and in which order.
class RecordingDelegate : public platform::ApplicationDelegate
{
public:
    // Keeps the pointer only; the list must outlive the application that owns this delegate.
    explicit RecordingDelegate(QStringList *steps)
        : m_steps(steps)
    {}
    void startBugReporter() override { *m_steps << QStringLiteral("bugReporter"); }
    void createLog() override { *m_steps << QStringLiteral("log"); }
    void registerDefaults() override { *m_steps << QStringLiteral("defaults"); }
    void awakeFromNib() override { *m_steps << QStringLiteral("windows"); }
    // Records the file name without its folder, because the path arrives absolute and would differ
    // with the working directory.
    bool openFile(const QString &path) override
    {
        *m_steps << QStringLiteral("open ") + QFileInfo(path).fileName();
        return true;
    }
    void applicationDidFinishLaunching() override { *m_steps << QStringLiteral("didFinish"); }
    platform::TerminateReply applicationShouldTerminate() override
    {
        *m_steps << QStringLiteral("shouldTerminate");
        return reply;
    }
    void applicationWillTerminate() override { *m_steps << QStringLiteral("willTerminate"); }

    // What applicationShouldTerminate() answers. A test changes it before handing the delegate
    // over.
    platform::TerminateReply reply = platform::TerminateReply::Now;

private:
    QStringList *m_steps;
};

TEST(ApplicationTest, LaunchRunsTheStepsInOrder)
{
    QStringList steps;
    platform::Application app(std::make_unique<RecordingDelegate>(&steps));
    // RecordingDelegate does not override openFiles(), so the default one runs and gives one
    // "open" step per file. Both must come after "windows" and before "didFinish".
    app.launch({QStringLiteral("a.mov"), QStringLiteral("b.mov")});
    EXPECT_EQ(steps,
              (QStringList{QStringLiteral("bugReporter"),
                           QStringLiteral("log"),
                           QStringLiteral("defaults"),
                           QStringLiteral("windows"),
                           QStringLiteral("open a.mov"),
                           QStringLiteral("open b.mov"),
                           QStringLiteral("didFinish")}));
}

// Files reach the delegate's openFiles as one batch of absolute paths, from the command line, from a hand-over and
// from a drop on the stand-in for the menu bar; the default openFiles opens each in turn (above).
TEST(ApplicationTest, FilesArriveTogetherAtLaunchHandOverAndDrop)
{
    // Overrides openFiles() itself, so that files which arrive together stay visible as one batch.
    class BatchDelegate : public platform::ApplicationDelegate
    {
    public:
        explicit BatchDelegate(QList<QStringList> *batches)
            : m_batches(batches)
        {}
        void openFiles(const QStringList &paths) override { m_batches->append(paths); }

    private:
        QList<QStringList> *m_batches;
    };
    // Declared before the application, whose delegate writes to it.
    QList<QStringList> batches;
    platform::Application app(std::make_unique<BatchDelegate>(&batches));
    const QString here = QDir::currentPath();
    app.launch({QStringLiteral("a.mov"), QStringLiteral("/x/b.mov")});
    ASSERT_EQ(batches.size(), 1);
    // The relative name is completed with the working directory; the absolute one passes
    // unchanged.
    EXPECT_EQ(batches.at(0), (QStringList{here + QStringLiteral("/a.mov"), QStringLiteral("/x/b.mov")}));

    app.openFiles({});
    EXPECT_EQ(batches.size(), 1) << "an empty hand-over only raises the program";
    app.openFiles({QStringLiteral("c.mov"), QStringLiteral("d.mov")});
    ASSERT_EQ(batches.size(), 2);
    EXPECT_EQ(batches.at(1), (QStringList{here + QStringLiteral("/c.mov"), here + QStringLiteral("/d.mov")}));

    // The launch left no window: the stand-in shows, and what is dropped on it is opened; other drops are not.
    QMainWindow *standIn = app.menuBarWindow();
    ASSERT_NE(standIn, nullptr);
    // Sends the drop whether or not the enter was accepted, so a refused drag also proves that the
    // drop itself opens nothing. The result is the answer to the enter.
    const auto drop = [&](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(standIn, &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(standIn, &dropped);
        return enter.isAccepted();
    };
    // A web address alone is refused, and the number of batches stays at 2.
    EXPECT_FALSE(drop({QUrl(QStringLiteral("https://example.com/e.mov"))}));
    EXPECT_EQ(batches.size(), 2);
    // One local file is enough for the drag to be accepted. The web address between the two files
    // is then left out, and the two arrive as one batch.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QStringLiteral("/y/e.mov")),
                      QUrl(QStringLiteral("https://example.com/f.mov")),
                      QUrl::fromLocalFile(QStringLiteral("/y/g.mov"))}));
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches.at(2), (QStringList{QStringLiteral("/y/e.mov"), QStringLiteral("/y/g.mov")}));
}

// The program's name is skipped, and an argument with a leading dash takes the next one as its
// value: "-startupType 1" and "-other 2" both vanish. "-flag" is followed by another dash, so it
// has no value; had it swallowed "-other", the "2" would appear among the files.
TEST(ApplicationTest, FilesAreTheArgumentsThatAreNotDefaults)
{
    EXPECT_EQ(platform::Application::filesFromArguments({QStringLiteral("prog"),
                                                         QStringLiteral("-startupType"),
                                                         QStringLiteral("1"),
                                                         QStringLiteral("x.mov"),
                                                         QStringLiteral("-flag"),
                                                         QStringLiteral("-other"),
                                                         QStringLiteral("2"),
                                                         QStringLiteral("y.qt")}),
              (QStringList{QStringLiteral("x.mov"), QStringLiteral("y.qt")}));
}

struct TerminateCase
{
    // The delegate's answer to the question whether to quit.
    platform::TerminateReply reply;
    // True when terminated is emitted before terminate() has returned.
    bool terminatesAtOnce;
};

class TerminateTest : public ::testing::TestWithParam<TerminateCase>
{
};

TEST_P(TerminateTest, AnswersNowCancelOrLater)
{
    const TerminateCase c = GetParam();
    QStringList steps;
    auto delegate = std::make_unique<RecordingDelegate>(&steps);
    // Set while the test still holds the delegate, as the application owns it from the next line
    // on.
    delegate->reply = c.reply;
    platform::Application app(std::move(delegate));
    int ended = 0;
    QObject::connect(&app, &platform::Application::terminated, [&] { ++ended; });
    // Writes into the same list as the delegate, which fixes its place between the question and
    // "willTerminate".
    app.addWillTerminateHook([&] { steps << QStringLiteral("hook"); });
    app.launch({});
    // Drops the steps of the launch, so the comparisons below see only those of the quit.
    steps.clear();
    app.terminate();
    EXPECT_EQ(ended, c.terminatesAtOnce ? 1 : 0);
    // Only the answer Later leaves a request open.
    EXPECT_EQ(app.isTerminationPending(), c.reply == platform::TerminateReply::Later);
    if (c.reply == platform::TerminateReply::Later) {
        // The late yes finishes the quit, so ended goes from 0 to 1.
        app.replyToApplicationShouldTerminate(true);
        EXPECT_EQ(ended, 1);
    }
    if (c.reply == platform::TerminateReply::Cancel) {
        // After Cancel, neither the hook nor "willTerminate" may run.
        EXPECT_EQ(steps, QStringList{QStringLiteral("shouldTerminate")});
        app.replyToApplicationShouldTerminate(true); // no request waits: nothing happens
        EXPECT_EQ(ended, 0);
    } else {
        // Now and Later end in the same list. For Later this also shows that the delegate was
        // asked once and not again when the reply came.
        EXPECT_EQ(
            steps,
            (QStringList{QStringLiteral("shouldTerminate"), QStringLiteral("hook"), QStringLiteral("willTerminate")}));
    }
}

// Later counts as not ending at once, although the test ends it with a reply afterwards.
INSTANTIATE_TEST_SUITE_P(Replies,
                         TerminateTest,
                         ::testing::Values(TerminateCase{platform::TerminateReply::Now, true},
                                           TerminateCase{platform::TerminateReply::Cancel, false},
                                           TerminateCase{platform::TerminateReply::Later, false}));

TEST(ApplicationTest, LaterAnsweredNoKeepsRunning)
{
    QStringList steps;
    auto delegate = std::make_unique<RecordingDelegate>(&steps);
    delegate->reply = platform::TerminateReply::Later;
    platform::Application app(std::move(delegate));
    int ended = 0;
    QObject::connect(&app, &platform::Application::terminated, [&] { ++ended; });
    // No launch() comes first; a quit request is answered without one.
    app.terminate();
    // A no takes back the waiting request: nothing ends, and the application no longer counts as
    // terminating.
    app.replyToApplicationShouldTerminate(false);
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(app.isTerminationPending());
}

TEST(ApplicationTest, HelpItemsAreSentAndValidatedThroughTheChain)
{
    QStringList steps;
    platform::Application app(std::make_unique<RecordingDelegate>(&steps));
    int viewed = 0;
    bool analytics = true;
    app.helpMenu().addItem(platform::HelpMenu::kViewLog, QStringLiteral("View Log"), [&] { ++viewed; });
    // The first function runs when the item is chosen; the second gives the check mark's state,
    // which is read on validation.
    app.helpMenu().addItem(
        platform::HelpMenu::kToggleAnalytics,
        QStringLiteral("Send Usage Data"),
        [&] { analytics = !analytics; },
        [&] { return analytics; });
    app.helpMenu().addItem(platform::HelpMenu::kSupport, QStringLiteral("Support"), [] {});
    app.helpMenu().setItemHidden(platform::HelpMenu::kSupport, true);
    QMenuBar bar;
    QMenu *help = app.helpMenu().installInto(bar);
    // Brings the items up to date by hand, as no menu is opened here.
    platform::Application::validateMenu(help);
    const QList<QAction *> items = help->actions();
    // The hidden Support item still counts as an action; it is only invisible.
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items.at(1)->isChecked());
    EXPECT_FALSE(items.at(2)->isVisible());
    items.at(0)->trigger();
    items.at(1)->trigger();
    EXPECT_EQ(viewed, 1);
    // Choosing the item turned analytics from true to false. The second validation reads that
    // value, so the check mark goes.
    platform::Application::validateMenu(help);
    EXPECT_FALSE(items.at(1)->isChecked());
}

// A document whose kind decides which of two items owns Command-S.
class KeyDocument : public platform::Document
{
public:
    KeyDocument(bool sends, int *sent)
        : m_sends(sends)
    {
        // The action is registered by name, the same name the menu item carries. The counter
        // belongs to the test and has to outlive the document.
        addAction(QStringLiteral("sendIt"), [sent] { ++*sent; });
    }
    bool saveDocument() override
    {
        // Counts instead of writing a file, and reports success.
        ++saved;
        return true;
    }
    void setupWindow(QMainWindow &window) override
    {
        // Gives each document window its own copy of the menu bar, so that a key pressed in the
        // window finds a shortcut there.
        if (platform::Application *app = platform::Application::sharedApplication())
            app->installMainMenu(window);
    }
    bool validateMenuItem(platform::MenuItem &item) override
    {
        // Qt treats one shortcut on two enabled actions of a window as ambiguous and triggers
        // neither. So the key is given to one item and taken from the other in the same pass, and
        // the item without it is hidden and disabled too. The result says whether the item is
        // enabled.
        const QKeySequence commandS(QStringLiteral("Ctrl+S"));
        if (item.action == QLatin1String("saveDocument")) {
            item.hidden = m_sends;
            item.keyEquivalent = m_sends ? QKeySequence() : commandS;
            return !m_sends;
        }
        if (item.action == QLatin1String("sendIt")) {
            item.hidden = !m_sends;
            item.keyEquivalent = m_sends ? commandS : QKeySequence();
            return m_sends;
        }
        // Items other than these two get the base class's answer.
        return Document::validateMenuItem(item);
    }
    int saved = 0;

private:
    bool m_sends;
};

// The key equivalent follows the front window's document without any menu being opened.
TEST(ApplicationTest, KeyEquivalentsFollowTheFrontDocument)
{
    QStringList steps;
    platform::Application app(std::make_unique<RecordingDelegate>(&steps));
    // Set before the windows are made, since each window asks for the menu as it is set up.
    app.setMainMenuBuilder([](QMenuBar &bar) {
        QMenu *file = bar.addMenu(QStringLiteral("File"));
        platform::Application::addMenuItem(file, QStringLiteral("Save"), QStringLiteral("saveDocument"));
        platform::Application::addMenuItem(file, QStringLiteral("Send"), QStringLiteral("sendIt"));
    });
    // Shared by the whole process, so documents added here would stay for later tests if they were
    // not closed at the end.
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    int sent = 0;
    // The controller owns the document after this; the test keeps a plain pointer, valid until the
    // documents are closed.
    auto *saving = static_cast<KeyDocument *>(controller.addDocument(std::make_unique<KeyDocument>(false, &sent)));
    auto *sending = static_cast<KeyDocument *>(controller.addDocument(std::make_unique<KeyDocument>(true, &sent)));
    for (platform::Document *document :
         {static_cast<platform::Document *>(saving), static_cast<platform::Document *>(sending)}) {
        document->makeWindowControllers();
        document->showWindows();
    }
    // activateWindow() only asks the window system, which may answer later. setActiveWindow()
    // changes Qt's own notion of the front window at once, so the key goes out with the right
    // document in front.
    auto press = [](platform::Document *document) {
        QMainWindow *window = document->windowControllers().first()->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    };
    // Each press must reach one document only: the first saves, the second sends, and the third
    // saves again, which shows that the key moves back as well.
    press(saving);
    EXPECT_EQ(saving->saved, 1);
    EXPECT_EQ(sent, 0);
    press(sending);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(sending->saved, 0);
    press(saving);
    EXPECT_EQ(saving->saved, 2);
    EXPECT_EQ(sent, 1);

    // Bringing a window to the front already gives its items their state.
    QMainWindow *window = sending->windowControllers().first()->window();
    QApplication::setActiveWindow(window);
    platform::MenuValidation::validateMenuBar(window);
    // In the order the builder added them: 0 is Save, 1 is Send.
    const QList<QAction *> items = window->menuBar()->actions().first()->menu()->actions();
    EXPECT_FALSE(items.at(0)->isVisible());
    EXPECT_TRUE(items.at(0)->shortcut().isEmpty());
    EXPECT_TRUE(items.at(1)->isVisible());
    EXPECT_EQ(items.at(1)->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    // Closes the windows while the application they took their menus from still exists.
    controller.closeAllDocuments();
}

// A program never runs invisibly: a launch that opened nothing shows the stand-in for the menu bar, which steps
// back when a window of the program shows; closing the last window quits once the work under way has ended.
TEST(ApplicationTest, StandInForTheMenuBarAndQuitAfterTheLastWindow)
{
    QStringList steps;
    platform::Application app(std::make_unique<RecordingDelegate>(&steps));
    app.setMainMenuBuilder([](QMenuBar &bar) { bar.addMenu(QStringLiteral("File")); });
    int ended = 0;
    QObject::connect(&app, &platform::Application::terminated, [&] { ++ended; });
    app.launch({});
    QMainWindow *standIn = app.menuBarWindow();
    ASSERT_NE(standIn, nullptr);
    EXPECT_TRUE(standIn->isVisible());
    EXPECT_EQ(standIn->windowTitle(), QApplication::applicationDisplayName());
    QStringList menus;
    for (QAction *menu : standIn->menuBar()->actions())
        menus << menu->text();
    // The builder adds only File; Help is put behind it by the application.
    EXPECT_EQ(menus, (QStringList{QStringLiteral("File"), QStringLiteral("Help")}));

    QMainWindow window;
    window.show();
    EXPECT_FALSE(standIn->isVisible());

    // The last window closes while work is under way: the program waits for the work.
    platform::Application::beginActivity();
    // Has to begin before the window closes, or the close could start the quit.
    window.close();
    // Two rounds, so that work posted by an event of the first round is also handled before the
    // check.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(platform::Application::visibleWindows().isEmpty());
    platform::Application::endActivity();
    // The end comes through the event loop, not from endActivity() directly, so the test waits for
    // it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 10000));
    EXPECT_TRUE(steps.contains(QStringLiteral("willTerminate")));
}

// The stand-in's Close item closes it, and as the last window that quits the program.
TEST(ApplicationTest, ClosingTheStandInQuits)
{
    QStringList steps;
    platform::Application app(std::make_unique<RecordingDelegate>(&steps));
    int ended = 0;
    QObject::connect(&app, &platform::Application::terminated, [&] { ++ended; });
    app.launch({});
    QMainWindow *standIn = app.menuBarWindow();
    ASSERT_NE(standIn, nullptr);
    standIn->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(standIn));
    // True means that something in the chain took the action.
    EXPECT_TRUE(app.sendAction(QStringLiteral("performClose")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 10000));
}

// A program that keeps running without windows (an agent) shows no stand-in and does not quit.
TEST(ApplicationTest, AnAgentKeepsRunningWithoutWindows)
{
    // Differs from the default delegate in this one answer.
    class AgentDelegate : public platform::ApplicationDelegate
    {
    public:
        bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
    };
    platform::Application app(std::make_unique<AgentDelegate>());
    int ended = 0;
    QObject::connect(&app, &platform::Application::terminated, [&] { ++ended; });
    app.launch({});
    // The application still returns a window here. Closing it is the same step that ends the
    // program in the test above; with this delegate it must not.
    QMainWindow *standIn = app.menuBarWindow();
    ASSERT_NE(standIn, nullptr);
    standIn->close();
    // Gives a quit that was merely posted the chance to run, so the zero below means something.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ended, 0);
}

// A second start without files brings the running program's front window forward, also when another
// program is in front.
TEST(ApplicationTest, StartedAgainWithoutFilesRaisesTheFrontWindow)
{
    QStringList steps;
    platform::Application app(std::make_unique<RecordingDelegate>(&steps));
    app.launch({});
    QMainWindow *standIn = app.menuBarWindow();
    ASSERT_NE(standIn, nullptr);
    // Without an active window first, the wait below would pass at once and prove nothing.
    QApplication::setActiveWindow(nullptr); // another program is in front
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    app.openFiles({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == standIn; }, 10000));
    // No step may contain "open": an empty hand-over raises the window but does not reach the
    // delegate.
    EXPECT_EQ(steps.filter(QStringLiteral("open")), QStringList());
}

// The suite's log steps reach the shell as hooks: the default createLog and the end run them.
TEST(ApplicationTest, ShellHooksRunAtLaunchAndEnd)
{
    QStringList ran;
    // Static, so they are set before the application exists, in the order createLog, then the end.
    platform::Application::setShellHooks(
        {[&] { ran << QStringLiteral("createLog"); }, [&] { ran << QStringLiteral("willTerminate"); }});
    {
        // The plain delegate is needed here, because RecordingDelegate replaces createLog() and
        // the default one is what runs the hook.
        platform::Application app(std::make_unique<platform::ApplicationDelegate>());
        app.launch({});
        app.terminate();
    }
    // The hooks refer to this test's list, so they are removed before it goes and later tests
    // cannot run them.
    platform::Application::setShellHooks({});
    EXPECT_EQ(ran, (QStringList{QStringLiteral("createLog"), QStringLiteral("willTerminate")}));
}

// The build writes a bundle's extra Info keys (texts escaped, TRUE/FALSE as booleans), its icon and the
// suite's version file; the bundle finds its icon by "CFBundleIconFile".
TEST(BundleTest, InfoKeysIconAndSuiteVersionOfABuiltBundle)
{
    // The path of the probe program, given by the build as a string constant.
    const QString probe = QStringLiteral(TW_INSTANCE_PROBE);
    const platform::Bundle bundle(platform::Bundle::bundlePathForExecutable(probe));
    EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("com.tarnwell.TWInstanceProbe"));
    // The text has to come back with its plain "&" and "<", although the file must hold them
    // escaped.
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("TWProbeNote")),
              QVariant(QStringLiteral("Probe & <notes>")));
    const QVariant agent = bundle.objectForInfoDictionaryKey(QStringLiteral("LSUIElement"));
    // The type is checked as well, because a QVariant holding the text "false" also converts to
    // false.
    EXPECT_EQ(agent.typeId(), QMetaType::Bool);
    EXPECT_FALSE(agent.toBool());
    EXPECT_EQ(bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile")).toString(),
              QStringLiteral("TWInstanceProbe.svg"));
    EXPECT_EQ(bundle.iconPath(), bundle.resourcePath() + QStringLiteral("/TWInstanceProbe.svg"));
    const QIcon icon(bundle.iconPath());
    // A null pixmap at one of the sizes would mean that the icon could not be drawn from its file.
    for (const int size : {16, 32, 128, 512})
        EXPECT_FALSE(icon.pixmap(size, size).isNull()) << size;
    const std::optional<QVariant> suite
        = platform::PropertyList::readFile(bundle.resourcePath() + QStringLiteral("/TWUpdates.plist"));
    // Stops the test here if the file could not be read, before the value is used.
    ASSERT_TRUE(suite);
    // Any text passes, so a new version number does not break the test.
    EXPECT_FALSE(suite->toMap().value(QStringLiteral("TWGroupVersionString")).toString().isEmpty());
    EXPECT_FALSE(suite->toMap().value(QStringLiteral("TWGroupVersion")).toString().isEmpty());
}

// Two launches of one bundled program in this session: the second hands its file to the first and ends.
TEST(SingleInstanceTest, SecondLaunchHandsItsFileToTheFirst)
{
    // The running program is found over the session bus, so without one there is nothing to test.
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString probe = QStringLiteral(TW_INSTANCE_PROBE);
    const QString dir = testsupport::makeTempDir(QStringLiteral("probe"));
    const QString out = dir + QStringLiteral("/out.txt");
    const QString file = dir + QStringLiteral("/clip.mov");
    const QString other = dir + QStringLiteral("/clip 2.mov");
    testsupport::writeFile(file, "x");
    testsupport::writeFile(other, "x");
    testsupport::writeFile(dir + QStringLiteral("/quit.txt"), "x");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The three processes get the same output file, which makes their steps readable as one
    // sequence.
    env.insert(QStringLiteral("TW_PROBE_OUT"), out);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const QString identifier = QStringLiteral("com.tarnwell.TWInstanceProbe");
    // A probe left over from elsewhere would take the files, and the first process here would end
    // at once.
    EXPECT_FALSE(platform::Application::isRunning(identifier));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(probe, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The second start must come after the first is registered; otherwise both could take
    // themselves for the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform::Application::isRunning(identifier); }, 30000));

    QProcess second;
    second.setProcessEnvironment(env);
    // The relative names are resolved against this folder, which differs from the one the first
    // process runs in.
    second.setWorkingDirectory(dir);
    // Relative paths are handed over as absolute ones, both in one batch.
    second.start(probe, {QStringLiteral("clip.mov"), QStringLiteral("clip 2.mov")});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    // The second process may be gone before the first has dealt with the files, so the test waits
    // for the line in the output.
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::readFile(out).contains("clip.mov"); }, 20000));

    QProcess third;
    third.setProcessEnvironment(env);
    // The third hands over quit.txt, which makes the first process end; both are then waited for.
    third.start(probe, {dir + QStringLiteral("/quit.txt")});
    ASSERT_TRUE(third.waitForFinished(30000));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    // "launched" stands there once, so the second and third handed their files over without
    // launching. The two clips share one line, as they came in one batch.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(out)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("launched"),
                           QStringLiteral("open ") + file + QStringLiteral(" | ") + other,
                           QStringLiteral("open ") + dir + QStringLiteral("/quit.txt"),
                           QStringLiteral("terminating")}));
    // The name on the bus is given up shortly after the process ends, so this is waited for too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !platform::Application::isRunning(identifier); }, 10000));
}

// A quit accepted while the launch is still in a nested event loop (a start-up question) ends the program: the main
// loop is not started afresh once the application is terminating.
TEST(SingleInstanceTest, QuitDuringALaunchQuestionEndsTheProgram)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("probe"));
    const QString out = dir + QStringLiteral("/out.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TW_PROBE_OUT"), out);
    // Makes the probe accept a quit while its start-up question is still open.
    env.insert(QStringLiteral("TW_PROBE_QUIT_IN_QUESTION"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(TW_INSTANCE_PROBE), {});
    ASSERT_TRUE(probe.waitForStarted(10000));
    // Kept in a variable so that a hanging probe is killed first: a failed ASSERT leaves the test
    // at once.
    const bool ended = probe.waitForFinished(30000);
    if (!ended)
        probe.kill();
    ASSERT_TRUE(ended) << "the program kept running after its quit was accepted";
    EXPECT_EQ(probe.exitCode(), 0);
    // "terminating" must appear once and be the last line.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(out)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("launched"), QStringLiteral("terminating")}));
}

} // namespace
