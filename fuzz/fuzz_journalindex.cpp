// The window's journal index against morvane-cli runs over the same bytes: the index
// reads data/runs.log as a file that grows, here in two pieces cut anywhere, while runs
// reads the journal whole; both must see the same failures and the same latest run.
//
// Input: two bytes choosing where the file is cut, then the journal's bytes, in which a
// NUL and a count n > 0 stand for the byte before them repeated n * 512 times (a NUL
// and 0 for a NUL), so that short inputs make lines longer than a reader takes.
#include "errors.h"
#include "fuzz_support.h"
#include "query/journal.h"
#include "query/journalindex.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

using namespace morvane;

namespace {

// Room for a few lines longer than a reader takes, and no more: the readers' work grows
// with the text, the paths they take do not.
constexpr size_t kMaxExpanded = 3 * kMaxLineBytes;

std::string Expand(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\0' || i + 1 == in.size()) {
            out.push_back(in[i]);
            continue;
        }
        const auto n = static_cast<unsigned char>(in[++i]);
        if (n == 0)
            out.push_back('\0');
        else if (out.size() + n * size_t(512) <= kMaxExpanded)
            out.append(n * size_t(512), out.empty() ? 'x' : out.back());
    }
    return out;
}

using Key = std::tuple<std::string, std::string, std::string>;

// Each failure's last reason, in the order of the text, read whole.
std::map<Key, std::string> LastReasons(std::string_view text) {
    std::map<Key, std::string> reasons;
    JournalLineSplitter lines;
    const JournalLineSplitter::LineFn take = [&](std::string_view line) {
        JournalEntry e;
        if (ParseJournalLine(line, e) && !e.Summary && !e.Ok)
            reasons[{e.Stamp, e.Engine, e.Name}] = e.Value;
    };
    lines.Feed(text, take);
    lines.Finish(take);
    return reasons;
}

bool SameEntry(const JournalEntry& a, const JournalEntry& b) {
    return a.Stamp == b.Stamp && a.Run == b.Run && a.Engine == b.Engine && a.Name == b.Name && a.Value == b.Value;
}

bool SameRun(const JournalRun& a, const JournalRun& b) {
    if (a.Run != b.Run || a.Stamp != b.Stamp || a.HasSummary != b.HasSummary || a.Ok != b.Ok ||
        a.Skipped != b.Skipped || a.Failures.size() != b.Failures.size())
        return false;
    if (a.HasSummary && (a.Counts.Started != b.Counts.Started || a.Counts.Written != b.Counts.Written ||
                         a.Counts.Failed != b.Counts.Failed || a.Counts.Peak != b.Counts.Peak ||
                         a.Counts.Saved != b.Counts.Saved || a.Counts.Skipped != b.Counts.Skipped))
        return false;
    for (size_t i = 0; i < a.Failures.size(); ++i)
        if (!SameEntry(a.Failures[i], b.Failures[i]))
            return false;
    return true;
}

// The index against runs over text: the same latest run, and every failure's reason.
void CheckAgree(const JournalIndex& index, std::string_view text) {
    const std::vector<JournalRun> runs = JournalRuns(text);
    const JournalRun* latest = nullptr;
    for (const JournalRun& r : runs)
        if (!latest || r.Run > latest->Run)
            latest = &r;
    if (!latest != !index.LatestRun())
        fuzz::Fail("the index and runs disagree on whether there is a run");
    if (latest && !SameRun(*latest, *index.LatestRun()))
        fuzz::Fail("the index shows another latest run than runs");
    for (const auto& [key, reason] : LastReasons(text)) {
        const std::string* got = index.FailureReason(std::get<0>(key), std::get<1>(key), std::get<2>(key));
        if (!got)
            fuzz::Fail("the index misses a failure that runs shows");
        if (*got != reason)
            fuzz::Fail("the index gives a failure another reason than runs");
    }
    for (const JournalRun& r : runs)
        for (const JournalEntry& f : r.Failures)
            if (!index.FailureReason(f.Stamp, f.Engine, f.Name))
                fuzz::Fail("the index misses a failure of an earlier run");
}

// What the index has read: the lines that are ended.
std::string_view EndedLines(std::string_view text) {
    const auto* cr = static_cast<const char*>(::memrchr(text.data(), '\r', text.size()));
    const auto* lf = static_cast<const char*>(::memrchr(text.data(), '\n', text.size()));
    const char* last = !cr ? lf : !lf ? cr : std::max(cr, lf);
    return last ? text.substr(0, static_cast<size_t>(last - text.data()) + 1) : std::string_view();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const std::string text = Expand(fuzz::AsText(data + 2, size - 2));
    const size_t cut = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % (text.size() + 1);

    const std::filesystem::path file = fuzz::WriteScratch("runs.log", std::string_view(text).substr(0, cut));
    auto append = [&](std::string_view bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            fuzz::Fail("the scratch journal cannot be written");
    };
    try {
        JournalIndex index;
        index.Refresh(file);
        CheckAgree(index, EndedLines(std::string_view(text).substr(0, cut)));
        append(std::string_view(text).substr(cut));
        index.Refresh(file);
        CheckAgree(index, EndedLines(text));
        // Once the last line is ended too, the index has all that runs reads from the file.
        append("\n");
        index.Refresh(file);
        const std::string whole = text + "\n";
        CheckAgree(index, whole);
        const std::vector<JournalRun> fromFile = ReadJournalRuns(file);
        const std::vector<JournalRun> fromText = JournalRuns(whole);
        if (fromFile.size() != fromText.size())
            fuzz::Fail("runs reads another number of runs from the file than from its text");
        for (size_t i = 0; i < fromFile.size(); ++i)
            if (!SameRun(fromFile[i], fromText[i]))
                fuzz::Fail("runs reads a run from the file otherwise than from its text");
    } catch (const EMorvane&) {
        fuzz::Fail("a journal in a scratch file could not be read");
    }
    return 0;
}
