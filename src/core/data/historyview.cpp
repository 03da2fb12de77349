#include "data/historyview.h"

#include "data/history.h"
#include "errors.h"
#include "text/textutil.h"

#include <ctime>
#include <unordered_map>

namespace morvane {
namespace {

[[noreturn]] void ListIndexError(size_t index) {
    throw EListIndexError("List index out of bounds (" + std::to_string(index) + ")");
}

bool ParseInt64(const std::string& t, int64_t& v) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        neg = t[i++] == '-';
    if (i == t.size())
        return false;
    uint64_t acc = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        if (acc > (UINT64_MAX - 9) / 10)
            return false;
        acc = acc * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    if (acc > static_cast<uint64_t>(INT64_MAX))
        return false;
    v = neg ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
    return true;
}

} // namespace

void BuildHistoryTable(const std::vector<std::string>& lines, const std::vector<std::string>& engineNames,
                       HistoryTable& table) {
    HistoryFieldSplitter split;
    std::vector<std::string> stamps;
    std::unordered_map<std::string, size_t> rowOf; // lower-cased stamp -> row
    for (size_t i = lines.size(); i-- > 0;) {
        const auto& f = split.Split(lines[i]);
        if (f.empty())
            ListIndexError(0);
        std::string key = LowerAscii(f[0]);
        if (rowOf.emplace(key, stamps.size()).second)
            stamps.emplace_back(f[0]);
    }
    std::unordered_map<std::string, size_t> columnOf;
    for (size_t e = engineNames.size(); e-- > 0;)
        columnOf[LowerAscii(engineNames[e])] = e; // the first engine of a name wins

    table.Stamps = std::move(stamps);
    table.Values.assign(table.Stamps.size(), std::vector<std::string>(engineNames.size()));
    for (size_t i = lines.size(); i-- > 0;) {
        const auto& f = split.Split(lines[i]);
        if (f.size() < 2)
            ListIndexError(f.size());
        size_t row = rowOf.at(LowerAscii(f[0]));
        auto col = columnOf.find(LowerAscii(f[1]));
        if (col == columnOf.end())
            continue;
        if (f.size() < 3)
            ListIndexError(2);
        table.Values[row][col->second] = std::string(f[2]);
    }
}

bool ParseStampDateTime(const std::string& t, int64_t& msecs) {
    // yyyy-mm-dd hh:mm:ss
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (t[i] < '0' || t[i] > '9')
            return false;
    auto num = [&](size_t p, size_t n) { return std::stoi(t.substr(p, n)); };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    tm.tm_isdst = -1;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > days[tm.tm_mon] || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 59)
        return false;
    int year = tm.tm_year + 1900;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (tm.tm_mon == 1 && tm.tm_mday == 29 && !leap)
        return false;
    std::time_t tt = std::mktime(&tm);
    if (tt == static_cast<std::time_t>(-1))
        return false;
    msecs = static_cast<int64_t>(tt) * 1000;
    return true;
}

void BuildChartPoints(const HistoryTable& table, size_t engine, std::vector<ChartPoint>& points) {
    points.clear();
    for (size_t r = 0; r < table.Stamps.size(); ++r) {
        if (engine >= table.Values[r].size())
            break;
        const std::string& v = table.Values[r][engine];
        if (v.empty())
            continue;
        ChartPoint p;
        p.Label = ReplaceAll(table.Stamps[r], "_", " ");
        if (!ParseInt64(v, p.Value))
            throw EConvertError("'" + v + "' is not a valid integer value");
        if (!ParseStampDateTime(p.Label, p.MSecsSinceEpoch))
            throw EConvertError("'" + p.Label + "' is not a valid date and time");
        points.push_back(std::move(p));
    }
}

std::vector<std::string> SplitCommaText(const std::string& text) {
    std::vector<std::string> out;
    const size_t n = text.size();
    auto blank = [&](size_t i) { return i < n && text[i] >= 1 && static_cast<unsigned char>(text[i]) <= 32; };
    size_t i = 0;
    while (blank(i))
        ++i;
    while (i < n && text[i] != '\0') {
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        item.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                auto c = static_cast<unsigned char>(text[i]);
                item.push_back(text[i++]);
                if (c >= 0x81 && c <= 0xFE && i < n)
                    item.push_back(text[i++]);
            }
        } else {
            while (i < n && static_cast<unsigned char>(text[i]) > 32 && text[i] != ',') {
                auto c = static_cast<unsigned char>(text[i]);
                item.push_back(text[i++]);
                if (c >= 0x81 && c <= 0xFE && i < n)
                    item.push_back(text[i++]);
            }
        }
        out.push_back(std::move(item));
        while (blank(i))
            ++i;
        if (i < n && text[i] == ',') {
            if (i + 1 == n)
                out.emplace_back();
            do
                ++i;
            while (blank(i));
        }
    }
    return out;
}

namespace {

void RequireFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw EInOutError("File not found: " + file.string(), ENOENT);
}

} // namespace

void DeleteStampLines(const std::filesystem::path& file, const std::string& stamp) {
    RequireFile(file);
    RewriteHistory(file, [&](std::vector<std::string> lines) {
        std::vector<std::string> kept;
        kept.reserve(lines.size());
        for (std::string& l : lines)
            if (l.compare(0, 19, stamp) != 0)
                kept.push_back(std::move(l));
        return kept;
    });
}

void RemoveZeroValueLines(const std::filesystem::path& file) {
    RequireFile(file);
    RewriteHistory(file, [](std::vector<std::string> lines) {
        HistoryFieldSplitter split;
        std::vector<std::string> kept;
        kept.reserve(lines.size());
        for (std::string& l : lines) {
            const auto& f = split.Split(l);
            if (f.size() < 3)
                ListIndexError(f.size());
            if (f[2] != "0")
                kept.push_back(std::move(l));
        }
        return kept;
    });
}

} // namespace morvane
