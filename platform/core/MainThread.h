#pragma once

#include <functional>

namespace platform {

// The main thread owns every window; workers hand interface work to it.
class MainThread
{
public:
    static bool isMainThread();

    // Runs fn on the main thread. Already on the main thread (or with no application object), it runs
    // directly. Otherwise it is queued; with wait the worker blocks until it has run.
    static void perform(std::function<void()> fn, bool wait);

    // Waits until done() answers true or timeoutMs passes (negative: no limit), checking every
    // intervalMs. On the main thread it keeps dispatching events meanwhile (a nested event loop), so
    // work that other threads hand to the main thread still runs; elsewhere it sleeps between checks.
    // Answers whether done() became true.
    static bool runUntil(const std::function<bool()> &done, int intervalMs, int timeoutMs = -1);

    // Dispatches pending events of the main thread for up to maxMs (does nothing elsewhere).
    static void pumpEvents(int maxMs = 0);
};

} // namespace platform
