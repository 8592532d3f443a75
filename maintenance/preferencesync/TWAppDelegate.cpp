/*
 * Connects the backup or restore to the application's window and event loop. Launching creates the
 * PreferenceSync with this object as its user interface; its calls come back here and are passed
 * to the main thread, where widgets have to be used.
 */
#include "TWAppDelegate.h"

#include "MainThread.h"
#include "TWAlert.h"
#include "TWNimbara.h"

#include <QApplication>
#include <QWidget>

namespace prefsync {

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
    // The lambda holds references to the arguments, which is sound only because the call waits
    // until it has run.
    platform::MainThread::perform([&] { TWAlert::alertSheetWithMessageText(message, informative, m_window); }, true);
}

void TWAppDelegate::bringToFront()
{
    platform::MainThread::perform(
        [this] {
            // The window is held by a QPointer, which turns null when the widget is deleted.
            if (m_window) {
                m_window->raise();
                m_window->activateWindow();
            }
        },
        true);
}

void TWAppDelegate::showClientAlert(TWNimbara &client, const TWNimbaraError &error)
{
    platform::MainThread::perform([&] { client.showAlertForError(error); }, true);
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
