/*
 * Fetches a text from the update server and reads a version out of it. UpdateUrl builds the
 * address, GetURLText turns each way the transfer can fail into an EHttpError with its own
 * message, and ParseServerVersion converts the body. GetURLText builds its fetcher and transfer
 * state afresh on each call, so calls share neither.
 */
#include "query/updatecheck.h"

#include "data/proxy.h"
#include "errors.h"
#include "platform/browserproxy.h"
#include "platform/version.h"
#include "text/codepage.h"

#include <curl/curl.h>

#include <cstdlib>

namespace morvane {
namespace {

constexpr const char* kBuiltInUpdateHost = "update.morvane.org";

} // namespace

std::string UpdateHost() {
    const char* env = std::getenv("MORVANE_UPDATE_HOST");
    // A variable that is set but empty counts as unset. The environment is read on each call.
    return env && *env ? std::string(env) : std::string(kBuiltInUpdateHost);
}

// No slash is put between host and path, so path has to begin with one.
std::string UpdateUrl(std::string_view path) { return "http://" + UpdateHost() + std::string(path); }

std::string GetURLText(const std::string& url, const UrlTextOptions& options) {
    const ProxyAddress browser = GetBrowserProxyFor("http");
    ProxySettings proxy;
    // An empty host means the browser names no proxy for "http", and the request goes direct.
    proxy.Active = !browser.Host.empty();
    proxy.Server = browser.Host;
    proxy.Port = browser.Port;

    PageFetcher fetcher;
    fetcher.ConnectTimeoutMs = options.ConnectTimeoutMs;
    fetcher.ReadTimeoutMs = options.ReadTimeoutMs;
    fetcher.TotalTimeoutMs = options.TotalTimeoutMs;
    fetcher.MaxRedirects = options.MaxRedirects;
    fetcher.MaxBodyBytes = options.MaxBodyBytes;
    fetcher.BrowserHeaders = false;
    fetcher.Cancel = options.Cancel;

    TransferState t;
    long status = 0;
    const int rc = fetcher.Fetch(url, proxy, t, status);
    // The check's own wording of each failure, which the About box shows as it is.
    if (rc != CURLE_OK) {
        // The flags in t tell apart endings that the curl code alone would blur, so they are
        // tested before it. A CURLE_OPERATION_TIMEDOUT that reaches the later test is neither
        // overdue nor stalled, and is reported as a connect time-out.
        if (t.overdue)
            throw EHttpError("overall time-out (no complete answer within " + std::to_string(options.TotalTimeoutMs) +
                             " ms): " + url);
        if (t.tooLarge)
            throw EHttpError("response body larger than " + std::to_string(options.MaxBodyBytes) + " bytes: " + url);
        if (t.stalled)
            throw EHttpError("read time-out (no data for " + std::to_string(options.ReadTimeoutMs) + " ms): " + url);
        if (rc == CURLE_OPERATION_TIMEDOUT)
            throw EHttpError("connect time-out: " + url);
        if (rc == CURLE_TOO_MANY_REDIRECTS)
            throw EHttpError("too many redirects: " + url, static_cast<int>(status));
        // The error buffer holds curl's detail for this transfer; the general text for the code
        // serves only when it is empty.
        const std::string detail = t.errbuf[0] ? t.errbuf : curl_easy_strerror(static_cast<CURLcode>(rc));
        throw EHttpError("connection failed (" + detail + "): " + url);
    }
    if (status < 200 || status > 299)
        throw EHttpError("HTTP " + std::to_string(status) + ": " + url, static_cast<int>(status));
    // t.body is a member and not a local variable, so without the move it would be copied.
    return std::move(t.body);
}

bool ParseServerVersion(std::string_view text, uint32_t& high, uint32_t& low) {
    try {
        return ParseVersion(text, high, low);
    } catch (const EConvertError& e) {
        // A page of a captive portal or a proxy would otherwise fill the message box.
        std::string what = e.what();
        // Cuts by bytes: a message of 5000 becomes its first 200 and the three dots.
        if (what.size() > 200)
            what = what.substr(0, 200) + "...";
        throw EConvertError(Gbk("无法读取更新服务器的回答：") + what);
    }
}

} // namespace morvane
