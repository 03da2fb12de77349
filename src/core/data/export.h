#pragma once
// The history grid as a CSV file, the same bytes from the window's export and from
// morvane-cli export, except that the command leaves out the byte-order mark when its
// output is a pipe (unless asked for it with --bom).
#include "data/historyview.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The UTF-8 byte-order mark a CSV file begins with.
inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";

// What a table's cells mean beyond their text.
struct HistoryCells {
    // A keyword's ranks: a rank of 0 is "未找到".
    bool Ranks = false;
    // Whether the query of the run with this stamp for engine i failed (the run journal
    // says so); unset when nothing is known.
    std::function<bool(const std::string& stamp, size_t engine)> Failed;
};

// A column after the engines' (a competitor's ranks): its header (GBK) and its value for
// each run's stamp, a rank as in a keyword's cells; a run it has no value for is empty.
struct ExtraColumn {
    std::string Name;
    std::map<std::string, std::string> ByStamp;
};

// The table as the grid shows it: a header "No.", "日期" and the engine names (GBK), then
// one record per run with its number, its stamp in ISO 8601 ("2026-12-21 09:40:28") and
// one field per engine: the value, "未找到" for a rank of 0, "失败" for a query that
// failed, and an empty field for an engine that was not asked. UTF-8 with a byte-order mark, which spreadsheet
// programs need to read Chinese text as UTF-8; records end in CR LF, and a field holding
// a comma, a double quote, CR or LF is quoted with its quotes doubled. A text cell that a
// spreadsheet would run as a formula (beginning with "=", "+", "-", "@", tab or CR) is
// written with a leading apostrophe; a plain number ("-1", "120") stays as it is.
std::string HistoryCsv(const HistoryTable& table, const std::vector<std::string>& engineNames,
                       const HistoryCells& cells = {}, const std::vector<ExtraColumn>& extra = {});

// A history file as the grid would show it, as HistoryCsv, with a row for each of
// journalRuns (the stamps of runs that wrote no line in it, AddJournalRuns): a missing or
// empty file gives those rows or the header alone. The file's errors are
// BuildHistoryTable's and ReadHistoryLines'.
std::string HistoryFileCsv(const std::filesystem::path& file, const std::vector<std::string>& engineNames,
                           const HistoryCells& cells = {}, const std::vector<std::string>& journalRuns = {},
                           const std::vector<ExtraColumn>& extra = {});

} // namespace morvane
