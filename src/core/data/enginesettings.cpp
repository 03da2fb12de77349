#include "data/enginesettings.h"

#include "text/codepage.h"
#include "text/textutil.h"

namespace morvane {
namespace {

constexpr bool IsTrailByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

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

std::string EngineSettingsProblem(const std::exception& e) {
    return Gbk("搜索引擎设置文件engines.ini无法读取，不用其中的设置：") + e.what();
}

} // namespace morvane
