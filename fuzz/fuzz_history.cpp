// A history file as the history views and the maintenance commands read it: lines,
// fields, the table (the window's reader straight from the file, next to the table built
// from the split lines), the chart's points and title, and the rewrites.
#include "data/history.h"
#include "data/historyview.h"
#include "errors.h"
#include "fuzz_support.h"
#include "text/codepage.h"

#include <filesystem>

using namespace morvane;

namespace {

void CheckSplitsAgree(std::string_view text, const std::vector<std::string>& lines) {
    // The views are the fast path of the same split: any difference is a fault in one.
    const std::vector<std::string_view> views = SplitLineViews(text);
    if (views.size() != lines.size())
        fuzz::Fail("SplitLines and SplitLineViews count different lines");
    HistoryFieldSplitter splitter;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (views[i] != lines[i])
            fuzz::Fail("SplitLines and SplitLineViews differ");
        const std::vector<std::string> fields = SplitHistoryFields(lines[i]);
        const std::vector<std::string_view>& fast = splitter.Split(lines[i]);
        if (fields.size() != fast.size())
            fuzz::Fail("SplitHistoryFields and HistoryFieldSplitter count different fields");
        for (size_t f = 0; f < fields.size(); ++f)
            if (fields[f] != fast[f])
                fuzz::Fail("SplitHistoryFields and HistoryFieldSplitter differ");
    }
}

bool SameTable(const HistoryTable& a, const HistoryTable& b) { return a.Stamps == b.Stamps && a.Values == b.Values; }

// A table no reader makes, to see whether a reader left the table alone.
HistoryTable Untouched() {
    HistoryTable t;
    t.Stamps = {"untouched"};
    t.Values = {{"?"}};
    return t;
}

// The window reads the table straight from the file; it must be the table of the split
// lines, failures included: the same error, and the same rows filled before it.
void CheckWindowTable(const std::filesystem::path& file, const std::vector<std::string>& lines,
                      const std::vector<std::string>& engines) {
    HistoryTable built = Untouched(), loaded = Untouched();
    std::string builtError = "none", loadedError = "none";
    try {
        BuildHistoryTable(lines, engines, built);
    } catch (const EListIndexError& e) {
        builtError = e.what();
    }
    bool any = false;
    try {
        any = LoadHistoryTable(file, engines, loaded);
    } catch (const EListIndexError& e) {
        loadedError = e.what();
        any = true;
    }
    if (!any) {
        if (!lines.empty())
            fuzz::Fail("LoadHistoryTable finds no lines where SplitLines finds some");
        if (!SameTable(loaded, Untouched()))
            fuzz::Fail("LoadHistoryTable changed the table of a file without lines");
        return;
    }
    if (lines.empty())
        fuzz::Fail("LoadHistoryTable finds lines where SplitLines finds none");
    if (builtError != loadedError)
        fuzz::Fail("LoadHistoryTable fails otherwise than BuildHistoryTable");
    if (!SameTable(built, loaded))
        fuzz::Fail("LoadHistoryTable reads another table than BuildHistoryTable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    const std::vector<std::string> lines = SplitLines(text);
    CheckSplitsAgree(text, lines);

    // The engines of a catalogue, and the one the first line names, so values are found.
    std::vector<std::string> engines = {"Google", Gbk("百度")};
    if (!lines.empty()) {
        std::vector<std::string> first = SplitHistoryFields(lines.front());
        if (first.size() > 1)
            engines.push_back(first[1]);
    }
    HistoryTable table;
    try {
        BuildHistoryTable(lines, engines, table);
    } catch (const EMorvane&) {
    }
    for (size_t e = 0; e < engines.size(); ++e) {
        std::vector<ChartPoint> points;
        try {
            BuildChartPoints(table, e, points);
        } catch (const EMorvane&) {
        }
        const std::string site = lines.empty() ? std::string() : lines.front();
        (void)SplitCommaText("[" + site + Gbk("]的[") + engines[e] + Gbk("]历史曲线"));
    }

    const auto file = fuzz::WriteScratch("K_fuzz.example.com_fuzz.dat", text);
    CheckWindowTable(file, lines, engines);
    try {
        if (ReadHistoryLines(file) != lines)
            fuzz::Fail("ReadHistoryLines reads other lines than SplitLines");
        AppendHistoryLine(file, "2026-12-21_02:17:33|Google|1230000");
        if (!lines.empty())
            DeleteStampLines(file, lines.front().substr(0, 19));
        RemoveZeroValueLines(file);
    } catch (const EMorvane&) {
    }
    return 0;
}
