#include "query/query.h"

#include "data/proxy.h"
#include "errors.h"
#include "query/cooling.h"
#include "query/pageshare.h"
#include "query/proxyrotation.h"
#include "query/run.h"
#include "regex/regexpr.h"
#include "text/codepage.h"
#include "text/textutil.h"

namespace morvane {

// ---- the steps of a query ----

std::vector<std::string> PageUrls(const QueryAsked& q) {
    std::vector<std::string> urls;
    if (q.Kind == QueryAsked::kCount) {
        urls.push_back(ReplaceAll(WithoutFragment(q.Url), "{$SITE}", q.Site));
    } else if (q.Kind == QueryAsked::kKeyword) {
        const std::string withKeyword =
            ReplaceAll(WithoutFragment(q.Url), "{$KEYWORD}", EncodeForCharset(q.Keyword, q.Charset));
        for (int32_t p = 1; p <= q.Pages; ++p)
            urls.push_back(ReplaceAll(ReplaceAll(withKeyword, "{$COUNT}", std::to_string((p - 1) * 10)), "{$INDEX}",
                                      std::to_string(p)));
    }
    return urls;
}

PageRules RulesFor(const QueryAsked& q) {
    PageRules rules;
    rules.Forms = q.Kind == QueryAsked::kKeyword ? KeywordForms(q.Keyword, q.Charset) : SiteForms(q.Site);
    rules.Markers = q.Markers;
    rules.NoResult = q.NoResult;
    return rules;
}

PageMatches ReadPage(const PageReading& how, const std::string& url, TransferEngine::Fetched page) {
    const bool utf8 = IsUtf8Charset(how.Charset);
    std::string converted;
    if (utf8)
        converted = ConvertUtf8Page(page.Body);
    // The raw body stays until the page is judged: a block may show only in it.
    const std::string_view text = utf8 ? std::string_view(converted) : std::string_view(page.Body);
    RegExpr re(how.Expr);
    PageMatches m = ExtractMatches(re, text, how.AllMatches, how.AllMatches ? kMaxMatchesPerPage : 1);
    m.FinalUrl = std::move(page.Url);
    m.Status = page.Status;
    if (m.Matches.empty() && how.Rules) {
        // A UTF-8 body converts to nothing only when it held a malformed sequence.
        const bool malformed = utf8 && converted.empty() && !page.Body.empty();
        m.Empty = CheckEmptyPage(*how.Rules, url, m.FinalUrl, text, page.Body, malformed);
    }
    return m;
}

std::string QueryCount(const PageMatches& page) { return page.Matches.empty() ? "0" : DigitsOnly(page.Matches[0]); }

bool QueryKeyword(LinkList& links, const std::string& host, int32_t page, const PageMatches& matches,
                  const std::string& url, std::string& value) {
    if (const size_t rank = RankAmong(links, matches, host)) {
        value = std::to_string(rank) + "|" + std::to_string(page);
        return true;
    }
    // Beyond the cap the rank is unknown: "not found" would be a false measurement.
    if (matches.Capped)
        throw ERegExprError(Gbk("第") + std::to_string(page) + Gbk("页的匹配超过") +
                            std::to_string(kMaxMatchesPerPage) + Gbk("个，站点不在其中，表达式匹配过多: ") + url);
    return false;
}

QueryOutcome FailedOutcome(std::exception_ptr error) {
    QueryOutcome out;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        out.Reason = e.what();
    } catch (...) {
    }
    if (out.Reason.empty())
        out.Reason = "error";
    return out;
}

// ---- the coroutine ----

void QueryIo::PageAwaiter::await_suspend(std::coroutine_handle<> h) {
    // The awaiter lives in the coroutine's frame: once the page is handed over, the
    // coroutine may go on (and end) on another thread before this returns.
    io.StartPage(url, how, [this, h](Matches m, std::exception_ptr e) {
        result = std::move(m);
        error = e;
        h.resume();
    });
}

QueryIo::Matches QueryIo::PageAwaiter::await_resume() {
    if (error)
        std::rethrow_exception(error);
    return std::move(result);
}

void QueryIo::PauseAwaiter::await_suspend(std::coroutine_handle<> h) {
    io.StartPause(ms, [h] { h.resume(); });
}

void QueryTask::promise_type::FinalAwaiter::await_suspend(std::coroutine_handle<promise_type> h) noexcept {
    // Whoever is told may free the task, and the frame with it: nothing here is touched after.
    std::function<void(QueryOutcome)> onEnd = std::move(h.promise().onEnd);
    QueryOutcome outcome = std::move(h.promise().outcome);
    if (onEnd)
        onEnd(std::move(outcome));
}

QueryTask& QueryTask::operator=(QueryTask&& o) noexcept {
    if (this != &o) {
        if (m_handle)
            m_handle.destroy();
        m_handle = std::exchange(o.m_handle, nullptr);
    }
    return *this;
}

QueryTask::~QueryTask() {
    if (m_handle)
        m_handle.destroy();
}

void QueryTask::Start(std::function<void(QueryOutcome)> onEnd) {
    if (!m_handle)
        return;
    std::coroutine_handle<promise_type> h = m_handle;
    h.promise().onEnd = std::move(onEnd);
    h.resume();
}

QueryTask RunQuery(QueryAsked q, QueryIo& io) {
    QueryOutcome out;
    try {
        if (io.Stopped())
            throw EStopped(Gbk("已停止"));
        const bool keyword = q.Kind == QueryAsked::kKeyword;
        const PageReading how{q.Charset, q.Expr, keyword, std::make_shared<const PageRules>(RulesFor(q))};
        const std::vector<std::string> urls = PageUrls(q);
        const std::string host = RankHost(q.Site);
        LinkList links;
        bool firstPageMatched = false;
        if (keyword)
            out.Value = "0|0";
        for (size_t i = 0; i < urls.size(); ++i) {
            if (std::string why = io.CoolingDown(); !why.empty())
                throw ECoolingDown(why);
            QueryIo::Matches m = co_await io.Page(urls[i], how);
            ++out.PagesRead;
            out.Pages.push_back(QueryPage{m->FinalUrl.empty() ? urls[i] : m->FinalUrl, m->Status, m});
            if (io.Stopped())
                throw EStopped(Gbk("已停止"));
            if (i == 0)
                firstPageMatched = !m->Matches.empty();
            // A page without a match: a block fails the query; so does a page that is no real
            // empty result, unless it follows a first page that matched (the results ran out).
            if (m->Matches.empty() && m->Empty.What == EmptyPage::Kind::Blocked) {
                out.Blocked = true;
                throw EMorvane(m->Empty.Reason);
            }
            if (m->Matches.empty() && m->Empty.What == EmptyPage::Kind::Unrecognised && !(keyword && firstPageMatched))
                throw EMorvane(m->Empty.Reason);
            if (!keyword) {
                out.Value = QueryCount(*m);
                break;
            }
            const bool found = QueryKeyword(links, host, static_cast<int32_t>(i + 1), *m, urls[i], out.Value);
            // The pause follows every page, the last one and the one that ranked included.
            co_await io.Pause(1000);
            if (io.Stopped())
                throw EStopped(Gbk("已停止"));
            if (found)
                break;
        }
        out.Ok = true;
    } catch (const ECoolingDown& e) {
        out.Ok = false;
        out.Skipped = true;
        out.Reason = e.what();
    } catch (const EStopped& e) {
        out.Ok = false;
        out.Stopped = true;
        out.Reason = e.what();
    } catch (...) {
        QueryOutcome failed = FailedOutcome(std::current_exception());
        out.Ok = false;
        out.Reason = std::move(failed.Reason);
    }
    co_return out;
}

// ---- on the transfer engine ----

void EngineQueryIo::StartPage(const std::string& url, const PageReading& how, PageDone done) {
    TransferEngine& engine = *m_s.Engine;
    TransferEngine::Request base;
    base.Url = url;
    if (m_s.Proxy)
        base.Proxy = m_s.Proxy->Snapshot();
    base.Options = m_s.Options;
    base.Order = m_s.Order;
    base.EngineKey = m_s.EngineKey;
    // Once the disk is full the run's pages are not fetched any more: nothing could keep them.
    base.BeforeSend = [run = m_s.Run, key = m_s.EngineKey] {
        run->CheckRoom();
        run->CheckCoolDown(key);
    };
    // A blocking answer cools the engine before its next request can go.
    base.Ended = [run = m_s.Run, key = m_s.EngineKey](const std::exception_ptr& error) {
        if (IsBlockingError(error))
            run->EngineBlocked(key);
    };
    // What reading the page needs goes by value: a shared fetch may end after the query
    // that asked for it first.
    auto fetch = [&engine, base, how, run = m_s.Run](std::function<void(PageShare::Result, std::exception_ptr)> finish) {
        // Through the pool when it serves the engine.
        if (run->Proxies().Serves(base.EngineKey))
            return FetchThroughPool(engine, run, base, how, std::move(finish));
        TransferEngine::Request r = base;
        r.Done = [how, finish, url = r.Url](TransferEngine::Fetched page, std::exception_ptr error) {
            if (error) {
                finish(nullptr, error);
                return;
            }
            PageShare::Result result;
            try {
                result = std::make_shared<const PageMatches>(ReadPage(how, url, std::move(page)));
            } catch (...) {
                finish(nullptr, std::current_exception());
                return;
            }
            finish(std::move(result), nullptr);
        };
        engine.Fetch(std::move(r));
    };
    auto onResult = [this, done = std::move(done)](PageShare::Result r, std::exception_ptr error) {
        // This page is read: the run may drop it once nobody else needs it.
        if (m_released < m_s.PageKeys.size())
            m_s.Run->Share().Release(m_s.PageKeys[m_released++]);
        done(std::move(r), error);
    };
    if (m_released < m_s.PageKeys.size())
        m_s.Run->Share().Get(m_s.PageKeys[m_released], fetch, std::move(onResult));
    else
        fetch(std::move(onResult));
}

void EngineQueryIo::StartPause(int ms, std::function<void()> done) {
    if (m_s.Pause) {
        m_s.Pause(ms);
        m_s.Engine->Work(std::move(done));
        return;
    }
    m_s.Engine->After(ms, std::move(done));
}

bool EngineQueryIo::Stopped() const { return m_s.Engine->CurrentStopEpoch() != m_s.StopEpoch; }

std::string EngineQueryIo::CoolingDown() const { return m_s.Run->CoolDowns().SkipReason(m_s.EngineKey); }

void EngineQueryIo::ReleaseRest() {
    for (size_t i = m_released; i < m_s.PageKeys.size(); ++i)
        m_s.Run->Share().Release(m_s.PageKeys[i]);
    m_released = m_s.PageKeys.size();
    m_s.PageKeys.clear();
    m_s.PageKeys.shrink_to_fit();
}

} // namespace morvane
