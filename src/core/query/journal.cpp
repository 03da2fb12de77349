#include "query/journal.h"

#include "data/history.h"
#include "data/workspace.h"
#include "errors.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace morvane {
namespace {

constexpr const char* kSequenceFile = ".runs.seq";

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Fields separated by "|", where a GBK character whose second byte is "|" stays whole.
std::vector<std::string_view> SplitBars(std::string_view line) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (IsLead(c) && i + 1 < line.size()) {
            ++i;
            continue;
        }
        if (c == '|') {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(line.substr(start));
    return out;
}

bool ParseInt(std::string_view s, int64_t& out) {
    if (s.empty())
        return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool IsDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "started 12": the count after its label.
bool ParseCount(std::string_view field, std::string_view label, int64_t& out) {
    if (field.size() <= label.size() + 1 || field.substr(0, label.size()) != label || field[label.size()] != ' ')
        return false;
    return ParseInt(field.substr(label.size() + 1), out);
}

std::string Joined(const std::vector<std::string_view>& f, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (i > from)
            out.push_back('|');
        out.append(f[i]);
    }
    return out;
}

std::string OneLine(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (IsLead(c) && i + 1 < out.size()) {
            ++i;
            continue;
        }
        if (c == '|' || c == '\r' || c == '\n')
            out[i] = ' ';
    }
    return out;
}

std::string ReadIfExists(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return std::string();
    return ReadFileBytes(file);
}

} // namespace

std::string JournalQueryLine(std::string_view stamp, int64_t run, std::string_view engine, std::string_view bareName,
                             bool ok, std::string_view valueOrReason) {
    std::string line;
    line.reserve(stamp.size() + engine.size() + bareName.size() + valueOrReason.size() + 32);
    line.append(stamp).append("|").append(std::to_string(run)).append("|").append(engine).append("|");
    line.append(bareName).append(ok ? "|ok|" : "|fail|");
    line.append(ok ? std::string(valueOrReason) : OneLine(valueOrReason));
    return line;
}

std::string JournalSummaryLine(std::string_view stamp, int64_t run, const RunSummaryCounts& c) {
    std::string line(stamp);
    line.append("|").append(std::to_string(run)).append("|*|summary");
    line.append("|started ").append(std::to_string(c.Started));
    line.append("|written ").append(std::to_string(c.Written));
    line.append("|failed ").append(std::to_string(c.Failed));
    line.append("|peak ").append(std::to_string(c.Peak));
    line.append("|saved ").append(std::to_string(c.Saved));
    return line;
}

bool ParseJournalLine(std::string_view line, JournalEntry& out) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    std::vector<std::string_view> f = SplitBars(line);
    if (f.size() < 6 || f[0].empty())
        return false;
    JournalEntry e;
    e.Stamp = std::string(f[0]);
    if (!ParseInt(f[1], e.Run) || e.Run <= 0)
        return false;
    if (f[2] == "*" && f[3] == "summary") {
        if (f.size() != 9)
            return false;
        e.Summary = true;
        if (!ParseCount(f[4], "started", e.Counts.Started) || !ParseCount(f[5], "written", e.Counts.Written) ||
            !ParseCount(f[6], "failed", e.Counts.Failed) || !ParseCount(f[7], "peak", e.Counts.Peak) ||
            !ParseCount(f[8], "saved", e.Counts.Saved))
            return false;
        out = std::move(e);
        return true;
    }
    e.Engine = std::string(f[2]);
    const size_t n = f.size();
    size_t nameEnd = 0;
    if (f[n - 2] == "fail") {
        e.Ok = false;
        e.Value = std::string(f[n - 1]);
        nameEnd = n - 2;
    } else if (f[n - 2] == "ok") {
        e.Ok = true;
        e.Value = std::string(f[n - 1]);
        nameEnd = n - 2;
    } else if (n >= 7 && f[n - 3] == "ok" && IsDigits(f[n - 2]) && IsDigits(f[n - 1])) {
        e.Ok = true;
        e.Value = Joined(f, n - 2, n);
        nameEnd = n - 3;
    } else {
        return false;
    }
    if (nameEnd <= 3)
        return false;
    e.Name = Joined(f, 3, nameEnd);
    if (e.Engine.empty() || e.Name.empty())
        return false;
    out = std::move(e);
    return true;
}

std::vector<JournalRun> JournalRuns(std::string_view text) {
    std::vector<JournalRun> runs;
    std::map<int64_t, size_t> index;
    for (std::string_view line : SplitLineViews(text)) {
        JournalEntry e;
        if (!ParseJournalLine(line, e))
            continue;
        auto [it, added] = index.emplace(e.Run, runs.size());
        if (added) {
            runs.emplace_back();
            runs.back().Run = e.Run;
            runs.back().Stamp = e.Stamp;
        }
        JournalRun& r = runs[it->second];
        if (e.Summary) {
            r.HasSummary = true;
            r.Counts = e.Counts;
        } else if (e.Ok) {
            ++r.Ok;
        } else {
            r.Failures.push_back(std::move(e));
        }
    }
    return runs;
}

std::vector<JournalRun> ReadJournalRuns(const fs::path& file) { return JournalRuns(ReadIfExists(file)); }

int64_t BeginJournalRun(const fs::path& dataDir) {
    const fs::path journal = JournalFile(dataDir);
    const fs::path seqFile = dataDir / kSequenceFile;
    int64_t run = 0;
    WithHistoryLock(dataDir, [&] {
        std::string text = ReadIfExists(journal);
        std::vector<std::string_view> lines = SplitLineViews(text);
        // Run numbers in the order the runs first appear, and where each begins.
        std::vector<std::pair<int64_t, size_t>> firstLine;
        std::map<int64_t, bool> seen;
        int64_t maxRun = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            JournalEntry e;
            if (!ParseJournalLine(lines[i], e))
                continue;
            maxRun = std::max(maxRun, e.Run);
            if (seen.emplace(e.Run, true).second)
                firstLine.emplace_back(e.Run, i);
        }
        int64_t stored = 0;
        std::string seq = ReadIfExists(seqFile);
        while (!seq.empty() && (seq.back() == '\n' || seq.back() == '\r' || seq.back() == ' '))
            seq.pop_back();
        ParseInt(seq, stored);
        run = std::max(stored, maxRun) + 1;
        AtomicSave(seqFile, std::to_string(run) + "\n");

        // Oldest runs go first, whole, until the kept ones and the new run fit.
        size_t drop = 0; // index into firstLine of the first run kept
        size_t keepFromLine = 0;
        std::vector<size_t> bytesFrom(lines.size() + 1, 0);
        for (size_t i = lines.size(); i-- > 0;)
            bytesFrom[i] = bytesFrom[i + 1] + lines[i].size() + 2;
        if (!firstLine.empty()) {
            while (drop < firstLine.size() &&
                   (firstLine.size() - drop + 1 > kJournalKeepRuns || bytesFrom[firstLine[drop].second] > kJournalKeepBytes))
                ++drop;
            keepFromLine = drop < firstLine.size() ? firstLine[drop].second : lines.size();
        }
        if (drop > 0) {
            std::string kept;
            for (size_t i = keepFromLine; i < lines.size(); ++i)
                kept.append(lines[i]).append("\r\n");
            AtomicSave(journal, kept);
        }
    });
    return run;
}

void JournalQueryOk(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                    std::string_view bareName, std::string_view value) {
    AppendHistoryLine(JournalFile(dataDir), JournalQueryLine(stamp, run, engine, bareName, true, value));
}

void JournalQueryFailed(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                        std::string_view bareName, std::string_view reason) {
    AppendHistoryLine(JournalFile(dataDir), JournalQueryLine(stamp, run, engine, bareName, false, reason));
}

void JournalSummary(const fs::path& dataDir, std::string_view stamp, int64_t run, const RunSummaryCounts& counts) {
    AppendHistoryLine(JournalFile(dataDir), JournalSummaryLine(stamp, run, counts));
}

} // namespace morvane
