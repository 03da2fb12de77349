#pragma once
// What the window asks of the run journal, kept in memory and brought up to date only
// with what the journal has gained: why a shown measurement is missing, and the failures
// of the most recent run, whichever program ran it.
#include "query/journal.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

class JournalIndex {
public:
    // Reads what the journal gained since the last call, in pieces, cut into lines as
    // morvane-cli runs cuts them (JournalLineSplitter): only whole lines, the rest when it
    // is complete; all of it again when the file shrank (trimmed at a run's start) or was
    // replaced. True when anything changed. A missing file is an empty journal.
    // EInOutError when it exists and cannot be read.
    bool Refresh(const std::filesystem::path& journalFile);

    // Why the query of the run with this stamp, for this engine and bare history name,
    // wrote no line (failed or skipped); null when the journal holds no such query.
    const std::string* FailureReason(std::string_view stamp, std::string_view engine, std::string_view bareName) const;
    // Whether that query was skipped (not asked: its engine cooled down) rather than failed.
    bool Skipped(std::string_view stamp, std::string_view engine, std::string_view bareName) const;
    // The stamps of the runs with a query of this bare history name that wrote no line,
    // in the journal's order, each once.
    std::vector<std::string> MissingRuns(std::string_view bareName) const;

    // The run with the highest number in the journal; null when there is none.
    const JournalRun* LatestRun() const { return m_latest.Run ? &m_latest : nullptr; }

private:
    void Clear();
    void Take(std::string_view line);
    static std::string Key(std::string_view stamp, std::string_view engine, std::string_view bareName);

    uintmax_t m_offset = 0; // bytes fed to m_lines
    uintmax_t m_inode = 0;
    JournalLineSplitter m_lines;
    struct Missing {
        std::string Reason;
        bool Skipped = false;
    };
    std::unordered_map<std::string, Missing> m_failures;
    std::unordered_map<std::string, std::vector<std::string>> m_missingRuns; // bare name -> stamps
    JournalRun m_latest;
};

} // namespace morvane
