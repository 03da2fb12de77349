#pragma once
// The history grid as a CSV file, the same bytes from the window's export and from
// morvane-cli export.
#include "data/historyview.h"

#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// The table as the grid shows it: a header "No.", "日期" and the engine names (GBK), then
// one record per run with its number, its stamp and one value per engine, a query that
// wrote no value giving an empty field. UTF-8 with a byte-order mark, which spreadsheet
// programs need to read Chinese text as UTF-8; records end in CR LF, and a field holding
// a comma, a double quote, CR or LF is quoted with its quotes doubled. A text cell that a
// spreadsheet would run as a formula (beginning with "=", "+", "-", "@", tab or CR) is
// written with a leading apostrophe; a plain number ("-1", "120") stays as it is.
std::string HistoryCsv(const HistoryTable& table, const std::vector<std::string>& engineNames);

// A history file as the grid would show it, as HistoryCsv: a missing or empty file gives
// the header alone. The file's errors are BuildHistoryTable's and ReadHistoryLines'.
std::string HistoryFileCsv(const std::filesystem::path& file, const std::vector<std::string>& engineNames);

} // namespace morvane
