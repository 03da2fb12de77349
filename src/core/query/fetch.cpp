#include "query/fetch.h"

#include "data/proxy.h"
#include "errors.h"
#include "platform/curlsetup.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <mutex>

namespace morvane {
namespace {

static_assert(sizeof(TransferState::errbuf) >= CURL_ERROR_SIZE);

const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.1.4322)";

void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = TransferState::Clock;

constexpr long kSocketCheckMs = 250;

long ElapsedMs(Clock::time_point since, Clock::time_point now) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

size_t OnData(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<TransferState*>(user);
    size_t len = size * n;
    if (t->body.size() + len > t->limit) {
        t->tooLarge = true;
        return 0;
    }
    // The page's own size, when the server gives it, rather than doubling up to it:
    // thousands of pages may wait for their turn on the pool at once.
    if (t->body.empty() && t->handle) {
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            static_cast<size_t>(length) <= t->limit)
            t->body.reserve(static_cast<size_t>(length));
    }
    t->body.append(data, len);
    t->lastData = Clock::now();
    return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<TransferState*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    // Each response of the transfer (an interim 1xx, a proxy's answer to CONNECT) starts
    // a header of its own; only the blank line ends one.
    if (line.starts_with("HTTP/"))
        t->headerDone = false;
    else if (line == "\r\n" || line == "\n")
        t->headerDone = true;
    t->headerBytes += len;
    t->lastData = TransferState::Clock::now();
    return len;
}

// Bytes the transfer's socket has taken in, header bytes included: a header line is
// handed over only once complete, and a header sent a byte at a time is data arriving,
// not silence. False when the socket cannot tell or is not known (a kept connection), and
// on a multiplexed connection, where the bytes may be another transfer's (a header
// arrives there whole).
bool SocketBytesIn(const TransferState& t, uint64_t& bytes) {
    if (t.socket < 0)
        return false;
    long version = 0;
    if (curl_easy_getinfo(t.handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK && version >= CURL_HTTP_VERSION_2_0)
        return false;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(t.socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return false;
    bytes = info.tcpi_bytes_received;
    return true;
}

// Called as the transfer opens a new connection (not for a kept one, whose bytes are
// not this transfer's alone). Nothing keeps the state for the connection's later life:
// the connection may outlive the transfer. A program the process starts (the import's
// reader, a notification) gets none of its connections: kept ones would otherwise count
// against the child's descriptor limit for as long as it runs.
int OnSocketOpened(void* user, curl_socket_t fd, curlsocktype) {
    auto* t = static_cast<TransferState*>(user);
    t->socket = fd;
    t->socketBytes = 0;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    return CURL_SOCKOPT_OK;
}

// Called often while the transfer runs (the connect phase has a time-out of its own).
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<TransferState*>(user);
    const auto now = Clock::now();
    if (dlnow != t->bodyBytes) {
        t->bodyBytes = dlnow;
        t->lastData = now;
    }
    return TransferOverdue(*t, now) ? 1 : 0;
}

void ResetResponse(TransferState& t) {
    t.body.clear();
    t.bodyBytes = -1;
    t.headerBytes = 0;
    t.headerDone = false;
    t.lastData = Clock::now();
    // A redirect's request may go out on another connection.
    t.socket = -1;
    t.socketBytes = 0;
    t.lastSocketCheck = {};
}

// The origin-form target of a URL: its path and query ("/" when it has no path).
std::string RequestTarget(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t p = url.find_first_of("/?", start);
    if (p == std::string::npos)
        return "/";
    return url[p] == '/' ? url.substr(p) : "/" + url.substr(p);
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// One request of a blocking fetch, driven here as curl_easy_perform would drive it, so
// that a cancel from another thread can wake the wait. The result is the request's own;
// cancelled tells that it was left unfinished.
CURLcode RunRequest(CURLM* multi, CURL* c, const FetchCancel* cancel, bool& cancelled) {
    curl_multi_add_handle(multi, c);
    CURLcode rc = CURLE_OK;
    for (bool finished = false; !finished;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == c) {
                rc = m->data.result;
                finished = true;
            }
        if (finished)
            break;
        if (cancel && cancel->Cancelled()) {
            cancelled = true;
            break;
        }
        // The client's own timers (connect time-out, progress) shorten the wait.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, c);
    return rc;
}

} // namespace

void SlistDeleter::operator()(curl_slist* l) const { curl_slist_free_all(l); }

void FetchCancel::Cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

bool FetchCancel::Cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool FetchCancel::Attach(void* multi) {
    std::lock_guard lock(m_mutex);
    m_multi = multi;
    return !m_cancelled;
}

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

bool IsPlainHttpUrl(const std::string& url) {
    static constexpr std::string_view scheme = "http://";
    return url.size() >= scheme.size() && std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsThrottlingStatus(long status) { return status == 429 || status == 503; }

long RetryAfterSeconds(std::string_view value, std::time_t now) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && space(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && space(value.back()))
        value.remove_suffix(1);
    if (value.empty())
        return -1;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::all_of(value.begin(), value.end(), digit)) {
        // However many digits: past the cap the cap.
        long seconds = 0;
        for (char c : value) {
            seconds = seconds * 10 + (c - '0');
            if (seconds >= kMaxRetryAfterSeconds)
                return kMaxRetryAfterSeconds;
        }
        return seconds;
    }
    // Every form of an HTTP date names its month in letters; the client's date reader is
    // more lenient than that.
    if (std::none_of(value.begin(), value.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return -1;
    const std::string text(value);
    const std::time_t when = curl_getdate(text.c_str(), nullptr);
    if (when == -1)
        return -1;
    if (when <= now)
        return 0;
    return static_cast<long>(std::min<std::time_t>(when - now, kMaxRetryAfterSeconds));
}

void PrepareTransfer(CURL* c, const PageFetcher& options, const std::string& url, const ProxySettings& proxy,
                     TransferState& t, bool reuseConnections) {
    // libcurl would take port 0 or 99999 for its default of 1080, often someone's local
    // SOCKS port: the request must fail rather than go elsewhere. An empty server (the
    // browser's proxy when the browser names none) goes direct below.
    const bool namedProxy = proxy.Active && !proxy.Server.empty();
    if (namedProxy && (proxy.Port < 1 || proxy.Port > 65535))
        throw EHttpError("proxy port " + std::to_string(proxy.Port) + " of " + proxy.Server +
                         " is not between 1 and 65535: " + url);

    t.handle = c;
    t.url = url;
    t.limit = options.MaxBodyBytes;
    t.readTimeoutMs = options.ReadTimeoutMs;
    t.totalTimeoutMs = options.TotalTimeoutMs;
    t.deadline = Clock::now() + std::chrono::milliseconds(options.TotalTimeoutMs);
    ResetResponse(t);

    std::string requestUrl = RequestUrl(url);
    curl_easy_setopt(c, CURLOPT_URL, requestUrl.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    // HTTP/2 where a TLS server offers it, as the engines' own browsers speak.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the caller rather than by the client, so that the first
    // request's target can be given byte for byte (the client would percent-encode high
    // bytes of a path) while the targets of redirects are the client's own.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.ConnectTimeoutMs);
    if (options.BrowserHeaders)
        curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (!reuseConnections) {
        curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    } else if (!IsPlainHttpUrl(url)) {
        // A burst of transfers to a server that may multiplex (HTTP/2 goes over TLS only)
        // shares its first connection rather than opening one each.
        curl_easy_setopt(c, CURLOPT_PIPEWAIT, 1L);
    }
    // Without a cookie file the client keeps no cookies at all, from any fetch.
    if (options.AcceptCookies)
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    ApplyTrustAndDecoding(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, OnSocketOpened);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    t.headers.reset(options.BrowserHeaders ? curl_slist_append(nullptr, "Accept: text/html, */*") : nullptr);
    if (t.headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers.get());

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
    // through a tunnel) names the path. Schemes ignore case, but a proxy may not: the
    // scheme goes in lower case.
    std::string target;
    // A SOCKS proxy only opens the connection: the server gets the path, as without one.
    if (namedProxy && IsPlainHttpUrl(requestUrl) && proxy.Server.rfind("socks", 0) != 0) {
        target = "http" + requestUrl.substr(4);
    } else {
        target = RequestTarget(requestUrl);
    }
    curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target.c_str());
}

bool TransferOverdue(TransferState& t, Clock::time_point now) {
    if (now >= t.deadline) {
        t.overdue = true;
        return true;
    }
    // The socket is asked now and then, not at every call: often enough to tell a slow
    // header from silence well within the read time-out.
    if (t.socket >= 0 && ElapsedMs(t.lastSocketCheck, now) >= std::min<long>(kSocketCheckMs, t.readTimeoutMs / 4)) {
        t.lastSocketCheck = now;
        uint64_t in = 0;
        if (SocketBytesIn(t, in) && in != t.socketBytes) {
            t.socketBytes = in;
            t.lastData = now;
            return false;
        }
    }
    if (ElapsedMs(t.lastData, now) > t.readTimeoutMs) {
        t.stalled = true;
        return true;
    }
    return false;
}

void PrepareRedirect(CURL* c, const std::string& location, TransferState& t) {
    ResetResponse(t);
    curl_easy_setopt(c, CURLOPT_URL, location.c_str());
    curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, nullptr);
}

void PrepareFreshRetry(CURL* c, TransferState& t) {
    ResetResponse(t);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
}

EHttpError TransferError(int curlCode, long status, const TransferState& t, const PageFetcher& options) {
    // The URL is already program text (GBK bytes or percent-encoded), as messages are.
    const std::string& what = t.url;
    const auto rc = static_cast<CURLcode>(curlCode);
    if (t.tooLarge)
        return EHttpError("response body larger than " + std::to_string(options.MaxBodyBytes) + " bytes: " + what);
    if (t.overdue) {
        const std::string limit = std::to_string(t.totalTimeoutMs);
        if (!t.headerDone && (t.headerBytes > 0 || t.socketBytes > 0))
            return EHttpError("overall time-out (" + limit +
                              " ms): the response header was still arriving, sent too slowly: " + what);
        if (!t.headerDone)
            return EHttpError("overall time-out (" + limit + " ms) waiting for the response: " + what);
        return EHttpError("overall time-out (" + limit + " ms): the body was still arriving after " +
                              std::to_string(t.body.size()) + " bytes: " + what,
                          static_cast<int>(status));
    }
    if (t.stalled) {
        std::string phase;
        if (!t.headerDone && (t.headerBytes > 0 || t.socketBytes > 0))
            phase = ", the response header incomplete";
        return EHttpError("read time-out (no data for " + std::to_string(t.readTimeoutMs) + " ms" + phase +
                          "): " + what);
    }
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return EHttpError("connect time-out (no connection within " + std::to_string(options.ConnectTimeoutMs) +
                          " ms): " + what);
    if (rc == CURLE_TOO_MANY_REDIRECTS)
        return EHttpError("too many redirects: " + what, static_cast<int>(status));
    std::string detail = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
    return EHttpError("connection failed (" + detail + "): " + what);
}

int PageFetcher::Fetch(const std::string& url, const ProxySettings& proxy, TransferState& t, long& status) const {
    InitCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!curl || !multi)
        throw EHttpError("HTTP client could not be created");
    CURL* c = curl.get();
    PrepareTransfer(c, *this, url, proxy, t);

    // Before the multi handle goes: a cancel must not wake it afterwards.
    struct Detach {
        FetchCancel* cancel;
        ~Detach() {
            if (cancel)
                cancel->Attach(nullptr);
        }
    } detach{Cancel};
    if (Cancel && !Cancel->Attach(multi.get()))
        throw ERequestCancelled("cancelled: " + url);

    bool cancelled = false;
    CURLcode rc = RunRequest(multi.get(), c, Cancel, cancelled);
    status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    std::string next;
    for (long hops = 0; !cancelled && rc == CURLE_OK && status >= 300 && status <= 399; ++hops) {
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (!location)
            break;
        if (hops >= MaxRedirects) {
            rc = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        next = location;
        PrepareRedirect(c, next, t);
        rc = RunRequest(multi.get(), c, Cancel, cancelled);
        status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    }
    if (cancelled)
        throw ERequestCancelled("cancelled: " + url);
    return rc;
}

std::string PageFetcher::FetchPage(const std::string& url, const ProxySettings& proxy) const {
    // Before the handle, whose callbacks point at it.
    TransferState t;
    long status = 0;
    const int rc = Fetch(url, proxy, t, status);
    if (rc != CURLE_OK)
        throw TransferError(rc, status, t, *this);
    if (status < 200 || status > 299)
        throw EHttpError("HTTP " + std::to_string(status) + ": " + url, static_cast<int>(status));
    return std::move(t.body);
}

} // namespace morvane
