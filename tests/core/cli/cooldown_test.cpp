// An engine that blocks the program's requests cools down: the run's queries that have not
// asked yet are skipped, and so are those of the runs that start before it ends.
#include "data/cooldown.h"
#include "data/history.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

// The run of a command with a watchdog: a run that hangs fails instead.
test::CliResult Cli(const TempDir& ws, const std::string& args) {
    return test::RunCli("--workspace '" + ws.path().string() + "' " + args,
                        "MORVANE_ASSUME_ONLINE=1 timeout -k 5 120");
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The journal's lines of the run numbered run.
std::string RunLines(const TempDir& ws, int run) {
    std::string out;
    for (const std::string& line : ReadHistoryLines(ws / "data" / "runs.log"))
        if (line.find("|" + std::to_string(run) + "|") == 19)
            out += line + "\n";
    return out;
}

// One engine "封锁" of three result pages a keyword, which answers with status until told
// to answer real result pages that rank a.com third; five keywords of a.com.
class CoolDownCli : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/k", [this](const httplib::Request& req, httplib::Response& res) {
            if (blockWith.load()) {
                res.status = blockWith.load();
                res.set_content("blocked", "text/plain");
                return;
            }
            std::vector<std::string> links;
            for (int i = 1; i <= 10; ++i)
                links.push_back(i == 3 ? "http://a.com/page" : "http://www.other" + std::to_string(i) + ".com/" +
                                                                    req.get_param_value("pn"));
            res.set_content(test::ResultsHtml(links, false), "text/html");
        });
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t-block\"><name>" +
                               G("封锁") + "</name><charset>GB2312</charset><site><url>" +
                               server.Url("/gbk/count?s={$SITE}") + "</url><regexpr>x</regexpr></site><link><url>" +
                               server.Url("/gbk/count?l={$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
                               server.Url("/k?q={$KEYWORD}&amp;pn={$COUNT}") +
                               "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\""
                               "</regexpr><page>3</page></keyword></Serach></SearchEngines>");
        std::string keywords;
        for (int i = 1; i <= 5; ++i)
            keywords += "<keyword>k" + std::to_string(i) + "</keyword>";
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\">" + keywords +
                                 "</Site></WebSites>");
    }

    std::vector<EngineCoolDown> State() const { return LoadCoolDowns(ws / "data"); }

    test::TestServer server;
    TempDir ws;
    std::atomic<int> blockWith{403};
    const std::string collect = "collect --engine 封锁 --all-keywords --per-engine 1";
};

TEST_F(CoolDownCli, AnUnreadableEngineSettingsFileIsToldAndTheRunGoesOn) {
    // A directory where engines.ini should be: the run says so and goes on without it.
    blockWith = 0;
    std::filesystem::create_directory(ws / "engines.ini");
    test::CliResult r = Cli(ws, collect);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("queries started: 5, lines written: 5, queries failed: 0"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.out, "morvane-cli: warning: 搜索引擎设置文件engines.ini无法读取，不用其中的设置："), 1u) << r.out;
}

TEST_F(CoolDownCli, ABlockingAnswerSkipsTheRestUntilAMatchingPageEndsIt) {
    // One request in flight at a time: the first answer blocks, nothing else goes.
    const std::time_t before = std::time(nullptr);
    test::CliResult r = Cli(ws, collect);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.status, 3) << r.out; // the query that met the block failed
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_NE(r.out.find("queries started: 5, lines written: 0, queries failed: 1, queries skipped: 4"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Count(r.out, "failed: 封锁 | a.com / k"), 1u) << r.out;
    EXPECT_EQ(Count(r.out, "skipped: 封锁 | a.com / k"), 4u) << r.out;
    std::vector<EngineCoolDown> state = State();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Target, "t-block");
    EXPECT_EQ(state[0].Count, 1);
    EXPECT_GE(state[0].Until, before + 30 * 60 - 1);
    EXPECT_LE(state[0].Until, after + 30 * 60 + 1);
    const std::string reason = G("引擎冷却中（至") + CoolDownUntilText(state[0].Until) + G("）");
    std::string run1 = RunLines(ws, 1);
    EXPECT_EQ(Count(run1, "|skip|" + reason + "\n"), 4u) << run1;
    EXPECT_EQ(Count(run1, "|fail|HTTP 403"), 1u) << run1;
    EXPECT_NE(run1.find("|failed 1|peak 1|saved 0|skipped 4\n"), std::string::npos) << run1;
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(std::filesystem::exists(ws / "data" / ("K_a.com_k" + std::to_string(i) + ".dat")));

    // A second process within the cool-down asks nothing, and nothing failed.
    r = Cli(ws, collect);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_NE(r.out.find("queries failed: 0, queries skipped: 5"), std::string::npos) << r.out;
    EXPECT_EQ(Count(RunLines(ws, 2), "|skip|" + reason + "\n"), 5u);
    r = Cli(ws, "runs --last 1");
    EXPECT_NE(r.out.find("started 5, written 0, failed 0, peak 0, saved 0, skipped 5"), std::string::npos) << r.out;
    r = Cli(ws, "cooldown");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "封锁\tt-block\t" + CoolDownUntilText(state[0].Until) + "\t1\n");

    // Asked all the same while it still blocks: blocked twice in a row, twice as long.
    const std::time_t again = std::time(nullptr);
    r = Cli(ws, collect + " --ignore-cooldown");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(server.RequestCount(), 2u);
    state = State();
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Count, 2);
    EXPECT_GE(state[0].Until, again + 60 * 60 - 1);

    // The engine answers again: asked all the same, every page goes, and the first page
    // that matched ends the cool-down.
    blockWith = 0;
    r = Cli(ws, collect + " --ignore-cooldown");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(server.RequestCount(), 2u + 5u);
    EXPECT_NE(r.out.find("lines written: 5, queries failed: 0, queries skipped: 0"), std::string::npos) << r.out;
    EXPECT_TRUE(State().empty());
    EXPECT_EQ(ReadHistoryLines(ws / "data" / "K_a.com_k1.dat").back().substr(19), "|" + G("封锁") + "|3|1");
    // And the next run asks without being told to.
    r = Cli(ws, collect);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(server.RequestCount(), 2u + 10u);
}

TEST_F(CoolDownCli, WhatCoolsAnEngineAndWhatDoesNot) {
    struct Case {
        int status;
        std::string options;
        size_t requests; // reaching the server
        bool cools;
    } cases[] = {
        {403, "", 1, true},
        {503, " --retries 0", 1, true},
        {429, " --retries 0", 1, true},
        // Not a block: every query asks, and fails.
        {500, "", 5, false},
        {404, "", 5, false},
        // Cool-down off.
        {403, " --cooldown 0", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + c.options);
        std::filesystem::remove_all(ws / "data");
        server.ClearLog();
        blockWith = c.status;
        test::CliResult r = Cli(ws, collect + c.options);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(server.RequestCount(), c.requests) << r.out;
        EXPECT_EQ(State().size(), c.cools ? 1u : 0u);
        EXPECT_NE(r.out.find(c.cools ? "queries skipped: 4" : "queries failed: 5, queries skipped: 0"),
                  std::string::npos)
            << r.out;
    }
}

TEST_F(CoolDownCli, ClearEndsTheCoolDownsByHand) {
    ws.Write("data/engines.state", "t-block|2999-01-01_00:00:00|3\r\nt-gone|2999-01-01_00:00:00|1\r\n");
    test::CliResult r = Cli(ws, collect);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_NE(r.out.find("queries skipped: 5"), std::string::npos) << r.out;

    r = Cli(ws, "cooldown clear --engine 没有");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("没有这个搜索引擎: 没有"), std::string::npos) << r.out;
    r = Cli(ws, "cooldown clear --engine 封锁");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "已解除冷却：封锁\n");
    // An engine se.xml no longer lists is shown by its Target, and goes with "clear".
    r = Cli(ws, "cooldown");
    EXPECT_EQ(r.out, "t-gone\tt-gone\t01-01 00:00\t1\n");
    r = Cli(ws, "cooldown clear");
    EXPECT_EQ(r.out, "已解除冷却：t-gone\n");
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "engines.state"));

    blockWith = 0;
    r = Cli(ws, collect);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(server.RequestCount(), 5u);
}

} // namespace
} // namespace morvane
