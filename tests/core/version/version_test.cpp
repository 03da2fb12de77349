// The program's own version, the version text of the update server, and the request
// that fetches it against a real HTTP server and proxy on 127.0.0.1.
#include "platform/version.h"

#include "errors.h"
#include "platform/browserproxy.h"
#include "query/updatecheck.h"
#include "support/scopedenv.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using test::Quoted;
using test::RunShell;
using test::ScopedEnv;
using test::ShellResult;
using test::TestProxy;
using test::TestServer;

// ---- The program's own version ----

TEST(GetFileVersion, TheBuiltExecutablesCarryTheProjectsVersion) {
    // The number is a literal here and in the --version check below, so a new project version has
    // to be entered in both places.
    EXPECT_EQ(VersionText(GetFileVersion()), "1.0.0.7") << "this test's own executable";
    // The programs of the build say theirs when asked.
    const std::filesystem::path bin = std::filesystem::path(MORVANE_CLI).parent_path();
    for (const std::string program : {"morvane-cli", "morvane"}) {
        // A missing morvane-cli fails the check inside, because its name is not "morvane"; a
        // missing morvane passes it. Either way the loop goes on, so an absent program is not run.
        if (!std::filesystem::exists(bin / program)) {
            EXPECT_EQ(program, "morvane") << "only the window may be left out of a build";
            continue;
        }
        const ShellResult r = RunShell(Quoted(bin / program) + " --version");
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_EQ(r.out, program + " 1.0.0.7\n");
        EXPECT_EQ(r.err, "") << program;
    }
}

// ---- Comparing versions ----

TEST(ParseVersion, TakesFourPartsByTheirLow16Bits) {
    // Two parts share one 32-bit word, the earlier one in the upper half: 1 and 2 give 0x00010002,
    // 3 and 4 give 0x00030004.
    uint32_t high = 0, low = 0;
    ASSERT_TRUE(ParseVersion("1.2.3.4", high, low));
    EXPECT_EQ(high, 0x00010002u);
    EXPECT_EQ(low, 0x00030004u);
    // What lies above 16 bits is dropped without an error: 65537 is 0x10001 and leaves 1, 65535
    // stays 0xFFFF, 131072 is 0x20000 and leaves 0, 65544 is 0x10008 and leaves 8.
    ASSERT_TRUE(ParseVersion("65537.65535.131072.65544", high, low));
    EXPECT_EQ(high, 0x0001FFFFu);
    EXPECT_EQ(low, 0x00000008u);
}

TEST(ParseVersion, TheEmptyTextGivesNoResult) {
    // Start values other than 0 show that the outputs were left alone rather than cleared. Empty
    // text is reported by the return value, malformed text by an exception, so a caller has to
    // handle both.
    uint32_t high = 11, low = 22;
    EXPECT_FALSE(ParseVersion("", high, low));
    EXPECT_EQ(high, 11u);
    EXPECT_EQ(low, 22u);
}

TEST(ParseVersion, APartThatIsNotAWholeNumberIsAConversionError) {
    // The first three parts each end at a dot and the fourth is all that remains, which is why
    // "1.0.0.8.9" complains of '8.9'. A part with no dot after it reads as empty: "1.0.8" fails on
    // its third part and "<html>" on its first, both as ''. White space is not trimmed. 4294967304
    // is 2^32 + 8 and must be refused, not wrapped to 8, although 65544 is accepted and cut to 8.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.0.0.8\n", "'8\n' is not a valid integer value"},
        {"1.0.0.8\r\n", "'8\r\n' is not a valid integer value"},
        {"1.0.8", "'' is not a valid integer value"},
        {"1.0.0.", "'' is not a valid integer value"},
        {"1..0.8", "'' is not a valid integer value"},
        {"1.0.0.8.9", "'8.9' is not a valid integer value"},
        {" 1.0.0.8", "' 1' is not a valid integer value"},
        {"v1.0.0.8", "'v1' is not a valid integer value"},
        {"1.0.0.4294967304", "'4294967304' is not a valid integer value"},
        {"<html>", "'' is not a valid integer value"},
    };
    for (const auto& [text, message] : cases) {
        uint32_t high = 0, low = 0;
        try {
            ParseVersion(text, high, low);
            ADD_FAILURE() << "'" << text << "' was taken";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), message) << text;
        }
    }
}

TEST(IsNewerVersion, ComparesMajorMinorReleaseBuildUnsigned) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // The high words decide first and the low words count when those are equal. Parts are compared
    // as cut to 16 bits, so 65544 stands for 8: newer than 7, not newer than 8. 32768.0.0.0 gives
    // 0x80000000, which a signed comparison would take for negative and so for older than 1.0.0.0.
    const std::vector<Case> cases = {
        {"1.0.0.8", "1.0.0.7", true},
        {"1.0.0.7", "1.0.0.7", false},
        {"1.0.0.6", "1.0.0.7", false},
        {"1.1.0.0", "1.0.9.9", true},
        {"1.0.9.9", "1.1.0.0", false},
        {"2.0.0.0", "1.65535.65535.65535", true},
        {"1.0.0.65544", "1.0.0.7", true},
        {"1.0.0.65544", "1.0.0.8", false},
        {"1.0.1.0", "1.0.0.65535", true},
        {"32768.0.0.0", "1.0.0.0", true}, // the high half's top bit set
        {"1.0.32768.0", "1.0.1.0", true}, // the low half's top bit set
        {"0.0.0.0", "65535.65535.65535.65535", false},
    };
    for (const Case& c : cases) {
        uint32_t ha = 0, la = 0, hb = 0, lb = 0;
        ASSERT_TRUE(ParseVersion(c.a, ha, la));
        ASSERT_TRUE(ParseVersion(c.b, hb, lb));
        // The first pair is the candidate and the second the version it is measured against; equal
        // versions are not newer.
        EXPECT_EQ(IsNewerVersion(ha, la, hb, lb), c.newer) << c.a << " against " << c.b;
    }
}

// ---- The update server ----

TEST(UpdateHost, TheEnvironmentReplacesTheBuiltInHost) {
    std::string builtIn;
    {
        ScopedEnv none("MORVANE_UPDATE_HOST", std::nullopt);
        builtIn = UpdateHost();
    }
    EXPECT_FALSE(builtIn.empty());
    {
        // An empty variable counts as one that is not set, so it must give the built-in host and
        // not an address without a host.
        ScopedEnv empty("MORVANE_UPDATE_HOST", "");
        EXPECT_EQ(UpdateHost(), builtIn);
    }
    ScopedEnv local("MORVANE_UPDATE_HOST", "127.0.0.1:8099");
    EXPECT_EQ(UpdateHost(), "127.0.0.1:8099");
    EXPECT_EQ(UpdateUrl("/soft/version.txt"), "http://127.0.0.1:8099/soft/version.txt");
}

// Fixture for requests to a local server, with the browser's proxy setting replaced by a string
// the test controls. A test that leaves the string empty gets direct connections.
class GetURLTextTest : public ::testing::Test {
protected:
    // The lambda reads the field when it is called, so a test can change m_browserProxy after
    // SetUp and the next request sees it.
    void SetUp() override { SetBrowserProxySource([this] { return m_browserProxy; }); }
    // The source holds a pointer to this fixture and has to be taken out before the fixture is
    // destroyed.
    void TearDown() override { SetBrowserProxySource({}); }

    EHttpError Failure(const std::string& url, const UrlTextOptions& options = {}) {
        try {
            std::string body = GetURLText(url, options);
            ADD_FAILURE() << url << " returned " << body;
        } catch (const EHttpError& e) {
            return e;
        }
        return EHttpError("no error");
    }

    std::string m_browserProxy;
    TestServer m_server;
};

TEST_F(GetURLTextTest, TheBodyComesBackUnchangedAndNothingIsAddedToTheRequest) {
    // The line end is part of what must come back. GetURLText does not trim it, and ParseVersion
    // refuses such a text, as the cases above show.
    m_server.Serve("/soft/version.txt", "1.0.0.8\r\n", "text/plain");
    EXPECT_EQ(GetURLText(m_server.Url("/soft/version.txt")), "1.0.0.8\r\n");
    auto req = m_server.LastRequest();
    EXPECT_EQ(req.target, "/soft/version.txt");
    EXPECT_FALSE(req.Has("User-Agent"));
}

TEST_F(GetURLTextTest, RedirectsAreFollowed) {
    m_server.Serve("/soft/version.txt", "1.0.0.9", "text/plain");
    EXPECT_EQ(GetURLText(m_server.Url("/redirect/302?to=/soft/version.txt")), "1.0.0.9");
    // The last request being for the target path shows that the redirect led to a second request.
    EXPECT_EQ(m_server.LastRequest().path, "/soft/version.txt");
}

TEST_F(GetURLTextTest, FailuresAreHttpErrors) {
    EXPECT_EQ(Failure(m_server.Url("/status/404")).Status(), 404);
    EXPECT_EQ(Failure(m_server.Url("/status/500")).Status(), 500);
    EXPECT_NE(std::string(Failure("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/").what())
                  .find("connection failed"),
              std::string::npos);
    UrlTextOptions shortWait;
    // Short enough to keep the test quick, since both paths below are there to run into it.
    shortWait.ReadTimeoutMs = 200;
    EXPECT_NE(std::string(Failure(m_server.Url("/silent"), shortWait).what()).find("read time-out"), std::string::npos);
    EXPECT_NE(std::string(Failure(m_server.Url("/slow/stall"), shortWait).what()).find("read time-out"),
              std::string::npos);
    // The same options go on, now with room for three redirects against the chain of five.
    shortWait.MaxRedirects = 3;
    EXPECT_NE(std::string(Failure(m_server.Url("/chain/5"), shortWait).what()).find("too many redirects"),
              std::string::npos);
}

TEST_F(GetURLTextTest, AServerThatTricklesIsEndedByTheOverallLimitAndSaysSo) {
    // A byte every 50 ms never trips the read time-out; only the limit on the whole
    // request ends it.
    UrlTextOptions o;
    // At 50 ms a byte the whole body would take 5000 seconds, while 300 ms leaves time for about
    // six bytes. The error text names the limit and the full URL.
    o.TotalTimeoutMs = 300;
    const std::string url = m_server.Url("/slow/drip?every=50&bytes=100000");
    EXPECT_EQ(std::string(Failure(url, o).what()), "overall time-out (no complete answer within 300 ms): " + url);
    // A quick answer is not affected.
    m_server.Serve("/soft/version.txt", "1.0.0.8", "text/plain");
    EXPECT_EQ(GetURLText(m_server.Url("/soft/version.txt"), o), "1.0.0.8");
}

TEST_F(GetURLTextTest, ACancelEndsTheRequestAtOnceFromAnotherThread) {
    struct Case {
        const char* what;
        std::string path;
        size_t requestsBeforeCancel; // 0: cancelled before the request
    } cases[] = {
        {"before the request", "/silent", 0},
        {"waiting for the answer", "/silent", 1},
        {"waiting for the answer after a redirect", "/redirect/302?to=/silent", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = m_server.Url(c.path);
        FetchCancel cancel;
        UrlTextOptions o;
        o.Cancel = &cancel;
        // The log has to be emptied before the canceller starts: it counts requests from zero, and
        // those of the previous case would make it cancel too early.
        m_server.ClearLog();
        if (c.requestsBeforeCancel == 0)
            cancel.Cancel();
        // Lets the canceller leave its wait if the fetch ends before the expected requests have
        // arrived; without it the join below could hang.
        std::atomic<bool> ended = false;
        std::thread canceller;
        if (c.requestsBeforeCancel > 0)
            canceller = std::thread([&] {
                // Once the server has the request, the client is waiting for the answer.
                while (m_server.RequestCount() < c.requestsBeforeCancel && !ended)
                    std::this_thread::yield();
                cancel.Cancel();
            });
        // The read time-out (60 s) and the overall limit would fail the request much later
        // with another error.
        EXPECT_THROW(GetURLText(url, o), ERequestCancelled);
        // EXPECT_THROW records a wrong exception, or none, as a failure and goes on, so the flag
        // is set and the thread joined in those cases too. Destroying a thread that is still
        // joinable would end the process.
        ended = true;
        if (canceller.joinable())
            canceller.join();
        // Nothing may be sent after the cancel; for the first case this means that the server saw
        // no request at all.
        EXPECT_EQ(m_server.RequestCount(), c.requestsBeforeCancel);
    }
}

TEST_F(GetURLTextTest, AnOversizedAnswerIsRefused) {
    UrlTextOptions o;
    o.MaxBodyBytes = 1000;
    EXPECT_NE(std::string(Failure(m_server.Url("/large?bytes=5000"), o).what()).find("response body larger than 1000"),
              std::string::npos);
    // The limit is inclusive: a body of exactly 1000 bytes still passes.
    EXPECT_EQ(GetURLText(m_server.Url("/large?bytes=1000"), o), std::string(1000, 'x'));
}

// ParseServerVersion puts a Chinese sentence before the conversion error and shortens a long one.
// In the last case the kept text is the opening quote and 199 of the 500 letters, 200 characters
// in all, followed by "...".
TEST(ParseServerVersion, AnAnswerThatIsNoVersionSaysSoAndKeepsTheConversionText) {
    struct Case {
        std::string text;
        std::string message; // empty: parses
    } cases[] = {
        {"1.0.0.8", ""},
        {"1.0.0.8\n", "无法读取更新服务器的回答：'8\n' is not a valid integer value"},
        {"1.0.8", "无法读取更新服务器的回答：'' is not a valid integer value"},
        {"<html><body>Login</body></html>", "无法读取更新服务器的回答：'' is not a valid integer value"},
        {std::string(500, 'y') + ".0.0.0",
         "无法读取更新服务器的回答：'" + std::string(500, 'y').substr(0, 199) + "..."},
    };
    for (const Case& c : cases) {
        uint32_t high = 0, low = 0;
        try {
            EXPECT_TRUE(ParseServerVersion(c.text, high, low));
            // Reached when nothing was thrown, so a case that expects a message fails here.
            EXPECT_TRUE(c.message.empty()) << c.text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), test::G(c.message)) << c.text;
        }
    }
    // Empty text is passed on as in ParseVersion: false, no exception, and the output keeps its
    // value.
    uint32_t high = 7, low = 7;
    EXPECT_FALSE(ParseServerVersion("", high, low));
    EXPECT_EQ(high, 7u);
}

// A negative part would count as 65535 and make any answer the newest version; the
// answer comes from the server as the About box fetches it.
TEST_F(GetURLTextTest, AnAnswerWithANegativePartIsRefused) {
    // The sign decides, not what the low 16 bits would hold: -65536 would be cut to a harmless
    // looking 0 and is refused all the same. "-0" has the value 0 and is taken, as is a leading
    // plus.
    struct Case {
        std::string text;
        std::string message; // empty: parses
    } cases[] = {
        {"-1.-1.-1.-1", "无法读取更新服务器的回答：'-1' is not a valid version part"},
        {"1.0.0.-1", "无法读取更新服务器的回答：'-1' is not a valid version part"},
        {"1.-65536.0.0", "无法读取更新服务器的回答：'-65536' is not a valid version part"},
        {"-2147483648.0.0.0", "无法读取更新服务器的回答：'-2147483648' is not a valid version part"},
        // No sign is taken for a negative number.
        {"-0.0.0.8", ""},
        {"+1.0.0.8", ""},
        {"65535.65535.65535.65535", ""},
    };
    const FileVersion own = GetFileVersion();
    uint32_t ownHigh = 0, ownLow = 0;
    // Brings the program's own version into the same two words as the server's, through its text,
    // for the comparison at the end.
    ASSERT_TRUE(ParseVersion(VersionText(own), ownHigh, ownLow));
    int n = 0;
    for (const Case& c : cases) {
        // A path of its own per answer: a path keeps the body it was first given.
        const std::string path = "/" + std::to_string(++n) + "/soft/version.txt";
        m_server.Serve(path, c.text, "text/plain");
        const std::string answer = GetURLText(m_server.Url(path));
        ASSERT_EQ(answer, c.text);
        // A marker that shows whether anything was written before the exception.
        uint32_t high = 0x0BAD, low = 0x0BAD;
        try {
            ASSERT_TRUE(ParseServerVersion(answer, high, low)) << c.text;
            EXPECT_TRUE(c.message.empty()) << c.text << " was taken";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.what(), test::G(c.message)) << c.text;
            // Nothing to compare with: the check stops at the error.
            EXPECT_EQ(high, 0x0BADu) << c.text;
            EXPECT_EQ(low, 0x0BADu) << c.text;
        }
    }
    // The parts the server may send still compare as before.
    uint32_t high = 0, low = 0;
    ASSERT_TRUE(ParseServerVersion("-0.0.0.8", high, low));
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 8u);
    EXPECT_FALSE(IsNewerVersion(high, low, ownHigh, ownLow));
}

TEST_F(GetURLTextTest, GoesThroughTheBrowsersProxyForHttp) {
    TestProxy proxy;
    m_server.Serve("/soft/version.txt", "1.0.0.8", "text/plain");
    const std::string url = m_server.Url("/soft/version.txt");
    const std::string through = "127.0.0.1:" + std::to_string(proxy.Port());
    const std::string dead = "127.0.0.1:" + std::to_string(test::UnusedPort());
    // The setting may be one address for all schemes or a list by scheme. In the list the https
    // entry leads to a port where nobody listens, so choosing it for an http URL would fail the
    // request.
    for (const std::string& list : {through, "https=" + dead + ";http=" + through}) {
        m_browserProxy = list;
        EXPECT_EQ(GetURLText(url), "1.0.0.8") << list;
        ASSERT_GT(proxy.RequestCount(), 0u) << list;
        // A client sends a proxy the full URL and a server just the path, so this target shows
        // that the request was addressed to the proxy.
        EXPECT_EQ(proxy.LastRequest().target, url) << list;
    }
}

TEST_F(GetURLTextTest, WithoutABrowserProxyItGoesDirectWhateverTheEnvironmentSays) {
    TestProxy proxy;
    // These variables are ones that common HTTP clients such as libcurl obey by themselves. They
    // point at a working proxy, so a request that followed them would succeed and be noticed by
    // the counts below alone.
    ScopedEnv http("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    ScopedEnv all("ALL_PROXY", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    m_server.Serve("/soft/version.txt", "1.0.0.8", "text/plain");
    m_browserProxy = "";
    EXPECT_EQ(GetURLText(m_server.Url("/soft/version.txt")), "1.0.0.8");
    EXPECT_EQ(proxy.RequestCount(), 0u);
    EXPECT_EQ(m_server.RequestCount(), 1u);
}

} // namespace
} // namespace morvane
