// The alerts of morvane-cli collect: real runs against the test server, the log in
// data/alerts.log, the summary's count and, with --notify, one desktop notification to a
// notification server of the test's own on a private session bus.
#include "query/alerts.h"

#include "support/cli.h"
#include "support/notifybus.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::NotificationServer;
using test::PrivateBus;
using test::Received;
using test::TempDir;

// Each test owns a server, a workspace and a session bus. Collect runs the real program in ws, so
// what one run stores there is what the next is compared with, and the order of the runs is part
// of a test. Between runs a test sets rank or blockWith, which the server's handler reads anew for
// each request.
class AlertsCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three pages of ten links; a.com at overall position rank (0: nowhere); blockWith
        // answers every page with that status instead.
        server.Get("/serp", [this](const httplib::Request& req, httplib::Response& res) {
            // Tested before the page number is read, so a blocked run gets the same answer for
            // every page; 0 means not blocked.
            if (const int status = blockWith.load()) {
                res.status = status;
                res.set_content("blocked", "text/plain");
                return;
            }
            const int page = std::stoi(req.get_param_value("p"));
            std::vector<std::string> links;
            for (int i = 1; i <= 10; ++i) {
                // Positions run from 1 to 30 over the three pages: with rank 12, page 2 and i = 2
                // give 10 + 2, so a.com is the second link of the second page.
                const int position = (page - 1) * 10 + i;
                // The filler hosts carry their position, so no host turns up twice in a result.
                links.push_back(position == rank.load() ? "http://a.com/x"
                                                        : "http://www.f" + std::to_string(position) + ".com/x");
            }
            res.set_content(test::ResultsHtml(links, false), "text/html; charset=gb2312");
        });
        // The file declares gb2312, hence G around the Chinese text. The &amp; in the address is
        // XML's escape and is read back as a plain ampersand, which separates q from p.
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t-demo\"><name>" +
                               G("演示搜索") + "</name><charset>GB2312</charset><site><url>x</url><regexpr>x</regexpr>"
                               "</site><link><url>x</url><regexpr>x</regexpr></link><keyword><url>" +
                               server.Url("/serp?q={$KEYWORD}&amp;p={$INDEX}") +
                               "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\""
                               "</regexpr><page>3</page></keyword></Serach></SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>" +
                                 G("足球") + "</keyword></Site></WebSites>");
        // With Drop=3 a move from 7 to 12, five places, is an alert, and with EnterTop=10 so is
        // one from 12 to 9. LeaveTop=0 keeps the fall from 7 to 12 from raising a second alert for
        // leaving the top ten.
        ws.Write("Fennix.ini", "[Alerts]\r\nDrop=3\r\nEnterTop=10\r\nLeaveTop=0\r\n");
    }

    test::CliResult Collect(const std::string& more = {}) {
        // more is appended as it stands, so callers begin it with a space.
        return test::RunCli("--workspace '" + ws.path().string() + "' collect --all-engines --all-keywords" + more,
                            "DBUS_SESSION_BUS_ADDRESS='" + bus.Address() + "' MORVANE_ASSUME_ONLINE=1");
    }
    std::vector<std::string> LogLines() const {
        const fs::path log = ws / "data" / kAlertsFileName;
        std::vector<std::string> lines;
        // No log yet counts as no lines, so a test can ask before the first alert.
        if (!fs::exists(log))
            return lines;
        const std::string text = test::ReadAll(log);
        // Only text ended by CRLF becomes a line; a last line without it would be missing from the
        // count.
        for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }

    test::TestServer server;
    TempDir ws;
    TempDir busDir;
    // Built from busDir's path, so busDir has to be declared before it; it is also destroyed
    // first, while the directory still exists.
    PrivateBus bus{busDir.path()};
    // Atomic, because the test writes these while the server's threads may read them.
    std::atomic<int> rank{7};
    std::atomic<int> blockWith{0};
};

TEST_F(AlertsCliTest, ADropIsLoggedAndNotifiedOnceAndAnEqualRankIsNot) {
    ASSERT_FALSE(bus.Address().empty());
    NotificationServer notifications(bus.Address(), false);
    test::CliResult first = Collect(" --notify");
    ASSERT_EQ(first.status, 0) << first.out;
    // The first run has no earlier rank to compare with, so finding the site at 7 is no alert,
    // although that lies within the top ten.
    EXPECT_EQ(first.out.find("alerts:"), std::string::npos) << first.out;
    EXPECT_TRUE(LogLines().empty());

    rank = 12;
    test::CliResult second = Collect(" --notify");
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("alerts: 1 (足球 7→12（演示搜索）)"), std::string::npos) << second.out;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    AlertHit hit;
    ASSERT_TRUE(ParseAlertLine(log[0], hit)) << log[0];
    EXPECT_EQ(hit.Rule, AlertRule::Drop);
    EXPECT_EQ(hit.Site, "a.com");
    EXPECT_EQ(hit.Keyword, G("足球"));
    EXPECT_EQ(hit.Engine, G("演示搜索"));
    EXPECT_EQ(hit.From, 7);
    EXPECT_EQ(hit.To, 12);
    // The inner find gives the first bar and the outer one the second, so the comparison starts
    // after the first two fields and covers the rest of the line exactly.
    EXPECT_EQ(log[0].substr(log[0].find('|', log[0].find('|') + 1)), "|" + G("排名下降至少3位|a.com|足球|演示搜索|7|12"));
    std::vector<Received> calls = notifications.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Summary, "排名提醒：1 项");
    EXPECT_EQ(calls[0].Body.substr(0, calls[0].Body.find('\n')), "足球 7→12（演示搜索）");

    // The same rank again: nothing; 12 then 9 enters the top 10, logged without --notify.
    test::CliResult same = Collect(" --notify");
    EXPECT_EQ(same.out.find("alerts:"), std::string::npos) << same.out;
    rank = 9;
    test::CliResult enter = Collect();
    EXPECT_NE(enter.out.find("alerts: 1 (足球 12→9（演示搜索）)"), std::string::npos) << enter.out;
    ASSERT_EQ(LogLines().size(), 2u);
    ASSERT_TRUE(ParseAlertLine(LogLines()[1], hit));
    EXPECT_EQ(hit.Rule, AlertRule::EnterTop);
    EXPECT_EQ(notifications.Calls().size(), 1u) << "notified without --notify, or for no alert";
}

TEST_F(AlertsCliTest, ABlockedRunTellsTheEngineAndNeverFallingOut) {
    NotificationServer notifications(bus.Address(), false);
    // An unblocked run first, so that rank 7 is on record before the block.
    ASSERT_EQ(Collect().status, 0);
    blockWith = 403;
    test::CliResult blocked = Collect(" --notify");
    EXPECT_NE(blocked.out.find("alerts: 1 (演示搜索被拦截或失效（足球）)"), std::string::npos) << blocked.out;
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    AlertHit hit;
    ASSERT_TRUE(ParseAlertLine(log[0], hit)) << log[0];
    EXPECT_EQ(hit.Rule, AlertRule::Engine);
    // The alert carries the last rank known before the block, not 0 for nowhere.
    EXPECT_EQ(hit.From, 7);
    EXPECT_EQ(log[0].find(G("跌出结果")), std::string::npos);
    // Beside the failed run's own notification, one of the alerts.
    std::vector<std::string> summaries;
    for (const Received& r : notifications.Calls())
        summaries.push_back(r.Summary);
    EXPECT_EQ(summaries, (std::vector<std::string>{"排名提醒：1 项", "采集完成，1 个查询失败"}));

    // The engine now cools down: the skipped run says so again; found at 7 once more
    // (the cool-down ignored) is compared with the run before the blocked ones.
    test::CliResult skipped = Collect();
    EXPECT_NE(skipped.out.find("alerts: 1 (演示搜索被拦截或失效（足球）)"), std::string::npos) << skipped.out;
    blockWith = 0;
    // rank is still 7, so nothing may be reported; had the blocked runs counted as rank 0, this
    // would look like an entry into the top ten.
    test::CliResult back = Collect(" --ignore-cooldown");
    EXPECT_EQ(back.out.find("alerts:"), std::string::npos) << back.out;
}

} // namespace
} // namespace morvane
