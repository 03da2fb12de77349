// The TLS front the transfer tests and the HTTPS benchmark put before their plain
// servers, driven through the program's own fetch with the front's CA as the bundle.
#include "support/tlsfront.h"

#include "data/proxy.h"
#include "errors.h"
#include "query/fetch.h"
#include "support/scopedenv.h"
#include "support/testserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::FrontRequest;
using test::SharedTestCertificates;
using test::TestServer;
using test::TlsFront;
using test::TlsFrontOptions;
using ::testing::HasSubstr;

std::string Fetch(const std::string& url) { return PageFetcher{}.FetchPage(url, ProxySettings{}); }

bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

class TlsFrontTest : public ::testing::Test {
protected:
    // One CA for the whole process, so the bundle the fetcher settles on stays right.
    test::ScopedEnv m_ca{"MORVANE_CA_FILE", SharedTestCertificates().caFile.string()};
    TestServer m_backend;
};

TEST_F(TlsFrontTest, ServesTheBackendsPagesOverTlsWithTheProtocolAsked) {
    for (bool http2 : {true, false}) {
        SCOPED_TRACE(http2 ? "h2 offered" : "HTTP/1.1 only");
        TlsFrontOptions o;
        o.http2 = http2;
        TlsFront front(m_backend.Port(), o);
        const std::string direct = Fetch(m_backend.Url("/utf8/count?n=4567"));
        m_backend.ClearLog();
        EXPECT_EQ(Fetch(front.Url("/utf8/count?n=4567")), direct);
        // A megabyte passes whole, held in memory rather than a temporary file.
        EXPECT_EQ(Fetch(front.Url("/large?bytes=1048576")), std::string(1u << 20, 'x'));
        const std::vector<FrontRequest> log = front.Requests();
        ASSERT_EQ(log.size(), 2u);
        // The fetcher asks for h2 wherever TLS offers it.
        for (const FrontRequest& r : log) {
            EXPECT_EQ(r.protocol, http2 ? "HTTP/2.0" : "HTTP/1.1");
            EXPECT_EQ(r.status, 200);
        }
        EXPECT_EQ(log[0].target, "/utf8/count?n=4567");
        // The backend speaks HTTP/1.1 to the front either way, and sees the client's host.
        const auto seen = m_backend.Requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].version, "HTTP/1.1");
        EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(front.Port()));
    }
}

TEST_F(TlsFrontTest, PassesAndLogsTheTargetByteForByte) {
    const std::vector<std::string> targets = {
        "/any/%D7%E3%C7%F2",                      // GBK percent-encoded, letter case kept
        "/any/%d7%e3",                            // lower-case escapes stay lower case
        "/any/\xD7\xE3\xC7\xF2",                  // raw GBK bytes
        "/any/s?wd=site%3Awww.example.com&pn=10", // an escaped colon is not decoded
        "/any/s?q=a+b%2B%25%26&x=%20",            // plus, escaped plus, percent, ampersand
        "/any//double//slashes/./dot/../",        // not merged nor resolved
        "/any/\x80\xFF",                          // the ends of the high range
    };
    for (bool http2 : {true, false}) {
        SCOPED_TRACE(http2 ? "h2" : "HTTP/1.1");
        TlsFrontOptions o;
        o.http2 = http2;
        TlsFront front(m_backend.Port(), o);
        m_backend.ClearLog();
        for (const std::string& t : targets) {
            SCOPED_TRACE(t);
            EXPECT_EQ(Fetch(front.Url(t)), "served " + t);
        }
        const auto seen = m_backend.Requests();
        const auto log = front.Requests();
        ASSERT_EQ(seen.size(), targets.size());
        ASSERT_EQ(log.size(), targets.size());
        for (size_t i = 0; i < targets.size(); ++i) {
            EXPECT_EQ(seen[i].target, targets[i]);
            EXPECT_EQ(log[i].target, targets[i]);
        }
    }
}

TEST_F(TlsFrontTest, PassesStatusesAndRedirectsUnchanged) {
    TlsFront front(m_backend.Port());
    try {
        Fetch(front.Url("/status/503"));
        ADD_FAILURE() << "503 fetched as a page";
    } catch (const EHttpError& e) {
        EXPECT_EQ(e.Status(), 503);
    }
    // A relative Location comes back as the backend wrote it, so the redirect stays on the front.
    EXPECT_EQ(Fetch(front.Url("/redirect/302?to=/any/after%20redirect")), "served /any/after%20redirect");
    const auto log = front.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].status, 503);
    EXPECT_EQ(log[1].status, 302);
    EXPECT_EQ(log[2].target, "/any/after%20redirect");
}

TEST_F(TlsFrontTest, ItsCertificateNamesTheAddressOnly) {
    TlsFront front(m_backend.Port());
    m_backend.ClearLog();
    // The same server by name: the certificate does not match, so nothing is fetched.
    EXPECT_THROW(Fetch("https://localhost:" + std::to_string(front.Port()) + "/any/x"), EHttpError);
    // Plain HTTP on the TLS port is refused by the front too.
    EXPECT_THROW(Fetch("http://127.0.0.1:" + std::to_string(front.Port()) + "/any/x"), EHttpError);
    EXPECT_EQ(m_backend.RequestCount(), 0u);
    EXPECT_EQ(Fetch(front.Url("/any/x")), "served /any/x");
}

TEST_F(TlsFrontTest, CountsEveryRequestAndConnectionAsSoonAsTheFetchReturns) {
    TlsFront front(m_backend.Port());
    // Each fetch has its line in the log the moment it returns, however quickly the next
    // read follows; each blocking fetch comes on a connection of its own.
    for (size_t n = 1; n <= 20; ++n) {
        Fetch(front.Url("/any/" + std::to_string(n)));
        ASSERT_EQ(front.Requests().size(), n);
        ASSERT_EQ(front.Connections(), n);
    }
}

TEST_F(TlsFrontTest, ActiveConnectionsAreTheClientsOpenNow) {
    TlsFront front(m_backend.Port());
    auto waitFor = [&](long want) {
        // The front takes a connection in as its loop comes round to it.
        for (int i = 0; i < 400 && front.ActiveConnections() != want; ++i)
            ::usleep(5000);
        return front.ActiveConnections();
    };
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(front.Port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        held.push_back(fd);
    }
    EXPECT_EQ(waitFor(3), 3);
    for (int fd : held)
        ::close(fd);
    EXPECT_EQ(waitFor(0), 0);
    // Connections that never sent a request are not requests.
    EXPECT_TRUE(front.Requests().empty());
}

TEST_F(TlsFrontTest, AStartThatFailsNamesTheErrorLog) {
    TlsFrontOptions o;
    o.keepaliveTimeoutS = -1;
    try {
        TlsFront front(m_backend.Port(), o);
        ADD_FAILURE() << "started with an invalid keep-alive time-out";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("keepalive_timeout"));
    }
}

TEST_F(TlsFrontTest, StopsItsServerAndRemovesItsDirectory) {
    int port = 0;
    pid_t master = 0;
    std::filesystem::path dir;
    {
        TlsFront front(m_backend.Port());
        port = front.Port();
        dir = front.Directory();
        std::ifstream(dir / "nginx.pid") >> master;
        ASSERT_GT(master, 0);
        EXPECT_EQ(::kill(master, 0), 0);
        EXPECT_TRUE(Accepts(port));
    }
    EXPECT_FALSE(Accepts(port));
    EXPECT_NE(::kill(master, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

} // namespace
} // namespace morvane
