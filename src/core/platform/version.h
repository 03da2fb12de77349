#pragma once
// The program's own version, as the build records it in every executable, and the check
// against the version the update server publishes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

struct FileVersion {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    uint16_t Build = 0;
};

// The version record of an executable: an ELF note of owner "Morvane", type 1, whose
// descriptor holds the two 32-bit words of a file version, (major << 16 | minor) and
// (release << 16 | build), in the file's byte order. 32- and 64-bit files of either byte
// order are read. EInOutError when the file cannot be read; EMorvane when it is not an
// ELF file or carries no record.
FileVersion GetFileVersion(const std::filesystem::path& file);
// The record of the running executable.
FileVersion GetFileVersion();

// "major.minor.release.build" in decimal.
std::string VersionText(const FileVersion& v);

// "a.b.c.d" as two halves: high = a << 16 | b, low = c << 16 | d, each part counting by
// its low 16 bits. The empty text gives no result: false, high and low untouched. A part
// that is not a whole decimal number (empty, other characters after its digits, a
// trailing line break) raises EConvertError "'part' is not a valid integer value".
bool ParseVersion(std::string_view text, uint32_t& high, uint32_t& low);

// True when version A is later than version B (unsigned comparison of the halves).
bool IsNewerVersion(uint32_t highA, uint32_t lowA, uint32_t highB, uint32_t lowB);

// The update server, host or host:port: built in, MORVANE_UPDATE_HOST overrides it.
std::string UpdateHost();
// "http://" + UpdateHost() + path.
std::string UpdateUrl(std::string_view path);

struct UrlTextOptions {
    long ConnectTimeoutMs = 30000;
    // No data for this long while waiting for or reading the answer ends the request.
    long ReadTimeoutMs = 60000;
    long MaxRedirects = 15;
};

// GET of the URL through the browser's proxy for "http" when it names one (never the
// settings file's proxy), direct otherwise; redirects followed. The body as bytes,
// unchanged. No user agent or other header is added. A failed connection, a time-out
// or a final status other than 2xx: EHttpError.
std::string GetURLText(const std::string& url, const UrlTextOptions& options = {});

} // namespace morvane
