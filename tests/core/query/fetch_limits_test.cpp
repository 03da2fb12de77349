// The fetcher's limits and its proxy request line: which limit ended a transfer, proxy
// ports no request can use, and the scheme's letter case through a proxy.
#include "query/fetch.h"

#include "data/proxy.h"
#include "errors.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace morvane {
namespace {

using test::TestProxy;
using test::TestServer;

int Listen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Answers every connection with the same bytes, one at a time with a pause between
// them, up to a given count; then holds the connection open, silent.
class TrickleServer {
public:
    TrickleServer(std::string reply, int everyMs, size_t sendBytes = std::string::npos)
        : m_reply(std::move(reply)), m_everyMs(everyMs), m_sendBytes(std::min(sendBytes, m_reply.size())) {
        m_listen = Listen(0);
        if (m_listen < 0)
            throw std::runtime_error("trickle server: cannot listen");
        m_port = PortOf(m_listen);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TrickleServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    // Waits up to ms for the fd to become readable; false when stopping.
    bool Wait(int fd, int ms) {
        for (int waited = 0; waited < ms && !m_stop; waited += 20) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    void Serve() {
        while (!m_stop) {
            if (!Wait(m_listen, 100))
                continue;
            int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos && Wait(client, 5000)) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                head.append(buf, static_cast<size_t>(n));
            }
            for (size_t i = 0; i < m_sendBytes && !m_stop; ++i) {
                if (::send(client, &m_reply[i], 1, MSG_NOSIGNAL) != 1)
                    break;
                Wait(client, m_everyMs); // a closed client reads as readable: stops waiting early
            }
            while (!m_stop && !ClientGone(client))
                ;
            ::close(client);
        }
    }
    bool ClientGone(int fd) {
        if (!Wait(fd, 100))
            return false;
        char c;
        return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    }

    std::string m_reply;
    int m_everyMs;
    size_t m_sendBytes;
    int m_listen = -1;
    int m_port = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string FailureOf(const PageFetcher& fetcher, const std::string& url, const ProxySettings& proxy = {}) {
    try {
        std::string body = fetcher.FetchPage(url, proxy);
        ADD_FAILURE() << url << " returned " << body.size() << " bytes";
    } catch (const EHttpError& e) {
        return e.what();
    }
    return "";
}

const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello";

TEST(FetchLimits, TheMessageNamesTheLimitThatEndedTheTransfer) {
    TestServer server;
    TrickleServer headerTrickle(kReply, 60);
    TrickleServer headerCut(kReply, 0, 20); // part of the status line and a header, then silence
    TrickleServer bodyTrickle("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + std::string(400, '.'), 0, 41);
    struct Case {
        const char* name;
        std::string url;
        long readMs;
        long totalMs;
        std::string says;
        std::string neverSays;
    };
    server.SetLatencyMs(0);
    const Case cases[] = {
        // A byte every 60 ms keeps the read time-out from firing; only the overall limit ends it.
        {"header sent a byte at a time", headerTrickle.Url("/"), 400, 1500,
         "overall time-out (1500 ms): the response header was still arriving", "no data"},
        // The header must have come before the limit, even on a loaded machine; the body
        // (200 bytes, one each 40 ms) takes 8 s.
        {"body sent a byte at a time", server.Url("/slow/drip?every=40&bytes=200"), 400, 3000,
         "overall time-out (3000 ms): the body was still arriving", "no data"},
        {"silent from the start", server.Url("/silent"), 300, 120000, "read time-out (no data for 300 ms)",
         "header incomplete"},
        {"header cut short", headerCut.Url("/"), 300, 120000,
         "read time-out (no data for 300 ms, the response header incomplete)", "overall"},
        {"body cut short", bodyTrickle.Url("/"), 300, 120000, "read time-out (no data for 300 ms)", "header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageFetcher fetcher;
        fetcher.ReadTimeoutMs = c.readMs;
        fetcher.TotalTimeoutMs = c.totalMs;
        const std::string what = FailureOf(fetcher, c.url);
        EXPECT_NE(what.find(c.says), std::string::npos) << what;
        EXPECT_EQ(what.find(c.neverSays), std::string::npos) << what;
    }
}

TEST(FetchLimits, TheOverallLimitCoversTheWholeRedirectChain) {
    TestServer server;
    server.SetLatencyMs(150);
    PageFetcher fetcher;
    fetcher.TotalTimeoutMs = 1000;
    // Each request answers well within the limit; the fifteen together do not.
    const std::string what = FailureOf(fetcher, server.Url("/chain/15"));
    EXPECT_NE(what.find("overall time-out (1000 ms)"), std::string::npos) << what;
    EXPECT_LT(server.RequestCount(), 16u);
}

TEST(FetchLimits, ThePageStillArrivesWithinTheLimits) {
    TestServer server;
    TrickleServer steady(kReply, 5);
    PageFetcher fetcher;
    fetcher.ReadTimeoutMs = 2000;
    fetcher.TotalTimeoutMs = 20000;
    EXPECT_EQ(fetcher.FetchPage(steady.Url("/"), {}), "hello");
    EXPECT_EQ(fetcher.FetchPage(server.Url("/chain/3"), {}), "end of chain");
    EXPECT_EQ(PageFetcher().TotalTimeoutMs, 120000);
}

TEST(FetchLimits, ANamedProxyWithAPortOutsideTheRangeFailsEveryFetch) {
    TestServer server;
    // Where libcurl would go for port 0 or an impossible port; watched when it is free.
    const int fallback = Listen(1080);
    for (int port : {0, -1, 65536, 99999, 2147483647}) {
        SCOPED_TRACE(port);
        ProxySettings proxy{"127.0.0.1", port, "u", "p", true};
        const std::string what = FailureOf(PageFetcher(), server.Url("/any/x"), proxy);
        EXPECT_NE(what.find("proxy port " + std::to_string(port) + " "), std::string::npos) << what;
        EXPECT_NE(what.find("between 1 and 65535"), std::string::npos) << what;
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    if (fallback >= 0) {
        pollfd p{fallback, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection went to port 1080";
        ::close(fallback);
    }
}

TEST(FetchLimits, AnActiveProxyWithoutServerGoesDirectWhateverItsPort) {
    // The browser's proxy when the browser names none: stored as an empty server, port 0.
    TestServer server;
    for (int port : {0, 99999}) {
        ProxySettings none{"", port, "", "", true};
        EXPECT_EQ(PageFetcher().FetchPage(server.Url("/any/direct"), none), "served /any/direct");
    }
    TestProxy edges;
    for (int port : {1, 65535}) {
        // Within the range the port is used as given: nothing listens there, so it fails
        // to connect rather than being refused.
        ProxySettings proxy{"127.0.0.1", port, "", "", true};
        const std::string what = FailureOf(PageFetcher(), server.Url("/any/x"), proxy);
        EXPECT_EQ(what.find("between 1 and 65535"), std::string::npos) << what;
    }
}

TEST(FetchLimits, TheSchemeIgnoresLetterCaseThroughAProxyAndDirect) {
    TestServer server;
    TestProxy proxy;
    const std::string rest = "127.0.0.1:" + std::to_string(server.Port()) + "/any/via?q=1";
    for (const char* scheme : {"http://", "HTTP://", "Http://", "hTtP://"}) {
        SCOPED_TRACE(scheme);
        const std::string url = scheme + rest;
        EXPECT_EQ(PageFetcher().FetchPage(url, proxy.Settings()), "served /any/via?q=1");
        const auto seen = proxy.LastRequest();
        EXPECT_EQ(seen.target, "http://" + rest) << "a proxy needs the absolute form";
        EXPECT_EQ(seen.status, 200);

        EXPECT_EQ(PageFetcher().FetchPage(url, {}), "served /any/via?q=1");
        EXPECT_EQ(server.LastRequest().target, "/any/via?q=1");
    }
    EXPECT_EQ(proxy.RequestCount(), 4u);
}

TEST(FetchLimits, PlainHttpIsToldByTheSchemeAloneInAnyCase) {
    struct Case {
        const char* url;
        bool plain;
    };
    const Case cases[] = {{"http://a/", true},  {"HTTP://a/", true},   {"hTTp://a", true}, {"https://a/", false},
                          {"HTTPS://a/", false}, {"httpx://a/", false}, {"http:/a", false}, {"", false},
                          {"ftp://http://", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainHttpUrl(c.url), c.plain) << c.url;
}

} // namespace
} // namespace morvane
