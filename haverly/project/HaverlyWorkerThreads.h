#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace haverly {

// The threads a document starts for its listing and processing. A body may hand work to the main thread and wait
// for it, so waiting on the main thread keeps serving it until every body has ended.
class WorkerThreads
{
public:
    WorkerThreads() = default;
    ~WorkerThreads() { waitForAll(); }
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    void run(std::function<void()> body);
    // Returns once every body has ended and its thread was joined.
    void waitForAll();

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_running{0};
};

} // namespace haverly
