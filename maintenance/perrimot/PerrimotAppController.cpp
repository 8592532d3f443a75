/*
 * Shows a small progress window and runs the installation on a second thread. The window is built
 * in awakeFromNib, which must come before applicationDidFinishLaunching, because that shows it and
 * starts the thread. The installer calls back from its own thread, and each callback is carried
 * out on the main thread, where the widgets live, while the installer waits. When the installer
 * returns, the program is told to quit, also from the main thread.
 */
#include "PerrimotAppController.h"

#include "MainThread.h"
#include "TWAlert.h"
#include "TWBugReporter.h"
#include "TWLog.h"
#include "TWServiceHooks.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

namespace perrimot {

AppController::AppController() = default;

AppController::~AppController()
{
    // The thread uses this object, so it has to end before the members go; destroying a joinable
    // std::thread would also end the program abruptly. joinable() is false when no thread was
    // started.
    if (m_installer.joinable())
        m_installer.join();
    delete m_window;
}

void AppController::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void AppController::awakeFromNib()
{
    m_arguments = InstallArguments::fromUserDefaults();
    m_window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    m_window->setWindowTitle(QStringLiteral("Perrimot"));
    m_window->setObjectName(QStringLiteral("mainWindow"));
    auto *layout = new QVBoxLayout(m_window);
    m_statusText = new QLabel(QStringLiteral("Installing update..."), m_window);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_progressBar = new QProgressBar(m_window);
    m_progressBar->setRange(0, 0); // indeterminate: it animates on its own
    m_progressBar->setTextVisible(false);
    layout->addWidget(m_statusText);
    layout->addWidget(m_progressBar);
    m_window->setFixedSize(420, 90);
}

void AppController::applicationDidFinishLaunching()
{
    try {
        if (!m_arguments.silent) {
            m_window->show();
            m_window->raise();
            m_window->activateWindow();
        }
        // The try block covers starting the thread, not what runs on it; exceptions of the
        // installation are caught in Installer::beginUpdate.
        m_installer = std::thread([this] { beginUpdate(); });
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[AppController applicationDidFinishLaunching:]");
    }
}

void AppController::beginUpdate()
{
    Installer(m_arguments, *this).beginUpdate();
    platform::MainThread::perform(
        [] {
            TWBugReporter::stopBugReporter();
            if (platform::Application *application = platform::Application::sharedApplication())
                application->terminate();
            else
                QCoreApplication::quit();
        },
        true);
}

void AppController::updateStatusText(const QString &text)
{
    platform::MainThread::perform(
        [this, text] {
            // The label belongs to the window, so this guarded pointer becomes null once the
            // window is deleted.
            if (m_statusText) {
                m_statusText->setText(text);
                m_statusText->repaint();
            }
        },
        true);
}

void AppController::showAlert(const QString &message, const QString &informative)
{
    platform::MainThread::perform(
        [message, informative] { TWAlert::alertSheetWithMessageText(message, informative, nullptr); }, true);
}

bool AppController::openApplication(const QString &bundlePath)
{
    bool opened = false;
    // Capturing the locals by reference works because the call waits: opened is written before
    // this function reads it.
    platform::MainThread::perform(
        [&] {
            const auto &open = TWServiceHooks::shared().openApplication;
            // An unset hook counts as a failure to open.
            opened = open && open(bundlePath, {});
        },
        true);
    return opened;
}

void AppController::hideMainWindow()
{
    platform::MainThread::perform(
        [this] {
            if (m_window)
                m_window->hide();
        },
        true);
}

} // namespace perrimot
