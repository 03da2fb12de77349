#pragma once
// The update server and the check for the version it publishes: one GET through the page
// fetcher, with limits of its own and a cancel for the box that waits for it.
#include "errors.h"
#include "query/fetch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

// The update server, host or host:port: built in, MORVANE_UPDATE_HOST overrides it.
std::string UpdateHost();
// "http://" + UpdateHost() + path.
std::string UpdateUrl(std::string_view path);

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
    // Ends the request at once from another thread (the user closed the box that waited).
    FetchCancel* Cancel = nullptr;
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
