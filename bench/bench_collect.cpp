// The collection run as a user runs it: morvane-cli collect in a process of its own,
// started at the ordinary soft limit of 1,024 open files, against the bench engines in
// another process (50 ms latency, 40 KB pages of realistic markup, one GB2312 and one
// UTF-8 engine), with the real one-second pause after each result page:
//   - 500 sites x 2 engines x 2 counts + 500 keywords x 2 engines x 3 pages (3,000
//     queries), hard limit 4,096 (the program raises its soft limit);
//   - the same with soft and hard limit 1,024 (nothing to raise);
//   - 5,000 sites and 5,000 keywords (30,000 queries), 16,667 and 16,667 (100,002);
//   - over HTTPS, as every real engine serves its pages: the bench engines behind a TLS
//     front (nginx, standing in for the remote servers and not what is measured), the
//     program verifying the front's certificate against the system bundle with the
//     bench's CA added to it, given with --ca-file: the 3,000 queries with h2 offered
//     and with HTTP/1.1 only, and 100 keywords x 2 engines at PerEngine=4;
//   - through a pool of 8 proxies (proxies.ini, small forwarding proxies in this process,
//     bench/server/benchproxy.h) and without one, the 3,000 queries at PerEngine=4 over
//     plain HTTP: each proxy's requests and the most it had in flight for each engine, and
//     the CPU per page beside the same run's without the pool.
// Each run's bound is the longer of its longest query (pages x (latency + 1 s)) and of
// all its pages spread over the transfers the program keeps in flight at its raised
// limit (pages x latency / budget + 1 s), or over PerEngine transfers per engine (and
// per proxy, with a pool: PerEngine x proxies per engine).
// Then the link expression over a large result page.
#include "platform/limits.h"
#include "regex/regexpr.h"
#include "server/benchengine.h"
#include "server/benchproxy.h"
#include "support/tempdir.h"
#include "support/tlsfront.h"
#include "text/codepage.h"

#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

// The workspace of a run: both engines at host (http://127.0.0.1:PORT or the TLS front),
// the given sites each with one keyword, and the politeness of Fennix.ini.
void WriteWorkspace(const fs::path& dir, const std::string& host, int sites, int perEngine) {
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
    if (perEngine > 0)
        std::ofstream(dir / "Fennix.ini", std::ios::binary) << "[Collect]\r\nPerEngine=" << perEngine << "\r\n";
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

// The CPUs this process may run on, as nproc counts them.
int Nproc() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

Outcome RunCli(const fs::path& ws, rlimit rl, bool counts, const std::string& caFile) {
    Outcome o;
    const fs::path outFile = ws / "cli-output.txt";
    std::vector<std::string> args{MORVANE_CLI, "--workspace", ws.string()};
    if (!caFile.empty())
        args.insert(args.end(), {"--ca-file", caFile});
    args.insert(args.end(), {"collect", "--all-engines", "--all-keywords"});
    if (counts)
        args.push_back("--all-sites");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // What is printed so far goes once, not again from the child's copy of the buffer.
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            _exit(126);
        setenv("MORVANE_ASSUME_ONLINE", "1", 1);
        if (!freopen(outFile.c_str(), "w", stdout))
            _exit(125);
        execv(MORVANE_CLI, argv.data());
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

// What a run is held to; a zero is no target. Printed beside the figures: a benchmark
// reports, it does not gate.
struct Targets {
    double ratio = 0;
    double rssMb = 0;
    double cpuUsPerPage = 0;
    bool cpuTwicePlain = false; // CPU per page at most twice the same run's over plain HTTP
    bool noneLost = false;
    const char* label = "target";
};

struct Variant {
    int sites = 0;       // each with one keyword
    bool counts = true;  // the sites' two counts too, beside the keywords' ranks
    bool https = false;
    bool http2 = true;   // offered by the front
    int perEngine = 0;   // Fennix.ini's PerEngine
    int proxies = 0;     // proxies in proxies.ini, each a forwarding proxy of the benchmark
    rlim_t soft = 1024;
    rlim_t hard = 4096;
    Targets targets;
};

int Queries(const Variant& v) { return (v.counts ? v.sites * kEngines * 2 : 0) + v.sites * kEngines; }
int Pages(const Variant& v) { return (v.counts ? v.sites * kEngines * 2 : 0) + v.sites * kEngines * kPages; }

// The shortest the run can take: its longest query with the pause after each page, or
// all its pages over the transfers in flight, whichever is longer.
double Bound(const Variant& v, const rlimit& rl) {
    const double latency = kLatencyMs / 1000.0, pause = kPauseMs / 1000.0;
    // The program raises its soft limit to the hard one and keeps this many in flight.
    const double budget = static_cast<double>(TransferBudget(static_cast<size_t>(rl.rlim_max)));
    double b = std::max(kPages * (latency + pause), Pages(v) * latency / budget + pause);
    // With a pool, PerEngine holds per proxy and engine.
    if (v.perEngine > 0)
        b = std::max(b, static_cast<double>(Pages(v)) / kEngines / v.perEngine / std::max(1, v.proxies) * latency +
                            pause);
    return b;
}

// "(target <= 1.05)", and "missed" after it when the figure is above.
std::string Target(const Targets& t, double target, double figure, const char* fmt) {
    if (target <= 0)
        return "(no target)";
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, target);
    return std::string("(") + t.label + " <= " + buf + ")" + (figure > target ? " missed" : "");
}

// CPU seconds of a process and of its children that are running now (nginx's master
// and its workers), from /proc.
double ProcessTreeCpuSeconds(pid_t pid) {
    auto own = [](const std::string& id) {
        std::ifstream in("/proc/" + id + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            return 0.0;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 1; i <= 13 && rest >> field; ++i) {
            if (i == 12)
                utime = std::stoull(field);
            if (i == 13)
                stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    const std::string id = std::to_string(pid);
    double total = own(id);
    std::ifstream children("/proc/" + id + "/task/" + id + "/children");
    for (std::string child; children >> child;)
        total += own(child);
    return total;
}

pid_t FrontPid(const test::TlsFront& front) {
    pid_t pid = 0;
    std::ifstream(front.Directory() / "nginx.pid") >> pid;
    return pid;
}

// CPU per page of the 3,000 queries over plain HTTP, for the HTTPS runs to be held to.
double g_plainCpuUsPerPage = -1;
// CPU per page of the 3,000 queries at PerEngine=4 without a pool, for the pool's run.
double g_noPoolCpuUsPerPage = -1;

// proxies.ini beside Fennix.ini: one active proxy a section, for every engine.
void WritePool(const fs::path& dir, const std::vector<std::unique_ptr<BenchProxy>>& proxies) {
    std::string ini;
    for (size_t i = 0; i < proxies.size(); ++i)
        ini += "[" + std::to_string(i + 1) + "]\r\nServer=127.0.0.1\r\nPort=" + std::to_string(proxies[i]->Port()) +
               "\r\nActive=1\r\n";
    std::ofstream(dir / "proxies.ini", std::ios::binary) << ini;
}

// The TLS front's view of a run: its client connections and what came over them.
struct FrontFigures {
    size_t requests = 0;
    size_t connections = 0;
    long peakOpen = 0;
    std::map<std::string, size_t> protocols;
    size_t notOk = 0;
    double cpu = 0;
};

void CollectRun(benchmark::State& state, const Variant& v) {
    const pid_t server = StartBenchEngine(kPort, kLatencyMs, kPageBytes);
    if (server < 0) {
        state.SkipWithError("the bench engine did not start");
        return;
    }
    std::unique_ptr<test::TlsFront> front;
    test::TempDir caDir;
    std::string caFile;
    if (v.https) {
        test::TlsFrontOptions fo;
        fo.http2 = v.http2;
        // The front stands in for the engines' servers: it has every descriptor and worker
        // it could need, so it is never what the run waits for.
        fo.workerProcesses = 8;
        fo.workerConnections = 16384;
        fo.workerOpenFiles = 40000;
        try {
            front = std::make_unique<test::TlsFront>(kPort, fo);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
            state.SkipWithError("the TLS front did not start");
            return;
        }
        // What a user gives: the system's bundle with one more CA in it.
        const fs::path system = "/etc/ssl/certs/ca-certificates.crt";
        std::string bundle = fs::exists(system) ? test::ReadAll(system) : std::string();
        if (!bundle.empty() && bundle.back() != '\n')
            bundle += '\n';
        caFile = caDir.Write("ca-bundle.pem", bundle + test::ReadAll(front->CaFile())).string();
    }
    const std::string host = front ? front->Url("") : "http://127.0.0.1:" + std::to_string(kPort);
    const int queries = Queries(v);
    const int pages = Pages(v);
    const rlimit rl = OrdinaryLimits(v.soft, v.hard);

    if (v.targets.cpuTwicePlain && g_plainCpuUsPerPage < 0) {
        // The same run over plain HTTP, measured first when it has not run yet.
        Variant plain = v;
        plain.https = false;
        plain.perEngine = 0;
        test::TempDir dir;
        WriteWorkspace(dir.path(), "http://127.0.0.1:" + std::to_string(kPort), plain.sites, 0);
        Outcome o = RunCli(dir.path(), rl, plain.counts, "");
        g_plainCpuUsPerPage = CpuSeconds(o.usage) / Pages(plain) * 1e6;
        std::printf("reference: the same run over plain HTTP, %.3f s, %.0f us CPU per page\n", o.wall,
                    g_plainCpuUsPerPage);
    }

    for (auto _ : state) {
        test::TempDir dir;
        WriteWorkspace(dir.path(), host, v.sites, v.perEngine);
        // Fresh proxies for each run, so that their figures are the run's.
        std::vector<std::unique_ptr<BenchProxy>> proxies;
        for (int i = 0; i < v.proxies; ++i)
            proxies.push_back(std::make_unique<BenchProxy>());
        if (!proxies.empty())
            WritePool(dir.path(), proxies);
        std::atomic<bool> done{false};
        FrontFigures ff;
        // Open connections at the front, sampled while the run goes.
        std::thread sampler;
        if (front)
            sampler = std::thread([&] {
                while (!done) {
                    ff.peakOpen = std::max(ff.peakOpen, front->ActiveConnections());
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        const double frontCpu0 = front ? ProcessTreeCpuSeconds(FrontPid(*front)) : 0;
        const double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        Outcome o = RunCli(dir.path(), rl, v.counts, caFile);
        if (front)
            ff.cpu = ProcessTreeCpuSeconds(FrontPid(*front)) - frontCpu0;
        done = true;
        if (sampler.joinable())
            sampler.join();
        const size_t lines = fs::exists(dir.path() / "data") ? CountLines(dir.path() / "data") : 0;
        const double bound = Bound(v, rl);
        const double cpu = CpuSeconds(o.usage);
        const double cpuUs = cpu / pages * 1e6;
        const double rssMb = static_cast<double>(o.usage.ru_maxrss) / 1024.0;
        const int lost = queries - static_cast<int>(lines);
        const Targets& t = v.targets;
        if (v.counts)
            std::printf("collect: %d sites x %d engines x 2 counts + %d keywords x %d engines x %d pages ", v.sites,
                        kEngines, v.sites, kEngines, kPages);
        else
            std::printf("collect: %d keywords x %d engines x %d pages ", v.sites, kEngines, kPages);
        std::printf("(%d queries, %d pages of %d KB, %d ms latency)%s, open files soft %lu hard %lu "
                    "(budget %zu), nproc %d\n",
                    queries, pages, kPageBytes / 1024, kLatencyMs,
                    !v.https ? " over HTTP" : v.http2 ? " over HTTPS, h2 offered" : " over HTTPS, HTTP/1.1 only",
                    static_cast<unsigned long>(rl.rlim_cur), static_cast<unsigned long>(rl.rlim_max),
                    TransferBudget(static_cast<size_t>(rl.rlim_max)), Nproc());
        if (v.perEngine > 0)
            std::printf("  politeness        PerEngine=%d%s\n", v.perEngine,
                        v.proxies > 0 ? " per proxy and engine" : "");
        if (v.proxies > 0)
            std::printf("  proxy pool        %d proxies\n", v.proxies);
        std::printf("%s", o.out.c_str());
        std::printf("  exit status       %d\n", o.status);
        std::printf("  lines written     %zu of %d, lost %d%s\n", lines, queries, lost,
                    !t.noneLost ? "" : lost == 0 ? " (target 0)" : " (target 0) missed");
        std::printf("  wall time         %.3f s, bound %.3f s, ratio %.3f %s\n", o.wall, bound, o.wall / bound,
                    Target(t, t.ratio, o.wall / bound, "%.2f").c_str());
        std::printf("  peak RSS          %.1f MB %s\n", rssMb, Target(t, t.rssMb, rssMb, "%.0f").c_str());
        std::string cpuTarget = Target(t, t.cpuUsPerPage, cpuUs, "%.0f us");
        if (t.cpuTwicePlain && g_plainCpuUsPerPage > 0)
            cpuTarget = Target(t, 2 * g_plainCpuUsPerPage, cpuUs, "%.0f us, twice plain HTTP's");
        std::printf("  CPU               %.3f s user+sys, %.0f us per fetched page %s\n", cpu, cpuUs, cpuTarget.c_str());
        if (!v.https && v.sites == 500 && v.soft == 1024 && v.hard == 4096 && v.perEngine == 0)
            g_plainCpuUsPerPage = cpuUs;
        if (!v.https && v.sites == 500 && v.perEngine == 4 && v.proxies == 0)
            g_noPoolCpuUsPerPage = cpuUs;
        if (v.proxies > 0) {
            if (g_noPoolCpuUsPerPage > 0)
                std::printf("  CPU without pool  %.0f us per fetched page, the pool's %.2f times it\n",
                            g_noPoolCpuUsPerPage, cpuUs / g_noPoolCpuUsPerPage);
            // Each proxy's share: a proxy left out, one that carried more than its share,
            // or more in flight for an engine than PerEngine is a fault of the rotation.
            size_t through = 0, failures = 0;
            int unused = 0, over = 0;
            for (size_t i = 0; i < proxies.size(); ++i) {
                const auto engines = proxies[i]->Engines();
                size_t requests = 0;
                std::string line;
                for (const auto& [engine, f] : engines) {
                    requests += f.requests;
                    if (v.perEngine > 0 && f.peakInFlight > v.perEngine)
                        ++over;
                    line += "  " + engine + " " + std::to_string(f.requests) + " requests, at most " +
                            std::to_string(f.peakInFlight) + " in flight";
                }
                through += requests;
                failures += proxies[i]->Failures();
                if (requests == 0)
                    ++unused;
                std::printf("  proxy %zu           %zu connections;%s%s\n", i + 1, proxies[i]->Connections(),
                            line.empty() ? " no request" : line.c_str(),
                            proxies[i]->Failures() ? (", not relayed " + std::to_string(proxies[i]->Failures())).c_str()
                                                   : "");
            }
            std::printf("  through the pool  %zu requests for %d pages, not relayed %zu, proxies unused %d, "
                        "proxy and engine pairs over PerEngine %d\n",
                        through, pages, failures, unused, over);
            state.counters["proxies_unused"] = unused;
            state.counters["pairs_over_per_engine"] = over;
        }
        if (front) {
            std::set<long long> serials;
            double first = 0, last = 0;
            for (const auto& r : front->Requests()) {
                first = ff.requests == 0 ? r.endedAt : std::min(first, r.endedAt);
                last = std::max(last, r.endedAt);
                ++ff.requests;
                serials.insert(r.connection);
                ++ff.protocols[r.protocol];
                if (r.status != 200)
                    ++ff.notOk;
            }
            ff.connections = serials.size();
            std::string protocols;
            for (const auto& [p, n] : ff.protocols)
                protocols += " " + p + " " + std::to_string(n);
            std::printf("  TLS front         connections %zu for %zu requests (%.3f opened per page), "
                        "at most %ld open at once; requests by protocol:%s; not 200: %zu; its CPU %.3f s\n",
                        ff.connections, ff.requests, static_cast<double>(ff.connections) / pages, ff.peakOpen,
                        protocols.c_str(), ff.notOk, ff.cpu);
            if (ff.requests > 0)
                std::printf("  answers           the first %.3f s after the start, the last %.3f s, the exit %.3f s\n",
                            first - started, last - started, o.wall);
            state.counters["front_connections"] = static_cast<double>(ff.connections);
            state.counters["front_peak_open"] = static_cast<double>(ff.peakOpen);
        }
        std::fflush(stdout);
        state.SetIterationTime(o.wall);
        state.counters["ratio"] = o.wall / bound;
        state.counters["lost"] = lost;
        state.counters["rss_MB"] = rssMb;
        state.counters["cpu_us_per_page"] = cpuUs;
    }
    front.reset();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

Variant Plain(int sites, rlim_t hard, Targets t) {
    Variant v;
    v.sites = sites;
    v.hard = hard;
    v.targets = t;
    return v;
}

Variant Https(bool http2) {
    Variant v;
    v.sites = 500;
    v.https = true;
    v.http2 = http2;
    v.targets = {1.10, 150, 0, true, false, http2 ? "target" : "h2's target"};
    return v;
}

void BM_Collect500RaisedLimit(benchmark::State& state) { CollectRun(state, Plain(500, 4096, {1.05, 150, 300})); }
void BM_Collect500FixedLimit(benchmark::State& state) { CollectRun(state, Plain(500, 1024, {1.05, 150, 300})); }
void BM_Collect5000RaisedLimit(benchmark::State& state) { CollectRun(state, Plain(5000, 4096, {1.3, 300})); }
void BM_Collect16667RaisedLimit(benchmark::State& state) {
    CollectRun(state, Plain(16667, 4096, {2.5, 500, 0, false, true}));
}
// The 3,000 queries at PerEngine=4 over plain HTTP, without a pool and through 8 proxies:
// no targets; the wall time beside each run's bound, and the CPU per page that compares.
Variant PerEngine4(int proxies) {
    Variant v;
    v.sites = 500;
    v.perEngine = 4;
    v.proxies = proxies;
    return v;
}
void BM_Collect500PerEngine4NoPool(benchmark::State& state) { CollectRun(state, PerEngine4(0)); }
void BM_Collect500PerEngine4Pool8(benchmark::State& state) { CollectRun(state, PerEngine4(8)); }
void BM_CollectHttps500H2(benchmark::State& state) { CollectRun(state, Https(true)); }
void BM_CollectHttps500Http11(benchmark::State& state) { CollectRun(state, Https(false)); }
void BM_CollectHttps100KeywordsPerEngine4(benchmark::State& state) {
    Variant v;
    v.sites = 100;
    v.counts = false;
    v.https = true;
    v.perEngine = 4;
    v.targets = {1.05};
    CollectRun(state, v);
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

BENCHMARK(BM_Collect500RaisedLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect500FixedLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect5000RaisedLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect16667RaisedLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect500PerEngine4NoPool)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Collect500PerEngine4Pool8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectHttps500H2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectHttps500Http11)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectHttps100KeywordsPerEngine4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegExprLinks)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
