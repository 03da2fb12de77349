#pragma once
// An HTTP server on 127.0.0.1 for tests that fetch real pages: canned result pages in
// GBK and UTF-8, redirects, error statuses, silent and slow answers, and a log of
// every request as it arrived.
//
// Canned routes (parameters in the query):
//   /gbk/count?n=N       GBK page stating 找到相关网页约N篇
//   /utf8/count?n=N      UTF-8 page stating 约N个结果
//                        N of digits only is printed with thousands separators
//                        (1230 -> 1,230); anything else is printed as given. Default 1230.
//   /gbk/results, /utf8/results
//                        ten result links a page, <a href="http://www.siteK.com/page"
//                        target="_blank">, K the overall 1-based position, so every
//                        link differs from every other;
//                        pn=OFFSET (0, 10, 20, ...) or page=INDEX (1, 2, 3, ...) picks
//                        the page (neither: the first page);
//                        host=H&rank=R puts "http://H/page" at overall position R;
//                        total=T results in all (default 100): pages after them are empty.
//   /redirect/301?to=PATH, /redirect/302?to=PATH   (to defaults to /any/redirected)
//   /chain/N             N redirects in a row, through /chain/N-1 ... to /chain/0 (200)
//   /status/CODE         that status, with a short body
//   /any/...             200, the body "served " + the request target
//   /large?bytes=N       N bytes of "x"
//   /bytes/high          the 128 bytes 0x80 to 0xFF in order
//   /utf8/truncated      a UTF-8 result page (count phrase and links) whose body ends
//                        inside a multi-byte sequence
//   /silent              reads the request and never answers (ms=N: answers "late" after N ms)
//   /slow/stall          sends one byte of a 16-byte body, then nothing (ms=N: the rest after N ms)
//   /slow/drip?every=MS&bytes=N    N bytes, one every MS milliseconds
// Everything else answers 404.
#include "pages/enginepage.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <regex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::test {

// Raises the soft limit of open files to the hard limit, once per process, so that
// thousands of concurrent connections do not run out of descriptors first.
void RaiseOpenFileLimit();

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free number, then closed.
int UnusedPort();

// Thousands separators for a run of digits: "1230000" -> "1,230,000".
using pages::WithThousands;

// A result page holding one <a href="LINK" target="_blank"> per link, in GBK (utf8 false)
// or UTF-8, with a matching meta tag.
std::string ResultsHtml(const std::vector<std::string>& links, bool utf8);

struct ReceivedRequest {
    std::string method;
    std::string target; // the request line's target, bytes as received
    std::string path;   // the target's path, percent-decoded
    std::string version;
    httplib::Headers headers;
    int remotePort = -1; // tells one connection from another

    bool Has(const std::string& header) const { return headers.find(header) != headers.end(); }
    // The first value of the header, "" without it (names ignore case).
    std::string Header(const std::string& header) const;
};

class TestServer {
public:
    // A pool this large keeps connections from waiting for a free handler even when
    // hundreds of them stall at once.
    explicit TestServer(size_t threads = 512);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path; path is used as given (raw bytes included).
    std::string Url(std::string_view path) const;

    // Adds a route for GET, matched against the decoded path as a whole (std::regex);
    // req.matches holds the groups. Routes added here are tried before the canned
    // ones, earliest first, so they can replace a canned route.
    void Get(const std::string& pattern, httplib::Server::Handler handler);
    // A route answering 200 with a fixed body.
    void Serve(const std::string& path, std::string body, std::string contentType = "text/html");

    // Every response waits this long before it is produced.
    void SetLatencyMs(int ms) { m_latencyMs = ms; }

    std::vector<ReceivedRequest> Requests() const;
    size_t RequestCount() const;
    // The most recent request; std::logic_error when there was none.
    ReceivedRequest LastRequest() const;
    void ClearLog();

    // For handlers that stall: waits up to ms (forever when negative) and returns true
    // early once the server is shutting down.
    bool WaitForStop(int ms) const;

private:
    class Listener;
    struct Route {
        std::regex pattern;
        httplib::Server::Handler handler;
    };

    void AddCannedRoutes();
    void Dispatch(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<Listener> m_server;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded{false};
    int m_port = -1;
    std::atomic<int> m_latencyMs{0};

    mutable std::shared_mutex m_routesMutex;
    std::vector<Route> m_userRoutes;
    std::vector<Route> m_cannedRoutes;

    mutable std::mutex m_logMutex;
    std::vector<ReceivedRequest> m_log;

    mutable std::mutex m_stopMutex;
    mutable std::condition_variable m_stopCv;
    bool m_stopping = false;
};

} // namespace morvane::test
