/*
 * Tracks, for one run, which engines are cooling down and what the state file must be told.
 * Configure has to come before Load, which fills in only engines already in m_engines and finds
 * their entries by Target. NoteBlocked and NoteMatched change an engine's state and mark it
 * unsaved; TakeUnsaved hands that mark to one caller, and Save then writes the entry or removes
 * it. All of them share m_engines under m_mutex.
 */
#include "query/cooling.h"

#include "errors.h"

namespace morvane {

bool IsBlockingStatus(int status) { return status == 403 || status == 429 || status == 503; }

bool IsBlockingError(const std::exception_ptr& error) {
    if (!error)
        return false;
    // An exception_ptr shows its type only when rethrown; errors other than EHttpError fall
    // through to false.
    try {
        std::rethrow_exception(error);
    } catch (const EHttpError& e) {
        return IsBlockingStatus(e.Status());
    } catch (...) {
    }
    return false;
}

void RunCoolDown::Configure(std::vector<std::pair<std::string, std::string>> engines, int minutes, bool ignore) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_minutes = minutes;
    m_ignore = ignore;
    for (auto& [name, target] : engines)
        m_engines[name].Target = std::move(target);
}

void RunCoolDown::Load(const fs::path& dataDir, std::time_t now, std::vector<std::string>* warnings) {
    // The file is read before m_mutex is taken, so a slow read does not hold up the other methods.
    const std::vector<EngineCoolDown> entries = LoadCoolDowns(dataDir, warnings);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [name, s] : m_engines) {
        if (const EngineCoolDown* e = FindCoolDown(entries, s.Target)) {
            s.Known = true;
            s.Entry = *e;
            // An entry whose Until equals now has run out. With ignore set the entry is still
            // Known, so a matching page can end it though it skips nothing.
            s.CoolsAtStart = m_minutes > 0 && !m_ignore && e->Until > now;
        }
    }
}

std::string RunCoolDown::SkipReason(const std::string& engineName) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    if (it == m_engines.end() || !(it->second.CoolsAtStart || it->second.BlockedNow))
        return std::string();
    return CoolDownReason(it->second.Entry.Until);
}

bool RunCoolDown::NoteBlocked(const std::string& engineName, std::time_t now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    if (m_minutes <= 0 || it == m_engines.end() || it->second.BlockedNow)
        return false;
    State& s = it->second;
    // A cool-down a page of this run ended counts no more.
    s.Entry = BlockedAgain(s.Known && !s.Reset ? &s.Entry : nullptr, s.Target, now, m_minutes);
    s.Known = true;
    // From here NoteMatched returns false for this engine, so a later match in the run cannot drop
    // the new entry.
    s.BlockedNow = true;
    s.Unsaved = true;
    return true;
}

bool RunCoolDown::NoteMatched(const std::string& engineName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    if (it == m_engines.end())
        return false;
    State& s = it->second;
    if (!s.Known || s.Reset || s.BlockedNow)
        return false;
    s.Reset = true;
    s.Unsaved = true;
    return true;
}

bool RunCoolDown::TakeUnsaved(const std::string& engineName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_engines.find(engineName);
    // Read and cleared in one hold: of two threads asking at once, only one gets true.
    return it != m_engines.end() && std::exchange(it->second.Unsaved, false);
}

void RunCoolDown::Save(const fs::path& dataDir, const std::string& engineName) const {
    std::string target;
    bool keep = false;
    EngineCoolDown entry;
    {
        // Copied out so that the file change below runs without m_mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_engines.find(engineName);
        if (it == m_engines.end())
            return;
        target = it->second.Target;
        keep = it->second.BlockedNow;
        entry = it->second.Entry;
    }
    ChangeCoolDowns(dataDir, [&](std::vector<EngineCoolDown>& entries) {
        if (!keep)
            return RemoveCoolDown(entries, target);
        // The old entry goes first, so the target does not end up listed twice.
        RemoveCoolDown(entries, target);
        entries.push_back(entry);
        return true;
    });
}

} // namespace morvane
