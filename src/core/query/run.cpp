#include "query/run.h"

#include "data/catalogue.h"
#include "data/history.h"
#include "data/workspace.h"
#include "errors.h"
#include "query/appender.h"
#include "query/engine.h"
#include "query/resultlist.h"
#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace morvane {

CollectionRun::CollectionRun(std::string stamp, fs::path dataDir, bool journal)
    : m_stamp(std::move(stamp)), m_dataDir(std::move(dataDir)), m_journal(journal) {}

int64_t CollectionRun::EnsureNumber() {
    if (!m_journal)
        return 0;
    if (int64_t n = m_number.load())
        return n;
    std::lock_guard<std::mutex> lock(m_numberMutex);
    if (int64_t n = m_number.load())
        return n;
    int64_t n = -1;
    std::vector<std::string> warnings;
    std::string error;
    try {
        n = BeginJournalRun(m_dataDir, &warnings);
    } catch (const std::exception& e) {
        // Without a writable journal the run still measures; its history appends report
        // the same cause themselves, and the run says that the journal misses it.
        error = e.what();
    }
    m_number = n;
    for (const std::string& w : warnings)
        Warn(w, false);
    if (n <= 0)
        Warn(Gbk("运行日志未能记下本次运行：") + (error.empty() ? std::string("error") : error), true);
    return n;
}

void CollectionRun::SetJournalReport(std::shared_ptr<IMainThreadPoster> poster,
                                     std::function<void(const std::string&)> report) {
    std::lock_guard<std::mutex> lock(m_warnMutex);
    m_reportPoster = std::move(poster);
    m_report = std::move(report);
}

std::vector<std::string> CollectionRun::JournalWarnings() const {
    std::lock_guard<std::mutex> lock(m_warnMutex);
    return m_warnings;
}

void CollectionRun::Warn(const std::string& gbk, bool lost) {
    // A full disk fails every line the same way: each trouble is told once, and a run
    // that loses thousands of lines keeps a few of their reasons.
    constexpr size_t kMaxWarnings = 20;
    if (lost)
        m_journalLost = true;
    std::shared_ptr<IMainThreadPoster> poster;
    std::function<void(const std::string&)> report;
    {
        std::lock_guard<std::mutex> lock(m_warnMutex);
        if (m_warnings.size() >= kMaxWarnings || std::find(m_warnings.begin(), m_warnings.end(), gbk) != m_warnings.end())
            return;
        m_warnings.push_back(gbk);
        poster = m_reportPoster;
        report = m_report;
    }
    if (poster && report) {
        try {
            poster->Post([report, gbk] { report(gbk); });
        } catch (...) {
        }
    }
}

void CollectionRun::JournalLineFailed(const std::string& error) {
    Warn(Gbk("运行日志的记录未能写入：") + (error.empty() ? std::string("error") : error), true);
    NoteWriteFailure();
}

void CollectionRun::NoteWriteFailure() {
    if (m_diskFull.load())
        return;
    const int64_t free = FreeBytes(m_dataDir);
    if (free >= 0 && free < kMinFreeBytes)
        m_diskFull = true;
}

void CollectionRun::CheckRoom() {
    if (!m_diskFull.load()) {
        // One statvfs per page: far cheaper than the fetch it may save.
        const int64_t free = FreeBytes(m_dataDir);
        if (free < 0 || free >= kMinFreeBytes)
            return;
        m_diskFull = true;
    }
    throw EInOutError(Gbk("磁盘已满"), ENOSPC);
}

void CollectionRun::CheckCoolDown(const std::string& engineName) const {
    if (std::string why = m_coolDowns.SkipReason(engineName); !why.empty())
        throw ECoolingDown(why);
}

void CollectionRun::EngineBlocked(const std::string& engineName) {
    m_coolDowns.NoteBlocked(engineName, std::time(nullptr));
}

void CollectionRun::LoadCoolDowns() {
    std::vector<std::string> warnings;
    try {
        m_coolDowns.Load(m_dataDir, std::time(nullptr), &warnings);
    } catch (const std::exception& e) {
        warnings.push_back(e.what());
    }
    try {
        m_proxies.Load(m_dataDir, std::time(nullptr), &warnings);
    } catch (const std::exception& e) {
        warnings.push_back(e.what());
    }
    for (const std::string& w : warnings)
        Warn(w, false);
}

void CollectionRun::NoteCoolDown(const TSEObj& w, const QueryOutcome& outcome) {
    // Through a pool the engine cools only once every proxy of it does.
    if (outcome.Blocked && (!m_proxies.Serves(w.EngineName()) || m_proxies.Exhausted(w.EngineName()))) {
        m_coolDowns.NoteBlocked(w.EngineName(), std::time(nullptr));
    } else {
        for (const QueryPage& p : outcome.Pages)
            if (p.Matches && !p.Matches->Matches.empty()) {
                m_coolDowns.NoteMatched(w.EngineName());
                break;
            }
    }
    if (!m_coolDowns.TakeUnsaved(w.EngineName()))
        return;
    try {
        m_coolDowns.Save(m_dataDir, w.EngineName());
    } catch (const std::exception& e) {
        Warn(Gbk("冷却状态未能保存：") + e.what(), false);
    }
}

std::string CollectionRun::JournalSkipLineFor(const TSEObj& w, const std::string& reason) const {
    const int64_t run = m_number.load();
    if (!m_journal || run <= 0)
        return std::string();
    const fs::path file = fs::path(w.FileName()).filename();
    const std::string name = file.empty() ? std::string("-") : Utf8ToGbk(file.string());
    return JournalSkipLine(m_stamp, run, w.EngineName(), name, reason);
}

std::string CollectionRun::JournalLineFor(const TSEObj& w, bool ok, const std::string& valueOrReason) const {
    const int64_t run = m_number.load();
    if (!m_journal || run <= 0)
        return std::string();
    const fs::path file = fs::path(w.FileName()).filename();
    const std::string name = file.empty() ? std::string("-") : Utf8ToGbk(file.string());
    return JournalQueryLine(m_stamp, run, w.EngineName(), name, ok, valueOrReason);
}

void CollectionRun::Record(const TSEObj& w, const QueryOutcome& outcome, TransferEngine& engine,
                           std::function<void(bool written, const std::string& reason)> ended) {
    struct End {
        bool failed;
        std::string value;
        std::string reason;
        bool skipped;
        bool stopped;
    };
    NoteCoolDown(w, outcome);
    auto end = std::make_shared<End>(End{!outcome.Ok, outcome.Value, outcome.Reason, outcome.Skipped, outcome.Stopped});
    if (!end->failed && w.FileName().empty()) {
        end->reason = Gbk("历史文件名无效，无法写入");
        end->failed = true;
    }
    HistoryAppender::Item item;
    if (!end->failed) {
        item.File = w.FileName();
        item.Line = w.Stamp() + "|" + w.EngineName() + "|" + end->value;
    }
    // The pages a failed query read alone are not listed: there is no rank to go with them.
    std::unique_lock<std::mutex> listing(m_listMutex, std::defer_lock);
    if (!end->failed && w.Kind() == TSEObj::kKeyword && !outcome.Pages.empty()) {
        listing.lock();
        item.ListLines = ListLinesFor(w, outcome);
        if (!item.ListLines.empty()) {
            try {
                item.ListFile = DataFilePath(m_dataDir, ResultListName(w.Keyword()));
            } catch (const EInOutError&) {
                item.ListLines.clear();
            }
            item.ListFailed = [this](const std::string& error) {
                Warn(Gbk("结果页记录未能写入：") + error, false);
                NoteWriteFailure();
            };
        }
        // Free before the append: the query's end may end the run, and the run with it.
        listing.unlock();
    }
    item.JournalLine = [this, &w, end](bool ok, const std::string& error) {
        if (end->skipped)
            return JournalSkipLineFor(w, end->reason);
        return JournalLineFor(w, ok, ok ? end->value : end->failed ? end->reason : error);
    };
    item.JournalFailed = [this](const std::string& error) { JournalLineFailed(error); };
    item.Done = [this, end, ended = std::move(ended)](bool ok, const std::string& error) {
        bool written = false;
        if (!end->failed) {
            written = ok;
            if (!ok)
                end->reason = error.empty() ? "error" : error;
        }
        QueryEnded(written, end->skipped, end->stopped); // never throws
        ended(written, written ? std::string() : end->reason);
    };
    HistoryAppender::For(m_dataDir, engine).Append(std::move(item));
}

std::string CollectionRun::ListLinesFor(const TSEObj& w, const QueryOutcome& outcome) {
    std::string lines;
    for (size_t i = 0; i < outcome.Pages.size(); ++i) {
        const QueryPage& p = outcome.Pages[i];
        if (!p.Matches || p.Matches->Matches.empty())
            continue;
        const int32_t page = static_cast<int32_t>(i + 1);
        // The engine's name, the keyword and the page number name the URL the page came
        // from: the queries of the run that read it shared its one fetch.
        std::string key = w.EngineName();
        key.append(1, '\0').append(w.Keyword()).append(1, '\0').append(std::to_string(page));
        if (!m_listed.insert(std::move(key)).second)
            continue;
        if (!lines.empty())
            lines += "\r\n";
        lines += ResultPageLines(w.Stamp(), w.EngineName(), page, p.Matches->Matches);
    }
    return lines;
}

void CollectionRun::TrimResultLists(const std::vector<fs::path>& lists, int keep) {
    if (keep <= 0)
        return;
    // Room for this run's list: a reader never finds more than keep + slack runs.
    morvane::TrimResultLists(lists, static_cast<size_t>(keep - 1), ResultListSlack(static_cast<size_t>(keep)),
                              [this](const std::string& why) { Warn(Gbk("结果页记录未能清理：") + why, false); });
}

void CollectionRun::QueryEnded(bool written, bool skipped, bool stopped) {
    if (written)
        ++m_written;
    else if (skipped)
        ++m_skipped;
    else if (stopped)
        ++m_stopped;
    else
        NoteWriteFailure(); // the disk may have filled up: the rest would be fetched for nothing
    if (++m_ended == m_total.load() && m_sealed.load())
        Summarise();
}

void CollectionRun::Sealed(TransferEngine& engine) {
    m_engine = &engine;
    engine.TakePeakInFlight();
    m_sealed = true;
    if (m_total.load() > 0 && m_ended.load() == m_total.load())
        Summarise();
}

void CollectionRun::Summarise() {
    if (m_summarised.exchange(true))
        return;
    if (m_engine)
        m_peak = m_engine->TakePeakInFlight();
    if (!m_journal || m_total.load() == 0 || m_number.load() <= 0 || !m_engine)
        return;
    // Called after the last query's lines are written and before its end notification
    // is posted, so whoever sees the run end finds its summary in the journal. One that
    // cannot be written now is tried again by RetrySummary.
    WriteSummary(false);
}

bool CollectionRun::WriteSummary(bool last) {
    try {
        // The journal keeps its form: a stopped query is a "fail" line with the stop's
        // reason, and the summary's failed counts every such line.
        JournalSummary(m_dataDir, m_stamp, m_number.load(),
                       {m_total.load(), m_written.load(), Failed() + Stopped(), static_cast<int64_t>(m_peak.load()),
                        static_cast<int64_t>(Saved()), m_skipped.load()});
        m_summaryWritten = true;
        return true;
    } catch (const std::exception& e) {
        if (last) {
            Warn(Gbk("运行日志的汇总行未能写入：") + e.what(), true);
            NoteWriteFailure();
        }
    }
    return false;
}

void CollectionRun::RetrySummary() {
    if (!m_journal || m_total.load() == 0 || m_summaryWritten.load() || !m_summarised.load())
        return;
    std::lock_guard<std::mutex> lock(m_numberMutex);
    if (m_summaryWritten.load())
        return;
    // A run that could not be numbered at its start is numbered now, so that the journal
    // has it at least as a summary.
    if (m_number.load() <= 0) {
        try {
            m_number = BeginJournalRun(m_dataDir);
        } catch (const std::exception& e) {
            Warn(Gbk("运行日志未能记下本次运行：") + e.what(), true);
            return;
        }
    }
    WriteSummary(true);
}

std::vector<RunNode> RunNodesOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& sites) {
    std::vector<RunNode> nodes;
    for (const auto& [site, keywords] : sites) {
        nodes.push_back(RunNode{1, site, site, false});
        for (const std::string& k : keywords)
            nodes.push_back(RunNode{2, k, site, false});
    }
    return nodes;
}

std::string FormatStamp(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H:%M:%S", &tm);
    return buf;
}

namespace {

TSEObj* NewWorker(const RunContext& ctx, const RunLaunch& launch, const TSEO& e, const std::string& stamp,
                  const std::string& fileName) {
    auto* w = new TSEObj(e.Name);
    w->SetProxy(ctx.Proxy);
    w->SetCharset(e.Charset);
    w->SetStamp(stamp);
    w->SetStatusBar(ctx.Status);
    w->SetFileName(fileName);
    w->SetPoster(ctx.Poster);
    w->SetFetcher(ctx.Fetcher);
    if (ctx.Pause)
        w->SetPause(ctx.Pause);
    w->SetStatusDelayMs(ctx.StatusDelayMs);
    if (ctx.OnDone)
        w->SetOnDone(ctx.OnDone);
    if (ctx.Engine)
        w->SetEngine(ctx.Engine);
    if (launch.Run)
        w->SetRun(launch.Run);
    if (launch.EngineSettings) {
        EngineSettings own = launch.EngineSettings->For(e.Target);
        w->SetMarkers(std::move(own.Markers));
        w->SetNoResult(std::move(own.NoResult));
    }
    return w;
}

bool Ticked(const RunContext& ctx, size_t i) { return i < ctx.EngineTicked.size() && ctx.EngineTicked[i]; }

// A bare history name that cannot be a file (a "/" in a site name) still gets its
// workers, with no file: their appends fail like any other unwritable history file.
std::string HistoryFile(const RunContext& ctx, const std::string& bareName) {
    try {
        return DataFilePath(DataDir(ctx.AppDir), bareName).string();
    } catch (const EInOutError&) {
        return std::string();
    }
}

} // namespace

namespace {

// One worker per ticked engine, in engine order: describe fills in what the query needs.
// A worker that cannot be made ready fails alone, with its reason; the run goes on.
template <class Describe>
int StartForTickedEngines(const RunContext& ctx, RunLaunch& launch, const std::string& stamp,
                          const std::string& fileName, Describe describe) {
    int started = 0;
    for (size_t i = 0; i < ctx.Engines->size(); ++i) {
        if (!Ticked(ctx, i))
            continue;
        const TSEO& e = (*ctx.Engines)[i];
        TSEObj* w = nullptr;
        try {
            w = NewWorker(ctx, launch, e, stamp, fileName);
        } catch (const std::exception&) {
            // Not even the worker could be made: there is nothing to report on.
            continue;
        }
        ++started;
        try {
            describe(*w, e);
            if (ctx.OnStart)
                ctx.OnStart(*w);
        } catch (...) {
            w->SetStartError(std::current_exception());
        }
        launch.Workers.push_back(w);
    }
    return started;
}

} // namespace

int StartCountQueries(const RunContext& ctx, RunLaunch& launch, const std::string& site, const std::string& stamp,
                      SiteVariant variant, const std::string& fileName) {
    return StartForTickedEngines(ctx, launch, stamp, fileName, [&](TSEObj& w, const TSEO& e) {
        w.SetURL(variant == SiteVariant::Site ? e.SiteURL : e.LinkURL);
        w.SetExpr(variant == SiteVariant::Site ? e.SiteExpr : e.LinkExpr);
        w.SetSite(site);
        w.SetKind(TSEObj::kCount);
    });
}

int StartKeywordQueries(const RunContext& ctx, RunLaunch& launch, const std::string& site,
                        const std::string& keyword, const std::string& stamp, const std::string& fileName) {
    return StartForTickedEngines(ctx, launch, stamp, fileName, [&](TSEObj& w, const TSEO& e) {
        w.SetURL(e.KeyURL);
        w.SetSite(site);
        w.SetKeyword(keyword);
        w.SetPages(e.Pages);
        w.SetExpr(e.KeyExpr);
        w.SetKind(TSEObj::kKeyword);
    });
}

std::shared_ptr<CollectionRun> StartCollection(const RunContext& runCtx, const std::vector<RunNode>& nodes,
                                               const Clock& clock) {
    RunContext ctx = runCtx;
    TransferEngine& engine = ctx.Engine ? *ctx.Engine : TransferEngine::Instance();
    ctx.Engine = &engine;
    // A site list made by hand or shipped may come without the history directory; its
    // measurements must not be lost for that.
    std::error_code ec;
    std::filesystem::create_directories(DataDir(ctx.AppDir), ec);
    const std::string stamp = FormatStamp(clock ? clock() : std::chrono::system_clock::now());
    auto run = std::make_shared<CollectionRun>(stamp, DataDir(ctx.AppDir), ctx.Journal);
    if (ctx.OnJournalWarning) {
        run->SetJournalReport(ctx.Poster, ctx.OnJournalWarning);
    } else if (ctx.Status) {
        std::shared_ptr<IStatusSink> status = ctx.Status;
        run->SetJournalReport(ctx.Poster, [status](const std::string& gbk) { status->SetStatusText(gbk); });
    }
    std::vector<std::pair<std::string, std::string>> ticked;
    for (size_t i = 0; i < ctx.Engines->size(); ++i)
        if (Ticked(ctx, i)) {
            engine.SetPoliteness((*ctx.Engines)[i].Name, ctx.Politeness);
            ticked.emplace_back((*ctx.Engines)[i].Name, (*ctx.Engines)[i].Target);
        }
    if (ctx.Pool && PoolActive(*ctx.Pool)) {
        run->Proxies().Configure(*ctx.Pool, ticked, ctx.Politeness.CoolDown, ctx.IgnoreCoolDown);
        for (const auto& [name, target] : ticked)
            for (const std::string& key : run->Proxies().EngineKeys(name))
                engine.SetPoliteness(key, ctx.Politeness);
    }
    run->CoolDowns().Configure(std::move(ticked), ctx.Politeness.CoolDown, ctx.IgnoreCoolDown);

    RunLaunch launch{run, {}, nullptr};
    // An engines.ini that cannot be read gives no engine settings of its own, and says so.
    launch.EngineSettings =
        ReadEngineSettings(ctx.AppDir, [&](const std::string& warning) { run->ReportWarning(warning); });
    int started = 0;
    std::vector<fs::path> lists;
    std::unordered_set<std::string> listed;
    for (const RunNode& n : nodes) {
        if (n.Ticked && n.Level == 2 && listed.insert(n.Text).second) {
            try {
                lists.push_back(DataFilePath(DataDir(ctx.AppDir), ResultListName(n.Text)));
            } catch (const EInOutError&) {
            }
        }
        if (!n.Ticked)
            continue;
        if (n.Level == 1) {
            started += StartCountQueries(ctx, launch, n.Text, stamp, SiteVariant::Site,
                                         HistoryFile(ctx, SiteHistoryName(n.Text)));
            started += StartCountQueries(ctx, launch, n.Text, stamp, SiteVariant::Link,
                                         HistoryFile(ctx, LinkHistoryName(n.Text)));
        } else if (n.Level == 2) {
            started += StartKeywordQueries(ctx, launch, n.SiteText, n.Text, stamp,
                                           HistoryFile(ctx, KeywordHistoryName(n.SiteText, n.Text)));
        }
    }
    run->Add(started);
    run->Sealed(engine);
    // The pages every worker may ask for are known before the first fetch; the workers
    // go to the engine from its pool, so the caller's thread returns at once.
    auto batch = std::make_shared<std::vector<TSEObj*>>(std::move(launch.Workers));
    engine.Work([batch, run, lists = std::move(lists), keep = ctx.Politeness.KeepResultRuns] {
        run->EnsureNumber();
        run->LoadCoolDowns();
        run->TrimResultLists(lists, keep);
        for (TSEObj* w : *batch)
            w->PrepareShare();
        for (TSEObj* w : *batch)
            w->Start();
    });
    return run;
}

} // namespace morvane
