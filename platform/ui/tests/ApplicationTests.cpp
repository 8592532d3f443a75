#include "Application.h"
#include "Document.h"
#include "DocumentController.h"
#include "MenuValidation.h"
#include "TestSupport.h"
#include "WindowController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTest>

namespace {

class RecordingDelegate : public platform::ApplicationDelegate
{
public:
    explicit RecordingDelegate(QStringList *steps)
        : m_steps(steps)
    {}
    void startBugReporter() override { *m_steps << QStringLiteral("bugReporter"); }
    void createLog() override { *m_steps << QStringLiteral("log"); }
    void registerDefaults() override { *m_steps << QStringLiteral("defaults"); }
    void awakeFromNib() override { *m_steps << QStringLiteral("windows"); }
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

    platform::TerminateReply reply = platform::TerminateReply::Now;

private:
    QStringList *m_steps;
};

TEST(ApplicationTest, LaunchRunsTheStepsInOrder)
{
    QStringList steps;
    platform::Application app(std::make_unique<RecordingDelegate>(&steps));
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
    platform::TerminateReply reply;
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
    delegate->reply = c.reply;
    platform::Application app(std::move(delegate));
    int ended = 0;
    QObject::connect(&app, &platform::Application::terminated, [&] { ++ended; });
    app.addWillTerminateHook([&] { steps << QStringLiteral("hook"); });
    app.launch({});
    steps.clear();
    app.terminate();
    EXPECT_EQ(ended, c.terminatesAtOnce ? 1 : 0);
    EXPECT_EQ(app.isTerminationPending(), c.reply == platform::TerminateReply::Later);
    if (c.reply == platform::TerminateReply::Later) {
        app.replyToApplicationShouldTerminate(true);
        EXPECT_EQ(ended, 1);
    }
    if (c.reply == platform::TerminateReply::Cancel) {
        EXPECT_EQ(steps, QStringList{QStringLiteral("shouldTerminate")});
        app.replyToApplicationShouldTerminate(true); // no request waits: nothing happens
        EXPECT_EQ(ended, 0);
    } else {
        EXPECT_EQ(
            steps,
            (QStringList{QStringLiteral("shouldTerminate"), QStringLiteral("hook"), QStringLiteral("willTerminate")}));
    }
}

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
    app.terminate();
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
    app.helpMenu().addItem(
        platform::HelpMenu::kToggleAnalytics,
        QStringLiteral("Send Usage Data"),
        [&] { analytics = !analytics; },
        [&] { return analytics; });
    app.helpMenu().addItem(platform::HelpMenu::kSupport, QStringLiteral("Support"), [] {});
    app.helpMenu().setItemHidden(platform::HelpMenu::kSupport, true);
    QMenuBar bar;
    QMenu *help = app.helpMenu().installInto(bar);
    platform::Application::validateMenu(help);
    const QList<QAction *> items = help->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items.at(1)->isChecked());
    EXPECT_FALSE(items.at(2)->isVisible());
    items.at(0)->trigger();
    items.at(1)->trigger();
    EXPECT_EQ(viewed, 1);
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
        addAction(QStringLiteral("sendIt"), [sent] { ++*sent; });
    }
    bool saveDocument() override
    {
        ++saved;
        return true;
    }
    void setupWindow(QMainWindow &window) override
    {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->installMainMenu(window);
    }
    bool validateMenuItem(platform::MenuItem &item) override
    {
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
    app.setMainMenuBuilder([](QMenuBar &bar) {
        QMenu *file = bar.addMenu(QStringLiteral("File"));
        platform::Application::addMenuItem(file, QStringLiteral("Save"), QStringLiteral("saveDocument"));
        platform::Application::addMenuItem(file, QStringLiteral("Send"), QStringLiteral("sendIt"));
    });
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    int sent = 0;
    auto *saving = static_cast<KeyDocument *>(controller.addDocument(std::make_unique<KeyDocument>(false, &sent)));
    auto *sending = static_cast<KeyDocument *>(controller.addDocument(std::make_unique<KeyDocument>(true, &sent)));
    for (platform::Document *document :
         {static_cast<platform::Document *>(saving), static_cast<platform::Document *>(sending)}) {
        document->makeWindowControllers();
        document->showWindows();
    }
    auto press = [](platform::Document *document) {
        QMainWindow *window = document->windowControllers().first()->window();
        window->activateWindow();
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    };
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
    const QList<QAction *> items = window->menuBar()->actions().first()->menu()->actions();
    EXPECT_FALSE(items.at(0)->isVisible());
    EXPECT_TRUE(items.at(0)->shortcut().isEmpty());
    EXPECT_TRUE(items.at(1)->isVisible());
    EXPECT_EQ(items.at(1)->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    controller.closeAllDocuments();
}

// Two launches of one bundled program in this session: the second hands its file to the first and ends.
TEST(SingleInstanceTest, SecondLaunchHandsItsFileToTheFirst)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString probe = QStringLiteral(TW_INSTANCE_PROBE);
    const QString dir = testsupport::makeTempDir(QStringLiteral("probe"));
    const QString out = dir + QStringLiteral("/out.txt");
    const QString file = dir + QStringLiteral("/clip.mov");
    testsupport::writeFile(file, "x");
    testsupport::writeFile(dir + QStringLiteral("/quit.txt"), "x");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TW_PROBE_OUT"), out);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    const QString identifier = QStringLiteral("com.tarnwell.TWInstanceProbe");
    EXPECT_FALSE(platform::Application::isRunning(identifier));
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(probe, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform::Application::isRunning(identifier); }, 30000));

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(dir);
    second.start(probe, {QStringLiteral("clip.mov")}); // a relative path: handed over as an absolute one
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return testsupport::readFile(out).contains("clip.mov"); }, 20000));

    QProcess third;
    third.setProcessEnvironment(env);
    third.start(probe, {dir + QStringLiteral("/quit.txt")});
    ASSERT_TRUE(third.waitForFinished(30000));
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(out)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("launched"),
                           QStringLiteral("open ") + QFileInfo(file).absoluteFilePath(),
                           QStringLiteral("open ") + dir + QStringLiteral("/quit.txt"),
                           QStringLiteral("terminating")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !platform::Application::isRunning(identifier); }, 10000));
}

} // namespace
