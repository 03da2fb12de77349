#include "platform/version.h"

#include "errors.h"
#include "platform/buildversion.h"
#include "text/convert.h"

namespace morvane {

static_assert(build::kVersionMajor <= 0xFFFF && build::kVersionMinor <= 0xFFFF && build::kVersionRelease <= 0xFFFF &&
                  build::kVersionBuild <= 0xFFFF,
              "each part of a file version is a 16-bit number");

FileVersion GetFileVersion() {
    FileVersion v;
    v.Major = static_cast<uint16_t>(build::kVersionMajor);
    v.Minor = static_cast<uint16_t>(build::kVersionMinor);
    v.Release = static_cast<uint16_t>(build::kVersionRelease);
    v.Build = static_cast<uint16_t>(build::kVersionBuild);
    return v;
}

std::string VersionText(const FileVersion& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
           std::to_string(v.Build);
}

bool ParseVersion(std::string_view text, uint32_t& high, uint32_t& low) {
    if (text.empty())
        return false;
    // A negative part would count by its low 16 bits as well: "-1" as 65535, later than
    // any version there is.
    auto number = [](std::string_view part) {
        const int32_t v = StrToInt(part);
        if (v < 0)
            throw EConvertError("'" + std::string(part) + "' is not a valid version part");
        return static_cast<uint32_t>(v);
    };
    uint32_t parts[4] = {};
    for (int i = 0; i < 3; ++i) {
        // Without a "." the part before it is empty, and the text stays as it is.
        size_t dot = text.find('.');
        std::string_view part = dot == std::string_view::npos ? std::string_view() : text.substr(0, dot);
        parts[i] = number(part);
        if (dot != std::string_view::npos)
            text.remove_prefix(dot + 1);
    }
    parts[3] = number(text);
    high = (parts[0] & 0xFFFF) << 16 | (parts[1] & 0xFFFF);
    low = (parts[2] & 0xFFFF) << 16 | (parts[3] & 0xFFFF);
    return true;
}

bool IsNewerVersion(uint32_t highA, uint32_t lowA, uint32_t highB, uint32_t lowB) {
    if (highA == highB)
        return lowA > lowB;
    return highA > highB;
}

} // namespace morvane
