/*
 * Starts each body on its own thread and later joins them all. The mutex guards the thread list,
 * while the atomic count tells a waiting main thread when it may stop serving events and join.
 */
#include "HaverlyWorkerThreads.h"

#include "MainThread.h"

namespace haverly {

void WorkerThreads::run(std::function<void()> body)
{
    std::lock_guard lock(m_mutex);
    ++m_running;
    m_threads.emplace_back([this, body = std::move(body)] {
        body();
        --m_running;
    });
}

void WorkerThreads::waitForAll()
{
    if (platform::MainThread::isMainThread())
        platform::MainThread::runUntil([this] { return m_running.load() == 0; }, 5);
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            // Joined outside the lock, so a body that calls run meanwhile is not blocked; the next
            // pass collects its thread.
            threads.swap(m_threads);
        }
        if (threads.empty())
            return;
        for (std::thread &thread : threads) {
            if (thread.joinable())
                thread.join();
        }
    }
}

} // namespace haverly
