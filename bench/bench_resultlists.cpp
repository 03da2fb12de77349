// The result lists' trim at a run's start: 2,000 keywords whose lists hold a year of daily
// runs, each run 2 engines x 3 pages x 10 links, at the default of 365 runs kept. Each
// start is followed, untimed, by the run's own list appended to every file, so every start
// finds the lists at their limit, as a year's daily runs leave them. "/cold" takes the
// counts file away before each start: the first start after it went, which reads every
// list whole.
#include "data/workspace.h"
#include "query/resultlist.h"
#include "text/codepage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

constexpr int kKeywords = 2000;
constexpr int kKeep = 365;
constexpr int kEngines = 2;
constexpr int kPages = 3;
constexpr int kLinks = 10;

std::string Stamp(int day) {
    // Day 0 is 2025-01-01; 28-day months are enough for stamps that sort by day.
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d_06:00:00", 2025 + day / 336, day / 28 % 12 + 1, day % 28 + 1);
    return s;
}

// One run's list of one keyword, as a run writes it.
std::string RunLines(int keyword, int day) {
    static const std::string engines[kEngines] = {"Google", Gbk("百度")};
    std::string out;
    const std::string stamp = Stamp(day);
    for (const std::string& engine : engines)
        for (int page = 1; page <= kPages; ++page) {
            std::vector<std::string> links;
            for (int i = 0; i < kLinks; ++i)
                links.push_back("href=\"http://www.site" + std::to_string((keyword * 31 + day * 7 + page * 10 + i) % 997) +
                                ".com/page/" + std::to_string(i) + ".html\" target=\"_blank\"");
            out += ResultPageLines(stamp, engine, page, links) + "\r\n";
        }
    return out;
}

struct Lists {
    fs::path dir;
    std::vector<fs::path> files;
    size_t bytes = 0;
    int days = kKeep; // the runs written so far

    Lists() {
        std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        for (int k = 0; k < kKeywords; ++k) {
            files.push_back(dir / ("R_kw" + std::to_string(k) + ".dat"));
            std::string text;
            for (int day = 0; day < kKeep; ++day)
                text += RunLines(k, day);
            std::ofstream(files.back(), std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
            bytes += text.size();
        }
    }
    ~Lists() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The run after the start: its list appended to every keyword's file.
    void AppendRun() {
        for (int k = 0; k < kKeywords; ++k) {
            const std::string text = RunLines(k, days);
            std::ofstream(files[static_cast<size_t>(k)], std::ios::binary | std::ios::app)
                .write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        ++days;
    }
};

Lists& TheLists() {
    static Lists lists;
    return lists;
}

void BM_TrimAtRunStart(benchmark::State& state) {
    Lists& lists = TheLists();
    const bool cold = state.range(0) != 0;
    size_t warnings = 0;
    auto trim = [&] {
        // As a run's start calls it: room left for the run about to be written.
        TrimResultLists(lists.files, kKeep - 1, ResultListSlack(kKeep), [&](const std::string&) { ++warnings; });
    };
    if (!cold) {
        trim(); // the start before: the counts are there
        lists.AppendRun();
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            std::error_code ec;
            fs::remove(lists.dir / ".results.count", ec);
            state.ResumeTiming();
        }
        trim();
        state.PauseTiming();
        lists.AppendRun();
        state.ResumeTiming();
    }
    if (warnings)
        state.SkipWithError("a list could not be trimmed");
    state.counters["lists_MB"] = static_cast<double>(lists.bytes) / 1e6;
}

} // namespace

// Each start reads or rewrites gigabytes at worst: a few starts are measured.
BENCHMARK(BM_TrimAtRunStart)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
