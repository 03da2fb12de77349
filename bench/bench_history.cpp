// History files: reading and splitting a long file against the raw speed of
// `wc -l` on the same bytes, many query threads appending to one file while the
// maintenance commands rewrite it, and one batch of a large run's measurements
// appended to many files at once. `wc -l` runs as one process counting the file many
// times over, so its start costs next to nothing and it is measured as fast as it reads.
#include "data/history.h"
#include "data/workspace.h"
#include "io/file.h"
#include "text/codepage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

constexpr int kBigFileLines = 1'000'000;

struct Workspace {
    fs::path dir;
    fs::path bigFile;
    size_t bigBytes = 0;

    Workspace() {
        std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        bigFile = dir / "S_big.dat";
        // A site checked on three engines every run, one count line per engine; now
        // and then a match without digits.
        const std::string engines[] = {"Google", Gbk("百度"), Gbk("雅虎")};
        std::mt19937 rng(7);
        std::string text;
        char stamp[32];
        for (int i = 0; i < kBigFileLines; ++i) {
            int run = i / 3;
            std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d:%02d:%02d", 2000 + run / 8760 % 100,
                          run / 720 % 12 + 1, run / 24 % 28 + 1, run % 24, (run * 7) % 60, (run * 13) % 60);
            text += stamp;
            text += '|';
            text += engines[i % 3];
            text += '|';
            if (rng() % 50 != 0)
                text += std::to_string(rng() % 5'000'000);
            text += "\r\n";
        }
        std::ofstream(bigFile, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        bigBytes = text.size();
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Workspace& Ws() {
    static Workspace ws;
    return ws;
}

double g_wcBytesPerSecond = 0;

// One `wc -l` given the file kWcRounds times, started without a shell; the time per
// round is its whole run divided by the rounds.
void BM_WcL(benchmark::State& state) {
    constexpr int kWcRounds = 40;
    const Workspace& ws = Ws();
    std::vector<std::string> args = {"wc", "-l"};
    for (int i = 0; i < kWcRounds; ++i)
        args.push_back(ws.bigFile.string());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double secs = 0;
    for (auto _ : state) {
        int out[2];
        if (::pipe(out) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, "wc", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        std::string text;
        char buf[4096];
        ssize_t n;
        while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        if (rc != 0 || ::waitpid(pid, &status, 0) != pid || status != 0 ||
            text.find(std::to_string(static_cast<long>(kBigFileLines) * kWcRounds) + " total") == std::string::npos) {
            state.SkipWithError("wc -l failed");
            return;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        secs += took;
        state.SetIterationTime(took / kWcRounds);
    }
    g_wcBytesPerSecond = static_cast<double>(ws.bigBytes) * static_cast<double>(state.iterations()) * kWcRounds / secs;
    state.SetBytesProcessed(static_cast<int64_t>(ws.bigBytes) * state.iterations());
}

struct Throughput {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void Report(benchmark::State& state, size_t bytes) const {
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double ours = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / secs;
        state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
        if (g_wcBytesPerSecond > 0) {
            state.counters["wc_l_MB/s"] = g_wcBytesPerSecond / 1e6;
            state.counters["of_wc_l"] = ours / g_wcBytesPerSecond;
        }
    }
};

// The history view's way through a file: the text mapped, and its lines with their
// fields read one after another.
void BM_MapAndReadLines(benchmark::State& state) {
    const Workspace& ws = Ws();
    Throughput t;
    for (auto _ : state) {
        HistoryFileText text(ws.bigFile);
        HistoryLineReader reader(text.Text());
        size_t lines = 0, fields = 0;
        while (reader.Next()) {
            ++lines;
            fields += reader.Fields().size();
        }
        if (lines != kBigFileLines || fields != 3u * kBigFileLines) {
            state.SkipWithError("wrong line or field count");
            return;
        }
        benchmark::DoNotOptimize(fields);
    }
    t.Report(state, ws.bigBytes);
}

// The whole text read into memory, its lines as views, each split by one reused
// splitter.
void BM_ReadAndSplitViews(benchmark::State& state) {
    const Workspace& ws = Ws();
    Throughput t;
    HistoryFieldSplitter splitter;
    for (auto _ : state) {
        std::string text = ReadFileBytes(ws.bigFile);
        std::vector<std::string_view> lines = SplitLineViews(text);
        size_t fields = 0;
        for (std::string_view line : lines)
            fields += splitter.Split(line).size();
        if (lines.size() != kBigFileLines || fields != 3u * kBigFileLines) {
            state.SkipWithError("wrong line or field count");
            return;
        }
        benchmark::DoNotOptimize(fields);
    }
    t.Report(state, ws.bigBytes);
}

// Lines as strings of their own (what ReadHistoryLines gives), fields as views.
void BM_ReadLinesSplitViews(benchmark::State& state) {
    const Workspace& ws = Ws();
    Throughput t;
    HistoryFieldSplitter splitter;
    for (auto _ : state) {
        std::vector<std::string> lines = ReadHistoryLines(ws.bigFile);
        size_t fields = 0;
        for (const std::string& line : lines)
            fields += splitter.Split(line).size();
        if (lines.size() != kBigFileLines || fields != 3u * kBigFileLines) {
            state.SkipWithError("wrong line or field count");
            return;
        }
        benchmark::DoNotOptimize(fields);
    }
    t.Report(state, ws.bigBytes);
}

// Lines and fields all as strings of their own.
void BM_ReadAndSplitStrings(benchmark::State& state) {
    const Workspace& ws = Ws();
    Throughput t;
    for (auto _ : state) {
        std::vector<std::string> lines = ReadHistoryLines(ws.bigFile);
        size_t fields = 0;
        for (const std::string& line : lines)
            fields += SplitHistoryFields(line).size();
        if (lines.size() != kBigFileLines || fields != 3u * kBigFileLines) {
            state.SkipWithError("wrong line or field count");
            return;
        }
        benchmark::DoNotOptimize(fields);
    }
    t.Report(state, ws.bigBytes);
}

// The parts alone, to see where the time goes.
void BM_ReadBytes(benchmark::State& state) {
    const Workspace& ws = Ws();
    Throughput t;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadFileBytes(ws.bigFile).data());
    t.Report(state, ws.bigBytes);
}

void BM_ReadLineViews(benchmark::State& state) {
    const Workspace& ws = Ws();
    Throughput t;
    for (auto _ : state) {
        std::string text = ReadFileBytes(ws.bigFile);
        benchmark::DoNotOptimize(SplitLineViews(text).data());
    }
    t.Report(state, ws.bigBytes);
}

std::string AppendLine(int writer, int seq) {
    static const std::string head = Gbk("2026-12-20_10:00:00|百度|");
    return head + std::to_string(writer) + "|" + std::to_string(seq) + "|" +
           std::string(static_cast<size_t>(seq % 40), static_cast<char>('a' + writer % 26));
}

// 64 query threads append 2,000 lines each to one file while another thread rewrites
// the whole file (keeping every line): range(0) = 0 never, 1 after every 2,000
// appended lines, 2 back to back.
void BM_ConcurrentAppend(benchmark::State& state) {
    constexpr int kWriters = 64;
    constexpr int kPerWriter = 2000;
    constexpr int kRewriteEvery = 2000;
    const int64_t mode = state.range(0);
    const bool rewriting = mode != 0;
    const fs::path file = Ws().dir / "S_busy.dat";
    int64_t lost = 0, torn = 0, rewrites = 0;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(file, ec);
        std::atomic<bool> done{false};
        std::atomic<int> appended{0};
        std::thread rewriter;
        if (rewriting)
            rewriter = std::thread([&] {
                int at = 0;
                while (!done.load()) {
                    if (mode == 1 && appended.load() - at < kRewriteEvery) {
                        std::this_thread::yield();
                        continue;
                    }
                    at = appended.load();
                    RewriteHistory(file, [](std::vector<std::string> l) { return l; });
                    ++rewrites;
                }
            });
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < kPerWriter; ++i) {
                    AppendHistoryLine(file, AppendLine(w, i));
                    ++appended;
                }
            });
        for (std::thread& t : writers)
            t.join();
        done.store(true);
        if (rewriter.joinable())
            rewriter.join();

        state.PauseTiming();
        std::vector<std::vector<char>> seen(kWriters, std::vector<char>(kPerWriter, 0));
        for (const std::string& line : ReadHistoryLines(file)) {
            std::vector<std::string> fields = SplitHistoryFields(line);
            int w = fields.size() == 5 ? std::atoi(fields[2].c_str()) : -1;
            int seq = fields.size() == 5 ? std::atoi(fields[3].c_str()) : -1;
            if (w < 0 || w >= kWriters || seq < 0 || seq >= kPerWriter || line != AppendLine(w, seq) ||
                seen[static_cast<size_t>(w)][static_cast<size_t>(seq)]++)
                ++torn;
        }
        for (const auto& s : seen)
            lost += std::count(s.begin(), s.end(), 0);
        state.ResumeTiming();
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(kWriters) * kPerWriter * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["torn"] = static_cast<double>(torn);
    if (rewriting)
        state.counters["rewrites"] =
            benchmark::Counter(static_cast<double>(rewrites), benchmark::Counter::kAvgIterations);
}

// A run's measurements ending together: one batch of 60,000 count lines over 30,000
// site files (two engines each, in the arbitrary order queries end in), appended to a
// fresh history directory, so every file is also created.
void BM_AppendBatchManyFiles(benchmark::State& state) {
    constexpr int kFiles = 30'000;
    constexpr int kEngines = 2;
    const std::string engines[kEngines] = {Gbk("百度"), "Google"};
    std::vector<std::pair<int, int>> order; // (site, engine) in the order the lines are queued
    for (int s = 0; s < kFiles; ++s)
        for (int e = 0; e < kEngines; ++e)
            order.emplace_back(s, e);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    std::mt19937 rng(5);
    std::vector<std::string> text;
    size_t bytes = 0;
    for (const auto& [s, e] : order) {
        text.push_back("2026-12-21_08:00:00|" + engines[e] + "|" + std::to_string(rng() % 5'000'000));
        bytes += text.back().size() + 2;
    }
    // A third of the sites have Chinese names, whose files are named in UTF-8.
    auto siteName = [](int s) {
        return s % 3 == 0 ? Gbk("中文网站") + std::to_string(s) + ".cn" : "www.site" + std::to_string(s) + ".com";
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::string tmpl = (fs::temp_directory_path() / "morvane-bench-batch-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            state.SkipWithError("mkdtemp failed");
            return;
        }
        const fs::path dir = tmpl;
        std::vector<fs::path> files;
        files.reserve(kFiles);
        for (int s = 0; s < kFiles; ++s)
            files.push_back(DataFilePath(dir, SiteHistoryName(siteName(s))));
        std::vector<PendingLine> lines;
        lines.reserve(order.size());
        for (size_t i = 0; i < order.size(); ++i)
            lines.push_back({files[static_cast<size_t>(order[i].first)], text[i], {}});
        state.ResumeTiming();

        AppendHistoryLines(dir, lines);

        state.PauseTiming();
        bool failed = std::any_of(lines.begin(), lines.end(), [](const PendingLine& l) { return !l.Error.empty(); });
        size_t found = 0, written = 0;
        for (const fs::directory_entry& f : fs::directory_iterator(dir))
            if (f.path().filename() != ".history.lock") {
                ++found;
                written += f.file_size();
            }
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (failed || found != kFiles || written != bytes) {
            state.SkipWithError("lines missing or failed");
            return;
        }
        state.ResumeTiming();
    }
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(order.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MapAndReadLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLineViews)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndSplitViews)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLinesSplitViews)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndSplitStrings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConcurrentAppend)
    ->ArgName("rewriter")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AppendBatchManyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
