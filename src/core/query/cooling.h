#pragma once
// The cool-downs as one collection run keeps them: read from data/engines.state as the run
// starts, told of every answer that blocked the run and of every page that matched, and
// asked before each request whether its engine's queries still go. The state file is
// changed (under the history lock) the first time in the run that an engine blocks it or
// matches again.
#include "data/cooldown.h"

#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

// An answer that blocks the program's requests: 403, or 429/503 once its retries are spent.
bool IsBlockingStatus(int status);
// The error that ended a request is such an answer (an EHttpError with its status).
bool IsBlockingError(const std::exception_ptr& error);

class RunCoolDown {
public:
    // The engines of the run, each by its name and its Target; minutes the base length
    // (0: cool-down off, nothing is skipped nor recorded); ignore: the run asks engines
    // that cool already (and cools them again when they block it).
    void Configure(std::vector<std::pair<std::string, std::string>> engines, int minutes, bool ignore);
    // Reads the state file before any query starts; what it had to say goes to warnings.
    // EInOutError when it cannot be read (the run then starts with none).
    void Load(const fs::path& dataDir, std::time_t now, std::vector<std::string>* warnings);

    // Empty when the engine's queries may send their next request, else why not (GBK).
    std::string SkipReason(const std::string& engineName) const;
    // The engine blocked a request: its queries are skipped from now on. True the first
    // time in the run, when the state file is to say so.
    bool NoteBlocked(const std::string& engineName, std::time_t now);
    // A page of the engine matched: true the first time in the run that this ends a
    // cool-down the state file holds (and the engine has not blocked the run).
    bool NoteMatched(const std::string& engineName);
    // True once after either of the two said true for the engine: the state file is yet
    // to be brought up to date.
    bool TakeUnsaved(const std::string& engineName);
    // The state file brought up to date for the engine: its entry of this run, or none.
    // EInOutError on failure.
    void Save(const fs::path& dataDir, const std::string& engineName) const;

private:
    struct State {
        std::string Target;
        bool Known = false; // the state file had it, or the run blocked it
        EngineCoolDown Entry;
        bool CoolsAtStart = false;
        bool BlockedNow = false;
        bool Reset = false;
        bool Unsaved = false;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, State> m_engines; // by name
    int m_minutes = 0;
    bool m_ignore = false;
};

} // namespace morvane
