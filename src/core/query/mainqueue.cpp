/*
 * Collects callbacks from other threads under one mutex and runs them on the thread that calls
 * RunPending or RunUntil. Immediate and delayed items are held apart; RunPending sleeps until one
 * is due, moves the due ones into a local batch and calls them after unlocking, so a callback may
 * itself post.
 */
#include "query/mainqueue.h"

#include <algorithm>

namespace morvane {

void MainQueue::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.push_back(std::move(fn));
    }
    m_cv.notify_one();
}

void MainQueue::PostDelayed(int ms, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delayed.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), std::move(fn)});
    }
    // Wakes the waiter even though the item is not due yet, so that it can shorten its sleep to
    // the new due time.
    m_cv.notify_one();
}

int MainQueue::RunPending(std::chrono::milliseconds timeout) {
    std::vector<std::function<void()>> run;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto until = std::chrono::steady_clock::now() + timeout;
        auto due = [&] {
            auto now = std::chrono::steady_clock::now();
            return !m_items.empty() || std::any_of(m_delayed.begin(), m_delayed.end(),
                                                   [&](const Delayed& d) { return d.due <= now; });
        };
        while (!due()) {
            auto wake = until;
            for (const Delayed& d : m_delayed)
                wake = std::min(wake, d.due);
            // Waking at a delayed item's time or spuriously is no reason to give up: only reaching
            // the full timeout with nothing due returns 0.
            if (m_cv.wait_until(lock, wake) == std::cv_status::timeout && std::chrono::steady_clock::now() >= until &&
                !due())
                return 0;
        }
        auto now = std::chrono::steady_clock::now();
        while (!m_items.empty()) {
            run.push_back(std::move(m_items.front()));
            m_items.pop_front();
        }
        // Due delayed items run after the immediate ones and in posting order, not by due time.
        for (auto it = m_delayed.begin(); it != m_delayed.end();) {
            if (it->due <= now) {
                run.push_back(std::move(it->fn));
                it = m_delayed.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& fn : run)
        fn();
    return static_cast<int>(run.size());
}

bool MainQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // The wait is cut into slices of at most 200 ms so that done() is tested again even when
        // nothing is posted: with 500 ms and an idle queue, about 200, 200 and 100.
        RunPending(std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - now), std::chrono::milliseconds(200)));
    }
    return true;
}

} // namespace morvane
