// A busy engine as the transfer engine sees it: what a Retry-After asks (seconds or an
// HTTP date, held at two minutes), which answers say "busy", and how the engine's gate
// closes, probes and opens again. Times are given, so no step needs waiting for.
#include "query/fetch.h"
#include "query/throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Gate = EngineThrottle::Gate;
using TimePoint = EngineThrottle::Clock::time_point;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 2026-12-21 10:00:00 UTC, the "now" of the dates below.
constexpr std::time_t kNow = 1797847200;

std::string HttpDate(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

TEST(RetryAfter, SecondsOrAnHttpDateHeldAtTwoMinutes) {
    ASSERT_EQ(HttpDate(kNow), "Mon, 21 Dec 2026 10:00:00 GMT");
    struct Case {
        std::string value;
        long want;
    } cases[] = {
        {"2", 2},
        {"0", 0},
        {" 7\t", 7},
        {"120", 120},
        {"121", kMaxRetryAfterSeconds},
        {"99999999999999999999999999", kMaxRetryAfterSeconds},
        {HttpDate(kNow + 30), 30},
        {HttpDate(kNow + 300), kMaxRetryAfterSeconds}, // five minutes ahead
        {"Thu, 31 Dec 2099 23:59:59 GMT", kMaxRetryAfterSeconds},
        {HttpDate(kNow), 0},
        {HttpDate(kNow - 3600), 0}, // already past: no wait
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        // The two older forms of an HTTP date.
        {"Monday, 21-Dec-26 10:00:45 GMT", 45},
        {"Mon Dec 21 10:01:00 2026", 60},
        // Neither a number of seconds nor a date: the back-off decides.
        {"", -1},
        {"   ", -1},
        {"-5", -1},
        {"1.5", -1},
        {"+3", -1},
        {"soon", -1},
        {"Mon, 99 Foo 2026 10:00:00 GMT", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetryAfterSeconds(c.value, kNow), c.want) << "'" << c.value << "'";
}

TEST(RetryAfter, OnlyTooManyRequestsAndUnavailableAreBusy) {
    struct Case {
        long status;
        bool busy;
    } cases[] = {{429, true}, {503, true}, {403, false}, {500, false}, {502, false},
                 {504, false}, {200, false}, {302, false}, {0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsThrottlingStatus(c.status), c.busy) << c.status;
}

TEST(EngineThrottle, BackoffDoublesFromOneSecondToAMinute) {
    const long want[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
    for (int step = 0; step < static_cast<int>(std::size(want)); ++step)
        EXPECT_EQ(EngineThrottle::Backoff(step).count(), want[step]) << step;
    EXPECT_EQ(EngineThrottle::Backoff(1000).count(), 60000);
    EXPECT_EQ(EngineThrottle::Backoff(-1).count(), 1000);
}

// The gate of one engine as its requests and answers go.
class ThrottleGate : public ::testing::Test {
protected:
    Gate Ask(TimePoint at, const std::string& engine = "E") {
        reopens = TimePoint{};
        return throttle.Ask(engine, at, reopens);
    }
    EngineThrottle throttle;
    const TimePoint t0 = EngineThrottle::Clock::now();
    TimePoint reopens;
};

TEST_F(ThrottleGate, AnEngineThatNeverSaidBusyIsOpen) {
    EXPECT_EQ(Ask(t0), Gate::Open);
    throttle.Answered("E", false, false, -1, t0);
    EXPECT_EQ(Ask(t0), Gate::Open);
    EXPECT_EQ(throttle.Throttled(), 0u);
}

TEST_F(ThrottleGate, ABusyAnswerClosesTheEngineForItsRetryAfterThenOneProbeGoes) {
    throttle.Answered("E", false, true, 2, t0);
    EXPECT_EQ(throttle.Throttled(), 1u);
    EXPECT_EQ(Ask(t0 + milliseconds(1999)), Gate::Closed);
    EXPECT_EQ(reopens, t0 + seconds(2));
    // Other engines go on.
    EXPECT_EQ(Ask(t0, "F"), Gate::Open);
    EXPECT_EQ(Ask(t0 + seconds(2)), Gate::Probe);
    // One probe at a time, however long its answer takes.
    EXPECT_EQ(Ask(t0 + seconds(2)), Gate::Closed);
    EXPECT_EQ(Ask(t0 + seconds(300)), Gate::Closed);
    // An answer to a request of the first burst does not open it: only the probe's does.
    throttle.Answered("E", false, false, -1, t0 + seconds(3));
    EXPECT_EQ(Ask(t0 + seconds(3)), Gate::Closed);
    throttle.Answered("E", true, false, -1, t0 + seconds(3));
    EXPECT_EQ(Ask(t0 + seconds(3)), Gate::Open);
    EXPECT_EQ(throttle.Throttled(), 0u);
}

TEST_F(ThrottleGate, ProbesAnsweredBusyWaitOutTheBackoffOrTheirOwnRetryAfter) {
    // step: what the probe's answer asks (-1: no Retry-After), and the wait that follows.
    struct Step {
        long retryAfter;
        milliseconds wait;
    };
    const Step steps[] = {
        {-1, milliseconds(2000)}, {-1, milliseconds(4000)}, {5, milliseconds(5000)},
        {-1, milliseconds(16000)}, {-1, milliseconds(32000)}, {-1, milliseconds(60000)},
        {-1, milliseconds(60000)}, {0, milliseconds(0)},
    };
    throttle.Answered("E", false, true, -1, t0);
    TimePoint at = t0 + seconds(1);
    for (const Step& s : steps) {
        ASSERT_EQ(Ask(at - milliseconds(1)), Gate::Closed);
        ASSERT_EQ(Ask(at), Gate::Probe);
        throttle.Answered("E", true, true, s.retryAfter, at);
        if (s.wait.count() > 0) {
            EXPECT_EQ(Ask(at), Gate::Closed);
            EXPECT_EQ(reopens, at + s.wait) << s.wait.count();
        }
        at += s.wait;
    }
    // A Retry-After in the past asks no wait: the next probe may go at once.
    EXPECT_EQ(Ask(at), Gate::Probe);
}

TEST_F(ThrottleGate, TheFirstBurstsBusyAnswersKeepItClosedWithoutLengtheningTheBackoff) {
    throttle.Answered("E", false, true, -1, t0);
    // Late answers of the burst: each asks a second from its own arrival.
    throttle.Answered("E", false, true, -1, t0 + milliseconds(400));
    throttle.Answered("E", false, true, -1, t0 + milliseconds(100));
    EXPECT_EQ(Ask(t0 + milliseconds(1399)), Gate::Closed);
    EXPECT_EQ(reopens, t0 + milliseconds(1400));
    // A burst answer naming a longer Retry-After holds the engine longer.
    throttle.Answered("E", false, true, 10, t0 + milliseconds(500));
    EXPECT_EQ(Ask(t0 + seconds(10)), Gate::Closed);
    EXPECT_EQ(Ask(t0 + milliseconds(10500)), Gate::Probe);
    // The first busy probe doubles the step the burst started with.
    throttle.Answered("E", true, true, -1, t0 + seconds(11));
    EXPECT_EQ(Ask(t0 + seconds(11)), Gate::Closed);
    EXPECT_EQ(reopens, t0 + seconds(13));
}

TEST_F(ThrottleGate, AProbeThatEndsWithoutAnAnswerLetsAnotherGo) {
    throttle.Answered("E", false, true, 1, t0);
    ASSERT_EQ(Ask(t0 + seconds(1)), Gate::Probe);
    ASSERT_EQ(Ask(t0 + seconds(1)), Gate::Closed);
    throttle.ProbeDropped("E");
    EXPECT_EQ(Ask(t0 + seconds(1)), Gate::Probe);
    // Dropping the probe of an engine that is not held back changes nothing.
    throttle.ProbeDropped("F");
    EXPECT_EQ(Ask(t0, "F"), Gate::Open);
}

TEST_F(ThrottleGate, EnginesAreHeldBackEachOnItsOwn) {
    throttle.Answered("E", false, true, 30, t0);
    throttle.Answered("F", false, true, 1, t0);
    EXPECT_EQ(throttle.Throttled(), 2u);
    EXPECT_EQ(Ask(t0 + seconds(1), "F"), Gate::Probe);
    throttle.Answered("F", true, false, -1, t0 + seconds(1));
    EXPECT_EQ(Ask(t0 + seconds(1), "F"), Gate::Open);
    EXPECT_EQ(Ask(t0 + seconds(1), "E"), Gate::Closed);
    EXPECT_EQ(reopens, t0 + seconds(30));
    EXPECT_EQ(throttle.Throttled(), 1u);
}

} // namespace
} // namespace morvane
