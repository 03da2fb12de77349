#include "query/worker.h"

#include "data/history.h"
#include "data/proxy.h"
#include "errors.h"
#include "platform/online.h"
#include "query/appender.h"
#include "query/engine.h"
#include "query/pageshare.h"
#include "query/resultpage.h"
#include "query/run.h"
#include "regex/regexpr.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <chrono>
#include <thread>

namespace morvane {

int32_t& RunningWorkers() {
    static int32_t count = 0;
    return count;
}

TSEObj::TSEObj(std::string engineName) : m_engineName(std::move(engineName)) {
    ++RunningWorkers();
    m_pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

void TSEObj::SetEngine(TransferEngine* v) {
    m_engine = v;
    m_stopEpoch = Engine().CurrentStopEpoch();
}

// ---- the steps of a query ----

std::string TSEObj::CountUrl() const { return ReplaceAll(WithoutFragment(m_url), "{$SITE}", m_site); }

std::string TSEObj::KeywordTemplate() const {
    return ReplaceAll(WithoutFragment(m_url), "{$KEYWORD}", EncodeForCharset(m_keyword, m_charset));
}

std::string TSEObj::KeywordPageUrl(const std::string& withKeyword, int32_t page) const {
    return ReplaceAll(ReplaceAll(withKeyword, "{$COUNT}", std::to_string((page - 1) * 10)), "{$INDEX}",
                      std::to_string(page));
}

void TSEObj::TakeCountMatches(const PageMatches& m) {
    m_value = m.Matches.empty() ? "0" : DigitsOnly(m.Matches[0]);
}

bool TSEObj::TakeKeywordMatches(int32_t page, const PageMatches& m, const std::string& url) {
    // Links of earlier pages never held the host, so only the new ones can.
    for (const std::string& link : m.Matches) {
        if (m_links.Add(link) && link.find(m_host) != std::string::npos) {
            m_value = std::to_string(m_links.size()) + "|" + std::to_string(page);
            return true;
        }
    }
    // Beyond the cap the rank is unknown: "not found" would be a false measurement.
    if (m.Capped)
        throw ERegExprError(Gbk("第") + std::to_string(page) + Gbk("页的匹配超过") +
                            std::to_string(kMaxMatchesPerPage) + Gbk("个，站点不在其中，表达式匹配过多: ") + url);
    return false;
}

std::vector<std::string> TSEObj::PageKeys() const {
    std::vector<std::string> keys;
    if (m_kind == kCount) {
        keys.push_back(PageShare::Key(m_engineName, false, m_expr, CountUrl()));
    } else if (m_kind == kKeyword) {
        const std::string withKeyword = KeywordTemplate();
        for (int32_t p = 1; p <= m_pages; ++p)
            keys.push_back(PageShare::Key(m_engineName, true, m_expr, KeywordPageUrl(withKeyword, p)));
    }
    return keys;
}

// ---- to its end on the calling thread ----

void TSEObj::Execute() {
    try {
        if (m_kind == kCount)
            QueryCount(m_url, m_site);
        else if (m_kind == kKeyword)
            QueryKeyword(m_url, m_keyword, m_site, m_pages);
        AppendResult(m_stamp + "|" + m_engineName + "|" + m_value);
        m_lineWritten = true;
    } catch (const std::exception& e) {
        // A failed query writes no line; the reason stays for whoever reports on the run.
        m_failReason = e.what();
        if (m_failReason.empty())
            m_failReason = "error";
    }
}

std::string TSEObj::FetchPage(const std::string& url) const {
    ProxySettings proxy;
    if (m_proxy)
        proxy = m_proxy->Snapshot();
    return m_fetcher.FetchPage(url, proxy);
}

std::string TSEObj::Convert(std::string body) const {
    if (IsUtf8Charset(m_charset))
        return ConvertUtf8Page(body);
    return body;
}

void TSEObj::QueryCount(const std::string& tmpl, const std::string& site) {
    const std::string url = ReplaceAll(WithoutFragment(tmpl), "{$SITE}", site);
    const std::string page = Convert(FetchPage(url));
    RegExpr re(m_expr);
    TakeCountMatches(ExtractMatches(re, page, false, 1));
}

void TSEObj::QueryKeyword(const std::string& tmpl, const std::string& keyword, const std::string& site,
                          int32_t pages) {
    m_value = "0|0";
    m_host = StripWww(site);
    m_links = LinkList();
    const std::string withKeyword =
        ReplaceAll(WithoutFragment(tmpl), "{$KEYWORD}", EncodeForCharset(keyword, m_charset));
    RegExpr re(m_expr);
    for (int32_t p = 1; p <= pages; ++p) {
        const std::string url = KeywordPageUrl(withKeyword, p);
        const std::string page = Convert(FetchPage(url));
        const bool found = TakeKeywordMatches(p, ExtractMatches(re, page, true, kMaxMatchesPerPage), url);
        m_pause(1000);
        if (found)
            break;
    }
}

void TSEObj::AppendResult(const std::string& line) {
    if (m_fileName.empty())
        throw EInOutError(Gbk("历史文件名无效，无法写入"));
    AppendHistoryLine(fs::path(m_fileName), line);
}

// ---- on the transfer engine ----

TransferEngine& TSEObj::Engine() const { return m_engine ? *m_engine : TransferEngine::Instance(); }

bool TSEObj::Stopped() const { return Engine().CurrentStopEpoch() != m_stopEpoch; }

void TSEObj::Start() {
    if (m_started)
        return;
    m_started = true;
    if (!m_engine)
        SetEngine(&TransferEngine::Instance());
    if (m_startError) {
        Engine().Work([this] { Fail(m_startError); });
        return;
    }
    Engine().Work([this] { Begin(); });
}

void TSEObj::PrepareShare() {
    if (!m_run || !m_pageKeys.empty())
        return;
    m_pageKeys = PageKeys();
    for (const std::string& k : m_pageKeys)
        m_run->Share().Register(k);
}


void TSEObj::Begin() {
    try {
        if (Stopped())
            throw EStopped(Gbk("已停止"));
        if (m_kind == kCount) {
            RequestPage(CountUrl(), false, [this](const PageMatches& m) {
                TakeCountMatches(m);
                End();
            });
        } else if (m_kind == kKeyword) {
            m_value = "0|0";
            m_host = StripWww(m_site);
            m_withKeyword = KeywordTemplate();
            if (m_pages <= 0)
                End();
            else
                KeywordPage(1);
        } else {
            End();
        }
    } catch (...) {
        Fail(std::current_exception());
    }
}

void TSEObj::KeywordPage(int32_t page) {
    const std::string url = KeywordPageUrl(m_withKeyword, page);
    RequestPage(url, true, [this, page, url](const PageMatches& m) {
        const bool found = TakeKeywordMatches(page, m, url);
        // The pause follows every page, the last one and the one that ranked included.
        PauseThen(1000, [this, page, found] {
            if (found || page >= m_pages)
                End();
            else
                KeywordPage(page + 1);
        });
    });
}

void TSEObj::RequestPage(const std::string& url, bool allMatches, std::function<void(const PageMatches&)> then) {
    // What reading a fetched page needs, by value: a shared fetch may end after the query
    // that asked for it first.
    const std::string charset = m_charset;
    const std::string expr = m_expr;
    TransferEngine& engine = Engine();
    TransferEngine::Request base;
    base.Url = url;
    if (m_proxy)
        base.Proxy = m_proxy->Snapshot();
    base.Options = m_fetcher;
    base.Order = m_kind == kKeyword ? TransferEngine::Priority::Keyword : TransferEngine::Priority::Count;
    base.EngineKey = m_engineName;
    // Once the disk is full the run's pages are not fetched any more: nothing could keep them.
    if (m_run)
        base.BeforeSend = [run = m_run] { run->CheckRoom(); };
    auto fetch = [&engine, base, charset, expr, allMatches](std::function<void(PageShare::Result, std::exception_ptr)> done) {
        TransferEngine::Request r = base;
        r.Done = [charset, expr, allMatches, done](std::string body, std::exception_ptr error) {
            if (error) {
                done(nullptr, error);
                return;
            }
            PageShare::Result result;
            try {
                std::string page = IsUtf8Charset(charset) ? ConvertUtf8Page(body) : std::move(body);
                RegExpr re(expr);
                result = std::make_shared<const PageMatches>(
                    ExtractMatches(re, page, allMatches, allMatches ? kMaxMatchesPerPage : 1));
            } catch (...) {
                done(nullptr, std::current_exception());
                return;
            }
            done(std::move(result), nullptr);
        };
        engine.Fetch(std::move(r));
    };
    auto onResult = [this, then = std::move(then)](PageShare::Result r, std::exception_ptr error) {
        try {
            // This page is read: the run may drop it once nobody else needs it.
            if (m_run && m_keysReleased < m_pageKeys.size())
                m_run->Share().Release(m_pageKeys[m_keysReleased++]);
            if (error)
                std::rethrow_exception(error);
            if (Stopped())
                throw EStopped(Gbk("已停止"));
            then(*r);
        } catch (...) {
            Fail(std::current_exception());
        }
    };
    if (m_run && m_keysReleased < m_pageKeys.size())
        m_run->Share().Get(m_pageKeys[m_keysReleased], fetch, std::move(onResult));
    else
        fetch(std::move(onResult));
}

void TSEObj::PauseThen(int ms, std::function<void()> then) {
    auto guarded = [this, then = std::move(then)] {
        try {
            if (Stopped())
                throw EStopped(Gbk("已停止"));
            then();
        } catch (...) {
            Fail(std::current_exception());
        }
    };
    if (m_pauseSet) {
        m_pause(ms);
        Engine().Work(std::move(guarded));
        return;
    }
    Engine().After(ms, std::move(guarded));
}

void TSEObj::Fail(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        m_failReason = e.what();
    } catch (...) {
        m_failReason.clear();
    }
    if (m_failReason.empty())
        m_failReason = "error";
    m_lineWritten = false;
    m_failed = true;
    End();
}

void TSEObj::End() {
    // Pages this query will not ask for any more.
    if (m_run) {
        for (size_t i = m_keysReleased; i < m_pageKeys.size(); ++i)
            m_run->Share().Release(m_pageKeys[i]);
        m_keysReleased = m_pageKeys.size();
    }
    m_pageKeys.clear();
    m_pageKeys.shrink_to_fit();
    if (m_run) {
        // Written with the other measurements ending now, under one lock.
        HistoryAppender::Item item;
        if (!m_failed && m_fileName.empty()) {
            m_failReason = Gbk("历史文件名无效，无法写入");
            m_failed = true;
        }
        if (!m_failed) {
            item.File = m_fileName;
            item.Line = m_stamp + "|" + m_engineName + "|" + m_value;
        }
        item.JournalLine = [this](bool ok, const std::string& error) {
            return m_run->JournalLineFor(*this, ok, ok ? m_value : m_failed ? m_failReason : error);
        };
        item.JournalFailed = [this](const std::string& error) { m_run->JournalLineFailed(error); };
        item.Done = [this](bool ok, const std::string& error) {
            if (!m_failed) {
                m_lineWritten = ok;
                if (!ok) {
                    m_failReason = error.empty() ? "error" : error;
                    m_failed = true;
                }
            }
            m_run->QueryEnded(*this); // never throws
            Finish();
        };
        HistoryAppender::For(m_run->DataDir(), Engine()).Append(std::move(item));
        return;
    }
    if (!m_failed) {
        try {
            AppendResult(m_stamp + "|" + m_engineName + "|" + m_value);
            m_lineWritten = true;
        } catch (const std::exception& e) {
            m_failReason = e.what();
            if (m_failReason.empty())
                m_failReason = "error";
            m_failed = true;
        }
    }
    Finish();
}

void TSEObj::Finish() {
    auto poster = m_poster;
    if (poster) {
        poster->Post([this] {
            ThreadDone();
            delete this;
        });
    }
    // Without a main thread to report to there is nobody to free the worker but itself.
    else
        delete this;
}

void TSEObj::ThreadDone() {
    if (m_status) {
        if (m_kind == kCount)
            m_status->SetStatusText(Gbk("查询线程[") + m_site + "|" + m_engineName + Gbk("]执行完毕！"));
        else if (m_kind == kKeyword)
            m_status->SetStatusText(Gbk("查询线程[") + m_keyword + "|" + m_site + "|" + m_engineName +
                                    Gbk("]执行完毕！"));
    }
    if (--RunningWorkers() == 0) {
        if (m_status)
            m_status->SetStatusText(Gbk("查询全部结束"));
        // The online state follows two seconds later, without holding up the main thread.
        if (m_poster && m_status) {
            auto status = m_status;
            m_poster->PostDelayed(m_statusDelayMs, [status] {
                status->SetStatusText(IsOnline() ? Gbk("在线状态") : Gbk("离线状态"));
            });
        }
    }
    if (m_onDone)
        m_onDone(*this);
}

} // namespace morvane
