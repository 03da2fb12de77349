#include "query/fetch.h"

#include "data/proxy.h"
#include "errors.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace morvane {
namespace {

const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.1.4322)";

void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    size_t limit = 0;
    bool tooLarge = false;
    long readTimeoutMs = 0;
    bool stalled = false;
    curl_off_t lastBytes = -1;
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
};

size_t OnData(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    if (t->body.size() + len > t->limit) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, len);
    return len;
}

// Called often while the transfer runs: ends it when no byte has arrived for the read
// time-out (the connect phase has a time-out of its own).
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    if (dlnow != t->lastBytes) {
        t->lastBytes = dlnow;
        t->lastData = now;
        return 0;
    }
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastData).count() > t->readTimeoutMs) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

std::string RequestUrl(const std::string& url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F || c == '#') {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

// The origin-form target of a URL: its path and query ("/" when it has no path).
static std::string RequestTarget(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t p = url.find_first_of("/?", start);
    if (p == std::string::npos)
        return "/";
    return url[p] == '/' ? url.substr(p) : "/" + url.substr(p);
}

std::string PageFetcher::FetchPage(const std::string& url, const ProxySettings& proxy) const {
    InitCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw EHttpError("HTTP client could not be created");
    CURL* c = curl.get();
    Transfer t;
    t.limit = MaxBodyBytes;
    t.readTimeoutMs = ReadTimeoutMs;
    char errbuf[CURL_ERROR_SIZE] = {0};

    const std::string requestUrl = RequestUrl(url);
    curl_easy_setopt(c, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed here rather than by the client, so that the first request's
    // target can be given byte for byte (the client would percent-encode high bytes of
    // a path) while the targets of redirects are the client's own.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    if (BrowserHeaders)
        curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (AcceptCookies)
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        BrowserHeaders ? curl_slist_append(nullptr, "Accept: text/html, */*") : nullptr);
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (proxy.Active) {
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.Server.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, CURLPROXY_HTTP);
        // The user's proxy serves every host, whatever the environment's no_proxy says.
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
        if (!proxy.User.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy.User.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
        }
    } else {
        // Direct, whatever the environment's proxy variables say.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    // A plain-HTTP request through a proxy names the whole URL; anything else (HTTPS goes
    // through a tunnel) names the path.
    const bool absolute = proxy.Active && !proxy.Server.empty() && requestUrl.rfind("http://", 0) == 0;
    const std::string target = absolute ? requestUrl : RequestTarget(requestUrl);
    curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target.c_str());
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::string next;
    for (long hops = 0; rc == CURLE_OK && status >= 300 && status <= 399; ++hops) {
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (!location)
            break;
        if (hops >= MaxRedirects) {
            rc = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        next = location;
        t.body.clear();
        t.lastBytes = -1;
        t.lastData = std::chrono::steady_clock::now();
        curl_easy_setopt(c, CURLOPT_URL, next.c_str());
        curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, nullptr);
        rc = curl_easy_perform(c);
        status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    }
    // The URL is already program text (GBK bytes or percent-encoded), as messages are.
    const std::string& what = url;
    if (rc != CURLE_OK) {
        if (t.tooLarge)
            throw EHttpError("response body larger than " + std::to_string(MaxBodyBytes) + " bytes: " + what);
        if (t.stalled)
            throw EHttpError("read time-out (no data for " + std::to_string(ReadTimeoutMs) + " ms): " + what);
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw EHttpError("connect time-out: " + what);
        if (rc == CURLE_TOO_MANY_REDIRECTS)
            throw EHttpError("too many redirects: " + what, static_cast<int>(status));
        std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        throw EHttpError("connection failed (" + detail + "): " + what);
    }
    if (status < 200 || status > 299)
        throw EHttpError("HTTP " + std::to_string(status) + ": " + what, static_cast<int>(status));
    return std::move(t.body);
}

} // namespace morvane
