#pragma once
// The program's own version, as the build gives it, and the comparison of versions.
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

struct FileVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

// The version of the running program: the project's version this build was made from.
FileVersion GetFileVersion();

// "major.minor.release.build" in decimal.
std::string VersionText(const FileVersion& v);

// "a.b.c.d" as two halves: high = a << 16 | b, low = c << 16 | d, each part counting by
// its low 16 bits. The empty text gives no result: false, high and low untouched. A part
// that is not a whole decimal number (empty, other characters after its digits, a
// trailing line break) raises EConvertError "'part' is not a valid integer value"; a
// negative one EConvertError "'part' is not a valid version part".
bool ParseVersion(std::string_view text, uint32_t& high, uint32_t& low);

// True when version A is later than version B (unsigned comparison of the halves).
bool IsNewerVersion(uint32_t highA, uint32_t lowA, uint32_t highB, uint32_t lowB);

} // namespace morvane
