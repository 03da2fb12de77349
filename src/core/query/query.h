#pragma once
// The query as one sequence, written once: fetch a result page, read it, scan it, pause,
// the next page, the outcome. It is a coroutine over QueryIo, which fetches (through the
// run's shared pages and the transfer engine) and pauses (the engine's timer); TSEObj
// (query/worker.h) owns it and hands its outcome to the run.
#include "query/engine.h"
#include "query/fetch.h"
#include "query/resultpage.h"

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

class CollectionRun;
class TProxy;

// What one query asks: a site's count (its template holds {$SITE}) or a keyword's rank
// over Pages result pages (the template holds {$KEYWORD} and {$COUNT} or {$INDEX}).
struct QueryAsked {
    enum : uint8_t { kCount = 0, kKeyword = 2 };
    uint8_t Kind = kCount;
    std::string Url;
    std::string Site;
    std::string Keyword;
    int32_t Pages = 0;
    std::string Charset;
    std::string Expr;
    // The engine's own block markers and "no results" texts (GBK; engines.ini).
    std::vector<std::string> Markers;
    std::vector<std::string> NoResult;
};

// The pages the query may ask for, in order: one for a count, Pages for a keyword.
std::vector<std::string> PageUrls(const QueryAsked& q);

// How a fetched page is read: converted to the program's code page for UTF-8 engines,
// then the expression's matches (all of them up to the cap for a keyword, the first for
// a count); a page without a match is then judged by Rules (query/pagecheck.h).
struct PageReading {
    std::string Charset;
    std::string Expr;
    bool AllMatches = false;
    // Without rules a page without a match counts as a real empty result.
    std::shared_ptr<const PageRules> Rules;
};
// What the query looks for on a page on which its expression found nothing.
PageRules RulesFor(const QueryAsked& q);
// The one reading of a page fetched for url. Throws ERegExprError for an expression that
// does not compile.
PageMatches ReadPage(const PageReading& how, const std::string& url, TransferEngine::Fetched page);

// A count query's value: the digits of the expression's first match, "0" without one.
std::string QueryCount(const PageMatches& page);
// One result page of a keyword query, whose earlier pages listed links: true when it
// ranked the site, value then "rank|page". Throws ERegExprError when the page had more
// matches than the cap and the site was not among them (the rank is then unknown).
bool QueryKeyword(LinkList& links, const std::string& host, int32_t page, const PageMatches& matches,
                  const std::string& url, std::string& value);

// One page as the query read it.
struct QueryPage {
    std::string Url; // the URL after redirects (the URL asked for when not known)
    int Status = 0;  // the final HTTP status; 0: not known
    std::shared_ptr<const PageMatches> Matches;
};

// How a query ended.
struct QueryOutcome {
    bool Ok = false;
    // The count or "rank|page" ("0|0": not ranked); after a failure, what was taken before it.
    std::string Value;
    // Why it failed (GBK); empty when Ok.
    std::string Reason;
    // The engine blocked the query (a verification page, an off-host redirect, a 403 or a
    // busy answer whose retries are spent): its engine cools down.
    bool Blocked = false;
    // Not asked, for its engine cools down (Reason says until when): neither ok nor failed.
    bool Skipped = false;
    // Ended by a stop (Reason "已停止"): neither ok nor failed.
    bool Stopped = false;
    int32_t PagesRead = 0;
    std::vector<QueryPage> Pages;
};

// A query's next request is not sent: its engine cools down. The message says until when.
class ECoolingDown : public EMorvane {
public:
    using EMorvane::EMorvane;
};

// The failure a query ends with: the exception's message, "error" when it has none.
QueryOutcome FailedOutcome(std::exception_ptr error);

// What the query waits on. Each callback is called once, on any thread, possibly before
// the call that asked for it has returned.
class QueryIo {
public:
    using Matches = std::shared_ptr<const PageMatches>;
    using PageDone = std::function<void(Matches, std::exception_ptr)>;

    virtual ~QueryIo() = default;
    // The matches of the page at url, read with how where the page arrives; done gets them,
    // or the error that ended the fetch or the reading.
    virtual void StartPage(const std::string& url, const PageReading& how, PageDone done) = 0;
    virtual void StartPause(int ms, std::function<void()> done) = 0;
    // The user stopped the runs since the query began.
    virtual bool Stopped() const = 0;
    // Empty while the query's engine may be asked, else why not: then the query ends
    // before its next request, skipped.
    virtual std::string CoolingDown() const { return std::string(); }

    struct PageAwaiter {
        QueryIo& io;
        std::string url;
        PageReading how;
        Matches result;
        std::exception_ptr error;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h);
        Matches await_resume();
    };
    struct PauseAwaiter {
        QueryIo& io;
        int ms;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const noexcept {}
    };
    // co_await io.Page(url, how): the page's matches, or the fetch's error thrown.
    PageAwaiter Page(std::string url, const PageReading& how) { return {*this, std::move(url), how, nullptr, nullptr}; }
    // co_await io.Pause(ms).
    PauseAwaiter Pause(int ms) { return {*this, ms}; }
};

// A query's coroutine: made suspended, started once, ended with its outcome handed to the
// callback given to Start (on the thread it ends on). Freed with the task, once it ended.
class QueryTask {
public:
    struct promise_type {
        QueryOutcome outcome;
        std::function<void(QueryOutcome)> onEnd;
        QueryTask get_return_object() { return QueryTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> h) noexcept;
            void await_resume() const noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_value(QueryOutcome o) { outcome = std::move(o); }
        void unhandled_exception() { outcome = FailedOutcome(std::current_exception()); }
    };

    QueryTask() = default;
    QueryTask(QueryTask&& o) noexcept : m_handle(std::exchange(o.m_handle, nullptr)) {}
    QueryTask& operator=(QueryTask&& o) noexcept;
    QueryTask(const QueryTask&) = delete;
    QueryTask& operator=(const QueryTask&) = delete;
    ~QueryTask();

    // Runs the query on the calling thread up to its first wait. onEnd may run (and the
    // task's owner be freed) before Start returns.
    void Start(std::function<void(QueryOutcome)> onEnd);

private:
    explicit QueryTask(std::coroutine_handle<promise_type> h) : m_handle(h) {}
    std::coroutine_handle<promise_type> m_handle;
};

// The query: each page fetched and read, a keyword's ranks scanned, a pause after every
// result page (the last one and the one that ranked included), then the outcome. Before
// each page the engine's cool-down is asked: a cooling engine ends the query skipped. A
// page on which the expression found nothing fails the query when the engine blocked it,
// or when it is not a real empty result; on a keyword's later pages, after page 1
// matched, only a block does.
QueryTask RunQuery(QueryAsked q, QueryIo& io);

// The query as the programs run it: pages through the run's shared pages and the transfer
// engine, pauses on the engine's timer.
class EngineQueryIo : public QueryIo {
public:
    struct Setup {
        TransferEngine* Engine = nullptr;
        std::shared_ptr<CollectionRun> Run;
        const TProxy* Proxy = nullptr;
        PageFetcher Options;
        TransferEngine::Priority Order = TransferEngine::Priority::Count;
        std::string EngineKey;
        // The run's keys of the pages the query may ask for, in page order.
        std::vector<std::string> PageKeys;
        // Runs in place of the engine's timer when set (tests count the pauses).
        std::function<void(int ms)> Pause;
        // The engine's stop epoch when the query began.
        uint64_t StopEpoch = 0;
    };
    explicit EngineQueryIo(Setup s) : m_s(std::move(s)) {}

    void StartPage(const std::string& url, const PageReading& how, PageDone done) override;
    void StartPause(int ms, std::function<void()> done) override;
    bool Stopped() const override;
    std::string CoolingDown() const override;
    // Tells the run the query will ask for none of its pages any more.
    void ReleaseRest();

private:
    Setup m_s;
    size_t m_released = 0;
};

} // namespace morvane
