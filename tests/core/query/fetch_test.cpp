// The page fetcher against a real HTTP server and proxy on 127.0.0.1.
#include "query/fetch.h"

#include "data/proxy.h"
#include "errors.h"
#include "support/tempdir.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace morvane {
namespace {

using test::G;
using test::TestProxy;
using test::TestServer;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The name is kept as a bare pointer and read again in the destructor, so it must outlive the
    // object. The tests pass string literals.
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid afterwards.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was unset is removed again rather than set to an empty string, which
        // programs can tell apart.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly after a later test had changed it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class FetchTest : public ::testing::Test {
protected:
    // An exception from the fetch is not caught here, so it ends the calling test as a failure.
    std::string Fetch(const std::string& path) { return fetcher.FetchPage(server.Url(path), direct); }

    // The error a fetch of the URL raises; a failure of the test when it returns.
    EHttpError FetchError(const std::string& url, const ProxySettings& proxy) {
        // Catches EHttpError alone. An exception of another type passes through and fails the
        // test.
        try {
            std::string body = fetcher.FetchPage(url, proxy);
            ADD_FAILURE() << url << " returned a body of " << body.size() << " bytes";
        } catch (const EHttpError& e) {
            return e;
        }
        // Reached only after ADD_FAILURE. The placeholder lets the caller carry on with its own
        // checks.
        return EHttpError("no error");
    }
    // Takes a path on the test server. A URL that leads elsewhere, or a fetch through a proxy,
    // needs the overload with two arguments.
    EHttpError FetchError(const std::string& path) { return FetchError(server.Url(path), direct); }

    // GoogleTest builds a new fixture for each test, so the request log and any changed limit or
    // time-out end with the test that set them.
    TestServer server;
    PageFetcher fetcher;
    ProxySettings direct;
};

TEST_F(FetchTest, RedirectIsFollowedToTheBodyOfThePageItNames) {
    for (const char* code : {"301", "302"}) {
        SCOPED_TRACE(code);
        // The count of 2 below is per status code, so the requests of the previous round must go
        // first.
        server.ClearLog();
        EXPECT_EQ(Fetch(std::string("/redirect/") + code + "?to=/any/final"), "served /any/final");
        auto log = server.Requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].target, "/any/final");
    }
}

TEST_F(FetchTest, RedirectChainIsFollowedUpToTheLimitAndRaisesBeyondIt) {
    // The paths below are built on this number: 15 redirects are just allowed, 16 are one too
    // many. With another limit they would test nothing useful, hence the ASSERT.
    ASSERT_EQ(fetcher.MaxRedirects, 15);
    EXPECT_EQ(Fetch("/chain/15"), "end of chain");

    server.ClearLog();
    auto e = FetchError("/chain/16");
    EXPECT_EQ(e.Status(), 302);
    // Given up after the limit: the sixteenth redirect is not followed.
    EXPECT_EQ(server.RequestCount(), 16u);
}

TEST_F(FetchTest, OnlyA2xxFinalStatusGivesABody) {
    struct Case {
        int status;
        bool body;
    };
    // 304 belongs with the errors: it is no 2xx status and brings no page to return.
    const Case cases[] = {{200, true}, {203, true}, {304, false}, {404, false}, {500, false}, {503, false}};
    for (const auto& c : cases) {
        const std::string path = "/status/" + std::to_string(c.status);
        SCOPED_TRACE(path);
        if (c.body)
            EXPECT_EQ(Fetch(path), "status " + std::to_string(c.status));
        else
            EXPECT_EQ(FetchError(path).Status(), c.status);
    }
}

TEST_F(FetchTest, ErrorMessageShowsTheUrlAsBuilt) {
    // The URL is program text (GBK), and so is the message.
    const std::string keyword = G("足球");
    // The text is copied into a string because the exception is a temporary that is gone at the
    // end of this statement.
    std::string what = FetchError("/status/404?wd=" + keyword).what();
    EXPECT_NE(what.find(keyword), std::string::npos) << what;
}

TEST_F(FetchTest, ConnectionRefusedRaisesWithoutStatus) {
    auto e = FetchError("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/any/x", direct);
    // Status 0 stands for a fetch that ended without a usable HTTP response.
    EXPECT_EQ(e.Status(), 0);
}

TEST_F(FetchTest, ServerThatStopsSendingRaisesAfterTheReadTimeOut) {
    // Set before the fetch, and short so that the two stalled requests do not hold up the run.
    fetcher.ReadTimeoutMs = 300;
    // Silent from the start, and silent after the first byte of the body.
    for (const char* path : {"/silent", "/slow/stall"}) {
        SCOPED_TRACE(path);
        auto e = FetchError(path);
        // The status is 0 for "/slow/stall" too, although its response had already begun.
        EXPECT_EQ(e.Status(), 0);
        EXPECT_NE(std::string(e.what()).find("time-out"), std::string::npos) << e.what();
    }
}

TEST_F(FetchTest, ReadTimeOutCountsSilenceNotTheWholeTransfer) {
    fetcher.ReadTimeoutMs = 400;
    // 20 bytes, one every 50 ms: the transfer takes longer than the time-out, no gap does.
    EXPECT_EQ(Fetch("/slow/drip?every=50&bytes=20"), std::string(20, '.'));
}

TEST_F(FetchTest, BodyBytesComeBackUnchanged) {
    std::string expected;
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // not end.
    for (int c = 0x80; c <= 0xFF; ++c)
        expected.push_back(static_cast<char>(c));
    EXPECT_EQ(Fetch("/bytes/high"), expected);
}

TEST_F(FetchTest, BodyLargerThanTheLimitIsRefused) {
    // The limit is inclusive: 1000 bytes pass and 1001 raise.
    fetcher.MaxBodyBytes = 1000;
    EXPECT_EQ(Fetch("/large?bytes=1000").size(), 1000u);
    EXPECT_EQ(FetchError("/large?bytes=1001").Status(), 0);
}

TEST_F(FetchTest, UrlGoesOnTheRequestLineAsBuilt) {
    struct Case {
        std::string built;
        std::string received;
    };
    const Case cases[] = {
        {"/any/s?wd=" + G("足球"), "/any/s?wd=" + G("足球")},
        // Trail bytes that are "\" and "@" in ASCII.
        {"/any/s?wd=" + G("淺園"), "/any/s?wd=" + G("淺園")},
        {"/any/s?wd=%D7%E3%C7%F2", "/any/s?wd=%D7%E3%C7%F2"},
        {"/any/a/../b", "/any/a/../b"},
        {"/any/./c", "/any/./c"},
        // What a request line cannot carry raw is encoded, and the fetch still succeeds.
        {"/any/s?wd=seo tools", "/any/s?wd=seo%20tools"},
        {"/any/s?wd=c#", "/any/s?wd=c%23"},
        {"/any/s?wd=a\tb", "/any/s?wd=a%09b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.built);
        // The target is checked twice, in the body the server answers with and in its request log.
        EXPECT_EQ(Fetch(c.built), "served " + c.received);
        EXPECT_EQ(server.LastRequest().target, c.received);
    }
}

TEST_F(FetchTest, RequestLooksLikeTheDesktopBrowser) {
    Fetch("/any/headers");
    auto r = server.LastRequest();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.1.4322)");
    EXPECT_EQ(r.Header("Accept"), "text/html, */*");
    EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    // Compressed pages, as a browser asks for them; they are decoded before anything reads them.
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip, deflate, br");
    EXPECT_FALSE(r.Has("Proxy-Authorization"));
}

// The wizard's blocking fetch: every page on a connection of its own.
TEST_F(FetchTest, NothingSurvivesFromOneBlockingFetchToTheNext) {
    server.Get("/cookie", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=1; Path=/");
        res.set_content("with cookie", "text/plain");
    });
    Fetch("/cookie");
    Fetch("/any/after");
    auto log = server.Requests();
    ASSERT_EQ(log.size(), 2u);
    // The cookie set by the first response must not come back with the second request.
    EXPECT_FALSE(log[1].Has("Cookie"));
    // A reused connection would show the same client port in both log entries.
    EXPECT_NE(log[0].remotePort, log[1].remotePort) << "connection reused";
}

TEST_F(FetchTest, InactiveProxyIsNotUsedWhateverItHolds) {
    // Nothing listens on this port, so a fetch that tried the proxy would fail instead of
    // returning the page.
    ProxySettings off{"127.0.0.1", test::UnusedPort(), "alice", "s3cret", false};
    EXPECT_EQ(fetcher.FetchPage(server.Url("/any/direct"), off), "served /any/direct");
    EXPECT_FALSE(server.LastRequest().Has("Proxy-Authorization"));
}

TEST_F(FetchTest, EnvironmentProxyDoesNotAffectADirectFetch) {
    TestProxy proxy;
    const std::string url = "http://127.0.0.1:" + std::to_string(proxy.Port());
    // Both spellings are set because programs differ in which one they read. The proxy is running,
    // so a fetch that obeyed them would succeed and show up in its count.
    ScopedEnv a("http_proxy", url), b("HTTP_PROXY", url), c("all_proxy", url), d("ALL_PROXY", url);
    EXPECT_EQ(Fetch("/any/direct"), "served /any/direct");
    EXPECT_EQ(proxy.RequestCount(), 0u);
}

TEST_F(FetchTest, ActiveProxyWithoutUserSendsNoCredentials) {
    TestProxy proxy;
    EXPECT_EQ(fetcher.FetchPage(server.Url("/any/via"), proxy.Settings()), "served /any/via");
    ASSERT_EQ(proxy.RequestCount(), 1u);
    auto seen = proxy.LastRequest();
    // A proxy gets the full URL on the request line, while the server behind it sees the path
    // alone, as the next test checks.
    EXPECT_EQ(seen.target, server.Url("/any/via"));
    EXPECT_FALSE(seen.Has("Proxy-Authorization"));
    EXPECT_EQ(seen.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; .NET CLR 1.1.4322)");
}

TEST_F(FetchTest, ActiveProxyGetsBasicCredentials) {
    TestProxy proxy("alice", "s3cret");
    EXPECT_EQ(fetcher.FetchPage(server.Url("/any/via"), proxy.Settings("alice", "s3cret")), "served /any/via");
    // Basic credentials are the user and password joined by a colon, in Base64.
    EXPECT_EQ(proxy.LastRequest().Header("Proxy-Authorization"), "Basic YWxpY2U6czNjcmV0");
    EXPECT_EQ(server.LastRequest().target, "/any/via");
}

TEST_F(FetchTest, ProxyRefusingTheCredentialsRaises407) {
    TestProxy proxy("alice", "s3cret");
    struct Case {
        const char* user;
        const char* password;
    };
    // A wrong password, an unknown user and no user at all must end alike.
    for (const auto& c : {Case{"alice", "wrong"}, Case{"bob", "s3cret"}, Case{"", ""}}) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.password);
        EXPECT_EQ(FetchError(server.Url("/any/via"), proxy.Settings(c.user, c.password)).Status(), 407);
    }
    // Holds for the three fetches together: the proxy turned them away before the server saw a
    // request.
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(FetchTest, ActiveProxyIsUsedEvenForHostsTheEnvironmentExempts) {
    // The user's proxy setting is the program's own; no_proxy belongs to other programs.
    TestProxy proxy;
    // The list names the very address the test server runs on, so obeying it would bypass the
    // proxy and leave its count at 0.
    ScopedEnv a("no_proxy", "127.0.0.1,localhost"), b("NO_PROXY", "127.0.0.1,localhost");
    EXPECT_EQ(fetcher.FetchPage(server.Url("/any/via"), proxy.Settings()), "served /any/via");
    EXPECT_EQ(proxy.RequestCount(), 1u);
}

TEST_F(FetchTest, UnreachableProxyRaises) {
    ProxySettings gone{"127.0.0.1", test::UnusedPort(), "", "", true};
    EXPECT_EQ(FetchError(server.Url("/any/via"), gone).Status(), 0);
    // A dead proxy must not lead to a direct fetch, which would have reached the server.
    EXPECT_EQ(server.RequestCount(), 0u);
}

} // namespace
} // namespace morvane
