#include "TWAppDelegate.h"

#include "TWAlert.h"
#include "TWNimbara.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

namespace prefsync {

namespace {

void onMainThread(const std::function<void()> &work)
{
    if (QThread::currentThread() == qApp->thread())
        work();
    else
        QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
}

} // namespace

TWAppDelegate::TWAppDelegate() = default;

TWAppDelegate::~TWAppDelegate()
{
    m_sync.reset();
}

void TWAppDelegate::applicationDidFinishLaunching()
{
    m_sync = std::make_unique<PreferenceSync>(*this);
    m_sync->start(QCoreApplication::arguments());
}

void TWAppDelegate::showAlert(const QString &message, const QString &informative)
{
    onMainThread([&] { TWAlert::alertSheetWithMessageText(message, informative, m_window); });
}

void TWAppDelegate::bringToFront()
{
    onMainThread([this] {
        if (m_window) {
            m_window->raise();
            m_window->activateWindow();
        }
    });
}

void TWAppDelegate::showClientAlert(TWNimbara &client, const TWNimbaraError &error)
{
    onMainThread([&] { client.showAlertForError(error); });
}

void TWAppDelegate::terminate()
{
    // Queued: the request may come from inside one of the client's callbacks or from the restore's thread.
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (platform::Application *application = platform::Application::sharedApplication())
                application->terminate();
            else
                QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

} // namespace prefsync
