// The overview of a large workspace: 2,000 keywords on 2 engines with a year of daily runs
// each (2,000 K_ files of 730 lines, both engines in one file), the journal of the last
// runs beside them, all written by the program's own writers. The first build (a fresh
// cache) should take at most 1 s, a build after one more run was appended (every file two
// lines longer, the journal one run longer) at most 200 ms, with the files in the page
// cache. Each benchmark reports its time per build in ms against its limit.
#include "data/history.h"
#include "data/workspace.h"
#include "query/journal.h"
#include "query/overview.h"
#include "query/run.h"
#include "text/codepage.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

constexpr int kSites = 20;
constexpr int kKeywordsPerSite = 100;
constexpr int kDays = 365;
// The journal keeps the last runs within its byte limit: about this many of 4,000 queries.
constexpr int kJournalRuns = 60;
constexpr int64_t kDayMSecs = 24LL * 60 * 60 * 1000;

struct Workspace {
    fs::path dir;
    OverviewInput input;
    int64_t firstRunMSecs = 0;
    int runs = 0;       // daily runs written so far
    int64_t journalRun = 0;
    std::mt19937 rng{11};
    std::vector<int> rank; // each keyword and engine's current rank, moving a little each run

    Workspace() {
        std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        fs::create_directories(DataDir(dir));
        input.AppDir = dir;
        input.Engines = {Gbk("演示搜索"), "Demo-UTF8"};
        for (int s = 0; s < kSites; ++s) {
            SiteEntry site;
            site.Name = "site" + std::to_string(s) + ".example.com";
            for (int k = 0; k < kKeywordsPerSite; ++k)
                site.Keywords.push_back(Gbk("关键字") + std::to_string(s * kKeywordsPerSite + k));
            input.Sites.push_back(std::move(site));
        }
        rank.assign(static_cast<size_t>(kSites * kKeywordsPerSite * 2), 0);
        for (int& r : rank)
            r = static_cast<int>(rng() % 60);
        // Daily runs at 08:00 for a year, up to yesterday.
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        firstRunMSecs = (now / kDayMSecs - kDays) * kDayMSecs + 8 * 3600 * 1000;
        // The history file by file (one batch of a file's year), the journal run by run.
        std::vector<std::vector<PendingLine>> perFile(static_cast<size_t>(kSites * kKeywordsPerSite));
        for (int day = 0; day < kDays; ++day)
            AddRun(day >= kDays - kJournalRuns, &perFile);
        for (std::vector<PendingLine>& lines : perFile)
            AppendHistoryLines(DataDir(dir), lines);
        input.NowMSecs = firstRunMSecs + (runs - 1) * kDayMSecs + 4 * 3600 * 1000;
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // One run of every keyword on both engines: its lines added to perFile, or appended
    // at once when perFile is null; its journal lines appended when journal is true. One
    // query in 200 fails and writes no line.
    void AddRun(bool journal, std::vector<std::vector<PendingLine>>* perFile) {
        const std::string stamp =
            FormatStamp(std::chrono::system_clock::time_point(std::chrono::milliseconds(firstRunMSecs + runs * kDayMSecs)));
        ++runs;
        std::vector<PendingLine> now, journalLines;
        const fs::path dataDir = DataDir(dir);
        const int64_t run = ++journalRun;
        RunSummaryCounts counts;
        size_t k = 0;
        for (const SiteEntry& site : input.Sites) {
            for (const std::string& keyword : site.Keywords) {
                const std::string bare = KeywordHistoryName(site.Name, keyword);
                const fs::path file = DataFilePath(dataDir, bare);
                for (size_t e = 0; e < input.Engines.size(); ++e) {
                    int& r = rank[k * 2 + e];
                    r = std::max(0, r + static_cast<int>(rng() % 7) - 3);
                    const std::string value = r == 0 ? "0|0" : std::to_string(r) + "|" + std::to_string((r - 1) / 10 + 1);
                    const bool failed = rng() % 200 == 0;
                    ++counts.Started;
                    if (failed) {
                        ++counts.Failed;
                    } else {
                        ++counts.Written;
                        PendingLine line{file, stamp + "|" + input.Engines[e] + "|" + value, {}, FileLinks::Follow};
                        if (perFile)
                            (*perFile)[k].push_back(std::move(line));
                        else
                            now.push_back(std::move(line));
                    }
                    if (journal)
                        journalLines.push_back(PendingLine{
                            JournalFile(dataDir),
                            JournalQueryLine(stamp, run, input.Engines[e], bare, !failed, failed ? Gbk("连接超时") : value),
                            {},
                            FileLinks::Refuse});
                }
                ++k;
            }
        }
        if (!now.empty())
            AppendHistoryLines(dataDir, now);
        if (journal) {
            journalLines.push_back(
                PendingLine{JournalFile(dataDir), JournalSummaryLine(stamp, run, counts), {}, FileLinks::Refuse});
            AppendHistoryLines(dataDir, journalLines);
        }
    }
};

Workspace& Ws() {
    static Workspace ws;
    return ws;
}

void Check(benchmark::State& state, const Overview& ov) {
    if (ov.Ranks.size() != static_cast<size_t>(kSites * kKeywordsPerSite * 2) || !ov.Warnings.empty())
        state.SkipWithError("wrong rows or warnings");
    size_t measured = 0;
    for (const OverviewRankRow& r : ov.Ranks)
        measured += r.State != OverviewState::None && r.BestRank > 0 && !r.Trend.empty();
    if (measured != ov.Ranks.size())
        state.SkipWithError("a row without its values");
}

void Report(benchmark::State& state, double secs, double limitMs) {
    const double ms = secs * 1000 / static_cast<double>(state.iterations());
    state.counters["ms"] = ms;
    state.counters["limit_ms"] = limitMs;
    state.counters["within_limit"] = ms <= limitMs ? 1 : 0;
}

// A fresh cache: every file read whole, the journal from its start.
void BM_FirstBuild(benchmark::State& state) {
    Workspace& ws = Ws();
    {
        OverviewCache warm; // the page cache holds the files, as after the window's first look
        Check(state, warm.Build(ws.input));
    }
    double secs = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        OverviewCache cache;
        const auto start = std::chrono::steady_clock::now();
        Overview ov = cache.Build(ws.input);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        secs += took;
        state.SetIterationTime(took);
        bytes = cache.BytesRead();
        Check(state, ov);
        benchmark::DoNotOptimize(ov);
    }
    state.counters["history_MB"] = static_cast<double>(bytes) / 1e6;
    Report(state, secs, 1000);
}

// The cache of an earlier build; one more run appended before each build.
void BM_RebuildAfterARun(benchmark::State& state) {
    Workspace& ws = Ws();
    OverviewCache cache;
    Check(state, cache.Build(ws.input));
    double secs = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        ws.AddRun(true, nullptr);
        ws.input.NowMSecs += kDayMSecs;
        const auto start = std::chrono::steady_clock::now();
        Overview ov = cache.Build(ws.input);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        secs += took;
        state.SetIterationTime(took);
        bytes = cache.BytesRead();
        Check(state, ov);
        benchmark::DoNotOptimize(ov);
    }
    state.counters["history_KB"] = static_cast<double>(bytes) / 1e3;
    Report(state, secs, 200);
}

} // namespace

BENCHMARK(BM_FirstBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RebuildAfterARun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
