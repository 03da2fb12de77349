#pragma once
// Engines left alone after they blocked the program's requests: "data/engines.state",
// GBK, one line per engine (keyed by its Target), CR LF:
//   Target|until|count
// until the stamp "yyyy-mm-dd_hh:mm:ss" (local time) before which the engine's queries are
// skipped, count the runs in a row in which the engine blocked. The length is the section
// Collect's CoolDown minutes, doubled for each further blocked run in a row, at most a
// day; a result page of the engine on which the expression matched ends it and its count.
// Changed only under the history lock, so that a run of another program sees it.
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kCoolDownFileName = "engines.state";
// The longest cool-down, whatever the count.
inline constexpr int kMaxCoolDownMinutes = 24 * 60;

inline fs::path CoolDownFile(const fs::path& dataDir) { return dataDir / kCoolDownFileName; }

struct EngineCoolDown {
    std::string Target;
    std::time_t Until = 0;
    int Count = 0; // blocked runs in a row, 1 or more
};

// The lines of the file's text; a line that is not of the form (no Target, a stamp or a
// count that cannot be read) is skipped, and named in warnings (GBK) when given. A Target
// listed twice keeps its last line.
std::vector<EngineCoolDown> ParseCoolDowns(std::string_view text, std::vector<std::string>* warnings = nullptr);
// The file's text for the entries (those with an empty Target or a line break in it left out).
std::string FormatCoolDowns(const std::vector<EngineCoolDown>& entries);

// A state file's bytes (links refused); a missing file reads as empty. EInOutError
// otherwise.
std::string ReadStateFile(const fs::path& file);
// The state file holds text, or is removed when text is empty; the caller holds the
// history lock. EInOutError on failure.
void SaveStateFile(const fs::path& file, const std::string& text);

// The file of dataDir read as ParseCoolDowns reads; a missing file has no entries.
// EInOutError when it is there and cannot be read.
std::vector<EngineCoolDown> LoadCoolDowns(const fs::path& dataDir, std::vector<std::string>* warnings = nullptr);
// Under the history lock: the file read, change applied, the file saved when change
// returns true (removed when nothing is left). EInOutError when the lock cannot be had or
// the file cannot be read or saved.
void ChangeCoolDowns(const fs::path& dataDir, const std::function<bool(std::vector<EngineCoolDown>&)>& change,
                     std::vector<std::string>* warnings = nullptr);

// The length of the count-th blocked run in a row: baseMinutes doubled count - 1 times,
// at most kMaxCoolDownMinutes; 0 when baseMinutes is 0 (cool-down off).
int CoolDownMinutes(int baseMinutes, int count);
// The entry of target after one more blocked run at now: its count one more than before's
// (null: none before), its end now plus CoolDownMinutes of that count.
EngineCoolDown BlockedAgain(const EngineCoolDown* before, const std::string& target, std::time_t now, int baseMinutes);
// The entry of target, or null.
const EngineCoolDown* FindCoolDown(const std::vector<EngineCoolDown>& entries, std::string_view target);
// Drops the entry of target; true when there was one.
bool RemoveCoolDown(std::vector<EngineCoolDown>& entries, std::string_view target);

// "MM-DD HH:MM" of until, local time.
std::string CoolDownUntilText(std::time_t until);
// Why a query of a cooling engine is skipped: "引擎冷却中（至MM-DD HH:MM）" (GBK).
std::string CoolDownReason(std::time_t until);

} // namespace morvane
