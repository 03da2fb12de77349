// The run journal data/runs.log as morvane-cli runs and the window read it, and the
// trim at the start of a run, over whatever the file holds (a crash, a hand edit).
#include "errors.h"
#include "fuzz_support.h"
#include "query/journal.h"

#include <filesystem>

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    const std::vector<JournalRun> runs = JournalRuns(text);
    // Every line that reads must read the same once written again.
    for (const JournalRun& r : runs) {
        for (const JournalEntry& f : r.Failures) {
            JournalEntry back;
            if (!ParseJournalLine(JournalQueryLine(f.Stamp, f.Run, f.Engine, f.Name, false, f.Value), back))
                fuzz::Fail("a failure line does not read back");
            if (back.Engine != f.Engine || back.Value != f.Value || back.Run != f.Run)
                fuzz::Fail("a failure line reads back differently");
        }
        if (r.HasSummary) {
            JournalEntry back;
            if (!ParseJournalLine(JournalSummaryLine(r.Stamp, r.Run, r.Counts), back) || !back.Summary ||
                back.Counts.Started != r.Counts.Started || back.Counts.Saved != r.Counts.Saved)
                fuzz::Fail("a summary line reads back differently");
        }
    }
    // A new run on that journal: a number above every run in it, and the journal trimmed.
    const std::filesystem::path dir = fuzz::Scratch() / "data";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    fuzz::WriteScratch("data/runs.log", text);
    try {
        const int64_t run = BeginJournalRun(dir);
        for (const JournalRun& r : runs)
            if (r.Run >= run)
                fuzz::Fail("a new run's number is not above the journal's runs");
        const std::vector<JournalRun> kept = ReadJournalRuns(JournalFile(dir));
        if (kept.size() >= kJournalKeepRuns)
            fuzz::Fail("the trim left no room for the new run");
    } catch (const EMorvane&) {
    }
    return 0;
}
