#pragma once
// An engine's own settings beside the catalogue: "engines.ini", GBK, one section per
// engine named by its Target (se.xml stays as it is described). Keys: Markers (more block
// markers) and NoResult (the engine's own "no results" texts), each split on "|";
// ProbeSite and ProbeKeyword (what a health check of the engine asks for).
#include "data/inifile.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kEngineSettingsFileName = "engines.ini";

// The file beside se.xml.
inline fs::path EngineSettingsFile(const fs::path& appDir) { return appDir / kEngineSettingsFileName; }

struct EngineSettings {
    std::vector<std::string> Markers;
    std::vector<std::string> NoResult;
    std::string ProbeSite;
    std::string ProbeKeyword;
};

// A value split on "|", each piece without the blanks around it, empty pieces dropped. A
// "|" that is the second byte of a double-byte character does not split.
std::vector<std::string> SplitSettingList(std::string_view value);

// engines.ini as read once: the settings of every engine.
// What a run or a check says when the file could not be read (GBK): it goes on without
// the engines' own settings.
std::string EngineSettingsProblem(const std::exception& e);

class EngineSettingsTable {
public:
    // A missing file: no engine has settings of its own. EInOutError when the file exists
    // and cannot be read.
    explicit EngineSettingsTable(const fs::path& file) : m_ini(file) {}

    // The engine's settings (its section found ignoring ASCII letter case, as the
    // catalogue finds a Target); nothing set for an engine without a section.
    EngineSettings For(std::string_view target) const;

private:
    IniFile m_ini;
};

// Writes the engine's settings into its section of the file (found ignoring ASCII letter
// case, made at the end when there is none), each list joined with "|"; other sections,
// other keys and comments stay as they were. A key that is not in the file is not added
// for an empty value. Saved whole and atomically (GBK, CR LF). EConvertError, before
// anything is written, for a value that would read back otherwise: a line break anywhere,
// or a "|" inside a list's item; EInOutError when the file cannot be read or saved.
void SaveEngineSettings(const fs::path& file, std::string_view target, const EngineSettings& settings);

// engines.ini as a run or a check reads it at its start: null when the file exists and
// cannot be read, the problem (EngineSettingsProblem) handed to warn.
std::shared_ptr<const EngineSettingsTable> ReadEngineSettings(const fs::path& appDir,
                                                              const std::function<void(const std::string&)>& warn);

} // namespace morvane
