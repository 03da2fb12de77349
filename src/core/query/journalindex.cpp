/*
 * Follows a growing log by remembering how far it has been read, and answers lookups from maps in
 * memory. Refresh feeds the new bytes to the line splitter, which hands each finished line to
 * Take; Take fills the reasons, the stamps by name and the record of the highest run. Offset,
 * splitter and maps all describe the same bytes, so Clear drops them together. No lock is taken
 * here, so a lookup must not overlap a Refresh on another thread.
 */
#include "query/journalindex.h"

#include "errors.h"
#include "io/file.h"
#include "text/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

// The NUL after each of the first two parts keeps different triples apart: "ab" with "c" and "a"
// with "bc" would otherwise join to the same key.
std::string JournalIndex::Key(std::string_view stamp, std::string_view engine, std::string_view bareName) {
    std::string k;
    k.reserve(stamp.size() + engine.size() + bareName.size() + 2);
    k.append(stamp).push_back('\0');
    k.append(engine).push_back('\0');
    k.append(bareName);
    return k;
}

void JournalIndex::Clear() {
    m_offset = 0;
    m_lines.Reset();
    m_failures.clear();
    m_missingRuns.clear();
    m_latest = JournalRun();
}

void JournalIndex::Take(std::string_view line) {
    JournalEntry e;
    if (!ParseJournalLine(line, e))
        return;
    // A higher run number starts the record afresh. If run 7 adds a line after run 8 has begun,
    // its failure still enters the maps below but leaves the record of run 8 alone.
    if (e.Run > m_latest.Run) {
        m_latest = JournalRun();
        m_latest.Run = e.Run;
        m_latest.Stamp = e.Stamp;
    }
    if (e.Summary) {
        if (e.Run == m_latest.Run) {
            m_latest.HasSummary = true;
            m_latest.Counts = e.Counts;
        }
        return;
    }
    if (e.Ok) {
        if (e.Run == m_latest.Run)
            ++m_latest.Ok;
        return;
    }
    // A skipped query wrote no line either: its reason says why.
    m_failures[Key(e.Stamp, e.Engine, e.Name)] = Missing{e.Value, e.Skipped};
    // The lines of one run stand together: its stamp is looked for among the few last.
    std::vector<std::string>& runs = m_missingRuns[e.Name];
    if (std::find(runs.rbegin(), runs.rend(), e.Stamp) == runs.rend())
        runs.push_back(e.Stamp);
    if (e.Run == m_latest.Run) {
        if (e.Skipped) {
            ++m_latest.Skipped;
        } else {
            // Must come before the move in the next line, which empties the strings this test
            // reads.
            m_latest.Stopped += IsStoppedEntry(e);
            m_latest.Failures.push_back(std::move(e));
        }
    }
}

bool JournalIndex::Refresh(const std::filesystem::path& journalFile) {
    int fd = -1;
    try {
        fd = OpenDataFile(journalFile, O_RDONLY, FileLinks::Refuse, "无法读取文件");
    } catch (const EInOutError& e) {
        if (e.Code() != ENOENT)
            throw;
    }
    if (fd < 0) {
        // Only the call that drops held content reports a change; repeated calls on a missing file
        // return false.
        const bool had = m_offset != 0 || !m_failures.empty() || m_latest.Run != 0;
        Clear();
        m_inode = 0;
        return had;
    }
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<uintmax_t>(st.st_size);
    bool changed = false;
    // A trim replaces the file: read it whole again.
    if (static_cast<uintmax_t>(st.st_ino) != m_inode || size < m_offset) {
        Clear();
        m_inode = static_cast<uintmax_t>(st.st_ino);
        changed = true;
    }
    if (size > m_offset) {
        // Only whole lines: the last may still be being written, and the splitter keeps
        // what there is of it for the next call.
        try {
            // The offset also counts the bytes of an unfinished last line, which the splitter
            // holds, so they are not read twice.
            m_offset += m_lines.FeedFile(fd, journalFile, m_offset, [&](std::string_view line) {
                Take(line);
                changed = true;
            });
        } catch (...) {
            ::close(fd);
            // Lines may have been taken before the failure while the offset has not moved.
            // Starting from nothing keeps the next call from counting them again.
            Clear();
            m_inode = 0;
            throw;
        }
    }
    ::close(fd);
    return changed;
}

// The pointer leads into the map, so it must not be kept across a Refresh, which may clear the
// entry or overwrite its text.
const std::string* JournalIndex::FailureReason(std::string_view stamp, std::string_view engine,
                                               std::string_view bareName) const {
    auto it = m_failures.find(Key(stamp, engine, bareName));
    return it == m_failures.end() ? nullptr : &it->second.Reason;
}

// False covers both a failed query and one the index does not hold; FailureReason tells the two
// apart.
bool JournalIndex::Skipped(std::string_view stamp, std::string_view engine, std::string_view bareName) const {
    auto it = m_failures.find(Key(stamp, engine, bareName));
    return it != m_failures.end() && it->second.Skipped;
}

std::vector<std::string> JournalIndex::MissingRuns(std::string_view bareName) const {
    auto it = m_missingRuns.find(std::string(bareName));
    return it == m_missingRuns.end() ? std::vector<std::string>() : it->second;
}

} // namespace morvane
