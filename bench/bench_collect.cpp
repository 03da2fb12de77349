// The collection run as a user runs it: morvane-cli collect in a process of its own,
// started at the ordinary soft limit of 1,024 open files, against the bench engines in
// another process (50 ms latency, 40 KB pages of realistic markup, one GB2312 and one
// UTF-8 engine), with the real one-second pause after each result page:
//   - 500 sites x 2 engines x 2 counts + 500 keywords x 2 engines x 3 pages, hard limit
//     4,096 (the program raises its soft limit), against the bound of 3 x (50 ms + 1 s);
//   - the same with soft and hard limit 1,024 (nothing to raise);
//   - 5,000 sites and 5,000 keywords (30,000 queries).
// Then the link expression over a large result page.
#include "regex/regexpr.h"
#include "server/benchengine.h"
#include "support/tempdir.h"
#include "text/codepage.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

constexpr int kEngines = 2;
constexpr int kPages = 3;
constexpr int kLatencyMs = 50;
constexpr int kPauseMs = 1000;
constexpr int kPageBytes = 40 * 1024;
constexpr int kPort = 18491;

const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
double CpuSeconds(const rusage& r) {
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(r.ru_utime) + s(r.ru_stime);
}

std::string XmlText(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return out;
}

void WriteWorkspace(const fs::path& dir, int sites) {
    const std::string host = "http://127.0.0.1:" + std::to_string(kPort);
    std::string se = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<SearchEngines>\n";
    auto engine = [&](const std::string& name, const std::string& charset, const std::string& search,
                      const std::string& q, const std::string& pageParam, const std::string& countExpr) {
        se += "<Serach Target=\"" + host + search + "\"><name>" + name + "</name><charset>" + charset +
              "</charset><site><url>" + host + search + "?" + q + "=site%3A{$SITE}</url><regexpr>" + countExpr +
              "</regexpr></site><link><url>" + host + search + "?" + q + "=link%3A{$SITE}</url><regexpr>" +
              countExpr + "</regexpr></link><keyword><url>" + host + search + "?" + q + "={$KEYWORD}&amp;" +
              pageParam + "</url><regexpr>" + XmlText(kLinkExpr) + "</regexpr><page>" + std::to_string(kPages) +
              "</page></keyword></Serach>\n";
    };
    engine(Gbk("国标搜索"), "GB2312", "/gb/s", "wd", "pn={$COUNT}", Gbk("找到相关网页约+[\\d\\,\\.]+篇"));
    engine("Bench-UTF8", "UTF-8", "/utf8/search", "q", "page={$INDEX}", Gbk("约+[\\d\\,\\.]+个结果"));
    se += "</SearchEngines>\n";
    std::string list = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<WebSites>\n";
    for (int i = 1; i <= sites; ++i)
        list += "<Site Target=\"www.bench" + std::to_string(i) + ".com\"><keyword>" + Gbk("关键词") +
                std::to_string(i) + "</keyword></Site>\n";
    list += "</WebSites>\n";
    std::ofstream(dir / "se.xml", std::ios::binary) << se;
    std::ofstream(dir / "site.xml", std::ios::binary) << list;
}

size_t CountLines(const fs::path& data) {
    size_t lines = 0;
    for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().extension() != ".dat")
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string l;
        while (std::getline(in, l))
            ++lines;
    }
    return lines;
}

struct Outcome {
    double wall = 0;
    rusage usage{};
    int status = -1;
    std::string out;
};

// The limits the child runs under: the ordinary ones asked for, never more than this
// process was given (a benchmark measures at the limits a user has, it raises none).
rlimit OrdinaryLimits(rlim_t soft, rlim_t hard) {
    rlimit now{};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0)
        return {soft, hard};
    rlimit rl{std::min(soft, now.rlim_cur), std::min(hard, now.rlim_max)};
    rl.rlim_cur = std::min(rl.rlim_cur, rl.rlim_max);
    return rl;
}

Outcome RunCli(const fs::path& ws, rlimit rl) {
    Outcome o;
    const fs::path outFile = ws / "cli-output.txt";
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            _exit(126);
        setenv("MORVANE_ASSUME_ONLINE", "1", 1);
        if (!freopen(outFile.c_str(), "w", stdout))
            _exit(125);
        execl(MORVANE_CLI, MORVANE_CLI, "--workspace", ws.c_str(), "collect", "--all-engines", "--all-sites",
              "--all-keywords", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    wait4(pid, &status, 0, &o.usage);
    o.wall = Seconds(std::chrono::steady_clock::now() - t0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outFile, std::ios::binary);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind("queries started", 0) == 0 || l.rfind("peak transfers", 0) == 0 || l.rfind("failed:", 0) == 0)
            if (o.out.size() < 2000)
                o.out += "    " + l + "\n";
    return o;
}

void CollectRun(benchmark::State& state, int sites, rlim_t soft, rlim_t hard) {
    const pid_t server = StartBenchEngine(kPort, kLatencyMs, kPageBytes);
    if (server < 0) {
        state.SkipWithError("the bench engine did not start");
        return;
    }
    const int queries = sites * kEngines * 2 + sites * kEngines;
    const int pages = sites * kEngines * 2 + sites * kEngines * kPages;
    for (auto _ : state) {
        test::TempDir dir;
        WriteWorkspace(dir.path(), sites);
        const rlimit rl = OrdinaryLimits(soft, hard);
        Outcome o = RunCli(dir.path(), rl);
        const size_t lines = fs::exists(dir.path() / "data") ? CountLines(dir.path() / "data") : 0;
        const double bound = kPages * (kLatencyMs + kPauseMs) / 1000.0;
        const double cpu = CpuSeconds(o.usage);
        const double rssMb = static_cast<double>(o.usage.ru_maxrss) / 1024.0;
        std::printf("collect: %d sites x %d engines x 2 counts + %d keywords x %d engines x %d pages "
                    "(%d queries, %d pages of %d KB, %d ms latency), open files soft %lu hard %lu\n",
                    sites, kEngines, sites, kEngines, kPages, queries, pages, kPageBytes / 1024, kLatencyMs,
                    static_cast<unsigned long>(rl.rlim_cur), static_cast<unsigned long>(rl.rlim_max));
        std::printf("%s", o.out.c_str());
        std::printf("  exit status       %d\n", o.status);
        std::printf("  lines written     %zu of %d, lost %d\n", lines, queries, queries - static_cast<int>(lines));
        std::printf("  wall time         %.3f s, bound %.3f s, ratio %.3f (target <= 1.05)\n", o.wall, bound,
                    o.wall / bound);
        std::printf("  peak RSS          %.1f MB (target <= 150)\n", rssMb);
        std::printf("  CPU               %.3f s user+sys, %.0f us per fetched page\n", cpu, cpu / pages * 1e6);
        std::fflush(stdout);
        state.SetIterationTime(o.wall);
        state.counters["ratio"] = o.wall / bound;
        state.counters["lost"] = queries - static_cast<double>(lines);
        state.counters["rss_MB"] = rssMb;
        state.counters["cpu_us_per_page"] = cpu / pages * 1e6;
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

void BM_Collect500RaisedLimit(benchmark::State& state) { CollectRun(state, 500, 1024, 4096); }
void BM_Collect500FixedLimit(benchmark::State& state) { CollectRun(state, 500, 1024, 1024); }
void BM_Collect5000RaisedLimit(benchmark::State& state) { CollectRun(state, 5000, 1024, 4096); }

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

BENCHMARK(BM_Collect500RaisedLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect500FixedLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect5000RaisedLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegExprLinks)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
