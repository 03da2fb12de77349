/*
 * Reads and writes the per-engine settings of an ini file with one section per engine Target,
 * lists being joined by "|". Saving checks every value before the file is opened, so a refused
 * value leaves the file as it was. Splitting and checking step over double-byte characters by the
 * same rule, so an accepted list comes back as the same items, less surrounding blanks and empty
 * ones. A table that cannot be read becomes a warning and a null pointer.
 */
#include "data/enginesettings.h"

#include "errors.h"
#include "text/codepage.h"
#include "text/textutil.h"

namespace morvane {
namespace {

// The range takes in 0x7C, the code of "|", which is why bars cannot be searched for byte by byte.
constexpr bool IsTrailByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Whether value holds a "|" that SplitSettingList would split on.
bool HoldsSeparator(std::string_view value) {
    // This walk must stay in step with the one in SplitSettingList. The bytes 0x81 0x7C are one
    // character and hold no separator, while in 0x81 0x20 0x7C the pair is not valid and the bar
    // counts.
    for (size_t i = 0; i < value.size(); ++i) {
        const auto b = static_cast<unsigned char>(value[i]);
        if (b >= 0x81 && b <= 0xFE && i + 1 < value.size() && IsTrailByte(value[i + 1]))
            ++i;
        else if (value[i] == '|')
            return true;
    }
    return false;
}

bool HoldsLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

} // namespace

std::vector<std::string> SplitSettingList(std::string_view value) {
    std::vector<std::string> out;
    const auto add = [&out](std::string_view piece) {
        piece = TrimBlanks(piece);
        if (!piece.empty())
            out.emplace_back(piece);
    };
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto b = static_cast<unsigned char>(value[i]);
        // The second byte of a double-byte character may be a "|" without being one.
        if (b >= 0x81 && b <= 0xFE && i + 1 < value.size() && IsTrailByte(value[i + 1])) {
            ++i;
        } else if (value[i] == '|') {
            add(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // What follows the last bar has no bar to close it and is added here. "a| |b|" gives a and b:
    // the blank piece is dropped by add, and after the final bar start equals the size.
    if (start < value.size())
        add(value.substr(start));
    return out;
}

EngineSettings EngineSettingsTable::For(std::string_view target) const {
    EngineSettings s;
    if (target.empty())
        return s;
    s.Markers = SplitSettingList(m_ini.ReadString(target, "Markers", ""));
    s.NoResult = SplitSettingList(m_ini.ReadString(target, "NoResult", ""));
    s.ProbeSite = m_ini.ReadString(target, "ProbeSite", "");
    s.ProbeKeyword = m_ini.ReadString(target, "ProbeKeyword", "");
    return s;
}

void SaveEngineSettings(const fs::path& file, std::string_view target, const EngineSettings& settings) {
    // Either character would end the section header early, and the section could not be found
    // again under this Target.
    if (target.empty() || HoldsLineBreak(target) || target.find(']') != std::string_view::npos)
        throw EConvertError(Gbk("搜索引擎地址不能作为engines.ini的节名：") + std::string(target));
    const auto list = [](const char* key, const std::vector<std::string>& items) {
        std::string joined;
        for (const std::string& item : items) {
            if (HoldsLineBreak(item))
                throw EConvertError(std::string(key) + Gbk("不能包含换行：") + item);
            // Such an item would be read back as two.
            if (HoldsSeparator(item))
                throw EConvertError(std::string(key) + Gbk("的一项不能包含“|”：") + item);
            // Trimmed and skipped just as SplitSettingList would do on reading, so the file holds
            // what a later read returns.
            const std::string_view trimmed = TrimBlanks(item);
            if (trimmed.empty())
                continue;
            if (!joined.empty())
                joined += '|';
            joined += trimmed;
        }
        return joined;
    };
    const auto single = [](const char* key, const std::string& value) {
        if (HoldsLineBreak(value))
            throw EConvertError(std::string(key) + Gbk("不能包含换行：") + value);
        return value;
    };
    // Building this array runs all the checks, and they throw; keep it ahead of opening and
    // changing the ini.
    const std::pair<const char*, std::string> values[] = {
        {"Markers", list("Markers", settings.Markers)},
        {"NoResult", list("NoResult", settings.NoResult)},
        {"ProbeSite", single("ProbeSite", settings.ProbeSite)},
        {"ProbeKeyword", single("ProbeKeyword", settings.ProbeKeyword)},
    };
    IniFile ini(file);
    // A sentinel no value can equal (it holds a line break) tells a missing key.
    const std::string_view missing = "\n";
    // An empty value is written only over a key that exists, to clear it; a key that was absent
    // stays absent.
    for (const auto& [key, value] : values)
        if (!value.empty() || ini.ReadString(target, key, missing) != missing)
            ini.WriteString(target, key, value);
    ini.Save();
}

std::string EngineSettingsProblem(const std::exception& e) {
    return Gbk("搜索引擎设置文件engines.ini无法读取，不用其中的设置：") + e.what();
}

std::shared_ptr<const EngineSettingsTable> ReadEngineSettings(const fs::path& appDir,
                                                              const std::function<void(const std::string&)>& warn) {
    try {
        return std::make_shared<const EngineSettingsTable>(EngineSettingsFile(appDir));
    } catch (const EMorvane& e) {
        // Callers get null after the warning and must be ready to go on without a table.
        // Exceptions outside EMorvane pass through.
        warn(EngineSettingsProblem(e));
        return nullptr;
    }
}

} // namespace morvane
