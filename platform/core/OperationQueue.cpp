/*
 * Runs operations on worker threads that are started as needed and kept until the queue is
 * destroyed. addOperation appends to the waiting list and signals m_wake; workerLoop takes
 * operations from the front and signals m_idle once nothing waits or runs. One mutex guards the
 * list, the counters and the limit, and is released while an operation runs.
 */
#include "OperationQueue.h"

namespace platform {

namespace {
// Set once by each worker, which serves a single queue for its whole life.
thread_local const OperationQueue *t_currentQueue = nullptr;
}

OperationQueue::OperationQueue(int maxConcurrent)
    : m_maxConcurrent(maxConcurrent > 0 ? maxConcurrent : 1)
{}

OperationQueue::~OperationQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_waiting.clear();
    }
    m_wake.notify_all();
    for (std::thread &t : m_threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

void OperationQueue::addOperation(std::function<void()> operation)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_waiting.push_back(std::move(operation));
    const int threads = static_cast<int>(m_threads.size());
    if (m_idleThreads == 0 && threads < m_maxConcurrent)
        m_threads.emplace_back([this] { workerLoop(); });
    m_wake.notify_one();
}

void OperationQueue::workerLoop()
{
    t_currentQueue = this;
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleThreads;
        // The limit is tested here too, since lowering it ends no threads: after going from 4 to
        // 2, the surplus workers keep waiting while two operations run.
        m_wake.wait(lock, [this] { return m_stopping || (!m_waiting.empty() && m_running < m_maxConcurrent); });
        --m_idleThreads;
        if (m_stopping)
            break;
        std::function<void()> op = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_running;
        lock.unlock();
        op();
        // Destroys what the operation captured before relocking, so destructors may call the
        // queue, and before it counts as finished.
        op = nullptr;
        lock.lock();
        --m_running;
        if (m_running == 0 && m_waiting.empty())
            m_idle.notify_all();
        // A worker held back by the limit needs this signal, as m_running has just dropped.
        m_wake.notify_one();
    }
    m_idle.notify_all();
}

std::size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size() + static_cast<std::size_t>(m_running);
}

std::size_t OperationQueue::waitingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    // An operation waiting here would wait for its own end.
    if (isCurrentQueue())
        return;
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_stopping || (m_waiting.empty() && m_running == 0); });
}

void OperationQueue::cancelAllOperations()
{
    std::lock_guard lock(m_mutex);
    m_waiting.clear();
    // Otherwise the last running worker signals m_idle when it finishes.
    if (m_running == 0)
        m_idle.notify_all();
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    std::lock_guard lock(m_mutex);
    m_maxConcurrent = count > 0 ? count : 1;
    while (static_cast<int>(m_threads.size()) < m_maxConcurrent && !m_waiting.empty())
        m_threads.emplace_back([this] { workerLoop(); });
    m_wake.notify_all();
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(m_mutex);
    return m_maxConcurrent;
}

bool OperationQueue::isCurrentQueue() const
{
    return t_currentQueue == this;
}

} // namespace platform
