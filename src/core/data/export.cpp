#include "data/export.h"

#include "data/history.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <system_error>

namespace morvane {
namespace {

// A decimal number as the program writes counts and ranks ("120", "-1", "0.5"): a
// spreadsheet reads it as the number it is, so it is written as it stands.
bool IsPlainNumber(std::string_view s) {
    size_t i = s.starts_with('-') ? 1 : 0;
    size_t digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9')
            ++digits;
        else if (s[i] == '.' && !point && digits > 0)
            point = true;
        else
            return false;
    }
    return digits > 0 && !s.ends_with('.');
}

// A spreadsheet takes a cell that begins with one of these as a formula (tab and CR are
// dropped before it looks); a leading apostrophe makes it text.
bool RunsAsFormula(std::string_view s) {
    return !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos && !IsPlainNumber(s);
}

// Each field is converted alone: a malformed GBK byte before a quote or comma then
// cannot swallow it and shift the columns.
void AppendField(std::string& out, std::string_view gbk) {
    bool ascii = true;
    for (char c : gbk)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Stamps and counts are ASCII: no copy for them.
    std::string converted;
    if (!ascii)
        converted = GbkToUtf8(gbk);
    const std::string_view utf8 = ascii ? gbk : std::string_view(converted);
    const std::string_view guard = RunsAsFormula(utf8) ? "'" : "";
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += guard;
        out += utf8;
        return;
    }
    out += '"';
    out += guard;
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::string HistoryCsv(const HistoryTable& table, const std::vector<std::string>& engineNames,
                       const HistoryCells& cells, const std::vector<ExtraColumn>& extra) {
    std::string out(kCsvByteOrderMark);
    // A stamp and its number, and a count per engine: one allocation for most tables.
    out.reserve(64 + table.Stamps.size() * (32 + engineNames.size() * 8));
    out += "No.,日期";
    for (const std::string& name : engineNames) {
        out += ',';
        AppendField(out, name);
    }
    for (const ExtraColumn& c : extra) {
        out += ',';
        AppendField(out, c.Name);
    }
    out += "\r\n";
    for (size_t r = 0; r < table.Stamps.size(); ++r) {
        out += std::to_string(r + 1);
        out += ',';
        // The file's stamp keeps its underscore to stay one field; a spreadsheet reads
        // the date and time with a blank.
        AppendField(out, ReplaceAll(table.Stamps[r], "_", " "));
        const std::vector<std::string>* values = r < table.Values.size() ? &table.Values[r] : nullptr;
        for (size_t e = 0; e < engineNames.size(); ++e) {
            out += ',';
            const std::string* value = values && e < values->size() ? &(*values)[e] : nullptr;
            if (value && !value->empty()) {
                if (cells.Ranks && IsNotFoundRank(*value))
                    out += "未找到";
                else
                    AppendField(out, *value);
            } else if (cells.Failed && cells.Failed(table.Stamps[r], e)) {
                out += "失败";
            }
        }
        for (const ExtraColumn& c : extra) {
            out += ',';
            const auto it = c.ByStamp.find(table.Stamps[r]);
            if (it != c.ByStamp.end() && cells.Ranks && IsNotFoundRank(it->second))
                out += "未找到";
            else if (it != c.ByStamp.end())
                AppendField(out, it->second);
        }
        out += "\r\n";
    }
    return out;
}

std::string HistoryFileCsv(const std::filesystem::path& file, const std::vector<std::string>& engineNames,
                           const HistoryCells& cells, const std::vector<std::string>& journalRuns,
                           const std::vector<ExtraColumn>& extra) {
    HistoryTable table;
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        BuildHistoryTable(ReadHistoryLines(file), engineNames, table);
    AddJournalRuns(table, journalRuns, engineNames.size());
    return HistoryCsv(table, engineNames, cells, extra);
}

} // namespace morvane
