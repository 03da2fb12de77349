#pragma once
// The transfer engine: every page fetch of every collection run goes through a few event
// loops (libcurl multi over epoll, each on an I/O thread of its own); timers for the
// pauses between result pages run on the first loop, and what a page costs in CPU
// (conversion, the expression, the history append) runs on a small pool, so a large page
// never holds up other transfers. No thread per query.
#include "data/collect.h"
#include "data/proxy.h"
#include "query/fetch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace morvane {

class HistoryAppender;

// A query ended because the user stopped the runs.
class EStopped : public EMorvane {
public:
    using EMorvane::EMorvane;
};

// A request that reached no server: the connection (to the server, or to the proxy it
// went through) could not be made, or the proxy refused to open the tunnel.
class EUnreachable : public EHttpError {
public:
    using EHttpError::EHttpError;
};

class TransferEngine {
public:
    enum class Priority : uint8_t { Keyword = 0, Count = 1 };

    // What a fetch gave: the body of the final response, where the redirects ended and
    // that response's status.
    struct Fetched {
        std::string Body;
        std::string Url; // the final URL, after redirects
        int Status = 0;  // the final response's HTTP status
    };

    struct Request {
        std::string Url;
        ProxySettings Proxy;
        PageFetcher Options;
        Priority Order = Priority::Count;
        // Politeness applies per engine (one catalogue entry): its key.
        std::string EngineKey;
        // Runs on the pool with the page, or with the error that ended the fetch.
        std::function<void(Fetched page, std::exception_ptr error)> Done;
        // Asked on the loop just before the request goes out (it must be quick): what it
        // throws ends the request unsent, with that error.
        std::function<void()> BeforeSend;
        // Asked on the loop as the request ends, before any other request goes out (it
        // must be quick): with the error that ended it, or null.
        std::function<void(const std::exception_ptr& error)> Ended;
    };

    // The engine of this process, started on first use.
    static TransferEngine& Instance();
    // Shuts the process's engine down if it was ever started (at the end of a program).
    static void ShutdownInstance();

    TransferEngine(size_t budget, unsigned poolThreads, unsigned loops = 1);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // An engine that answers it is busy (429, 503) is held back as a whole: none of its
    // requests go until its Retry-After, or the back-off, has passed, and then one at a
    // time until one is answered otherwise. A request answered busy waits in the engine's
    // queue for another try while the engine's Retries allow, else it ends with the answer.
    void Fetch(Request r);
    // fn runs on the pool after ms milliseconds (at once when stopped meanwhile: it then
    // finds CurrentStopEpoch changed).
    void After(int ms, std::function<void()> fn);
    // fn runs on the pool.
    void Work(std::function<void()> fn);

    // Politeness of one engine from now on (the defaults: no limit, no interval, no retry).
    void SetPoliteness(const std::string& engineKey, const CollectSettings& s);

    // Ends every waiting and running transfer with EStopped and fires every timer now;
    // queries started before see CurrentStopEpoch() changed and end without a line.
    void StopAll();
    // Grows by one with every StopAll (and at Shutdown) of this engine: a query on it that
    // began under an older value has been stopped.
    uint64_t CurrentStopEpoch() const { return m_stopEpoch.load(); }

    // Peak in flight since the last call (a run reads it at its start and end).
    uint64_t TakePeakInFlight();

    // The history appender of a data directory, made at its first use. It lives as long
    // as the engine, whose pool writes its batches, and ends after the pool has.
    HistoryAppender& AppenderFor(const std::filesystem::path& dataDir);

    // Ends the loop and the pool; waits for them. Pending work is dropped after StopAll.
    void Shutdown();

private:
    struct Impl;
    std::atomic<uint64_t> m_stopEpoch{0};
    std::unique_ptr<Impl> m_impl;
};

} // namespace morvane
