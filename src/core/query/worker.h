#pragma once
// TSEObj: one measurement (a site's count or a keyword's rank against one engine) on a
// thread of its own. Its end notification runs on the main thread, after which the
// worker frees itself.
#include "query/fetch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace morvane {

class TProxy;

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

// Workers created whose end notification has not yet run. Main thread only.
int32_t& RunningWorkers();

class TSEObj {
public:
    enum : uint8_t { kCount = 0, kKeyword = 2 };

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

    // Not part of a measurement's description: how the worker reaches the main thread,
    // how it fetches and how it waits between result pages.
    void SetPoster(std::shared_ptr<IMainThreadPoster> v) { m_poster = std::move(v); }
    void SetFetcher(const PageFetcher& f) { m_fetcher = f; }
    void SetPause(std::function<void(int ms)> f) { m_pause = std::move(f); }
    void SetStatusDelayMs(int ms) { m_statusDelayMs = ms; }
    // Called on the main thread right after the end notification (the CLI's report).
    void SetOnDone(std::function<void(const TSEObj&)> f) { m_onDone = std::move(f); }

    // Runs Execute on a new thread; the worker deletes itself after its end notification.
    void Start();

    const std::string& EngineName() const { return m_engineName; }
    const std::string& Site() const { return m_site; }
    const std::string& Keyword() const { return m_keyword; }
    uint8_t Kind() const { return m_kind; }
    const std::string& Value() const { return m_value; }
    const std::string& FileName() const { return m_fileName; }
    bool LineWritten() const { return m_lineWritten; }
    // Why no line was written; empty after success.
    const std::string& FailReason() const { return m_failReason; }

    // The query itself, on the calling thread (Start runs it on the worker's own).
    void Execute();
    void QueryCount(const std::string& tmpl, const std::string& site);
    void QueryKeyword(const std::string& tmpl, const std::string& keyword, const std::string& site, int32_t pages);
    void AppendResult(const std::string& line);
    void ThreadDone();

private:
    std::string Convert(std::string body) const;
    std::string FetchPage(const std::string& url) const;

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

    std::shared_ptr<IMainThreadPoster> m_poster;
    PageFetcher m_fetcher;
    std::function<void(int)> m_pause;
    int m_statusDelayMs = 2000;
    std::function<void(const TSEObj&)> m_onDone;
    bool m_started = false;
    bool m_lineWritten = false;
    std::string m_failReason;
};

} // namespace morvane
