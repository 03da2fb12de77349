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
#include <latch>
#include <memory>
#include <string>
#include <thread>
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

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What this machine charges for starting as many threads that do nothing, one after
// another: the part of the run's start that no worker can save.
double BareThreadStart(int n) {
    struct Gates {
        explicit Gates(int n) : done(n) {}
        std::latch go{1};
        std::latch done;
    };
    // Shared, so that the last thread may still touch the gates after the wait ends.
    auto gates = std::make_shared<Gates>(n);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        std::thread([gates] {
            gates->go.wait();
            gates->done.count_down();
        }).detach();
    const double took = Seconds(std::chrono::steady_clock::now() - t0);
    gates->go.count_down();
    gates->done.wait();
    return took;
}

void BM_CollectionRun(benchmark::State& state) {
    test::RaiseOpenFileLimit();
    test::TestServer server;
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

    std::chrono::steady_clock::time_point t0;
    int ended = 0;
    int failed = 0;
    std::string firstFailure;
    double lastCountEnd = 0;
    double firstKeywordEnd = 0;
    ctx.OnDone = [&](const TSEObj& w) {
        ++ended;
        const double at = Seconds(std::chrono::steady_clock::now() - t0);
        if (w.Kind() == TSEObj::kCount)
            lastCountEnd = std::max(lastCountEnd, at);
        else if (firstKeywordEnd == 0)
            firstKeywordEnd = at;
        if (!w.LineWritten() && failed++ == 0)
            firstFailure = w.FailReason();
    };

    const int expectWorkers = kSites * kEngines * 2 + kKeywords * kEngines;
    const int expectPages = kSites * kEngines * 2 + kKeywords * kEngines * kPages;
    for (auto _ : state) {
        server.ClearLog();
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        t0 = std::chrono::steady_clock::now();
        const int workers = StartCollection(ctx, nodes, Clock());
        const double allStarted = Seconds(std::chrono::steady_clock::now() - t0);
        const bool finished = queue->RunUntil([&] { return ended == workers; }, kDeadline);
        const double wall = Seconds(std::chrono::steady_clock::now() - t0);
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        // The status item the last worker leaves behind.
        queue->RunPending(std::chrono::milliseconds(0));
        const double bare = BareThreadStart(expectWorkers);

        const double ideal = kPages * (kLatencyMs + kPauseMs) / 1000.0;
        const auto pages = static_cast<double>(server.RequestCount());
        const double cpu = CpuSeconds(after) - CpuSeconds(before);
        const double cpuPerPageUs = pages > 0 ? cpu / pages * 1e6 : 0.0;
        const double rssMb = static_cast<double>(after.ru_maxrss) / 1024.0;

        std::printf("collection run: %d sites x %d engines x 2 count queries, %d keywords x %d engines x %d pages, "
                    "%d ms latency, %d ms pause\n",
                    kSites, kEngines, kKeywords, kEngines, kPages, kLatencyMs, kPauseMs);
        std::printf("  workers           %d (expected %d)%s\n", workers, expectWorkers, finished ? "" : ", NOT FINISHED");
        std::printf("  pages fetched     %.0f (expected %d)\n", pages, expectPages);
        std::printf("  failed workers    %d%s%s\n", failed, failed ? ", the first: " : "", firstFailure.c_str());
        std::printf("  wall time         %.3f s\n", wall);
        std::printf("  ideal             %.3f s (%d pages x (%d ms + %d ms), the longest single worker)\n", ideal, kPages,
                    kLatencyMs, kPauseMs);
        std::printf("  ratio wall/ideal  %.3f (target <= 1.05)\n", wall / ideal);
        std::printf("  peak RSS          %.1f MB (target <= 250)\n", rssMb);
        std::printf("  CPU per page      %.0f us (user+sys %.3f s, the server's share included)\n", cpuPerPageUs, cpu);
        std::printf("  where the time went: all workers started after %.3f s; last count worker done at %.3f s; "
                    "first keyword worker done at %.3f s\n",
                    allStarted, lastCountEnd, firstKeywordEnd);
        std::printf("  bare thread start %.3f s for %d threads that do nothing, on this machine now\n", bare,
                    expectWorkers);
        std::fflush(stdout);

        state.SetIterationTime(wall);
        state.counters["workers"] = workers;
        state.counters["pages"] = pages;
        state.counters["ratio"] = wall / ideal;
        state.counters["rss_MB"] = rssMb;
        state.counters["cpu_us_per_page"] = cpuPerPageUs;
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
