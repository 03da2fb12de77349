/*
 * Keeps one State per engine that is held back; an engine without an entry is open. Ask reads that
 * state and hands out the single probe, and the caller must end each probe with Answered or
 * ProbeDropped, or the engine stays closed. The mutex guards the map, while m_count lets the
 * common case skip it.
 */
#include "query/throttle.h"

#include <algorithm>

namespace morvane {

namespace {
constexpr int kMaxBackoffStep = 6; // 64 s, beyond the cap
constexpr std::chrono::milliseconds kMaxBackoff{60000};
} // namespace

std::chrono::milliseconds EngineThrottle::Backoff(int step) {
    // The clamp keeps the shift in range for any step: step 3 gives 8 s, and step 6 or more gives
    // 64 s cut to 60 s.
    const int s = std::clamp(step, 0, kMaxBackoffStep);
    return std::min(kMaxBackoff, std::chrono::milliseconds(1000LL << s));
}

EngineThrottle::Gate EngineThrottle::Ask(const std::string& engine, Clock::time_point now,
                                         Clock::time_point& reopens) {
    if (m_count.load(std::memory_order_relaxed) == 0)
        return Gate::Open;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_states.find(engine);
    if (it == m_states.end())
        return Gate::Open;
    State& s = it->second;
    if (s.probeOut)
        return Gate::Closed;
    if (now < s.until) {
        reopens = s.until;
        return Gate::Closed;
    }
    // Set under the same lock as the test above, so two loops asking at once cannot both get the
    // probe.
    s.probeOut = true;
    return Gate::Probe;
}

void EngineThrottle::Answered(const std::string& engine, bool probe, bool busy, long retryAfterS,
                              Clock::time_point now) {
    if (!busy && m_count.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_states.find(engine);
    if (!busy) {
        // Only the probe went out after the engine closed: its answer is the one that tells.
        if (probe && it != m_states.end()) {
            // Dropping the entry also forgets the step, so the next busy answer starts again at
            // one second.
            m_states.erase(it);
            --m_count;
        }
        return;
    }
    auto wait = [retryAfterS](int step) -> Clock::duration {
        // A Retry-After of 0 counts as given, and the one-minute cap does not apply to it.
        if (retryAfterS >= 0)
            return std::chrono::seconds(retryAfterS);
        return Backoff(step);
    };
    if (it == m_states.end()) {
        m_states.emplace(engine, State{now + wait(0), 0, false});
        ++m_count;
        return;
    }
    State& s = it->second;
    if (probe) {
        s.probeOut = false;
        s.step = std::min(s.step + 1, kMaxBackoffStep);
        s.until = now + wait(s.step);
    } else {
        // A late answer can only move the end of the wait further out, not bring it nearer.
        s.until = std::max(s.until, now + wait(s.step));
    }
}

void EngineThrottle::ProbeDropped(const std::string& engine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_states.find(engine);
    if (it != m_states.end())
        it->second.probeOut = false;
}

} // namespace morvane
