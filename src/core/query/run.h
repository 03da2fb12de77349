#pragma once
// The collection run: one time stamp, then a worker for every ticked node and engine,
// all of them handed to the transfer engine; the run's journal and its shared pages.
#include "data/collect.h"
#include "data/enginesettings.h"
#include "query/cooling.h"
#include "query/journal.h"
#include "query/pageshare.h"
#include "query/proxyrotation.h"
#include "query/worker.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvane {

struct TSEO;
class TransferEngine;

// What one run has in common: its stamp, its journal lines, the pages its queries share,
// and its counts. Shared by its workers; reported on when its last worker has ended.
class CollectionRun {
public:
    CollectionRun(std::string stamp, fs::path dataDir, bool journal);

    const std::string& Stamp() const { return m_stamp; }
    const fs::path& DataDir() const { return m_dataDir; }
    PageShare& Share() { return m_share; }

    // Workers created for the run (main thread, before any starts).
    void Add(int n) { m_total += n; }
    int64_t Total() const { return m_total.load(); }
    int64_t Ended() const { return m_ended.load(); }
    int64_t Written() const { return m_written.load(); }
    // Queries that ended without their line for a fault; neither the skipped nor the stopped.
    int64_t Failed() const { return m_ended.load() - m_written.load() - m_skipped.load() - m_stopped.load(); }
    // Queries not asked, for their engine cooled down.
    int64_t Skipped() const { return m_skipped.load(); }
    // Queries ended by a stop before their end (journaled as failures whose reason is the
    // stop's, "已停止").
    int64_t Stopped() const { return m_stopped.load(); }
    uint64_t Peak() const { return m_peak.load(); }
    uint64_t Saved() const { return m_share.Saved(); }
    // The journal's number for the run; 0 until its first query has ended (or without a
    // journal).
    int64_t Number() const { return m_number.load(); }

    // The journal line of a worker's end ("" without a journal).
    std::string JournalLineFor(const TSEObj& w, bool ok, const std::string& valueOrReason) const;
    // The journal line of a skipped query ("" without a journal).
    std::string JournalSkipLineFor(const TSEObj& w, const std::string& reason) const;
    // The one place where a query's outcome becomes the run's: its history line (written
    // with the other queries ending now, under one hold of the history lock), its journal
    // line, the counts and, after the last query, the run's summary line. ended then runs on
    // the engine's pool with whether the line was written, or why not (GBK).
    void Record(const TSEObj& w, const QueryOutcome& outcome, TransferEngine& engine,
                std::function<void(bool written, const std::string& reason)> ended);
    // All workers are created: the run may end once they have.
    void Sealed(TransferEngine& engine);
    // Takes the run's number in the journal (file work: not on the main thread), before
    // any of its workers starts.
    int64_t EnsureNumber();

    // Where the run's journal trouble is told as it happens: the counter repaired or not
    // saved, a journal line lost. report runs on the main thread through poster; without
    // one (or without a poster) the trouble is only kept, for JournalWarnings.
    void SetJournalReport(std::shared_ptr<IMainThreadPoster> poster, std::function<void(const std::string&)> report);
    // Every such trouble so far, once each, in the order found (GBK).
    std::vector<std::string> JournalWarnings() const;
    // Trouble of the run that loses no measurement (a settings file it could not read),
    // told and kept as the journal's is (GBK).
    void ReportWarning(const std::string& gbk) { Warn(gbk, false); }
    // Some of the run's journal (its number, a query's line, the summary) is missing.
    bool JournalIncomplete() const { return m_journalLost.load(); }
    // A journal line of the run could not be written (the appender's report).
    void JournalLineFailed(const std::string& error);
    // The summary line, once more when it could not be written at the run's end (and the
    // number, when the run could not get one at its start). Once the run has ended; safe to
    // call more than once.
    void RetrySummary();

    // The engines' cool-downs as this run keeps them.
    RunCoolDown& CoolDowns() { return m_coolDowns; }
    // Before a page is fetched: raises ECoolingDown when the engine cools down.
    void CheckCoolDown(const std::string& engineName) const;
    // An answer of the engine blocked the run (on the loop, before its next request).
    void EngineBlocked(const std::string& engineName);
    // Reads the state file's cool-downs (file work: not on the main thread), before any
    // of the run's workers starts; what it has to say is the run's warning.
    void LoadCoolDowns();
    // The proxy pool as this run uses it (serving no engine when there is none).
    RunProxyPool& Proxies() { return m_proxies; }

    // Drops from each of these result lists (query/resultlist.h) the runs beyond the last
    // keep - 1, so that with this run's lines it holds keep (0: keeps every run); before any
    // of the run's workers starts. What cannot be trimmed is the run's warning.
    void TrimResultLists(const std::vector<fs::path>& lists, int keep);

    // The disk of the history directory is full: no more of the run's pages are fetched.
    bool DiskFull() const { return m_diskFull.load(); }
    // Before a page is fetched: raises "磁盘已满" when the file system of the history
    // directory has less than kMinFreeBytes left (the run could not keep what it fetched),
    // and from then on for every page of the run.
    void CheckRoom();

private:
    // A query's end, after its lines: the counts, and after the last one the run's summary
    // line. Never throws.
    void QueryEnded(bool written, bool skipped, bool stopped);
    // The state file told what the outcome says of its engine: blocked, or matching again.
    void NoteCoolDown(const TSEObj& w, const QueryOutcome& outcome);
    void Summarise();
    // false when it could not be written; last: the final try, whose failure is told.
    bool WriteSummary(bool last);
    void Warn(const std::string& gbk, bool lost);
    // A line could not be written: when the disk has less than kMinFreeBytes left, it is full.
    void NoteWriteFailure();

    // The result list lines of the query's pages that no query of the run has written yet
    // (each page is listed once, by the first query that read it and did not fail); the
    // pages are marked as listed.
    std::string ListLinesFor(const TSEObj& w, const QueryOutcome& outcome);

    std::string m_stamp;
    fs::path m_dataDir;
    // The pages whose list lines are written, by engine, keyword and page; held while an
    // item is handed to the appender, so a run's pages reach the file in the order listed.
    std::mutex m_listMutex;
    std::unordered_set<std::string> m_listed;
    bool m_journal;
    PageShare m_share;
    std::mutex m_numberMutex;
    std::atomic<int64_t> m_number{0};
    std::atomic<int64_t> m_total{0};
    std::atomic<int64_t> m_ended{0};
    std::atomic<int64_t> m_written{0};
    std::atomic<int64_t> m_skipped{0};
    std::atomic<int64_t> m_stopped{0};
    RunCoolDown m_coolDowns;
    RunProxyPool m_proxies;
    std::atomic<uint64_t> m_peak{0};
    std::atomic<bool> m_sealed{false};
    std::atomic<bool> m_summarised{false};
    std::atomic<bool> m_summaryWritten{false};
    std::atomic<bool> m_journalLost{false};
    std::atomic<bool> m_diskFull{false};
    mutable std::mutex m_warnMutex;
    std::vector<std::string> m_warnings;
    std::shared_ptr<IMainThreadPoster> m_reportPoster;
    std::function<void(const std::string&)> m_report;
    TransferEngine* m_engine = nullptr;
};

// A node of the site tree below the root, in the tree's own order (each site followed
// by its keywords). Level 1 is a site, level 2 a keyword under the site before it.
struct RunNode {
    int Level = 1;
    std::string Text;
    std::string SiteText; // a keyword's site; the site's own name for a site
    bool Ticked = false;
};

// The tree as the run sees it: sites with their keywords, nothing ticked.
std::vector<RunNode> RunNodesOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& sites);

struct RunContext {
    const std::vector<TSEO>* Engines = nullptr;
    std::vector<bool> EngineTicked; // item i of the engine list
    std::filesystem::path AppDir;
    const TProxy* Proxy = nullptr;
    // The proxy pool (proxies.ini); with an active proxy it serves the run's fetches in
    // place of Proxy.
    std::shared_ptr<const std::vector<PoolProxy>> Pool;
    std::shared_ptr<IMainThreadPoster> Poster;
    std::shared_ptr<IStatusSink> Status;
    // Not part of the run's description: how workers fetch, pause and report.
    PageFetcher Fetcher;
    std::function<void(int)> Pause;          // empty: the engine's timer; set: runs in its place (tests count the pauses)
    int StatusDelayMs = 2000;
    std::function<void(const TSEObj&)> OnDone;
    // Called on the main thread with each journal trouble of the run (GBK): the counter
    // repaired or not saved, journal lines lost. Unset, the trouble goes to Status.
    std::function<void(const std::string&)> OnJournalWarning;
    // Called for each worker just before it starts, in start order. An exception from
    // it is that worker's start failing: it ends with the reason, the run goes on.
    std::function<void(const TSEObj&)> OnStart;
    // How the run treats each engine; the defaults ask nothing.
    CollectSettings Politeness;
    // The run asks engines that cool down too.
    bool IgnoreCoolDown = false;
    // The engine to run on (the process's own unless set) and whether the run keeps a
    // journal in the history directory.
    TransferEngine* Engine = nullptr;
    bool Journal = true;
};

// The workers of one run as they are made: the run they belong to, and the workers
// handed to the engine together once all exist, so that every page they may share is
// known before the first is fetched.
struct RunLaunch {
    std::shared_ptr<CollectionRun> Run;
    std::vector<TSEObj*> Workers;
    // The engines' own settings (engines.ini) as the run read them at its start; none: no
    // extra markers or "no results" texts.
    std::shared_ptr<const EngineSettingsTable> EngineSettings;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "yyyy-mm-dd_hh:mm:ss", local time.
std::string FormatStamp(std::chrono::system_clock::time_point t);

enum class SiteVariant { Site, Link };

// The run itself, after the caller's checks (online, an engine ticked): one stamp, then
// every worker created in tree and engine order and handed to the transfer engine;
// returns at once. RunningWorkers counts the new workers on top of those of earlier
// runs still going. Returns the run just started: its Total is the number of workers
// created; its counts and number follow it to its end.
std::shared_ptr<CollectionRun> StartCollection(const RunContext& ctx, const std::vector<RunNode>& nodes,
                                               const Clock& clock);

// The workers of one node for every ticked engine, added to launch (not yet started);
// returns how many were made.
int StartCountQueries(const RunContext& ctx, RunLaunch& launch, const std::string& site, const std::string& stamp,
                      SiteVariant variant, const std::string& fileName);
int StartKeywordQueries(const RunContext& ctx, RunLaunch& launch, const std::string& site,
                        const std::string& keyword, const std::string& stamp, const std::string& fileName);

} // namespace morvane
