#pragma once
// How the transfer engine holds back a search engine that answered it is busy (a
// throttling status, query/fetch.h). The first such answer closes the engine to new
// requests until its Retry-After, or without one the back-off, has passed; then a single
// request goes out as a probe. A probe answered busy closes the engine again for the next
// step of the back-off (or for its own Retry-After); a probe answered otherwise opens it,
// and its queued requests go on. Answers to requests that were already out when it closed
// (the first burst) keep it closed as long as they ask, but neither open it nor lengthen
// the back-off.
//
// The loops of the transfer engine share one, since an engine's requests may be spread
// over them. Times are the caller's.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace morvane {

class EngineThrottle {
public:
    using Clock = std::chrono::steady_clock;
    enum class Gate { Open, Closed, Probe };

    // The wait after the step-th busy answer in a row (counted from 0) that named no
    // Retry-After: one second, doubling, at most a minute.
    static std::chrono::milliseconds Backoff(int step);

    // Whether a request of the engine may go now. Probe: it may, as the probe, and no other
    // goes until Answered or ProbeDropped says how it ended. Closed: not yet; reopens is set
    // to the end of the wait, and left alone while a probe is out.
    Gate Ask(const std::string& engine, Clock::time_point now, Clock::time_point& reopens);

    // A request of the engine has been answered: busy with a throttling status, and then
    // with the seconds its Retry-After asked (-1: none); probe as Ask said.
    void Answered(const std::string& engine, bool probe, bool busy, long retryAfterS, Clock::time_point now);

    // The probe ended without an answer (stopped, or it could not start): another may go.
    void ProbeDropped(const std::string& engine);

    // Engines held back now.
    size_t Throttled() const { return m_count.load(); }

private:
    struct State {
        Clock::time_point until;
        int step = 0;
        bool probeOut = false;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, State> m_states;
    // Mirrors m_states.size(): with no engine held back, asking costs no lock.
    std::atomic<size_t> m_count{0};
};

} // namespace morvane
