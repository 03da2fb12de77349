#pragma once
// TSEObj: one measurement (a site's count or a keyword's rank against one engine). Once
// started, its fetches and pauses run on the process's transfer engine (no thread of its
// own); its end notification runs on the main thread, after which the worker frees itself.
#include "query/fetch.h"
#include "query/query.h"
#include "query/resultpage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <exception>

namespace morvane {

class TProxy;
class CollectionRun;
class TransferEngine;

// Hands work to the main thread (the window's event loop, or the CLI's queue).
class IMainThreadPoster {
public:
    virtual ~IMainThreadPoster() = default;
    virtual void Post(std::function<void()> fn) = 0;
    virtual void PostDelayed(int ms, std::function<void()> fn) = 0;
};

// The first panel of the status bar.
class IStatusSink {
public:
    virtual ~IStatusSink() = default;
    virtual void SetStatusText(const std::string& gbk) = 0;
};

// Workers created whose end notification has not yet run, across runs. Main thread only.
int32_t& RunningWorkers();

// One query of a run: one engine asked for one site's page or link count, or for one
// keyword's rank. Created, configured and started once; its end notification runs on the
// main thread, which then frees it. TSEO (data/catalogue.h) is the engine it asks.
class TSEObj {
public:
    enum : uint8_t { kCount = QueryAsked::kCount, kKeyword = QueryAsked::kKeyword };

    // Created stopped and counted in RunningWorkers.
    explicit TSEObj(std::string engineName);
    ~TSEObj() = default;
    TSEObj(const TSEObj&) = delete;
    TSEObj& operator=(const TSEObj&) = delete;

    void SetCharset(std::string v) { m_charset = std::move(v); }
    void SetURL(std::string v) { m_url = std::move(v); }
    void SetKind(uint8_t v) { m_kind = v; }
    void SetSite(std::string v) { m_site = std::move(v); }
    void SetKeyword(std::string v) { m_keyword = std::move(v); }
    void SetPages(int32_t v) { m_pages = v; }
    void SetStamp(std::string v) { m_stamp = std::move(v); }
    void SetExpr(std::string v) { m_expr = std::move(v); }
    void SetStatusBar(std::shared_ptr<IStatusSink> v) { m_status = std::move(v); }
    void SetFileName(std::string v) { m_fileName = std::move(v); }
    void SetProxy(const TProxy* v) { m_proxy = v; }
    // The engine's own block markers and "no results" texts (GBK; engines.ini).
    void SetMarkers(std::vector<std::string> v) { m_markers = std::move(v); }
    void SetNoResult(std::vector<std::string> v) { m_noResult = std::move(v); }

    // Not part of a measurement's description: how the worker reaches the main thread,
    // how it fetches and how it waits between result pages.
    void SetPoster(std::shared_ptr<IMainThreadPoster> v) { m_poster = std::move(v); }
    void SetFetcher(const PageFetcher& f) { m_fetcher = f; }
    // A pause given here runs in place of the engine's timer (tests count them).
    void SetPause(std::function<void(int ms)> f) { m_pause = std::move(f); }
    void SetStatusDelayMs(int ms) { m_statusDelayMs = ms; }
    // Called on the main thread right after the end notification (the CLI's report).
    void SetOnDone(std::function<void(const TSEObj&)> f) { m_onDone = std::move(f); }
    // The run the worker belongs to (every worker has one before it starts): its journal,
    // its shared pages, its counts.
    void SetRun(std::shared_ptr<CollectionRun> v) { m_run = std::move(v); }
    const std::shared_ptr<CollectionRun>& Run() const { return m_run; }
    // The engine that fetches and pauses for it (the process's own unless set); a stop of
    // that engine from now on stops the query.
    void SetEngine(TransferEngine* v);

    // Hands the query to the transfer engine and returns; the worker deletes itself
    // after its end notification. std::logic_error without a run.
    void Start();

    // The keys under which the run shares the pages this query may fetch, in page order.
    std::vector<std::string> PageKeys() const;
    // Tells the run which pages this query may ask for; before any query of it starts.
    void PrepareShare();
    // The worker could not be made ready: once started it ends at once with the reason,
    // as a failed query does (no line, its end notification as usual).
    void SetStartError(std::exception_ptr error) { m_startError = std::move(error); }

    const std::string& EngineName() const { return m_engineName; }
    const std::string& Site() const { return m_site; }
    const std::string& Keyword() const { return m_keyword; }
    uint8_t Kind() const { return m_kind; }
    const std::string& Stamp() const { return m_stamp; }
    const std::string& Value() const { return m_value; }
    const std::string& FileName() const { return m_fileName; }
    bool LineWritten() const { return m_lineWritten; }
    // Why no line was written; empty after success.
    const std::string& FailReason() const { return m_failReason; }
    // Not asked, for its engine cools down (FailReason says until when): not a failure.
    bool Skipped() const { return m_skipped; }
    // Ended by a stop (FailReason "已停止"): not a failure either.
    bool Stopped() const { return m_stopped; }

    // What the query asks, as its coroutine takes it.
    QueryAsked Asked() const;
    // The query itself (Start calls it on the engine's pool): its coroutine (RunQuery in
    // query/query.h) over io, run to its end as io answers; its outcome then goes to
    // AppendResult. io lives until the end notification.
    void Execute(QueryIo& io);
    // The outcome becomes the run's (history line, journal line, counts: CollectionRun::
    // Record); then the end notification.
    void AppendResult(QueryOutcome outcome);
    // The end notification, on the main thread: the status bar says the query is done
    // (the message still names it a query thread, as users know it).
    void ThreadDone();

private:
    TransferEngine& Engine() const;
    // The end notification goes to the main thread, where the worker is freed.
    void Finish();

    std::string m_engineName;
    std::string m_charset;
    std::string m_url;
    uint8_t m_kind = kCount;
    std::string m_site;
    std::string m_keyword;
    int32_t m_pages = 0;
    std::string m_stamp;
    std::string m_expr;
    std::string m_value;
    std::shared_ptr<IStatusSink> m_status;
    std::string m_fileName;
    const TProxy* m_proxy = nullptr;
    std::vector<std::string> m_markers;
    std::vector<std::string> m_noResult;

    std::shared_ptr<IMainThreadPoster> m_poster;
    PageFetcher m_fetcher;
    std::function<void(int)> m_pause;
    int m_statusDelayMs = 2000;
    std::function<void(const TSEObj&)> m_onDone;
    bool m_started = false;
    bool m_lineWritten = false;
    bool m_skipped = false;
    bool m_stopped = false;
    std::string m_failReason;

    std::shared_ptr<CollectionRun> m_run;
    TransferEngine* m_engine = nullptr;
    std::exception_ptr m_startError;
    uint64_t m_stopEpoch = 0;
    std::vector<std::string> m_pageKeys;
    // The query once started: its fetches and pauses, and its coroutine.
    std::unique_ptr<EngineQueryIo> m_io;
    QueryTask m_task;
};

} // namespace morvane
