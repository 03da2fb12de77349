#pragma once
// The run journal "data/runs.log": one line per query as it ends and one summary line
// when its run ends, GBK text with CR LF line ends, appended under the history lock.
//   stamp|run|engine|bare name|ok|value       (a rank value is "rank|page")
//   stamp|run|engine|bare name|fail|reason
//   stamp|run|engine|bare name|skip|reason    (not asked: its engine cools down)
//   stamp|run|*|summary|started N|written N|failed N|peak N|saved N|skipped N
// Summary lines of older runs end at "saved N"; they read with no query skipped.
// "run" grows by one per run across programs. The history files do not depend on it: a
// failed query still writes no history line, and the journal says why.
#include "data/lines.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kJournalFileName = "runs.log";
inline constexpr size_t kJournalKeepRuns = 100;
inline constexpr size_t kJournalKeepBytes = 20u << 20;

inline fs::path JournalFile(const fs::path& dataDir) { return dataDir / kJournalFileName; }

struct RunSummaryCounts {
    int64_t Started = 0;
    int64_t Written = 0;
    int64_t Failed = 0;
    int64_t Peak = 0;
    int64_t Saved = 0;
    int64_t Skipped = 0;
};

// Takes the next run number under the history lock and trims the journal to the last
// runs (so that with the new one at most kJournalKeepRuns remain, within kJournalKeepBytes);
// lines too long to read go at that trim, and the journal is read in pieces, never whole.
// The number follows both the counter ".runs.seq" and the journal's highest run. A
// counter that cannot be read (garbage, at its maximum, not a regular file: that is set
// aside, never opened) is rebuilt from the journal, and one that cannot be written is
// left as it is; warnings (GBK), when given, get a line for each. EInOutError when the
// history lock cannot be had, or no number is left (the journal's at 9223372036854775807).
int64_t BeginJournalRun(const fs::path& dataDir, std::vector<std::string>* warnings = nullptr);

// count run numbers one after another, after both the counter and journalMax (the
// journal's highest run, which the caller read), for runs brought in from another
// workspace's journal; the counter then holds the last. The caller holds the history
// lock. Trouble with the counter as for BeginJournalRun; returns the first number.
int64_t TakeRunNumbers(const fs::path& dataDir, int64_t journalMax, int64_t count,
                       std::vector<std::string>* warnings = nullptr);

// One query's end. In a reason "|", CR and LF become blanks.
void JournalQueryOk(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                    std::string_view bareName, std::string_view value);
void JournalQueryFailed(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                        std::string_view bareName, std::string_view reason);
void JournalQuerySkipped(const fs::path& dataDir, std::string_view stamp, int64_t run, std::string_view engine,
                         std::string_view bareName, std::string_view reason);
void JournalSummary(const fs::path& dataDir, std::string_view stamp, int64_t run, const RunSummaryCounts& counts);

// The journal's lines as text (exposed for the readers and their tests).
std::string JournalQueryLine(std::string_view stamp, int64_t run, std::string_view engine, std::string_view bareName,
                             bool ok, std::string_view valueOrReason);
std::string JournalSkipLine(std::string_view stamp, int64_t run, std::string_view engine, std::string_view bareName,
                            std::string_view reason);
std::string JournalSummaryLine(std::string_view stamp, int64_t run, const RunSummaryCounts& counts);

struct JournalEntry {
    std::string Stamp;
    int64_t Run = 0;
    bool Summary = false;
    // A query line:
    std::string Engine;
    std::string Name; // bare history name
    bool Ok = false;
    bool Skipped = false; // a "skip" line (Ok false)
    std::string Value; // ok: the value ("rank|page" for a rank); fail, skip: the reason
    // A summary line:
    RunSummaryCounts Counts;
};

// Parses one line; false for a line that is none of the four forms.
bool ParseJournalLine(std::string_view line, JournalEntry& out);

// A stopped query is journaled as a failure whose reason is the stop's ("已停止"); it is
// counted apart from the failures all the same.
bool IsStopReason(std::string_view gbkReason);
inline bool IsStoppedEntry(const JournalEntry& e) { return !e.Summary && !e.Ok && !e.Skipped && IsStopReason(e.Value); }

struct JournalRun {
    int64_t Run = 0;
    std::string Stamp;
    bool HasSummary = false;
    RunSummaryCounts Counts;          // from the summary line when there is one
    int64_t Ok = 0;                   // query lines that say ok
    int64_t Skipped = 0;              // query lines that say skip
    std::vector<JournalEntry> Failures;
    int64_t Stopped = 0;              // of Failures, those a stop ended (IsStoppedEntry)
};

// The journal's lines as every reader of it cuts them (morvane-cli runs, the window's
// index, the trim at a run's start), from bytes that come in pieces: a line ends at CR,
// LF or CR LF, and a line longer than kMaxLineBytes (data/lines.h) is skipped as
// unreadable, never held whole; the rest of a line that is not ended yet is kept for
// the next piece.
class JournalLineSplitter {
public:
    using LineFn = std::function<void(std::string_view line)>;

    // Passes each line the bytes end to line, in order.
    void Feed(std::string_view bytes, const LineFn& line);
    // The bytes have ended: a last line without its ending is a line too.
    void Finish(const LineFn& line);
    // Feeds what the open file fd holds from offset from to its end; returns the bytes
    // read. EInOutError, naming file, when a read fails.
    uint64_t FeedFile(int fd, const fs::path& file, uint64_t from, const LineFn& line);
    // Forgets what was fed: for a journal read again from its start.
    void Reset();

    // Lines skipped for their length since the start.
    uint64_t Skipped() const { return m_skipped; }

private:
    LineBlocks m_blocks;
    uint64_t m_skipped = 0;
};

// The runs of a journal text in the order they first appear; lines that cannot be
// read are skipped.
std::vector<JournalRun> JournalRuns(std::string_view text);
// The same for the file, read in pieces; a missing file has no runs. EInOutError when it
// cannot be read.
std::vector<JournalRun> ReadJournalRuns(const fs::path& file);

// Passes each line of the journal, or of another of the program's own files written in
// its lines (a link in its place refused), to line, read in pieces; skipped, when given,
// gets the number of lines too long to pass. False when there is no file; EInOutError
// when it cannot be read.
bool ReadJournalLines(const fs::path& file, const JournalLineSplitter::LineFn& line, uint64_t* skipped = nullptr);

} // namespace morvane
