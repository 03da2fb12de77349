#pragma once
// The program's own version, as the build records it in every executable, and the check
// against the version the update server publishes.
#include "errors.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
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
// trailing line break) raises EConvertError "'part' is not a valid integer value"; a
// negative one EConvertError "'part' is not a valid version part".
bool ParseVersion(std::string_view text, uint32_t& high, uint32_t& low);

// True when version A is later than version B (unsigned comparison of the halves).
bool IsNewerVersion(uint32_t highA, uint32_t lowA, uint32_t highB, uint32_t lowB);

// The update server, host or host:port: built in, MORVANE_UPDATE_HOST overrides it.
std::string UpdateHost();
// "http://" + UpdateHost() + path.
std::string UpdateUrl(std::string_view path);

// The request was ended by UrlTextCancel::Cancel (the user closed the box that waited).
class ERequestCancelled : public EHttpError {
public:
    using EHttpError::EHttpError;
};

// Lets another thread end a running GetURLText at once, without waiting for a time-out.
class UrlTextCancel {
public:
    UrlTextCancel() = default;
    UrlTextCancel(const UrlTextCancel&) = delete;
    UrlTextCancel& operator=(const UrlTextCancel&) = delete;

    // The request running now, or the next one, ends with ERequestCancelled.
    void Cancel();
    bool Cancelled() const;

    // For GetURLText: the transfer to wake while it waits (nullptr when it ends).
    // Returns false when the request is already cancelled.
    bool Attach(void* multi);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    void* m_multi = nullptr;
};

struct UrlTextOptions {
    long ConnectTimeoutMs = 30000;
    // No data for this long while waiting for or reading the answer ends the request.
    long ReadTimeoutMs = 60000;
    // The whole request, redirects included: a server that sends a byte now and then
    // never trips the read time-out.
    long TotalTimeoutMs = 60000;
    long MaxRedirects = 15;
    // A version text is a few bytes; anything much larger is not one.
    size_t MaxBodyBytes = 1u << 20;
    UrlTextCancel* Cancel = nullptr;
};

// GET of the URL through the browser's proxy for "http" when it names one (never the
// settings file's proxy), direct otherwise; redirects followed. The body as bytes,
// unchanged. No user agent or other header is added. A failed connection, a time-out
// (saying which one), a body that is too large or a final status other than 2xx:
// EHttpError; a cancelled request: ERequestCancelled.
std::string GetURLText(const std::string& url, const UrlTextOptions& options = {});

// ParseVersion of the update server's answer; an answer that does not convert raises
// EConvertError "无法读取更新服务器的回答：" followed by the conversion error.
bool ParseServerVersion(std::string_view text, uint32_t& high, uint32_t& low);

} // namespace morvane
