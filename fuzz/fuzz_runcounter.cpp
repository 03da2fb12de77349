// data/.runs.seq, the run counter, as the start of a run reads it next to the journal
// (a crash, a full disk or a hand edit can leave anything there): each run gets a number
// above the counter and above every run of the journal, written back for the next run.
#include "errors.h"
#include "fuzz_support.h"
#include "query/journal.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// The counter as a number when the file holds one (blanks and line ends after it).
bool CounterValue(std::string_view text, int64_t& value) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size();
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the counter file [NUL the journal]
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 2);
    const std::filesystem::path dir = fuzz::Scratch() / "data";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    fuzz::WriteScratch("data/.runs.seq", parts[0]);
    if (!parts[1].empty())
        fuzz::WriteScratch("data/runs.log", parts[1]);

    int64_t highest = 0;
    for (const JournalRun& r : JournalRuns(parts[1]))
        highest = std::max(highest, r.Run);
    int64_t counter = 0;
    const bool readable = CounterValue(parts[0], counter);

    int64_t run = 0;
    std::vector<std::string> warnings;
    try {
        run = BeginJournalRun(dir, &warnings);
    } catch (const EMorvane&) {
        // Refused with a reason (no number left): not a silent loss.
        return 0;
    }
    // A counter that cannot be used is repaired from the journal, and says so.
    const bool usable = readable && counter > 0 && counter < std::numeric_limits<int64_t>::max();
    if (!usable && !parts[0].empty() && warnings.empty())
        fuzz::Fail("a counter that cannot be used is replaced without a warning");
    if (run <= 0)
        fuzz::Fail("a run number that is not positive");
    if (run <= highest)
        fuzz::Fail("a run number not above the journal's runs");
    if (readable && counter < std::numeric_limits<int64_t>::max() && run <= counter)
        fuzz::Fail("a run number not above the counter");
    int64_t stored = 0;
    if (!CounterValue(ReadAll(dir / ".runs.seq"), stored) || stored != run)
        fuzz::Fail("the counter does not hold the run number taken");

    // The next run goes on from there. After the last number the counter cannot go on:
    // the next run is refused, or numbered anew above the journal's runs with a warning.
    const bool last = run == std::numeric_limits<int64_t>::max();
    warnings.clear();
    try {
        const int64_t next = BeginJournalRun(dir, &warnings);
        if (!last && next != run + 1)
            fuzz::Fail("the next run is not numbered one above");
        if (last && (next <= highest || warnings.empty()))
            fuzz::Fail("the run after the last number is numbered without a warning");
    } catch (const EMorvane&) {
        if (!last)
            fuzz::Fail("the run after a good one is refused");
    }
    return 0;
}
