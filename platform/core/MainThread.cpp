/*
 * Hands functions to the thread of the application object and lets a thread wait for a condition.
 * The calling thread decides the route: on the main thread work runs in place and waiting spins a
 * nested event loop, elsewhere work is queued and waiting sleeps.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace platform {

bool MainThread::isMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return true;
    return QThread::currentThread() == app->thread();
}

void MainThread::perform(std::function<void()> fn, bool wait)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || isMainThread()) {
        fn();
        return;
    }
    // With wait, the main thread must be dispatching events; if it is blocked waiting for this
    // worker, both hang.
    QMetaObject::invokeMethod(app, std::move(fn), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

bool MainThread::runUntil(const std::function<bool()> &done, int intervalMs, int timeoutMs)
{
    if (done())
        return true;
    QElapsedTimer elapsed;
    elapsed.start();
    const int interval = intervalMs > 0 ? intervalMs : 1;
    if (QCoreApplication::instance() && isMainThread()) {
        QEventLoop loop;
        QTimer timer;
        bool result = false;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            if (done()) {
                result = true;
                loop.quit();
            } else if (timeoutMs >= 0 && elapsed.elapsed() >= timeoutMs) {
                loop.quit();
            }
        });
        timer.start(interval);
        loop.exec();
        return result;
    }
    while (!done()) {
        if (timeoutMs >= 0 && elapsed.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(static_cast<unsigned long>(interval));
    }
    return true;
}

void MainThread::pumpEvents(int maxMs)
{
    if (!QCoreApplication::instance() || !isMainThread())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxMs);
}

} // namespace platform
