#pragma once
// A main-thread queue for programs without an event loop (the CLI, tests): workers post
// their end notifications here and the main thread runs them.
#include "query/worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace morvane {

class MainQueue : public IMainThreadPoster {
public:
    void Post(std::function<void()> fn) override;
    void PostDelayed(int ms, std::function<void()> fn) override;

    // Runs what is due, waiting up to timeout for something to arrive. Returns the
    // number of items run.
    int RunPending(std::chrono::milliseconds timeout);
    // Runs items until done() holds or the deadline passes; false on the deadline.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

private:
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fn;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_items;
    std::vector<Delayed> m_delayed;
};

} // namespace morvane
