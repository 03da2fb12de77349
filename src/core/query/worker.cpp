#include "query/worker.h"

#include "data/history.h"
#include "data/proxy.h"
#include "errors.h"
#include "platform/online.h"
#include "query/resultpage.h"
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

void TSEObj::Start() {
    if (m_started)
        return;
    m_started = true;
    std::thread([this] {
        Execute();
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
    }).detach();
}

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
    if (m_charset == "UTF-8")
        return ConvertUtf8Page(body);
    return body;
}

void TSEObj::QueryCount(const std::string& tmpl, const std::string& site) {
    const std::string url = ReplaceAll(WithoutFragment(tmpl), "{$SITE}", site);
    const std::string page = Convert(FetchPage(url));
    RegExpr re(m_expr);
    m_value = re.Exec(page) ? DigitsOnly(re.Match(0)) : "0";
}

void TSEObj::QueryKeyword(const std::string& tmpl, const std::string& keyword, const std::string& site,
                          int32_t pages) {
    m_value = "0|0";
    const std::string host = StripWww(site);
    const std::string withKeyword =
        ReplaceAll(WithoutFragment(tmpl), "{$KEYWORD}", EncodeForCharset(keyword, m_charset));
    RegExpr re(m_expr);
    LinkList links;
    for (int32_t p = 1; p <= pages; ++p) {
        const std::string url = ReplaceAll(ReplaceAll(withKeyword, "{$COUNT}", std::to_string((p - 1) * 10)),
                                           "{$INDEX}", std::to_string(p));
        const std::string page = Convert(FetchPage(url));
        const PageScan scan = ScanResultPage(re, page, host, links);
        // Beyond the cap the rank is unknown: "not found" would be a false measurement.
        if (scan.capped)
            throw ERegExprError(Gbk("第") + std::to_string(p) + Gbk("页的匹配超过") +
                                std::to_string(kMaxMatchesPerPage) + Gbk("个，站点不在其中，表达式匹配过多: ") + url);
        if (scan.rank != 0)
            m_value = std::to_string(scan.rank) + "|" + std::to_string(p);
        m_pause(1000);
        if (scan.rank != 0)
            break;
    }
}

void TSEObj::AppendResult(const std::string& line) {
    if (m_fileName.empty())
        throw EInOutError(Gbk("历史文件名无效，无法写入"));
    AppendHistoryLine(fs::path(m_fileName), line);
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
