// A whole collection run against the local test server: 500 sites and 500 keywords on
// two engines, every response 50 ms late and the real one-second pause after each
// keyword result page, against the ideal of the longest single worker. Then the link
// expression over a large result page.
#include "data/catalogue.h"
#include "data/proxy.h"
#include "query/mainqueue.h"
#include "query/run.h"
#include "regex/regexpr.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;

namespace {

constexpr int kSites = 500;
constexpr int kKeywords = 500;
constexpr int kEngines = 2;
constexpr int kPages = 3;
constexpr int kLatencyMs = 50;
constexpr int kPauseMs = 1000;
// Far beyond the real run's few seconds; only a hang reaches it.
constexpr auto kDeadline = std::chrono::minutes(5);

const std::string kCountExpr = test::G("找到相关网页约+[\\d\\,\\.]+篇");
const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";

double CpuSeconds(const rusage& r) {
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(r.ru_utime) + s(r.ru_stime);
}

class NoStatus : public IStatusSink {
public:
    void SetStatusText(const std::string&) override {}
};

void BM_CollectionRun(benchmark::State& state) {
    test::RaiseOpenFileLimit();
    test::TestServer server(static_cast<size_t>(std::getenv("POOL") ? std::atoi(std::getenv("POOL")) : 512));
    server.SetLatencyMs(kLatencyMs);
    test::TempDir dir;
    TProxy proxy;

    std::vector<TSEO> engines;
    for (int i = 0; i < kEngines; ++i) {
        const std::string name = "E" + std::to_string(i + 1);
        TSEO e;
        e.Name = name;
        e.Charset = "GB2312";
        e.SiteURL = server.Url("/gbk/count?e=" + name + "&k=site&s={$SITE}&n=4210");
        e.SiteExpr = kCountExpr;
        e.LinkURL = server.Url("/gbk/count?e=" + name + "&k=link&s={$SITE}&n=37");
        e.LinkExpr = kCountExpr;
        // The placed host sits on page 4 and is none of the run's sites: every keyword
        // worker fetches all of its pages.
        e.KeyURL = server.Url("/gbk/results?e=" + name + "&q={$KEYWORD}&host=absent.test&rank=35&pn={$COUNT}");
        e.KeyExpr = kLinkExpr;
        e.Pages = kPages;
        engines.push_back(e);
    }

    std::vector<std::pair<std::string, std::vector<std::string>>> sites;
    for (int i = 0; i < kSites; ++i) {
        std::vector<std::string> keywords;
        if (i < kKeywords)
            keywords.push_back("keyword" + std::to_string(i + 1));
        sites.emplace_back("bench" + std::to_string(i + 1) + ".test", std::move(keywords));
    }
    std::vector<RunNode> nodes = RunNodesOf(sites);
    for (RunNode& n : nodes)
        n.Ticked = true;

    auto queue = std::make_shared<MainQueue>();
    RunContext ctx;
    ctx.Engines = &engines;
    ctx.EngineTicked.assign(engines.size(), true);
    ctx.AppDir = dir.path();
    ctx.Proxy = &proxy;
    ctx.Poster = queue;
    ctx.Status = std::make_shared<NoStatus>();
    ctx.StatusDelayMs = 0;
    int ended = 0;
    int failed = 0;
    std::string firstFailure;
    std::chrono::steady_clock::time_point t0;
    double lastCountEnd = 0, firstKeywordEnd = 1e9, lastKeywordEnd = 0;
    ctx.OnDone = [&](const TSEObj& w) {
        ++ended;
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (w.Kind() == TSEObj::kCount)
            lastCountEnd = std::max(lastCountEnd, at);
        else {
            firstKeywordEnd = std::min(firstKeywordEnd, at);
            lastKeywordEnd = std::max(lastKeywordEnd, at);
        }
        if (!w.LineWritten() && failed++ == 0)
            firstFailure = w.FailReason();
    };

    for (auto _ : state) {
        server.ClearLog();
        ended = failed = 0;
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        t0 = std::chrono::steady_clock::now();
        const int workers = StartCollection(ctx, nodes, Clock());
        const double started = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const bool finished = queue->RunUntil([&] { return ended == workers; }, kDeadline);
        const auto t1 = std::chrono::steady_clock::now();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // Delayed status items left behind by the last worker.
        queue->RunPending(std::chrono::milliseconds(0));

        const double wall = std::chrono::duration<double>(t1 - t0).count();
        const double ideal = kPages * (kLatencyMs + kPauseMs) / 1000.0;
        const auto pages = static_cast<double>(server.RequestCount());
        const double cpu = CpuSeconds(after) - CpuSeconds(before);
        const double rssMb = static_cast<double>(after.ru_maxrss) / 1024.0;
        const int expectWorkers = kSites * kEngines * 2 + kKeywords * kEngines;
        const int expectPages = kSites * kEngines * 2 + kKeywords * kEngines * kPages;

        std::printf("collection run: %d sites x %d engines (site and link counts), %d keywords x %d engines x %d pages\n",
                    kSites, kEngines, kKeywords, kEngines, kPages);
        std::printf("  workers          %d (expected %d)%s\n", workers, expectWorkers, finished ? "" : "  NOT FINISHED");
        std::printf("  pages fetched    %.0f (expected %d)\n", pages, expectPages);
        std::printf("  failed workers   %d%s%s\n", failed, failed ? ", first: " : "", firstFailure.c_str());
        std::printf("  wall time        %.3f s (all started after %.3f s; last count worker ended at %.3f s,"
                    " keyword workers between %.3f and %.3f s)\n",
                    wall, started, lastCountEnd, firstKeywordEnd, lastKeywordEnd);
        std::printf("  ideal            %.3f s (%d pages x (%d ms latency + %d ms pause))\n", ideal, kPages, kLatencyMs,
                    kPauseMs);
        std::printf("  ratio wall/ideal %.3f (target <= 1.05)\n", wall / ideal);
        std::printf("  peak RSS         %.1f MB (target <= 250)\n", rssMb);
        std::printf("  CPU per page     %.1f us (user+sys %.3f s, server included)\n", pages > 0 ? cpu / pages * 1e6 : 0.0,
                    cpu);
        std::fflush(stdout);

        state.SetIterationTime(wall);
        state.counters["workers"] = workers;
        state.counters["pages"] = pages;
        state.counters["ratio"] = wall / ideal;
        state.counters["rss_MB"] = rssMb;
        state.counters["cpu_us_per_page"] = pages > 0 ? cpu / pages * 1e6 : 0.0;
        if (!finished || failed > 0 || workers != expectWorkers || static_cast<int>(pages) != expectPages)
            state.SkipWithError("the run did not do the expected work");
    }
}

// 1 MB in 2,000 equal blocks, each a result link amid paragraphs of text that the
// expression must scan past.
std::string LinkPage() {
    constexpr size_t kBlocks = 2000;
    constexpr size_t kBlockBytes = (1u << 20) / kBlocks;
    const std::string filler =
        "<p>Results for the query, with a short description of the page and some words that "
        "run on (like these) until the block is long enough; 100% plain text.</p>\n";
    std::string page;
    page.reserve(1u << 20);
    for (size_t i = 1; i <= kBlocks; ++i) {
        std::string block = "<div class=\"r\">" + filler + "<a href=\"http://www.site" + std::to_string(i) +
                            ".com/page\" target=\"_blank\">result " + std::to_string(i) + "</a>\n";
        const std::string end = "</div>\n";
        while (block.size() + end.size() < kBlockBytes)
            block += filler.substr(0, kBlockBytes - end.size() - block.size());
        page += block + end;
    }
    return page;
}

void BM_RegExprLinks(benchmark::State& state) {
    const std::string page = LinkPage();
    RegExpr re(kLinkExpr);
    size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (bool ok = re.Exec(page); ok; ok = re.ExecNext())
            ++matches;
        benchmark::DoNotOptimize(matches);
    }
    if (matches != 2000)
        state.SkipWithError("the page should hold 2000 matches");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
    state.counters["matches"] = static_cast<double>(matches);
}

} // namespace

BENCHMARK(BM_CollectionRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegExprLinks)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
