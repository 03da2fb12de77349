/*
 * Carries one query from its settings to its end notification. Start builds the io object and
 * hands Execute to the transfer engine; the coroutine's outcome goes to AppendResult, then through
 * the run's Record to Finish, which posts ThreadDone and the delete to the main thread. The worker
 * owns itself from Start on, so callers must not touch it once it may have ended.
 */
#include "query/worker.h"

#include "platform/online.h"
#include "query/engine.h"
#include "query/pageshare.h"
#include "query/run.h"
#include "text/codepage.h"

#include <stdexcept>

namespace morvane {

int32_t& RunningWorkers() {
    static int32_t count = 0;
    return count;
}

TSEObj::TSEObj(std::string engineName) : m_engineName(std::move(engineName)) { ++RunningWorkers(); }

QueryAsked TSEObj::Asked() const {
    QueryAsked q;
    q.Kind = m_kind;
    q.Url = m_url;
    q.Site = m_site;
    q.Keyword = m_keyword;
    q.Pages = m_pages;
    q.Charset = m_charset;
    q.Expr = m_expr;
    q.Markers = m_markers;
    q.NoResult = m_noResult;
    return q;
}

std::vector<std::string> TSEObj::PageKeys() const {
    std::vector<std::string> keys;
    for (const std::string& url : PageUrls(Asked()))
        keys.push_back(PageShare::Key(m_engineName, m_kind == kKeyword, m_expr, url));
    return keys;
}

void TSEObj::PrepareShare() {
    // A filled key list marks the work as done, so a second call does not register the same pages
    // twice.
    if (!m_run || !m_pageKeys.empty())
        return;
    m_pageKeys = PageKeys();
    for (const std::string& k : m_pageKeys)
        m_run->Share().Register(k);
}

TransferEngine& TSEObj::Engine() const { return m_engine ? *m_engine : TransferEngine::Instance(); }

void TSEObj::SetEngine(TransferEngine* v) {
    m_engine = v;
    // The epoch is taken here and not in Start, so a stop that falls between the two still reaches
    // this query.
    m_stopEpoch = Engine().CurrentStopEpoch();
}

void TSEObj::Start() {
    if (m_started)
        return;
    // Tested before m_started is set, so a worker refused here can be given a run and started
    // again.
    if (!m_run)
        throw std::logic_error("TSEObj started without a run");
    m_started = true;
    if (!m_engine)
        SetEngine(&TransferEngine::Instance());
    EngineQueryIo::Setup io;
    io.Engine = m_engine;
    io.Run = m_run;
    io.Proxy = m_proxy;
    io.Options = m_fetcher;
    io.Order = m_kind == kKeyword ? TransferEngine::Priority::Keyword : TransferEngine::Priority::Count;
    io.EngineKey = m_engineName;
    io.PageKeys = std::move(m_pageKeys);
    io.Pause = m_pause;
    io.StopEpoch = m_stopEpoch;
    m_io = std::make_unique<EngineQueryIo>(std::move(io));
    if (m_startError) {
        // Even this failure goes through the engine's work queue and AppendResult, so the run
        // records it and the worker is freed in the usual way.
        Engine().Work([this] { AppendResult(FailedOutcome(m_startError)); });
        return;
    }
    // Must stay the last statement: the worker may already be deleted when Work returns.
    Engine().Work([this] { Execute(*m_io); });
}

void TSEObj::Execute(QueryIo& io) {
    // The task is a member so that the coroutine outlives this call while it waits for io.
    m_task = RunQuery(Asked(), io);
    // The query may end, and the worker be freed, before Start returns.
    m_task.Start([this](QueryOutcome outcome) { AppendResult(std::move(outcome)); });
}

void TSEObj::AppendResult(QueryOutcome outcome) {
    // Pages this query will not ask for any more.
    if (m_io)
        m_io->ReleaseRest();
    m_value = outcome.Value;
    m_skipped = outcome.Skipped;
    m_stopped = outcome.Stopped;
    // The callback ends in Finish, which can free the worker, so no member may be used after this
    // call.
    m_run->Record(*this, outcome, Engine(), [this](bool written, const std::string& reason) {
        m_lineWritten = written;
        m_failReason = reason;
        Finish();
    });
}

void TSEObj::Finish() {
    // The local copy keeps the poster alive through Post, since the main thread may delete the
    // worker, and its own reference, before Post returns.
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
    // The count falls before m_onDone runs, so the callback sees 0 when this was the last worker.
    if (--RunningWorkers() == 0) {
        if (m_status)
            m_status->SetStatusText(Gbk("查询全部结束"));
        // The online state follows two seconds later, without holding up the main thread.
        if (m_poster && m_status) {
            // The delayed function captures the status sink and not this, because the worker is
            // deleted long before the delay has passed.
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
