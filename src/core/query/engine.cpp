#include "query/engine.h"

#include "errors.h"
#include "platform/limits.h"
#include "query/appender.h"
#include "query/throttle.h"
#include "text/codepage.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <queue>
#include <set>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace morvane {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

constexpr int kMaxBackoffMs = 60000;
// Stalled transfers are looked for this often (the read time-out is ours, not libcurl's).
constexpr int kSweepMs = 100;
// Transfers of the budget a loop is worth at least.
constexpr size_t kTransfersPerLoop = 64;

int MsUntil(TimePoint due, TimePoint now) {
    if (due <= now)
        return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
    return static_cast<int>(std::min<long long>(ms, 60000));
}

// One page fetch on its own easy handle, its redirects followed on the same handle.
class FetchTransfer {
public:
    FetchTransfer(const PageFetcher& options, const std::string& url, const ProxySettings& proxy)
        : m_options(options), m_handle(curl_easy_init()) {
        if (!m_handle)
            throw EHttpError("HTTP client could not be created");
        try {
            PrepareTransfer(m_handle, m_options, url, proxy, m_state, true);
        } catch (...) {
            curl_easy_cleanup(m_handle);
            throw;
        }
    }
    ~FetchTransfer() { curl_easy_cleanup(m_handle); }
    FetchTransfer(const FetchTransfer&) = delete;
    FetchTransfer& operator=(const FetchTransfer&) = delete;

    CURL* Handle() const { return m_handle; }

    // A request that went out on a kept connection and got no answer because the server
    // had closed it meanwhile: true when it goes once more on a new connection.
    bool RetryFresh(CURLcode rc) {
        if (m_freshRetried)
            return false;
        switch (rc) {
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            break;
        default:
            return false;
        }
        long fresh = 0;
        if (curl_easy_getinfo(m_handle, CURLINFO_NUM_CONNECTS, &fresh) != CURLE_OK || fresh > 0 ||
            m_state.headerBytes > 0)
            return false;
        m_freshRetried = true;
        PrepareFreshRetry(m_handle, m_state);
        return true;
    }

    // The handle's request ended with rc: true when it now points at a redirect's target.
    bool Continue(CURLcode rc) {
        m_rc = rc;
        m_status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &m_status);
        if (rc != CURLE_OK || m_status < 300 || m_status > 399)
            return false;
        char* location = nullptr;
        curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location);
        if (!location)
            return false;
        if (m_hops >= m_options.MaxRedirects) {
            m_rc = CURLE_TOO_MANY_REDIRECTS;
            return false;
        }
        ++m_hops;
        m_location = location;
        PrepareRedirect(m_handle, m_location, m_state);
        return true;
    }

    // The final response (its body, URL and status), or the error that ended the fetch.
    TransferEngine::Fetched TakePage() {
        if (m_rc != CURLE_OK) {
            EHttpError e = TransferError(m_rc, m_status, m_state, m_options);
            long tunnel = 0;
            curl_easy_getinfo(m_handle, CURLINFO_HTTP_CONNECTCODE, &tunnel);
            if (m_rc == CURLE_COULDNT_CONNECT || m_rc == CURLE_COULDNT_RESOLVE_PROXY || m_rc == CURLE_PROXY ||
                (tunnel != 0 && (tunnel < 200 || tunnel > 299)))
                throw EUnreachable(e.what(), tunnel == 407 ? 407 : e.Status());
            throw e;
        }
        if (m_status < 200 || m_status > 299)
            throw EHttpError("HTTP " + std::to_string(m_status) + ": " + m_state.url, static_cast<int>(m_status));
        TransferEngine::Fetched page;
        page.Body = std::move(m_state.body);
        char* effective = nullptr;
        if (curl_easy_getinfo(m_handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            page.Url = effective;
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        page.Status = static_cast<int>(status);
        return page;
    }

    // The engine answered that it is busy (429, 503): the whole engine waits.
    bool Throttled() const { return m_rc == CURLE_OK && IsThrottlingStatus(m_status); }

    // The engine could not be reached: a second try of this request may find it.
    bool Unreachable() const { return m_rc == CURLE_COULDNT_CONNECT; }

    // Seconds the final response's Retry-After asked to wait (held at the cap); -1 when it
    // named none that can be read.
    long RetryAfter() const {
        curl_header* h = nullptr;
        if (curl_easy_header(m_handle, "Retry-After", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value)
            return -1;
        return RetryAfterSeconds(h->value, std::time(nullptr));
    }

    // The read time-out or the overall limit has passed while nothing woke the handle.
    bool Expired(TimePoint now) { return TransferOverdue(m_state, now); }

private:
    PageFetcher m_options;
    CURL* m_handle;
    TransferState m_state;
    CURLcode m_rc = CURLE_OK;
    long m_status = 0;
    long m_hops = 0;
    std::string m_location;
    bool m_freshRetried = false;
};

// What the loops share of the client: TLS sessions (a new connection to a server resumes
// the session of an earlier one) and name lookups.
class ClientShare {
public:
    ClientShare() : m_share(curl_share_init()) {
        if (!m_share)
            return;
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &ClientShare::Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &ClientShare::Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~ClientShare() {
        if (m_share)
            curl_share_cleanup(m_share);
    }
    ClientShare(const ClientShare&) = delete;
    ClientShare& operator=(const ClientShare&) = delete;

    CURLSH* Handle() const { return m_share; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ClientShare*>(user)->MutexFor(data).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ClientShare*>(user)->MutexFor(data).unlock();
    }
    std::mutex& MutexFor(curl_lock_data data) {
        return m_mutexes[static_cast<size_t>(data) % m_mutexes.size()];
    }

    CURLSH* m_share;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_mutexes;
};

} // namespace

namespace {

// New threads tell the one that made them whether they can run. Each makes its first
// allocation before it counts as started: an allocator that gives every thread an arena
// of its own may have none left for it under an address-space limit, and such a thread
// would fail whatever it were given, the end of its queries included.
class StartGate {
public:
    // First thing on a new thread: false when it cannot run (it then ends at once).
    bool Arrive() {
        bool ok = true;
        try {
            ::operator delete(::operator new(4096));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_arrived;
            m_failed = m_failed || !ok;
        }
        m_cv.notify_all();
        return ok;
    }

    // On the thread that made them: waits for n threads; std::bad_alloc when one cannot run.
    void Await(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_arrived >= n; });
        if (m_failed)
            throw std::bad_alloc();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_arrived = 0;
    bool m_failed = false;
};

} // namespace

// What the loops of the engine share: the pool for page work, the client's shared
// caches and the counts.
struct EngineShared {
    // A thread that cannot be created (no address space for its stack, a process limit)
    // fails the construction; the threads made before it are ended and joined first.
    explicit EngineShared(unsigned poolThreads) {
        try {
            for (unsigned i = 0; i < std::max(1u, poolThreads); ++i)
                m_pool.emplace_back([this] { PoolLoop(); });
            m_started.Await(m_pool.size());
        } catch (...) {
            StopPool();
            throw;
        }
    }

    void Work(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            m_work.push_back(std::move(fn));
        }
        m_poolCv.notify_one();
    }

    // ---- the pool ----

    void PoolLoop() {
        if (!m_started.Arrive())
            return;
        pthread_setname_np(pthread_self(), "morvane-pool");
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(m_poolMutex);
                m_poolCv.wait(lock, [this] { return m_poolStop || !m_work.empty(); });
                if (m_work.empty())
                    return;
                fn = std::move(m_work.front());
                m_work.pop_front();
            }
            try {
                fn();
            } catch (...) {
                // Work items report their own failures; nothing may end a pool thread.
            }
        }
    }

    void StopPool() {
        {
            std::lock_guard<std::mutex> lock(m_poolMutex);
            m_poolStop = true;
        }
        m_poolCv.notify_all();
        for (std::thread& t : m_pool)
            if (t.joinable())
                t.join();
    }

    void Started() {
        const uint64_t now = ++inFlight;
        uint64_t peak = peakSinceTake.load();
        while (now > peak && !peakSinceTake.compare_exchange_weak(peak, now)) {
        }
    }

    std::atomic<uint64_t> inFlight{0};
    std::atomic<uint64_t> peakSinceTake{0};
    ClientShare client;
    // Engines that answered they are busy, whichever loop their requests are on.
    EngineThrottle throttle;

    StartGate m_started;
    std::vector<std::thread> m_pool;
    std::mutex m_poolMutex;
    std::condition_variable m_poolCv;
    std::deque<std::function<void()>> m_work;
    bool m_poolStop = false;
};

// One event loop: a libcurl multi handle over epoll on a thread of its own, with its
// queues, its timers, its transfers and its connections. Its budget bounds both its
// transfers in flight and its open connections, busy or kept, so that the descriptors
// of all loops stay within the process's share for transfers.
struct EngineLoop {
    using Request = TransferEngine::Request;
    struct Pending {
        Request req;
        int attempt = 0;
        // Sent as the probe of a throttled engine.
        bool probe = false;
    };
    struct Active {
        Pending p;
        std::unique_ptr<FetchTransfer> t;
    };
    struct EngineState {
        std::deque<Pending> queue[2];
        int inFlight = 0;
        TimePoint nextAllowed{};
        CollectSettings settings;
    };
    struct Timer {
        TimePoint due;
        uint64_t seq;
        std::function<void()> fn;
        bool onIo;
        bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    EngineLoop(EngineShared& shared, size_t budget) : m_shared(shared), m_budget(std::max<size_t>(1, budget)) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_wake;
        if (m_epoll < 0 || m_wake < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) != 0 ||
            !(m_multi = curl_multi_init())) {
            Release();
            throw EMorvane(Gbk("无法创建网络事件循环"));
        }
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &EngineLoop::OnSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &EngineLoop::OnTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        // A finished transfer's connection is kept for the next request to its server; at
        // the budget the oldest kept one is closed to make room for a new one.
        curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, static_cast<long>(m_budget));
        curl_multi_setopt(m_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(m_budget));
        try {
            m_io = std::thread([this] { RunIo(); });
            m_started.Await(1);
        } catch (...) {
            Shutdown();
            Release();
            throw;
        }
    }

    // Nothing ends the I/O thread but the shutdown: what the loop throws (memory running
    // out) is left behind, and the loop goes on with what it holds.
    void RunIo() {
        if (!m_started.Arrive())
            return;
        for (;;) {
            try {
                IoLoop();
                return;
            } catch (...) {
            }
        }
    }

    ~EngineLoop() { Shutdown(); }

    void Shutdown() {
        {
            std::lock_guard<std::mutex> lock(m_subMutex);
            if (m_shutdown)
                return;
            m_shutdown = true;
        }
        Wake();
        if (m_io.joinable())
            m_io.join();
    }

    // After the pool has stopped: nothing calls back into the loop any more.
    // Also what a construction that failed half-way had made.
    void Release() {
        if (m_multi) {
            for (auto& [h, a] : m_active)
                curl_multi_remove_handle(m_multi, h);
            m_active.clear();
            curl_multi_cleanup(m_multi);
            m_multi = nullptr;
        }
        for (int* fd : {&m_epoll, &m_wake}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    // ---- from any thread ----

    // One write wakes the loop however many submissions follow until it looks again.
    void Wake() {
        if (m_wakePending.exchange(true))
            return;
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

    void Submit(Pending p) {
        {
            std::lock_guard<std::mutex> lock(m_subMutex);
            if (!m_shutdown) {
                m_newRequests.push_back(std::move(p));
                p.req.Done = nullptr;
            }
        }
        // After the loop has gone nothing will fetch: the request ends stopped.
        if (p.req.Done) {
            Complete(std::move(p), TransferEngine::Fetched(), std::make_exception_ptr(EStopped(Gbk("已停止"))));
            return;
        }
        Wake();
    }

    void AddTimer(int ms, std::function<void()> fn, bool onIo) {
        {
            std::lock_guard<std::mutex> lock(m_subMutex);
            if (!m_shutdown) {
                m_newTimers.push_back(Timer{SteadyClock::now() + std::chrono::milliseconds(std::max(0, ms)), 0,
                                            std::move(fn), onIo});
                fn = nullptr;
            }
        }
        if (fn) {
            Work(std::move(fn));
            return;
        }
        Wake();
    }

    void Work(std::function<void()> fn) { m_shared.Work(std::move(fn)); }

    void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(m_subMutex);
            m_stopRequested = true;
        }
        Wake();
    }

    void SetPoliteness(const std::string& key, const CollectSettings& s) {
        std::lock_guard<std::mutex> lock(m_subMutex);
        m_politeness[key] = s;
    }

    // ---- the I/O thread ----

    static int OnSocket(CURL*, curl_socket_t s, int what, void* user, void*) {
        auto* self = static_cast<EngineLoop*>(user);
        if (what == CURL_POLL_REMOVE) {
            ::epoll_ctl(self->m_epoll, EPOLL_CTL_DEL, s, nullptr);
            self->m_sockets.erase(s);
            return 0;
        }
        epoll_event ev{};
        ev.data.fd = s;
        ev.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
        if (self->m_sockets.insert(s).second) {
            if (::epoll_ctl(self->m_epoll, EPOLL_CTL_ADD, s, &ev) != 0 && errno == EEXIST)
                ::epoll_ctl(self->m_epoll, EPOLL_CTL_MOD, s, &ev);
        } else {
            ::epoll_ctl(self->m_epoll, EPOLL_CTL_MOD, s, &ev);
        }
        return 0;
    }

    static int OnTimer(CURLM*, long ms, void* user) {
        auto* self = static_cast<EngineLoop*>(user);
        if (ms < 0)
            self->m_curlDue.reset();
        else
            self->m_curlDue = SteadyClock::now() + std::chrono::milliseconds(ms);
        return 0;
    }

    void IoLoop() {
        pthread_setname_np(pthread_self(), "morvane-io");
        std::vector<epoll_event> events(256);
        TimePoint nextSweep = SteadyClock::now() + std::chrono::milliseconds(kSweepMs);
        for (;;) {
            bool stop = false;
            bool exiting = false;
            // Cleared before the submissions are taken: one made after this wakes the loop again.
            m_wakePending = false;
            {
                std::lock_guard<std::mutex> lock(m_subMutex);
                exiting = m_shutdown;
                for (Pending& p : m_newRequests)
                    Enqueue(std::move(p));
                m_newRequests.clear();
                for (Timer& t : m_newTimers) {
                    t.seq = ++m_timerSeq;
                    m_timers.push(std::move(t));
                }
                m_newTimers.clear();
                for (auto& [key, s] : m_politeness)
                    m_engines[key].settings = s;
                stop = m_stopRequested;
                m_stopRequested = false;
            }
            if (stop || exiting)
                StopEverything();
            if (exiting)
                return;

            TimePoint now = SteadyClock::now();
            FireTimers(now);
            TimePoint wakeAt = now + std::chrono::milliseconds(kSweepMs);
            Dispatch(now, wakeAt);

            if (m_curlDue)
                wakeAt = std::min(wakeAt, *m_curlDue);
            if (!m_timers.empty())
                wakeAt = std::min(wakeAt, m_timers.top().due);
            if (!m_active.empty())
                wakeAt = std::min(wakeAt, nextSweep);
            int timeout = MsUntil(wakeAt, SteadyClock::now());
            int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), timeout);
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == m_wake) {
                    uint64_t v;
                    while (::read(m_wake, &v, sizeof v) > 0) {
                    }
                    continue;
                }
                int flags = 0;
                if (events[i].events & EPOLLIN)
                    flags |= CURL_CSELECT_IN;
                if (events[i].events & EPOLLOUT)
                    flags |= CURL_CSELECT_OUT;
                if (events[i].events & (EPOLLERR | EPOLLHUP))
                    flags |= CURL_CSELECT_ERR;
                int running = 0;
                curl_multi_socket_action(m_multi, fd, flags, &running);
            }
            now = SteadyClock::now();
            if (m_curlDue && *m_curlDue <= now) {
                m_curlDue.reset();
                int running = 0;
                curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
            }
            ReadDone();
            if (now >= nextSweep) {
                Sweep(now);
                nextSweep = now + std::chrono::milliseconds(kSweepMs);
            }
        }
    }

    void Enqueue(Pending p) {
        EngineState& e = m_engines[p.req.EngineKey];
        e.queue[static_cast<int>(p.req.Order)].push_back(std::move(p));
    }

    void FireTimers(TimePoint now) {
        while (!m_timers.empty() && m_timers.top().due <= now) {
            Timer t = m_timers.top();
            m_timers.pop();
            if (t.onIo)
                t.fn();
            else
                Work(std::move(t.fn));
        }
    }

    // Keyword requests first (the longest queries), engines in turn, within the budget
    // and each engine's politeness.
    void Dispatch(TimePoint now, TimePoint& wakeAt) {
        for (int order = 0; order < 2; ++order) {
            bool progress = true;
            while (progress && m_inFlight < m_budget) {
                progress = false;
                for (auto& [key, e] : m_engines) {
                    if (m_inFlight >= m_budget)
                        break;
                    std::deque<Pending>& q = e.queue[order];
                    if (q.empty())
                        continue;
                    // Within one engine its keyword requests go first as well.
                    if (order == 1 && !e.queue[0].empty())
                        continue;
                    if (e.settings.PerEngine > 0 && e.inFlight >= e.settings.PerEngine)
                        continue;
                    if (now < e.nextAllowed) {
                        wakeAt = std::min(wakeAt, e.nextAllowed);
                        continue;
                    }
                    // An engine that said it is busy waits, all of it, then tries one request.
                    TimePoint reopens = now;
                    const EngineThrottle::Gate gate = m_shared.throttle.Ask(key, now, reopens);
                    if (gate == EngineThrottle::Gate::Closed) {
                        if (reopens > now)
                            wakeAt = std::min(wakeAt, reopens);
                        continue;
                    }
                    Pending p = std::move(q.front());
                    q.pop_front();
                    p.probe = gate == EngineThrottle::Gate::Probe;
                    if (e.settings.Interval > 0 || e.settings.Jitter > 0) {
                        int extra = e.settings.Jitter > 0
                                        ? std::uniform_int_distribution<int>(0, e.settings.Jitter)(m_random)
                                        : 0;
                        e.nextAllowed = now + std::chrono::milliseconds(e.settings.Interval + extra);
                    }
                    Begin(std::move(p), e);
                    progress = true;
                }
            }
        }
    }

    void Begin(Pending p, EngineState& e) {
        std::unique_ptr<FetchTransfer> t;
        try {
            if (p.req.BeforeSend)
                p.req.BeforeSend();
            t = std::make_unique<FetchTransfer>(p.req.Options, p.req.Url, p.req.Proxy);
        } catch (...) {
            if (p.probe)
                m_shared.throttle.ProbeDropped(p.req.EngineKey);
            Complete(std::move(p), TransferEngine::Fetched(), std::current_exception());
            return;
        }
        CURL* h = t->Handle();
        if (m_shared.client.Handle())
            curl_easy_setopt(h, CURLOPT_SHARE, m_shared.client.Handle());
        if (curl_multi_add_handle(m_multi, h) != CURLM_OK) {
            if (p.probe)
                m_shared.throttle.ProbeDropped(p.req.EngineKey);
            Complete(std::move(p), TransferEngine::Fetched(),
                     std::make_exception_ptr(EHttpError(Gbk("无法开始传输: ") + p.req.Url)));
            return;
        }
        ++e.inFlight;
        ++m_inFlight;
        m_shared.Started();
        m_active.emplace(h, Active{std::move(p), std::move(t)});
    }

    void ReadDone() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            CURL* h = msg->easy_handle;
            CURLcode rc = msg->data.result;
            Finished(h, rc);
        }
    }

    void Finished(CURL* h, CURLcode rc) {
        auto it = m_active.find(h);
        if (it == m_active.end())
            return;
        curl_multi_remove_handle(m_multi, h);
        Active& a = it->second;
        // A stale kept connection costs no query; a redirect goes on with the same handle.
        if ((a.t->RetryFresh(rc) || a.t->Continue(rc)) && curl_multi_add_handle(m_multi, h) == CURLM_OK)
            return;
        Active done = std::move(a);
        m_active.erase(it);
        EngineState& e = m_engines[done.p.req.EngineKey];
        --e.inFlight;
        --m_inFlight;
        --m_shared.inFlight;
        TransferEngine::Fetched page;
        std::exception_ptr error;
        try {
            page = done.t->TakePage();
        } catch (...) {
            error = std::current_exception();
        }
        // A busy answer holds the whole engine back (every loop's queue of it); the request
        // itself, when it may be tried again, waits in the queue with the others.
        const bool busy = done.t->Throttled();
        m_shared.throttle.Answered(done.p.req.EngineKey, done.p.probe, busy, busy ? done.t->RetryAfter() : -1,
                                   SteadyClock::now());
        done.p.probe = false;
        if (busy && done.p.attempt < e.settings.Retries) {
            ++done.p.attempt;
            Enqueue(std::move(done.p));
            return;
        }
        if (error && done.p.attempt < e.settings.Retries && done.t->Unreachable()) {
            int delayMs = std::min(kMaxBackoffMs, 1000 << std::min(done.p.attempt, 16));
            ++done.p.attempt;
            auto shared = std::make_shared<Pending>(std::move(done.p));
            m_timers.push(Timer{SteadyClock::now() + std::chrono::milliseconds(delayMs), ++m_timerSeq,
                                [this, shared] { Enqueue(std::move(*shared)); }, true});
            return;
        }
        Complete(std::move(done.p), std::move(page), error);
    }

    // Transfers that went quiet for longer than their read time-out end here.
    void Sweep(TimePoint now) {
        std::vector<CURL*> stalled;
        for (auto& [h, a] : m_active)
            if (a.t->Expired(now))
                stalled.push_back(h);
        for (CURL* h : stalled)
            Finished(h, CURLE_ABORTED_BY_CALLBACK);
    }

    void Complete(Pending p, TransferEngine::Fetched page, std::exception_ptr error) {
        --m_load;
        if (p.req.Ended) {
            try {
                p.req.Ended(error);
            } catch (...) {
            }
        }
        auto done = std::make_shared<std::function<void(TransferEngine::Fetched, std::exception_ptr)>>(std::move(p.req.Done));
        auto pagePtr = std::make_shared<TransferEngine::Fetched>(std::move(page));
        Work([done, pagePtr, error] {
            if (*done)
                (*done)(std::move(*pagePtr), error);
        });
    }

    void StopEverything() {
        auto stopped = std::make_exception_ptr(EStopped(Gbk("已停止")));
        // Thousands of queries may end here: they go to the pool in chunks, not one by one.
        std::vector<std::function<void(TransferEngine::Fetched, std::exception_ptr)>> ended;
        auto takeQueues = [&] {
            for (auto& [key, e] : m_engines) {
                for (auto& q : e.queue) {
                    for (Pending& p : q)
                        ended.push_back(std::move(p.req.Done));
                    q.clear();
                }
            }
        };
        takeQueues();
        for (auto& [h, a] : m_active) {
            curl_multi_remove_handle(m_multi, h);
            --m_engines[a.p.req.EngineKey].inFlight;
            --m_inFlight;
            --m_shared.inFlight;
            // The engine stays held back as long as it asked; the next request probes it.
            if (a.p.probe)
                m_shared.throttle.ProbeDropped(a.p.req.EngineKey);
            ended.push_back(std::move(a.p.req.Done));
        }
        m_active.clear();
        // Pauses and retries end now; what they resume finds the runs stopped.
        while (!m_timers.empty()) {
            Timer t = m_timers.top();
            m_timers.pop();
            if (t.onIo)
                t.fn();
            else
                Work(std::move(t.fn));
        }
        // Retried requests the timers put back are stopped as well.
        takeQueues();
        m_load -= ended.size();
        constexpr size_t kChunk = 4096;
        for (size_t from = 0; from < ended.size(); from += kChunk) {
            auto chunk = std::make_shared<std::vector<std::function<void(TransferEngine::Fetched, std::exception_ptr)>>>(
                std::make_move_iterator(ended.begin() + static_cast<std::ptrdiff_t>(from)),
                std::make_move_iterator(ended.begin() + static_cast<std::ptrdiff_t>(std::min(ended.size(), from + kChunk))));
            Work([chunk, stopped] {
                for (auto& done : *chunk)
                    if (done)
                        done(TransferEngine::Fetched(), stopped);
            });
        }
    }

    EngineShared& m_shared;
    const size_t m_budget;
    // Requests handed to this loop and not yet ended (queued, waiting to retry, in flight):
    // new ones go to the loop with the fewest.
    std::atomic<size_t> m_load{0};
    std::atomic<bool> m_wakePending{false};
    CURLM* m_multi = nullptr;
    int m_epoll = -1;
    int m_wake = -1;
    StartGate m_started;
    std::thread m_io;

    // Submissions, under m_subMutex.
    std::mutex m_subMutex;
    std::vector<Pending> m_newRequests;
    std::vector<Timer> m_newTimers;
    std::map<std::string, CollectSettings> m_politeness;
    bool m_stopRequested = false;
    bool m_shutdown = false;

    // The I/O thread's own.
    std::map<std::string, EngineState> m_engines;
    std::unordered_map<CURL*, Active> m_active;
    size_t m_inFlight = 0;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    uint64_t m_timerSeq = 0;
    std::optional<TimePoint> m_curlDue;
    std::unordered_set<curl_socket_t> m_sockets;
    std::mt19937 m_random{std::random_device{}()};

};

struct TransferEngine::Impl {
    // A loop that cannot be made ends the loops and the pool made before it.
    Impl(size_t budget, unsigned poolThreads, unsigned loops) : shared(poolThreads) {
        // A loop's own descriptors (its epoll, its wake-up, the client's) come out of the
        // reserve the budget leaves under the open-file limit: a small budget, under a small
        // limit, runs on fewer loops.
        loops = static_cast<unsigned>(std::clamp<size_t>(loops, 1, std::max<size_t>(1, budget / kTransfersPerLoop)));
        try {
            for (unsigned i = 0; i < loops; ++i) {
                size_t share = budget / loops + (i < budget % loops ? 1 : 0);
                m_loops.push_back(std::make_unique<EngineLoop>(shared, share));
            }
        } catch (...) {
            Shutdown();
            throw;
        }
    }
    ~Impl() { Shutdown(); }

    // An engine with a politeness of its own stays on one loop, which alone can keep its
    // limits exactly; the others go to the loop with the least to do.
    EngineLoop& LoopFor(const std::string& engineKey) {
        {
            std::lock_guard<std::mutex> lock(m_politeMutex);
            if (m_polite.count(engineKey))
                return *m_loops[std::hash<std::string>{}(engineKey) % m_loops.size()];
        }
        EngineLoop* best = m_loops.front().get();
        for (auto& l : m_loops)
            if (l->m_load < best->m_load)
                best = l.get();
        return *best;
    }

    void SetPoliteness(const std::string& key, const CollectSettings& s) {
        {
            std::lock_guard<std::mutex> lock(m_politeMutex);
            if (s.PerEngine > 0 || s.Interval > 0 || s.Jitter > 0)
                m_polite.insert(key);
            else
                m_polite.erase(key);
        }
        for (auto& l : m_loops)
            l->SetPoliteness(key, s);
    }

    void Shutdown() {
        if (m_down.exchange(true))
            return;
        for (auto& l : m_loops)
            l->Shutdown();
        shared.StopPool();
        for (auto& l : m_loops)
            l->Release();
    }

    EngineShared shared;
    std::vector<std::unique_ptr<EngineLoop>> m_loops;
    std::mutex m_politeMutex;
    std::set<std::string> m_polite;
    std::atomic<bool> m_down{false};
    // Gone after the pool that runs their batches (Shutdown comes first).
    std::mutex m_appenderMutex;
    std::map<std::filesystem::path, std::unique_ptr<HistoryAppender>> m_appenders;
};

namespace {
std::atomic<TransferEngine*> g_instance{nullptr};
}

TransferEngine& TransferEngine::Instance() {
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    // Starting a transfer costs the loop that starts it a connection set-up in the
    // kernel: a few loops start thousands at once several times faster than one.
    static TransferEngine engine(TransferBudget(OpenFileLimit()), cores, std::clamp(cores / 4, 1u, 4u));
    g_instance = &engine;
    return engine;
}

void TransferEngine::ShutdownInstance() {
    if (TransferEngine* e = g_instance.load())
        e->Shutdown();
}

namespace {

// Why the engine's threads or loops could not be made, as the collection reports it.
EMorvane StartFailure(std::exception_ptr cause) {
    std::string why;
    try {
        std::rethrow_exception(cause);
    } catch (const std::system_error& e) {
        why = Gbk("无法创建线程（") + e.code().message() + Gbk("）");
    } catch (const std::bad_alloc&) {
        why = Gbk("内存不足");
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    return EMorvane(Gbk("无法启动采集：") + why);
}

} // namespace

TransferEngine::TransferEngine(size_t budget, unsigned poolThreads, unsigned loops)
    : m_impl([&] {
          try {
              return std::make_unique<Impl>(budget, poolThreads, loops);
          } catch (...) {
              throw StartFailure(std::current_exception());
          }
      }()) {}

TransferEngine::~TransferEngine() { Shutdown(); }

void TransferEngine::Fetch(Request r) {
    EngineLoop& loop = m_impl->LoopFor(r.EngineKey);
    ++loop.m_load;
    loop.Submit(EngineLoop::Pending{std::move(r), 0});
}

// Timers wake the pool, whichever loop keeps them: the first does.
void TransferEngine::After(int ms, std::function<void()> fn) {
    m_impl->m_loops.front()->AddTimer(ms, std::move(fn), false);
}

void TransferEngine::Work(std::function<void()> fn) { m_impl->shared.Work(std::move(fn)); }

void TransferEngine::SetPoliteness(const std::string& engineKey, const CollectSettings& s) {
    m_impl->SetPoliteness(engineKey, s);
}

void TransferEngine::StopAll() {
    ++m_stopEpoch;
    for (auto& l : m_impl->m_loops)
        l->RequestStop();
}

HistoryAppender& TransferEngine::AppenderFor(const std::filesystem::path& dataDir) {
    std::lock_guard<std::mutex> lock(m_impl->m_appenderMutex);
    std::unique_ptr<HistoryAppender>& a = m_impl->m_appenders[dataDir];
    if (!a)
        a.reset(new HistoryAppender(dataDir, *this));
    return *a;
}

uint64_t TransferEngine::TakePeakInFlight() {
    return m_impl->shared.peakSinceTake.exchange(m_impl->shared.inFlight.load());
}

void TransferEngine::Shutdown() {
    ++m_stopEpoch;
    if (m_impl)
        m_impl->Shutdown();
}

} // namespace morvane
