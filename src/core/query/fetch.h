#pragma once
// One HTTP GET to a search engine, as a desktop browser of its time would send it.
#include <string>

namespace morvane {

struct ProxySettings;

class PageFetcher {
public:
    long ConnectTimeoutMs = 10000;
    // No data for this long while reading ends the fetch.
    long ReadTimeoutMs = 30000;
    long MaxRedirects = 15;
    size_t MaxBodyBytes = 64u << 20;
    // Cookies set along a redirect chain go with the next request of the chain.
    bool AcceptCookies = false;
    // The User-Agent and Accept of a desktop browser; off, the client's defaults go.
    bool BrowserHeaders = true;

    // The body of the final (2xx) response, bytes unchanged. Every failure raises
    // EHttpError saying what failed: connection, time-out, status, redirects, size.
    std::string FetchPage(const std::string& url, const ProxySettings& proxy) const;
};

// The URL as it goes on the request line: a raw space, control character or "#" is
// percent-encoded; every other byte, 0x80-0xFF included, stays as built.
std::string RequestUrl(const std::string& url);

} // namespace morvane
