/*
 * Starts the agent's controller at launch and turns two signals into an ordinary quit. The
 * controller receives the default environment with its alert, folder icon and termination hook
 * supplied by the application layer. It is started first, the signal handlers follow, and setup
 * comes last, so a signal during setup already takes the normal way out.
 */
#include "TolvaneHelperAppDelegate.h"

#include "FileIcons.h"
#include "TWAlert.h"
#include "TWBugReporter.h"
#include "TolvaneHelperController.h"

#include <QSocketNotifier>
#include <QWidget>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tolvanehelper {

namespace {

// The service manager's stop and the end of the session (SIGTERM), and an interrupt (SIGINT), end the agent through
// the application's normal termination. The handler only writes a byte; the main loop reads it.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only write is called here because a signal handler may use only async-signal-safe functions.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void endOnTerminationSignals()
{
    // An open read end means the handlers are already installed. If the pipe cannot be made, both
    // signals keep the action they had.
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    platform::Application *application = platform::Application::sharedApplication();
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, application);
    QObject::connect(notifier, &QSocketNotifier::activated, application, [application] {
        char bytes[16];
        // Reading empties the pipe, so several signals lead to one terminate call per wake-up. The
        // loop ends because the pipe is non-blocking; otherwise the last read would hang the main
        // loop.
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        application->terminate();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

TolvaneHelperAppDelegate::TolvaneHelperAppDelegate() = default;
TolvaneHelperAppDelegate::~TolvaneHelperAppDelegate() = default;

void TolvaneHelperAppDelegate::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void TolvaneHelperAppDelegate::applicationDidFinishLaunching()
{
    AgentEnvironment environment = defaultEnvironment();
    environment.timedAlert = [](const QString &message,
                                const QString &defaultButton,
                                const QString &alternateButton,
                                const QString &informative,
                                int intervalSeconds) {
        return TWAlert::timedAlertSheetWithMessageText(
            message, defaultButton, alternateButton, QString(), informative, nullptr, intervalSeconds);
    };
    environment.folderIcon
        = [](const QString &folder) { return platform::FileIcons::iconForFile(folder).pixmap(128).toImage(); };
    environment.addWillTerminateHook = [](std::function<void()> hook) {
        platform::Application::sharedApplication()->addWillTerminateHook(std::move(hook));
    };
    m_controller = std::make_unique<AppController>(std::move(environment));
    m_controller->start();
    endOnTerminationSignals();
    m_controller->setup();
}

} // namespace tolvanehelper
