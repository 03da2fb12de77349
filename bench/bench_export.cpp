// The CSV export of a long history: the table the grid holds made into the file's bytes,
// and a history file of 100,000 lines exported as morvane-cli does it, for many engines
// with few runs and few engines with many.
#include "data/export.h"
#include "data/history.h"
#include "data/historyview.h"
#include "text/codepage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

// Lines before the failed queries are left out; about one in 40 is, so a file holds some 97,500.
constexpr int kLines = 100'000;

std::vector<std::string> EngineNames(int n) {
    std::vector<std::string> names{"Google", Gbk("百度"), Gbk("雅虎"), "Bing", Gbk("搜狗")};
    for (int i = static_cast<int>(names.size()); i < n; ++i)
        names.push_back(Gbk("引擎") + std::to_string(i));
    // Cuts the list when fewer than the five fixed names are wanted: n = 2 keeps the first two,
    // while n = 10 has had numbers 5 to 9 added above.
    names.resize(static_cast<size_t>(n));
    return names;
}

// One run a day and hour, each engine's line of it in turn; now and then a query failed
// and wrote nothing.
std::string HistoryText(int engines) {
    const std::vector<std::string> names = EngineNames(engines);
    // The fixed seed gives the same file in every run of the benchmark, so its figures can be
    // compared.
    std::mt19937 rng(11);
    std::string text;
    text.reserve(static_cast<size_t>(kLines) * 40);
    char stamp[32];
    for (int i = 0; i < kLines; ++i) {
        // Consecutive lines share a run: 10 engines make 10,000 runs of the lines, 2 engines make
        // 50,000.
        const int run = i / engines;
        if (rng() % 40 == 0)
            continue;
        // A day has 24 runs, a month 28 days (672 runs) and a year 12 months (8,064), so dates are
        // always valid and stamps rise without repeating. Run 700 becomes 2000-02-02_04:40:40.
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d:%02d:%02d", 2000 + run / 8064 % 100,
                      run / 672 % 12 + 1, run / 24 % 28 + 1, run % 24, (run * 7) % 60, (run * 13) % 60);
        text += stamp;
        text += '|';
        text += names[static_cast<size_t>(i % engines)];
        text += '|';
        text += std::to_string(rng() % 5'000'000);
        text += "\r\n";
    }
    return text;
}

struct Fixture {
    fs::path dir;
    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
        // mkdtemp replaces the X's inside tmpl itself, so the path is taken from it only
        // afterwards.
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
    }
    ~Fixture() {
        // With an error code remove_all reports a failure instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Writes the file on the first request for an engine count; later calls, from either
    // benchmark, reuse it.
    fs::path File(int engines) {
        fs::path f = dir / ("S_" + std::to_string(engines) + ".dat");
        if (!fs::exists(f)) {
            const std::string text = HistoryText(engines);
            std::ofstream(f, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        return f;
    }
};

Fixture& TheFixture() {
    static Fixture f;
    return f;
}

void BM_TableToCsv(benchmark::State& state) {
    const int engines = static_cast<int>(state.range(0));
    const std::vector<std::string> names = EngineNames(engines);
    HistoryTable table;
    // Reading and table building stay outside the loop, so only the making of the CSV is timed.
    BuildHistoryTable(ReadHistoryLines(TheFixture().File(engines)), names, table);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string csv = HistoryCsv(table, names);
        bytes = csv.size();
        benchmark::DoNotOptimize(csv);
    }
    state.counters["runs"] = static_cast<double>(table.Stamps.size());
    state.counters["csv_bytes"] = static_cast<double>(bytes);
}

void BM_FileToCsv(benchmark::State& state) {
    const int engines = static_cast<int>(state.range(0));
    const std::vector<std::string> names = EngineNames(engines);
    // The history is generated here, before timing starts; the loop then covers the whole path
    // from file to CSV.
    const fs::path file = TheFixture().File(engines);
    for (auto _ : state) {
        std::string csv = HistoryFileCsv(file, names);
        benchmark::DoNotOptimize(csv);
    }
}

} // namespace

BENCHMARK(BM_TableToCsv)->Arg(10)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileToCsv)->Arg(10)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
