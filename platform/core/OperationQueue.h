#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// A queue of operations run on threads of its own, at most maxConcurrent at a time, in the order added.
class OperationQueue
{
public:
    explicit OperationQueue(int maxConcurrent = 1);
    ~OperationQueue(); // drops waiting operations and waits for running ones
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    void addOperation(std::function<void()> operation);
    // Operations waiting plus running.
    std::size_t operationCount() const;
    // Operations not yet started.
    std::size_t waitingCount() const;
    // Blocks until nothing waits or runs. Called from one of the queue's own operations it returns at once.
    void waitUntilAllOperationsAreFinished();
    // Drops every operation that has not started.
    void cancelAllOperations();
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;
    // True when the calling thread is running an operation of this queue.
    bool isCurrentQueue() const;

private:
    void workerLoop();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_waiting;
    std::vector<std::thread> m_threads;
    int m_maxConcurrent = 1;
    int m_running = 0;
    int m_idleThreads = 0;
    bool m_stopping = false;
};

} // namespace platform
