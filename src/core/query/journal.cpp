#include "query/journal.h"

#include "data/history.h"
#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"

#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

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

constexpr int64_t kMaxRun = std::numeric_limits<int64_t>::max();

// "；运行序号按运行日志续为N": how a counter that could not be used was replaced.
std::string RenumberedText(int64_t run) { return Gbk("；运行序号按运行日志续为") + std::to_string(run); }

// Moves what stands in the counter's place aside, beside it under a name of its own
// (".runs.seq.bad", ".runs.seq.bad2", ...), so that a counter file can be made there and
// nothing the user put there is lost. The name it went to, or "" when it could not go.
fs::path SetAside(const fs::path& file) {
    for (int i = 1; i <= 100; ++i) {
        const fs::path aside = file.parent_path() / (file.filename().string() + ".bad" + (i > 1 ? std::to_string(i) : ""));
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        if (::rename(file.c_str(), aside.c_str()) == 0)
            return aside;
        if (errno != EEXIST && errno != ENOTEMPTY)
            return fs::path();
    }
    return fs::path();
}

// The number the counter holds: 0 when there is none yet, or when it could not be used
// (then problem says why, without its ending: the caller adds the number it went on with).
// Never waits: what is not a regular file is not opened but set aside.
int64_t StoredRunNumber(const fs::path& seqFile, std::string& problem) {
    struct stat st {};
    if (::lstat(seqFile.c_str(), &st) != 0) {
        if (errno != ENOENT)
            problem = IoText("无法读取文件", seqFile, errno);
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = NotRegularFileText(seqFile);
        if (const fs::path aside = SetAside(seqFile); !aside.empty())
            problem += Gbk("，已改名为“") + PathText(aside.filename()) + Gbk("”");
        return 0;
    }
    std::string seq;
    try {
        seq = ReadFileBytes(seqFile, FileLinks::Refuse);
    } catch (const EInOutError& e) {
        // Gone meanwhile: as if never there.
        if (e.Code() != ENOENT)
            problem = e.what();
        return 0;
    }
    while (!seq.empty() && (seq.back() == '\n' || seq.back() == '\r' || seq.back() == ' '))
        seq.pop_back();
    int64_t stored = 0;
    if (!ParseInt(seq, stored) || stored <= 0) {
        problem = Gbk("运行序号文件“") + PathText(seqFile) + Gbk("”的内容无效");
        return 0;
    }
    if (stored == kMaxRun) {
        problem = Gbk("运行序号文件“") + PathText(seqFile) + Gbk("”已到最大值") + std::to_string(kMaxRun);
        return 0;
    }
    return stored;
}

// The next run's number after the counter and the journal's highest run, saved in the
// counter. A counter that cannot be read is rebuilt from the journal, one that cannot be
// written is left: both are said in warnings, and the journal, which the next run reads
// too, keeps the numbers unique. EInOutError when no number is left.
// With a count, that many numbers are taken one after another; the first is returned.
int64_t NextRunNumber(const fs::path& seqFile, int64_t journalMax, std::vector<std::string>* warnings,
                      int64_t count = 1) {
    std::string problem;
    const int64_t stored = StoredRunNumber(seqFile, problem);
    const int64_t last = std::max(stored, journalMax);
    if (last > kMaxRun - count)
        throw EInOutError(Gbk("运行序号已到最大值") + std::to_string(kMaxRun) + Gbk("，本次运行不能记入运行日志") +
                              (problem.empty() ? std::string() : Gbk("（") + problem + Gbk("）")),
                          EOVERFLOW);
    const int64_t run = last + 1;
    if (!problem.empty() && warnings)
        warnings->push_back(problem + RenumberedText(run));
    try {
        AtomicSave(seqFile, std::to_string(last + count) + "\n", FileLinks::Refuse);
    } catch (const EInOutError& e) {
        if (warnings)
            warnings->push_back(std::string(e.what()) + Gbk("；运行序号未能保存，下次运行按运行日志续编"));
    }
    return run;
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

std::string JournalSkipLine(std::string_view stamp, int64_t run, std::string_view engine, std::string_view bareName,
                            std::string_view reason) {
    std::string line(stamp);
    line.append("|").append(std::to_string(run)).append("|").append(engine).append("|");
    line.append(bareName).append("|skip|").append(OneLine(reason));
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
    line.append("|skipped ").append(std::to_string(c.Skipped));
    return line;
}

bool IsStopReason(std::string_view gbkReason) {
    static const std::string stop = Gbk("已停止");
    return gbkReason == stop;
}

bool ParseJournalLine(std::string_view line, JournalEntry& out) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // Fewer than five bars can never make a line: empty lines and stray text are refused
    // without splitting them.
    if (std::count(line.begin(), line.end(), '|') < 5)
        return false;
    std::vector<std::string_view> f = SplitBars(line);
    if (f.size() < 6 || f[0].empty())
        return false;
    JournalEntry e;
    e.Stamp = std::string(f[0]);
    if (!ParseInt(f[1], e.Run) || e.Run <= 0)
        return false;
    if (f[2] == "*" && f[3] == "summary") {
        // Older runs' summaries have no skipped count.
        if (f.size() != 9 && f.size() != 10)
            return false;
        e.Summary = true;
        if (!ParseCount(f[4], "started", e.Counts.Started) || !ParseCount(f[5], "written", e.Counts.Written) ||
            !ParseCount(f[6], "failed", e.Counts.Failed) || !ParseCount(f[7], "peak", e.Counts.Peak) ||
            !ParseCount(f[8], "saved", e.Counts.Saved) ||
            (f.size() == 10 && !ParseCount(f[9], "skipped", e.Counts.Skipped)))
            return false;
        out = std::move(e);
        return true;
    }
    e.Engine = std::string(f[2]);
    const size_t n = f.size();
    size_t nameEnd = 0;
    if (f[n - 2] == "fail" || f[n - 2] == "skip") {
        e.Ok = false;
        e.Skipped = f[n - 2] == "skip";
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

void JournalLineSplitter::Feed(std::string_view bytes, const LineFn& line) {
    m_blocks.Feed(
        bytes,
        [&](std::string_view block, uint64_t) { ForEachLine(block, line, [&](std::string_view) { ++m_skipped; }); },
        [&](uint64_t, uint64_t) { ++m_skipped; });
}

void JournalLineSplitter::Finish(const LineFn& line) {
    m_blocks.Finish(
        [&](std::string_view block, uint64_t) { ForEachLine(block, line, [&](std::string_view) { ++m_skipped; }); },
        [&](uint64_t, uint64_t) { ++m_skipped; });
}

uint64_t JournalLineSplitter::FeedFile(int fd, const fs::path& file, uint64_t from, const LineFn& line) {
    int err = 0;
    const uint64_t read = morvane::FeedFile(
        fd, from, UINT64_MAX, m_blocks,
        [&](std::string_view block, uint64_t) { ForEachLine(block, line, [&](std::string_view) { ++m_skipped; }); },
        [&](uint64_t, uint64_t) { ++m_skipped; }, err);
    if (err)
        ThrowIo("无法读取文件", file, err);
    return read;
}

void JournalLineSplitter::Reset() {
    m_blocks.Reset();
    m_skipped = 0;
}

bool ReadJournalLines(const fs::path& file, const JournalLineSplitter::LineFn& line, uint64_t* skipped) {
    int fd = -1;
    try {
        fd = OpenDataFile(file, O_RDONLY, FileLinks::Refuse, "无法读取文件");
    } catch (const ENotRegularFile&) {
        throw;
    } catch (const EInOutError& e) {
        if (e.Code() == ENOENT)
            return false;
        throw;
    }
    JournalLineSplitter lines;
    try {
        lines.FeedFile(fd, file, 0, line);
        lines.Finish(line);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (skipped)
        *skipped = lines.Skipped();
    return true;
}

namespace {

// The runs of the lines one after another.
class RunsBuilder {
public:
    void Take(std::string_view line) {
        JournalEntry e;
        if (!ParseJournalLine(line, e))
            return;
        auto [it, added] = m_index.emplace(e.Run, m_runs.size());
        if (added) {
            m_runs.emplace_back();
            m_runs.back().Run = e.Run;
            m_runs.back().Stamp = e.Stamp;
        }
        JournalRun& r = m_runs[it->second];
        if (e.Summary) {
            r.HasSummary = true;
            r.Counts = e.Counts;
        } else if (e.Ok) {
            ++r.Ok;
        } else if (e.Skipped) {
            ++r.Skipped;
        } else {
            r.Stopped += IsStoppedEntry(e);
            r.Failures.push_back(std::move(e));
        }
    }
    std::vector<JournalRun> Runs() { return std::move(m_runs); }

private:
    std::vector<JournalRun> m_runs;
    std::map<int64_t, size_t> m_index;
};


// What a run's start needs of the journal, read through once: the highest run, and where
// each run begins among the readable lines with the bytes of those before it, counted as
// a trim writes them, each line with CR LF.
struct JournalScan {
    struct RunStart {
        size_t Line;
        uint64_t BytesBefore;
    };
    int64_t MaxRun = 0;
    std::vector<RunStart> Runs; // in the order the runs first appear
    size_t Lines = 0;           // readable lines
    uint64_t Bytes = 0;         // of all of them
    uint64_t Unreadable = 0;    // lines too long to read
};

JournalScan ScanJournal(const fs::path& journal) {
    JournalScan scan;
    std::unordered_set<int64_t> seen;
    ReadJournalLines(
        journal,
        [&](std::string_view line) {
            JournalEntry e;
            if (ParseJournalLine(line, e)) {
                scan.MaxRun = std::max(scan.MaxRun, e.Run);
                if (seen.insert(e.Run).second)
                    scan.Runs.push_back({scan.Lines, scan.Bytes});
            }
            ++scan.Lines;
            scan.Bytes += line.size() + 2;
        },
        &scan.Unreadable);
    return scan;
}

// Oldest runs go first, whole, until the kept ones and the new run fit; lines too long to
// read go at once, and so does what stands before the first run kept when the journal is
// over its size. The journal is read again for the lines kept, which are within its size.
void TrimJournal(const fs::path& journal, const JournalScan& scan) {
    const size_t runs = scan.Runs.size();
    size_t drop = 0; // index into scan.Runs of the first run kept
    while (drop < runs && (runs - drop + 1 > kJournalKeepRuns || scan.Bytes - scan.Runs[drop].BytesBefore > kJournalKeepBytes))
        ++drop;
    if (drop == 0 && scan.Unreadable == 0 && scan.Bytes <= kJournalKeepBytes)
        return;
    size_t keepFrom = 0;
    uint64_t keptBytes = scan.Bytes;
    if (drop > 0 || scan.Bytes > kJournalKeepBytes) {
        keepFrom = drop < runs ? scan.Runs[drop].Line : scan.Lines;
        keptBytes = drop < runs ? scan.Bytes - scan.Runs[drop].BytesBefore : 0;
    }
    std::string kept;
    if (keepFrom < scan.Lines) {
        kept.reserve(static_cast<size_t>(keptBytes));
        size_t i = 0;
        ReadJournalLines(journal, [&](std::string_view line) {
            if (i++ >= keepFrom)
                kept.append(line).append("\r\n");
        });
    }
    AtomicSave(journal, kept, FileLinks::Refuse);
}

} // namespace

std::vector<JournalRun> JournalRuns(std::string_view text) {
    RunsBuilder runs;
    JournalLineSplitter lines;
    const JournalLineSplitter::LineFn take = [&](std::string_view line) { runs.Take(line); };
    lines.Feed(text, take);
    lines.Finish(take);
    return runs.Runs();
}

std::vector<JournalRun> ReadJournalRuns(const fs::path& file) {
    RunsBuilder runs;
    ReadJournalLines(file, [&](std::string_view line) { runs.Take(line); });
    return runs.Runs();
}

int64_t BeginJournalRun(const fs::path& dataDir, std::vector<std::string>* warnings) {
    const fs::path journal = JournalFile(dataDir);
    const fs::path seqFile = dataDir / kSequenceFile;
    int64_t run = 0;
    WithHistoryLock(dataDir, [&] {
        const JournalScan scan = ScanJournal(journal);
        run = NextRunNumber(seqFile, scan.MaxRun, warnings);
        TrimJournal(journal, scan);
    });
    return run;
}

void JournalQueryOk(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                    std::string_view bareName, std::string_view value) {
    AppendHistoryLine(JournalFile(dataDir), JournalQueryLine(stamp, run, engine, bareName, true, value),
                      FileLinks::Refuse);
}

void JournalQueryFailed(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                        std::string_view bareName, std::string_view reason) {
    AppendHistoryLine(JournalFile(dataDir), JournalQueryLine(stamp, run, engine, bareName, false, reason),
                      FileLinks::Refuse);
}

void JournalQuerySkipped(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                         std::string_view bareName, std::string_view reason) {
    AppendHistoryLine(JournalFile(dataDir), JournalSkipLine(stamp, run, engine, bareName, reason), FileLinks::Refuse);
}

void JournalSummary(const fs::path& dataDir, std::string_view stamp, int64_t run, const RunSummaryCounts& counts) {
    AppendHistoryLine(JournalFile(dataDir), JournalSummaryLine(stamp, run, counts), FileLinks::Refuse);
}

int64_t TakeRunNumbers(const fs::path& dataDir, int64_t journalMax, int64_t count, std::vector<std::string>* warnings) {
    return NextRunNumber(dataDir / kSequenceFile, journalMax, warnings, count);
}

} // namespace morvane
