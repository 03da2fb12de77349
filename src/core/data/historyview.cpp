#include "data/historyview.h"

#include "data/history.h"
#include "errors.h"
#include "text/textutil.h"

#include <algorithm>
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

namespace {

char LowerByte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerByte(a[i]) != LowerByte(b[i]))
            return false;
    return true;
}

void FoldInto(std::string& out, std::string_view text) {
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = LowerByte(text[i]);
}

// The table of the lines in one pass from the first line to the last, the same table as
// two passes from the last line up: rows ordered by the last line of their stamp, a cell
// from the first line of its stamp and engine after the last line that fails the value
// pass, and that failure raised once the rows are in place.
//
// The lines of one run stand together and runs come in the order of time, so a line
// with the stamp of the line before belongs to that line's row, and a stamp greater than
// every one before starts a new row; only a file that breaks this order has its stamps
// looked up.
class TableBuilder {
public:
    explicit TableBuilder(const std::vector<std::string>& engineNames) : m_engines(engineNames.size()) {
        for (size_t e = engineNames.size(); e-- > 0;)
            m_columnOf[LowerAscii(engineNames[e])] = e; // the first engine of a name wins
    }

    void Add(const std::vector<std::string_view>& f) {
        const size_t line = ++m_lines; // 1-based: 0 stands for none
        if (f.empty())
            ListIndexError(0); // the stamp pass fails before the table is touched
        const size_t row = RowOf(f[0], line);
        if (f.size() < 2) {
            Fail(line, f.size());
            return;
        }
        const size_t col = ColumnOf(f[1]);
        if (col == kNone)
            return;
        if (f.size() < 3) {
            Fail(line, 2);
            return;
        }
        size_t& setBy = m_setBy[row * m_engines + col];
        if (setBy > m_failedAt)
            return; // an earlier line after the last failure holds the cell
        m_values[row][col].assign(f[2]);
        setBy = line;
    }

    void Finish(HistoryTable& table) {
        if (m_failedAt)
            // Cells filled before the failing line: the backward pass never reached them.
            for (size_t i = 0; i < m_setBy.size(); ++i)
                if (m_setBy[i] && m_setBy[i] < m_failedAt)
                    m_values[i / m_engines][i % m_engines].clear();
        if (!m_revisited) {
            std::reverse(m_stamps.begin(), m_stamps.end());
            std::reverse(m_values.begin(), m_values.end());
        } else {
            std::vector<size_t> order(m_stamps.size());
            for (size_t r = 0; r < order.size(); ++r)
                order[r] = r;
            std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m_lastLine[a] > m_lastLine[b]; });
            std::vector<std::string> stamps(order.size());
            std::vector<std::vector<std::string>> values(order.size());
            for (size_t k = 0; k < order.size(); ++k) {
                stamps[k] = std::move(m_stamps[order[k]]);
                values[k] = std::move(m_values[order[k]]);
            }
            m_stamps = std::move(stamps);
            m_values = std::move(values);
        }
        table.Stamps = std::move(m_stamps);
        table.Values = std::move(m_values);
        if (m_failedAt)
            ListIndexError(m_failIndex);
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void Fail(size_t line, size_t index) {
        m_failedAt = line;
        m_failIndex = index;
    }

    size_t RowOf(std::string_view stamp, size_t line) {
        if (!m_stamps.empty()) {
            if (stamp == m_runStamp)
                return m_runRow;
            if (EqualIgnoringCase(stamp, m_runStamp)) {
                // The row shows the stamp as its last line writes it.
                m_stamps[m_runRow] = stamp;
                m_runStamp = stamp;
                m_lastLine[m_runRow] = line;
                return m_runRow;
            }
        }
        FoldInto(m_folded, stamp);
        size_t row = kNone;
        if (m_rowOf.empty() && !m_stamps.empty() && m_folded <= m_greatest) {
            // Out of order: from here on every new run's stamp is looked up.
            for (size_t r = 0; r < m_stamps.size(); ++r)
                m_rowOf.emplace(LowerAscii(m_stamps[r]), r);
        }
        if (!m_rowOf.empty()) {
            auto it = m_rowOf.find(m_folded);
            if (it != m_rowOf.end())
                row = it->second;
            else
                m_rowOf.emplace(m_folded, m_stamps.size());
        }
        if (row == kNone) {
            row = m_stamps.size();
            m_stamps.emplace_back(stamp);
            m_values.emplace_back(m_engines);
            m_setBy.resize(m_setBy.size() + m_engines);
            m_lastLine.push_back(line);
        } else {
            m_stamps[row] = stamp;
            m_lastLine[row] = line;
            m_revisited = true;
        }
        if (m_folded > m_greatest)
            m_greatest = m_folded;
        m_runStamp = stamp;
        m_runRow = row;
        return row;
    }

    size_t ColumnOf(std::string_view name) {
        // Each spelling is looked up once; a run names the same few engines.
        for (const auto& [seen, col] : m_seenNames)
            if (seen == name)
                return col;
        auto it = m_columnOf.find(LowerAscii(name));
        const size_t col = it == m_columnOf.end() ? kNone : it->second;
        if (m_seenNames.size() < 64)
            m_seenNames.emplace_back(std::string(name), col);
        return col;
    }

    const size_t m_engines;
    std::unordered_map<std::string, size_t> m_columnOf;
    std::vector<std::pair<std::string, size_t>> m_seenNames;

    size_t m_lines = 0;
    std::vector<std::string> m_stamps;              // in the order the rows began
    std::vector<std::vector<std::string>> m_values; // likewise
    std::vector<size_t> m_setBy;                    // line that filled each cell
    std::vector<size_t> m_lastLine;                 // of each row
    bool m_revisited = false;                       // a stamp came back after other runs

    std::string m_runStamp; // the current run's stamp and row
    size_t m_runRow = 0;
    std::string m_folded;
    std::string m_greatest;                         // folded, of all stamps so far
    std::unordered_map<std::string, size_t> m_rowOf; // folded stamp -> row, once out of order

    size_t m_failedAt = 0; // last line failing the value pass
    size_t m_failIndex = 0;
};

} // namespace

void BuildHistoryTable(const std::vector<std::string>& lines, const std::vector<std::string>& engineNames,
                       HistoryTable& table) {
    TableBuilder build(engineNames);
    HistoryFieldSplitter split;
    for (const std::string& line : lines)
        build.Add(split.Split(line));
    build.Finish(table);
}

bool LoadHistoryTable(const std::filesystem::path& file, const std::vector<std::string>& engineNames,
                      HistoryTable& table) {
    TableBuilder build(engineNames);
    bool any = false;
    ReadHistoryBlocks(file, [&](std::string_view block) {
        HistoryLineReader reader(block);
        while (reader.Next()) {
            any = true;
            build.Add(reader.Fields());
        }
    });
    if (!any)
        return false;
    build.Finish(table);
    return true;
}

void AddJournalRuns(HistoryTable& table, const std::vector<std::string>& stamps, size_t engines) {
    table.Values.resize(table.Stamps.size());
    for (const std::string& stamp : stamps) {
        const std::string folded = LowerAscii(stamp);
        size_t at = table.Stamps.size();
        bool held = false;
        for (size_t r = 0; r < table.Stamps.size() && !held; ++r) {
            const std::string rowStamp = LowerAscii(table.Stamps[r]);
            held = rowStamp == folded;
            if (at == table.Stamps.size() && rowStamp < folded)
                at = r;
        }
        if (held)
            continue;
        const auto offset = static_cast<std::ptrdiff_t>(at);
        table.Stamps.insert(table.Stamps.begin() + offset, stamp);
        table.Values.insert(table.Values.begin() + offset, std::vector<std::string>(engines));
    }
}

bool IsNotFoundRank(std::string_view value) {
    int64_t rank = 0;
    return ParseInt64(std::string(value), rank) && rank <= 0;
}

std::string GroupThousands(std::string_view value) {
    int64_t number = 0;
    if (!ParseInt64(std::string(value), number))
        return std::string(value);
    const size_t sign = value[0] == '-' || value[0] == '+' ? 1 : 0;
    std::string out(value.substr(0, sign));
    const std::string_view digits = value.substr(sign);
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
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
            if (IsLongLinePlaceholder(l) || l.compare(0, 19, stamp) != 0)
                kept.push_back(std::move(l));
        return kept;
    });
}

namespace {

// The rule of 清除垃圾数据: a line goes when its third field is exactly "0" (a count of 0,
// a rank "0|0"); a line without three fields stops the command.
bool IsZeroValueLine(const std::vector<std::string_view>& f) {
    if (f.size() < 3)
        ListIndexError(f.size());
    return f[2] == "0";
}

} // namespace

void RemoveZeroValueLines(const std::filesystem::path& file) {
    RequireFile(file);
    RewriteHistory(file, [](std::vector<std::string> lines) {
        HistoryFieldSplitter split;
        std::vector<std::string> kept;
        kept.reserve(lines.size());
        for (std::string& l : lines) {
            if (IsLongLinePlaceholder(l)) {
                kept.push_back(std::move(l)); // no value to tell: kept as it is
                continue;
            }
            if (!IsZeroValueLine(split.Split(l)))
                kept.push_back(std::move(l));
        }
        return kept;
    });
}

size_t CountZeroValueLines(const std::filesystem::path& file) {
    RequireFile(file);
    size_t count = 0;
    // A line too long to read is not among these lines, and the removal keeps it.
    ReadHistoryBlocks(file, [&](std::string_view block) {
        HistoryLineReader reader(block);
        while (reader.Next())
            count += IsZeroValueLine(reader.Fields()) ? 1 : 0;
    });
    return count;
}

} // namespace morvane
