/*
 * Runs an httplib server on a loopback port in a thread of its own. A hook logs each request
 * before routing, then one catch-all GET handler looks the path up in two tables: the routes a
 * test added, then the built-in ones for search pages, redirects, statuses and slow or cut-off
 * bodies. Handlers run on pool threads, so the log, the routes and the stop flag have a mutex
 * each. Delays wait on the stop condition instead of sleeping, which lets the destructor cut them
 * short before it joins the listening thread.
 */
#include "support/testserver.h"

#include "pages/enginepage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace morvane::test {
namespace {

// The fallback also covers text that is no number and values too large for int. stoi stops at the
// first character that is no digit, so "12abc" reads as 12.
int IntParam(const httplib::Request& req, const char* name, int fallback) {
    if (!req.has_param(name))
        return fallback;
    try {
        return std::stoi(req.get_param_value(name));
    } catch (const std::exception&) {
        return fallback;
    }
}

bool AllDigits(std::string_view s) {
    // Without this an empty string would pass as a number and be sent to WithThousands.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

pages::Charset CharsetOf(bool utf8) { return utf8 ? pages::kUtf8 : pages::kGb2312; }

std::string ContentType(bool utf8) { return pages::PageBuilder(CharsetOf(utf8)).ContentType(); }

// A page begun with its head; its text is written here in UTF-8.
pages::PageBuilder BeginPage(bool utf8) {
    pages::PageBuilder page(CharsetOf(utf8));
    page.Raw("<html><head>" + page.ContentTypeMeta()).Text("<title>搜索结果</title></head><body>\n");
    return page;
}

// A number of digits only is shown with thousands separators, anything else as given.
std::string Shown(const std::string& n) { return AllDigits(n) ? WithThousands(n) : n; }

std::string CountPage(const std::string& n, bool utf8) {
    return BeginPage(utf8).Raw("<p>").Count(Shown(n)).Text("，用时0.01秒</p>\n</body></html>\n").Take();
}

// Ten links starting after overall position offset; the placed host takes its rank.
std::vector<std::string> ResultLinks(int offset, int total, const std::string& host, int rank) {
    std::vector<std::string> links;
    // k is the overall rank, counted from 1: offset 10 with total 15 gives 11 to 15, and an offset
    // at or past total gives an empty page. Rank 0, the default, therefore places the host
    // nowhere.
    for (int k = offset + 1; k <= offset + 10 && k <= total; ++k) {
        if (!host.empty() && k == rank)
            links.push_back("http://" + host + "/page");
        else
            links.push_back("http://www.site" + std::to_string(k) + ".com/page");
    }
    return links;
}

void ResultsRoute(const httplib::Request& req, httplib::Response& res, bool utf8) {
    // pn is an offset from 0 and wins over page, which counts from 1: pn=20 and page=3 both begin
    // at rank 21.
    int offset = 0;
    if (req.has_param("pn"))
        offset = IntParam(req, "pn", 0);
    else if (req.has_param("page"))
        offset = (IntParam(req, "page", 1) - 1) * 10;
    // page=0 works out at -10 and is served as the first page.
    if (offset < 0)
        offset = 0;
    auto links = ResultLinks(offset, IntParam(req, "total", 100), req.get_param_value("host"), IntParam(req, "rank", 0));
    res.set_content(ResultsHtml(links, utf8), ContentType(utf8));
}

} // namespace

void RaiseOpenFileLimit() {
    // Done once per process, though each server and proxy asks for it.
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit lim{};
        // Only the soft limit moves, up to the hard one, which needs no privilege. A failure
        // leaves the limit as it was.
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
            lim.rlim_cur = lim.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &lim);
        }
    });
}

// The kernel picks the port and the socket is closed before returning. Nothing reserves the number
// after that, so it serves as a port where nobody listens rather than as one set aside.
int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    if (port <= 0)
        throw std::runtime_error("no free port on 127.0.0.1");
    return port;
}

std::string ResultsHtml(const std::vector<std::string>& links, bool utf8) {
    pages::PageBuilder page = BeginPage(utf8);
    // The count shown is the number of links on this page, not the total of the search.
    page.Raw("<p>").Count(Shown(std::to_string(links.size()))).Raw("</p>\n");
    int n = 0;
    for (const auto& link : links)
        page.Raw("<div class=\"result\">").Link(link, "结果 " + std::to_string(++n)).Raw("</div>\n");
    page.Raw("</body></html>\n");
    return page.Take();
}

std::string ReceivedRequest::Header(const std::string& header) const {
    auto it = headers.find(header);
    return it == headers.end() ? std::string() : it->second;
}

// httplib listens with a backlog of 5; a burst of connections then waits out SYN
// retransmits. Listening again on the same socket widens the queue.
class TestServer::Listener : public httplib::Server {
public:
    // Call this only after binding, since svr_sock_ holds no socket before that.
    void WidenBacklog() { ::listen(svr_sock_.load(), SOMAXCONN); }
};

TestServer::TestServer(size_t threads) : m_server(std::make_unique<Listener>()) {
    RaiseOpenFileLimit();
    // httplib takes ownership of the pool. A connection occupies one of its threads while it is
    // kept alive or delayed, so threads limits how many slow answers can run side by side.
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Short waits for idle connections, so that stopping never hangs on one.
    m_server->set_keep_alive_timeout(1);
    m_server->set_read_timeout(2);
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        ReceivedRequest r{req.method, req.target, req.path, req.version, req.headers, req.remote_port};
        {
            // The inner scope releases the log before the latency wait; otherwise delayed requests
            // would queue behind one another and block a test reading the log.
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(std::move(r));
        }
        if (int ms = m_latencyMs.load(); ms > 0)
            WaitForStop(ms);
        // Unhandled lets the request go on to normal routing.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // [\s\S] also matches line breaks, which a dot does not, so a path with a decoded %0A still
    // reaches Dispatch.
    m_server->Get(R"([\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); });
    AddCannedRoutes();

    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server: cannot bind to 127.0.0.1");
    m_server->WidenBacklog();
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        // listen_after_bind blocks while the server runs, so reaching this line means that it has
        // stopped or failed to start.
        m_listenEnded = true;
    });
    // The constructor returns only once the server is running. Without the second condition a
    // failed start would keep this loop going for good.
    while (!m_server->is_running() && !m_listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_listenEnded) {
        // Joined before the throw, because destroying a joinable std::thread during unwinding
        // would terminate the process.
        m_thread.join();
        throw std::runtime_error("test server: listening failed");
    }
}

TestServer::~TestServer() {
    {
        // The flag is set under the mutex so that a waiter between testing it and falling asleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stopping = true;
    }
    // Waiters are woken before stop and join: a pool thread held in a delay would keep the
    // listening thread from ending, and one waiting without a limit would hold it forever.
    m_stopCv.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string TestServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

// May be called while the server runs, as Dispatch reads the table under a shared lock. A pattern
// must match the whole path, and among these routes the first one added wins.
void TestServer::Get(const std::string& pattern, httplib::Server::Handler handler) {
    std::unique_lock lock(m_routesMutex);
    m_userRoutes.push_back({std::regex(pattern), std::move(handler)});
}

void TestServer::Serve(const std::string& path, std::string body, std::string contentType) {
    // Regex characters are escaped so that the path is taken literally: "/a.html" becomes
    // "/a\.html" and does not match "/aXhtml". Matching is against the path alone, so a query
    // string must not be part of it.
    Get(std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"),
        [body = std::move(body), contentType = std::move(contentType)](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, contentType);
        });
}

void TestServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
    std::shared_lock lock(m_routesMutex);
    for (const auto* routes : {&m_userRoutes, &m_cannedRoutes}) {
        for (const auto& route : *routes) {
            std::smatch m;
            if (std::regex_match(req.path, m, route.pattern)) {
                // req is const, and the handler needs the groups of this route's pattern, so they
                // are set on a copy.
                httplib::Request matched = req;
                matched.matches = m;
                // The groups point into the copy's path, not the original's.
                std::regex_match(matched.path, matched.matches, route.pattern);
                // The handler is copied and the lock released before the call. A slow handler
                // would otherwise block Get, and one that adds a route itself would deadlock.
                auto handler = route.handler;
                lock.unlock();
                handler(matched, res);
                return;
            }
        }
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
}

std::vector<ReceivedRequest> TestServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log;
}

size_t TestServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_log.size();
}

ReceivedRequest TestServer::LastRequest() const {
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_log.empty())
        throw std::logic_error("test server: no request received");
    return m_log.back();
}

void TestServer::ClearLog() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_log.clear();
}

// Returns true when the server is stopping and false when the time ran out first. A negative ms
// waits without limit, and 0 merely tests the flag.
bool TestServer::WaitForStop(int ms) const {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    if (ms < 0) {
        m_stopCv.wait(lock, [this] { return m_stopping; });
        return true;
    }
    return m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void TestServer::AddCannedRoutes() {
    auto add = [this](const char* pattern, httplib::Server::Handler h) {
        m_cannedRoutes.push_back({std::regex(pattern), std::move(h)});
    };
    auto countParam = [](const httplib::Request& req) {
        return req.has_param("n") ? req.get_param_value("n") : std::string("1230");
    };
    add("/gbk/count", [countParam](const httplib::Request& req, httplib::Response& res) {
        res.set_content(CountPage(countParam(req), false), ContentType(false));
    });
    add("/utf8/count", [countParam](const httplib::Request& req, httplib::Response& res) {
        res.set_content(CountPage(countParam(req), true), ContentType(true));
    });
    add("/gbk/results", [](const httplib::Request& req, httplib::Response& res) { ResultsRoute(req, res, false); });
    add("/utf8/results", [](const httplib::Request& req, httplib::Response& res) { ResultsRoute(req, res, true); });
    // The pattern admits these two codes only, so the conversion of the group cannot fail.
    add("/redirect/(301|302)", [](const httplib::Request& req, httplib::Response& res) {
        std::string to = req.has_param("to") ? req.get_param_value("to") : std::string("/any/redirected");
        res.set_redirect(to, std::stoi(req.matches[1]));
    });
    // /chain/3 leads through 2 and 1 to 0, which is three redirects and four requests in all.
    add(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        if (n > 0)
            res.set_redirect("/chain/" + std::to_string(n - 1), 302);
        else
            res.set_content("end of chain", "text/plain");
    });
    add(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    // Matches /any itself and whatever lies beneath it. The answer repeats the target as received,
    // undecoded and with its query.
    add(R"(/any(/[\s\S]*)?)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("served " + req.target, "text/plain");
    });
    add("/large", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(std::string(static_cast<size_t>(IntParam(req, "bytes", 0)), 'x'), "text/plain");
    });
    add("/bytes/high", [](const httplib::Request&, httplib::Response& res) {
        std::string body;
        // c is an int because an 8-bit counter could not go past 0xFF, and the loop would not end.
        for (int c = 0x80; c <= 0xFF; ++c)
            body.push_back(static_cast<char>(c));
        res.set_content(body, "application/octet-stream");
    });
    add("/utf8/truncated", [](const httplib::Request&, httplib::Response& res) {
        // The declared length includes the cut character, so the transfer itself completes and
        // only the decoding meets the broken end.
        std::string body = CountPage("1230", true) + ResultsHtml({"http://www.site1.com/page"}, true);
        body += "\xE7\xBB"; // the first two of the three bytes of 结
        res.set_content(body, ContentType(true));
    });
    add("/silent", [this](const httplib::Request& req, httplib::Response& res) {
        // The wait comes before anything is sent, so the client does not even see a status line.
        // Without ms it lasts until the server stops.
        if (WaitForStop(IntParam(req, "ms", -1))) {
            res.status = 503;
            return;
        }
        res.set_content("late", "text/plain");
    });
    add("/slow/stall", [this](const httplib::Request& req, httplib::Response& res) {
        int ms = IntParam(req, "ms", -1);
        // The length promises 16 bytes, but only "<" is sent before the pause; the other 15 follow
        // in one piece. Returning false ends the answer short of its declared length.
        res.set_content_provider(16, "text/plain", [this, ms](size_t offset, size_t length, httplib::DataSink& sink) {
            if (offset == 0)
                return sink.write("<", 1);
            if (WaitForStop(ms))
                return false;
            return sink.write(std::string(length, '.').data(), length);
        });
    });
    add("/slow/drip", [this](const httplib::Request& req, httplib::Response& res) {
        int every = IntParam(req, "every", 100);
        auto bytes = static_cast<size_t>(IntParam(req, "bytes", 10));
        // httplib calls the provider until the declared length is reached, one byte a time here.
        // With the defaults the first byte goes at once and nine more follow 100 ms apart, about
        // 0.9 seconds in all.
        res.set_content_provider(bytes, "text/plain", [this, every](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0 && WaitForStop(every))
                return false;
            return sink.write(".", 1);
        });
    });
}

} // namespace morvane::test
