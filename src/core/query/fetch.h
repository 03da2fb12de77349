#pragma once
// One HTTP GET to a search engine, as a desktop browser of its time would send it.
#include "errors.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// As curl/curl.h declares them, so that users of the fetcher need not include it.
typedef void CURL;
struct curl_slist;

namespace morvane {

struct ProxySettings;
struct TransferState;

// A fetch ended by its FetchCancel (the user stopped waiting), not by a failure of its own.
class ERequestCancelled : public EHttpError {
public:
    using EHttpError::EHttpError;
};

// Lets another thread end a blocking fetch at once, without waiting for a time-out.
class FetchCancel {
public:
    FetchCancel() = default;
    FetchCancel(const FetchCancel&) = delete;
    FetchCancel& operator=(const FetchCancel&) = delete;

    // The fetch running now, or the next one, ends with ERequestCancelled.
    void Cancel();
    bool Cancelled() const;

    // For the fetch: the transfer to wake while it waits (nullptr when it ends). Returns
    // false when the fetch is already cancelled.
    bool Attach(void* multi);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    void* m_multi = nullptr;
};

class PageFetcher {
public:
    long ConnectTimeoutMs = 10000;
    // No data for this long while reading ends the fetch.
    long ReadTimeoutMs = 30000;
    // The whole fetch, redirects included, however steadily its bytes arrive: a server
    // that sends a byte now and then would otherwise hold a query for ever.
    long TotalTimeoutMs = 120000;
    long MaxRedirects = 15;
    size_t MaxBodyBytes = 64u << 20;
    // Cookies set along a redirect chain go with the next request of the chain.
    bool AcceptCookies = false;
    // The User-Agent and Accept of a desktop browser; off, the client's defaults go.
    bool BrowserHeaders = true;
    // Set, another thread may end a blocking fetch at once (ERequestCancelled: "cancelled: "
    // and the URL). The transfer engine does not read it: a run has a stop of its own.
    FetchCancel* Cancel = nullptr;

    // The body of the final (2xx) response, bytes as sent once a gzip, deflate or br
    // encoding is undone (the size limit counts decoded bytes). Every failure raises
    // EHttpError saying what failed: connection, which time-out, status, redirects, size,
    // an unusable proxy port.
    std::string FetchPage(const std::string& url, const ProxySettings& proxy) const;

    // The same fetch, redirects followed, for a caller that words its failures itself:
    // the libcurl result of its last request (0 when an answer came, of any status) and
    // that answer's status; the state tells which limit ended it, and holds the body.
    // Raises only for a fetch that cannot start (EHttpError) or was cancelled.
    int Fetch(const std::string& url, const ProxySettings& proxy, TransferState& t, long& status) const;
};

// The URL as it goes on the request line: a raw space, control character or "#" is
// percent-encoded; every other byte, 0x80-0xFF included, stays as built.
std::string RequestUrl(const std::string& url);

// True when the URL's scheme is "http", in any letter case.
bool IsPlainHttpUrl(const std::string& url);

// An engine that answers 429 (too many requests) or 503 (unavailable) is busy and asks to
// be asked again later; any other status, 403 included, is its answer.
bool IsThrottlingStatus(long status);

// The longest wait a Retry-After can impose: a server asking for more is asked again
// after this.
inline constexpr long kMaxRetryAfterSeconds = 120;

// The seconds a Retry-After value asks to wait, now being the wall-clock time: a number of
// seconds or an HTTP date (any of its three forms; a date already past asks no wait),
// held at kMaxRetryAfterSeconds. -1 when the value is neither.
long RetryAfterSeconds(std::string_view value, std::time_t now);

struct SlistDeleter {
    void operator()(curl_slist* l) const;
};

// One fetch on one easy handle: what its callbacks have seen and why it stopped. The
// handle points at it, so it must outlive the handle's transfers; an engine that drives
// many handles keeps one per handle. Connections never point at it: a kept connection
// outlives the transfer that opened it.
struct TransferState {
    using Clock = std::chrono::steady_clock;

    CURL* handle = nullptr;
    std::string url; // as the caller built it, for messages
    std::string body;
    size_t limit = 0;
    long readTimeoutMs = 0;
    long totalTimeoutMs = 0;
    Clock::time_point deadline;
    Clock::time_point lastData;

    // Progress of the current response: body bytes, header bytes, and the bytes the
    // socket has taken in (header bytes arrive there long before a line is complete).
    int64_t bodyBytes = -1;
    size_t headerBytes = 0;
    bool headerDone = false;
    // The connection this request opened (-1: none, or a kept one) and the bytes its
    // socket had taken in when last asked.
    int socket = -1;
    uint64_t socketBytes = 0;
    Clock::time_point lastSocketCheck{};

    bool tooLarge = false;
    bool stalled = false;
    bool overdue = false;

    char errbuf[256] = {0}; // CURL_ERROR_SIZE
    std::unique_ptr<curl_slist, SlistDeleter> headers;
};

// Sets every option of a fetch's first request on the handle, the state's callbacks
// included, and starts the fetch's overall clock. Raises EHttpError for proxy settings
// no request can go through: a named proxy server with a port outside 1-65535. With
// reuseConnections the request may go out on a connection an earlier fetch left open
// (the engine's fetches), else on a new one that is closed after it.
void PrepareTransfer(CURL* handle, const PageFetcher& options, const std::string& url, const ProxySettings& proxy,
                     TransferState& t, bool reuseConnections = false);

// True when the transfer must end: its overall limit has passed, or nothing has arrived
// for its read time-out (header bytes count). Marks which, for TransferError. The
// handle's progress callback asks it; an engine that may leave a handle undriven asks
// it as well.
bool TransferOverdue(TransferState& t, TransferState::Clock::time_point now);

// Points the handle at the next request of the same fetch (a redirect's target); the
// overall clock keeps running.
void PrepareRedirect(CURL* handle, const std::string& location, TransferState& t);

// The same request once more, on a new connection: a kept connection the server had
// closed meanwhile failed it before any answer. The overall clock keeps running.
void PrepareFreshRetry(CURL* handle, TransferState& t);

// The error of a transfer that ended with the given libcurl result (not CURLE_OK),
// naming the limit or failure that ended it.
EHttpError TransferError(int curlCode, long status, const TransferState& t, const PageFetcher& options);

} // namespace morvane
