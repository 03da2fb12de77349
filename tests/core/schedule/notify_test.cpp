// The notification at the end of a --notify run: composed from the run's outcome and
// delivered over a private session bus to a small notification server of the test's own.
#include "platform/notify.h"

#include "support/cli.h"
#include "support/notifybus.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace morvane {
namespace {

using test::ReadAll;
using test::ScopedEnv;
using test::TempDir;

using test::NotificationServer;
using test::PrivateBus;
using test::Received;

TEST(NotifyMessages, TellHowManyFailedAndTheFirstReasons) {
    struct Case {
        int failed, total;
        std::vector<std::string> reasons;
        const char* summary;
        const char* body;
    };
    // At most three reasons are quoted, and the remainder is the failures less the reasons shown:
    // 5 failed with five reasons leaves 5 - 3 = 2, and 3 failed with one reason leaves 3 - 1 = 2.
    // With no failures the text depends on the total, since 0 of 0 means there was nothing to run.
    for (const Case& c : {
             Case{0, 12, {}, "采集完成", "全部 12 个查询都已完成。"},
             Case{0, 0, {}, "采集完成", "没有要执行的查询。"},
             Case{1, 4, {"One | a.com | 连接超时"}, "采集完成，1 个查询失败",
                  "4 个查询中 1 个失败：\nOne | a.com | 连接超时\n详情见运行记录 data/runs.log。"},
             Case{5, 5, {"r1", "r2", "r3", "r4", "r5"}, "采集完成，5 个查询失败",
                  "5 个查询中 5 个失败：\nr1\nr2\nr3\n另有 2 个失败。\n详情见运行记录 data/runs.log。"},
             // Fewer reasons than failures: the rest are still counted.
             Case{3, 9, {"r1"}, "采集完成，3 个查询失败",
                  "9 个查询中 3 个失败：\nr1\n另有 2 个失败。\n详情见运行记录 data/runs.log。"},
         }) {
        const NotifyMessage m = CollectOutcomeMessage(c.failed, c.total, c.reasons);
        EXPECT_EQ(m.Summary, c.summary) << c.failed << "/" << c.total;
        EXPECT_EQ(m.Body, c.body) << c.failed << "/" << c.total;
    }
    // The reason is passed on unchanged as the body, under a fixed summary.
    const NotifyMessage m = CollectCouldNotRunMessage("系统没有联网，无法搜索数据！");
    EXPECT_EQ(m.Summary, "采集未能运行");
    EXPECT_EQ(m.Body, "系统没有联网，无法搜索数据！");
}

// Gives each test a session bus of its own, since the framework builds a new fixture object per
// test.
class NotifyBusTest : public ::testing::Test {
protected:
    // Must stay above bus: members are built in order of declaration and destroyed in reverse, so
    // the directory exists before the bus is started in it and outlives it.
    TempDir dir;
    PrivateBus bus{dir.path()};
};

TEST_F(NotifyBusTest, ArrivesAtTheServerWithBodyEscapedOnlyForAMarkupServer) {
    ASSERT_FALSE(bus.Address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    // The same text is sent in both passes, and each pass has its own server, which is gone before
    // the next one is made. A server without markup would show the entities literally, so it has
    // to get the text as written.
    for (bool markup : {false, true}) {
        NotificationServer server(bus.Address(), markup);
        EXPECT_TRUE(NotifyDesktop("采集完成", "a.com <b> & 足球"));
        const std::vector<Received> calls = server.Calls();
        // Fatal, because the lines below index into the list.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].App, "Morvane");
        EXPECT_EQ(calls[0].Summary, "采集完成");
        EXPECT_EQ(calls[0].Body, markup ? "a.com &lt;b&gt; &amp; 足球" : "a.com <b> & 足球");
    }
}

TEST_F(NotifyBusTest, TheRunsMessagesAreWhatIsSent) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    NotificationServer server(bus.Address(), false);
    EXPECT_TRUE(NotifyCollectOutcome(2, 10, {"One | a.com | 连接超时", "二号 | b.com / 足球 | HTTP 500"}));
    EXPECT_TRUE(NotifyCollectCouldNotRun("没有这个站点: c.com"));
    const std::vector<Received> calls = server.Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The wording itself is checked in NotifyMessages; comparing with the composer here shows only
    // that summary and body arrive unaltered.
    const NotifyMessage outcome = CollectOutcomeMessage(2, 10, {"One | a.com | 连接超时", "二号 | b.com / 足球 | HTTP 500"});
    EXPECT_EQ(calls[0].Summary, outcome.Summary);
    EXPECT_EQ(calls[0].Body, outcome.Body);
    EXPECT_EQ(calls[1].Summary, "采集未能运行");
    EXPECT_EQ(calls[1].Body, "没有这个站点: c.com");
}

TEST_F(NotifyBusTest, FoundThroughTheRuntimeDirectoryWhenNoAddressIsSet) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // With no address, the bus is looked for in the runtime directory, and dir is where the
    // fixture put it. The server is given the address directly and does not depend on either
    // variable.
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    NotificationServer server(bus.Address(), false);
    EXPECT_TRUE(NotifyDesktop("s", "b"));
    EXPECT_EQ(server.Calls().size(), 1u);
}

TEST_F(NotifyBusTest, ABusWithoutANotificationServerIsFalse) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    // The bus itself answers here, but nobody on it takes notifications, so being connected is not
    // enough for a true result.
    EXPECT_FALSE(NotifyDesktop("s", "b"));
}

// What the process wrote on its standard error while f ran.
template <class F>
std::string StandardErrorOf(F f) {
    TempDir d;
    const std::string file = (d / "stderr").string();
    // Anything still buffered belongs to the time before f and has to go to the old target.
    fflush(stderr);
    const int saved = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Redirects the descriptor rather than the stream, so output from libraries that write to
    // descriptor 2 is caught as well. The original is kept in saved, and fd is not needed once 2
    // refers to the file.
    dup2(fd, 2);
    close(fd);
    f();
    // Flushed before the descriptor is put back, or buffered text from f would miss the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    // The text is read into the return value before d is destroyed and takes the file with it.
    return ReadAll(file);
}

// What a scheduled run sends: morvane-cli collect --notify tells the desktop how many
// queries failed, or that it could not run; without --notify it says nothing.
TEST_F(NotifyBusTest, CollectWithNotifyTellsTheDesktopOfFailuresAndOfARunThatCouldNotStart) {
    test::TestServer server;
    TempDir ws;
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t\"><name>One</name>"
                       "<charset>GB2312</charset><site><url>" + server.Url("/status/500?{$SITE}") +
                       "</url><regexpr>x</regexpr></site><link><url>" + server.Url("/status/500?{$SITE}") +
                       "</url><regexpr>x</regexpr></link><keyword><url>" + server.Url("/status/500?{$KEYWORD}") +
                       "</url><regexpr>x</regexpr><page>1</page></keyword></Serach></SearchEngines>");
    // The site has no keyword, so one engine makes two queries, one for the site and one for its
    // links. Both get status 500, which is where the count of 2 in the summary below comes from.
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"/></WebSites>");
    NotificationServer notifications(bus.Address(), false);
    // The command runs as a separate process and gets these settings in its own environment; no
    // ScopedEnv is needed in the test.
    const std::string env = "DBUS_SESSION_BUS_ADDRESS='" + bus.Address() + "' MORVANE_ASSUME_ONLINE=1";
    const std::string collect = "--workspace '" + ws.path().string() + "' collect --all-engines ";

    // Queries fail in this run too, as status 3 shows, so the silence is due to the missing option
    // and not to a lack of anything to report.
    EXPECT_EQ(test::RunCli(collect + "--all-sites", env).status, 3);
    EXPECT_TRUE(notifications.Calls().empty()) << "sent without --notify";

    test::CliResult failed = test::RunCli(collect + "--all-sites --notify", env);
    EXPECT_EQ(failed.status, 3) << failed.out;
    // c.com is not in site.xml, so the run is refused with status 2 before any query. That is
    // still reported, with the other summary.
    test::CliResult refused = test::RunCli(collect + "--site c.com --notify", env);
    EXPECT_EQ(refused.status, 2) << refused.out;
    const std::vector<Received> calls = notifications.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Summary, "采集完成，2 个查询失败");
    // A reason names the engine, the site and the error, in that order.
    EXPECT_NE(calls[0].Body.find("One | a.com | HTTP 500"), std::string::npos) << calls[0].Body;
    EXPECT_EQ(calls[1].Summary, "采集未能运行");
    EXPECT_NE(calls[1].Body.find("没有这个站点: c.com"), std::string::npos) << calls[1].Body;
}

TEST(NotifyWithoutBus, FalseAndSilent) {
    TempDir empty;
    struct Case {
        const char* what;
        std::optional<std::string> address;
        std::optional<std::string> runtime;
    };
    // The cases are an address with no socket behind it, one of an unknown kind, no variable at
    // all, and a runtime directory that holds no bus. An empty optional stands for a variable that
    // is not set.
    for (const Case& c : {Case{"address pointing nowhere", "unix:path=" + (empty / "nothing").string(), std::nullopt},
                          Case{"address not understood", std::string("bogus:"), std::nullopt},
                          Case{"no address, no runtime directory", std::nullopt, std::nullopt},
                          Case{"no address, no bus in the runtime directory", std::nullopt, empty.path().string()}}) {
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        // No bus may be started on the way (an X display would allow one).
        ScopedEnv display("DISPLAY", std::string(":0"));
        // Starts as true, so that the false expected below can only come from the call.
        bool shown = true;
        // Standard error must stay empty as well: a desktop without a bus is an ordinary case, not
        // something to print warnings about.
        EXPECT_EQ(StandardErrorOf([&] { shown = NotifyDesktop("s", "b"); }), "") << c.what;
        EXPECT_FALSE(shown) << c.what;
    }
}

// A socket that takes the connection and never answers: the handshake is given up.
TEST(NotifyWithoutBus, ABusThatNeverAnswersIsGivenUp) {
    TempDir d;
    const std::string path = (d / "bus").string();
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Bounded by the size of sun_path and always terminated, however long the temporary path is.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept. The kernel completes the connection from the backlog, so the
    // client connects, sends its greeting and waits for a reply that does not come.
    ASSERT_EQ(listen(s, 4), 0);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
    // Returns only because the wait has a limit; without one the test would hang here.
    EXPECT_FALSE(NotifyDesktop("s", "b"));
    close(s);
}

} // namespace
} // namespace morvane
