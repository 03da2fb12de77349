#include "data/export.h"

#include "data/history.h"
#include "text/codepage.h"

#include <system_error>

namespace morvane {
namespace {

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
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += utf8;
        return;
    }
    out += '"';
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::string HistoryCsv(const HistoryTable& table, const std::vector<std::string>& engineNames) {
    std::string out = "\xEF\xBB\xBF";
    // A stamp and its number, and a count per engine: one allocation for most tables.
    out.reserve(64 + table.Stamps.size() * (32 + engineNames.size() * 8));
    out += "No.,日期";
    for (const std::string& name : engineNames) {
        out += ',';
        AppendField(out, name);
    }
    out += "\r\n";
    for (size_t r = 0; r < table.Stamps.size(); ++r) {
        out += std::to_string(r + 1);
        out += ',';
        AppendField(out, table.Stamps[r]);
        const std::vector<std::string>* values = r < table.Values.size() ? &table.Values[r] : nullptr;
        for (size_t e = 0; e < engineNames.size(); ++e) {
            out += ',';
            if (values && e < values->size())
                AppendField(out, (*values)[e]);
        }
        out += "\r\n";
    }
    return out;
}

std::string HistoryFileCsv(const std::filesystem::path& file, const std::vector<std::string>& engineNames) {
    HistoryTable table;
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        BuildHistoryTable(ReadHistoryLines(file), engineNames, table);
    return HistoryCsv(table, engineNames);
}

} // namespace morvane
