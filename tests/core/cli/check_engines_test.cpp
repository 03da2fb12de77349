// "morvane-cli check-engines" fetches each engine's count, link and first two result pages
// and says which engines no longer fit their description, and why; a blocked check cools
// its engine down.
#include "data/cooldown.h"
#include "data/history.h"
#include "support/cli.h"
#include "support/jsonread.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

// The run of a command with a watchdog: a check that hangs fails instead.
test::CliResult Cli(const TempDir& ws, const std::string& args) {
    // timeout ends the command after 120 seconds and kills it 5 seconds later if it is still
    // there. It then returns a status of its own, 124 or 137, which none of the tests expects.
    return test::RunCli("--workspace '" + ws.path().string() + "' " + args,
                        "MORVANE_ASSUME_ONLINE=1 timeout -k 5 120");
}

// Matches a count with its separators, such as 1,234, between the fixed words. It is UTF-8 here;
// EngineXml converts it.
const std::string kCountExpr = "找到相关网页约+[\\d\\,\\.]+篇";
// Already escaped for XML and plain ASCII, so EngineXml inserts it without conversion.
const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"";

// The tests fill the five strings by position in braces, so their order matters. The members with
// defaults describe a working engine, and a test changes just the one it wants to break.
struct Engine {
    std::string target, name; // name UTF-8
    std::string siteUrl, linkUrl, keyUrl;
    std::string countExpr = kCountExpr, keyExpr = kLinkExpr;
    int pages = 3;
};

// Nothing is escaped here: addresses and expressions must come with &amp; already in them.
// countExpr goes into both the site and the link query, so one bad expression makes both of them
// fail.
std::string EngineXml(const Engine& e) {
    return "<Serach Target=\"" + e.target + "\"><name>" + G(e.name) + "</name><charset>GB2312</charset><site><url>" +
           e.siteUrl + "</url><regexpr>" + G(e.countExpr) + "</regexpr></site><link><url>" + e.linkUrl +
           "</url><regexpr>" + G(e.countExpr) + "</regexpr></link><keyword><url>" + e.keyUrl + "</url><regexpr>" +
           e.keyExpr + "</regexpr><page>" + std::to_string(e.pages) + "</page></keyword></Serach>";
}

// An engine's line of the table: its status and its reasons (UTF-8).
struct Row {
    std::string status, reasons;
};

// Keeps only lines of exactly four tab-separated fields, which drops other output, and leaves out
// the heading by its first field. Empty reasons still count as a field, because the time follows
// them. The rows are keyed by the engine's name, and the time is not kept.
std::map<std::string, Row> Table(const std::string& out) {
    std::map<std::string, Row> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');)
            f.push_back(x);
        if (f.size() == 4 && f[0] != "引擎")
            rows[f[0]] = Row{f[1], f[2]};
    }
    return rows;
}

// Sent with the normal status 200, so only the text of the page can tell that the engine was
// blocked.
const char* const kVerification = "<html><head><title>安全验证</title></head><body>网络异常，请输入验证码后继续访问</body></html>";

// Five engines on one test server: one that works, and one each whose expressions never
// match, whose template pages nowhere, that answers a verification page, that nobody
// answers for.
class CheckEnginesCli : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/blocked/.*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(G(kVerification), "text/html; charset=gb2312");
        });
        const std::string count = server.Url("/gbk/count?q={$SITE}");
        const std::string results = server.Url("/gbk/results?wd={$KEYWORD}&amp;pn={$COUNT}");
        // A port nobody listens on, so the connection itself fails and no page comes back to be
        // judged.
        const std::string nobody = "http://127.0.0.1:" + std::to_string(test::UnusedPort());
        std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>";
        xml += EngineXml({"t-ok", "好", count, count, results});
        Engine never{"t-never", "无匹配", count, count, results};
        never.countExpr = "共有记录[0-9]+条";
        never.keyExpr = "class=\"c-result-title\"";
        xml += EngineXml(never);
        // This template does have a {$COUNT}, but in a parameter that does not turn the page. The
        // template therefore passes the check for placeholders, and only comparing the results of
        // the two pages shows that paging fails.
        xml += EngineXml({"t-same", "同页", count, count, server.Url("/gbk/results?wd={$KEYWORD}&amp;from={$COUNT}")});
        xml += EngineXml({"t-block", "拦截", server.Url("/blocked/s?q={$SITE}"), server.Url("/blocked/l?q={$SITE}"),
                          server.Url("/blocked/k?wd={$KEYWORD}&amp;pn={$COUNT}")});
        xml += EngineXml({"t-gone", "不通", nobody + "/s?q={$SITE}", nobody + "/l?q={$SITE}",
                          nobody + "/k?wd={$KEYWORD}&amp;pn={$COUNT}"});
        ws.Write("se.xml", xml + "</SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>" +
                                 G("鲜花") + "</keyword></Site></WebSites>");
    }

    // Counts the requests whose path begins with /blocked/; each comparison adds 0 or 1. The
    // difference between two calls tells whether a run asked the blocked engine anything.
    size_t BlockedRequests() const {
        size_t n = 0;
        for (const test::ReceivedRequest& r : server.Requests())
            n += r.path.rfind("/blocked/", 0) == 0;
        return n;
    }

    test::TestServer server;
    TempDir ws;
};

// One story in order: a check of all five engines, the log it wrote, then the cool-down it left
// behind. The later runs rely on the state of the first, so the steps cannot be swapped.
TEST_F(CheckEnginesCli, FlagsEachBrokenEngineWithItsReasons) {
    test::CliResult r = Cli(ws, "check-engines");
    // One failing engine is enough for status 3, though another of the five is healthy.
    EXPECT_EQ(r.status, 3) << r.out;
    std::map<std::string, Row> rows = Table(r.out);
    // Stops here if a row is missing, since rows[...] below would quietly add an empty one.
    ASSERT_EQ(rows.size(), 5u) << r.out;

    EXPECT_EQ(rows["好"].status, "正常") << r.out;
    EXPECT_EQ(rows["好"].reasons, "") << r.out;

    // Every query of it fails its expression: each reason is there, the first gives the status.
    const Row& never = rows["无匹配"];
    EXPECT_EQ(never.status, "计数无匹配") << r.out;
    const size_t countAt = never.reasons.find("计数查询：");
    const size_t linkAt = never.reasons.find("链接查询：");
    const size_t pageAt = never.reasons.find("第1页只有0个结果");
    EXPECT_NE(countAt, std::string::npos) << never.reasons;
    EXPECT_NE(linkAt, std::string::npos) << never.reasons;
    EXPECT_NE(pageAt, std::string::npos) << never.reasons;
    // The reasons come in the order of the queries: count, link, then result pages.
    EXPECT_TRUE(countAt < linkAt && linkAt < pageAt) << never.reasons;

    EXPECT_EQ(rows["同页"].status, "第1页与第2页相同（翻页模板失效）") << r.out;
    EXPECT_EQ(rows["同页"].reasons, "第2页的结果与第1页相同") << r.out;

    EXPECT_EQ(rows["拦截"].status, "被拦截") << r.out;
    EXPECT_NE(rows["拦截"].reasons.find("被搜索引擎拦截：验证码"), std::string::npos) << r.out;

    EXPECT_EQ(rows["不通"].status, "不可达") << r.out;
    EXPECT_EQ(rows["不通"].reasons.rfind("计数查询：", 0), 0u) << r.out;
    EXPECT_NE(rows["不通"].reasons.find("链接查询："), std::string::npos) << r.out;
    EXPECT_NE(rows["不通"].reasons.find("第1页："), std::string::npos) << r.out;

    // One line a check, keyed by Target, in GBK.
    std::vector<std::string> log = ReadHistoryLines(ws / "data" / "engines.log");
    ASSERT_EQ(log.size(), 5u);
    std::map<std::string, std::string> byTarget;
    for (const std::string& line : log) {
        // A line starts with a time of 19 characters, as in 2026-01-01_00:00:00, so the underscore
        // is at 10, the first bar at 19 and the target begins at 20. The length is checked first
        // because the lines below index that far.
        ASSERT_GT(line.size(), 20u);
        EXPECT_EQ(line[10], '_') << line;
        EXPECT_EQ(line[19], '|') << line;
        const size_t targetEnd = line.find('|', 20);
        ASSERT_NE(targetEnd, std::string::npos) << line;
        // The time differs from run to run, so only the text from the target on is kept.
        byTarget[line.substr(20, targetEnd - 20)] = line.substr(20);
    }
    // The last bar stays even when there are no reasons.
    EXPECT_EQ(byTarget["t-ok"], "t-ok|" + G("正常") + "|");
    EXPECT_EQ(byTarget["t-same"], "t-same|" + G("第1页与第2页相同（翻页模板失效）|第2页的结果与第1页相同"));
    EXPECT_EQ(byTarget["t-never"].rfind("t-never|" + G("计数无匹配|计数查询："), 0), 0u);
    EXPECT_EQ(byTarget["t-block"].rfind("t-block|" + G("被拦截|"), 0), 0u);
    EXPECT_EQ(byTarget["t-gone"].rfind("t-gone|" + G("不可达|计数查询："), 0), 0u);

    // The block cooled the engine: the next check asks it nothing, unless told to.
    std::vector<EngineCoolDown> state = LoadCoolDowns(ws / "data");
    // Only the blocked engine cools down; the unreachable one and those with failing expressions
    // do not.
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Target, "t-block");
    // The requests so far, against which the skipped check and the forced one are measured.
    const size_t asked = BlockedRequests();
    EXPECT_GE(asked, 1u);
    r = Cli(ws, "check-engines --engine 拦截");
    EXPECT_EQ(r.status, 3) << r.out;
    rows = Table(r.out);
    EXPECT_EQ(rows["拦截"].status, "冷却中") << r.out;
    // The time shown is compared with the one loaded before this run, so a skipped check has to
    // report the cool-down already set.
    EXPECT_EQ(rows["拦截"].reasons, "引擎冷却中（至" + CoolDownUntilText(state[0].Until) + "）") << r.out;
    EXPECT_EQ(BlockedRequests(), asked);
    r = Cli(ws, "check-engines --engine 拦截 --ignore-cooldown");
    EXPECT_EQ(Table(r.out)["拦截"].status, "被拦截") << r.out;
    EXPECT_GT(BlockedRequests(), asked);
    // The first block and the forced check make 2; the skipped check in between does not count as
    // a block.
    EXPECT_EQ(LoadCoolDowns(ws / "data").at(0).Count, 2);
    // Five lines from the first run and one from each of the two that followed: a skipped check is
    // logged too.
    EXPECT_EQ(ReadHistoryLines(ws / "data" / "engines.log").size(), 7u);
}

TEST_F(CheckEnginesCli, EveryEngineHealthyExitsZero) {
    test::CliResult r = Cli(ws, "check-engines --engine 好 --site b.com --keyword 玫瑰");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Table(r.out)["好"].status, "正常") << r.out;
    // The probe values asked for are the ones asked.
    bool site = false, keyword = false;
    for (const test::ReceivedRequest& q : server.Requests()) {
        site = site || q.target.find("q=b.com") != std::string::npos;
        // The keyword in the engine's own charset: two bytes for each of its two characters,
        // percent-encoded.
        keyword = keyword || q.target.find("wd=%C3%B5%B9%E5") != std::string::npos;
    }
    EXPECT_TRUE(site);
    EXPECT_TRUE(keyword);
}

TEST_F(CheckEnginesCli, ScriptFormsNameEachEngineWithItsStatusAndReasons) {
    // The table keeps its Chinese heading and its four columns.
    test::CliResult r = Cli(ws, "check-engines --engine 好");
    EXPECT_EQ(r.status, 0) << r.out;
    // Two tabs in a row are the empty reasons; the comparison ends at the first digits of the
    // year, as the rest of the time varies.
    EXPECT_EQ(r.out.rfind("引擎\t状态\t原因\t时间\n好\t正常\t\t20", 0), 0u) << r.out;
    // The time has a fixed width, so any date gives this length, and an equal size shows that
    // nothing follows the row.
    EXPECT_EQ(r.out.size(), std::string("引擎\t状态\t原因\t时间\n好\t正常\t\t2026-12-21_10:00:00\n").size()) << r.out;

    r = Cli(ws, "check-engines --engine 好 --engine 同页 --format tsv");
    EXPECT_EQ(r.status, 3) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "engine\ttarget\tstatus\thealthy\treasons\ttime");
    // healthy is 1 or 0 here, while the JSON below has true or false.
    EXPECT_EQ(lines[1].rfind("好\tt-ok\t正常\t1\t\t20", 0), 0u) << r.out;
    EXPECT_EQ(lines[2].rfind("同页\tt-same\t第1页与第2页相同（翻页模板失效）\t0\t第2页的结果与第1页相同\t20", 0), 0u)
        << r.out;

    // Placed after the table and tsv checks, so those still run without python3; skipping leaves
    // the test at this point.
    if (!test::HaveJsonReader())
        GTEST_SKIP() << "python3 is not there to read the JSON with";
    r = Cli(ws, "check-engines --engine 好 --engine 无匹配 --format json");
    EXPECT_EQ(r.status, 3) << r.out;
    // The time is checked by its length, 19, because its value changes with each run.
    EXPECT_EQ(test::JsonValue(r.out, "[[e['engine'], e['target'], e['status'], e['healthy'], len(e['time'])] "
                                     "for e in d['engines']]"),
              "[[\"好\",\"t-ok\",\"正常\",true,19],[\"无匹配\",\"t-never\",\"计数无匹配\",false,19]]")
        << r.out;
    // Each reason an item of its own, in the order of the statuses.
    EXPECT_EQ(test::JsonValue(r.out, "[len(d['engines'][0]['reasons']), d['engines'][1]['reasons'][0][:5], "
                                     "d['engines'][1]['reasons'][1][:5]]"),
              "[0,\"计数查询：\",\"链接查询：\"]")
        << r.out;
}

// The engine's own probe values of engines.ini stand between the options and the first
// site of site.xml.
TEST_F(CheckEnginesCli, TheEnginesOwnProbeIsAskedUnlessTheOptionsSayOtherwise) {
    // The section is in capitals while the engine's Target is t-ok, so this also needs the names
    // to match regardless of case.
    ws.Write("engines.ini", G("[T-OK]\r\nProbeSite=c.com\r\nProbeKeyword=牡丹\r\n"));
    // Looks through every request since the test began, not just those of the last run. That makes
    // the final check for a.com cover both runs.
    const auto asked = [&](const std::string& what) {
        for (const test::ReceivedRequest& q : server.Requests())
            if (q.target.find(what) != std::string::npos)
                return true;
        return false;
    };
    test::CliResult r = Cli(ws, "check-engines --engine 好");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(asked("q=c.com")) << "the engine's own site";
    EXPECT_TRUE(asked("wd=%C4%B5%B5%A4")) << "the engine's own keyword";
    EXPECT_FALSE(asked("q=a.com")) << "site.xml's site is only the last resort";

    r = Cli(ws, "check-engines --engine 好 --site b.com");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(asked("q=b.com"));
    EXPECT_FALSE(asked("q=a.com"));
}

// What a template lacks, and a count expression that matches no digits, are found before
// anything is judged by its results; an engine gets its first finding as its status.
TEST_F(CheckEnginesCli, TemplatesAndCountsThatCannotWorkAreNamed) {
    // Both addresses answer properly, so each engine below fails only for what is changed in its
    // own description.
    const std::string count = server.Url("/gbk/count?q={$SITE}");
    const std::string results = server.Url("/gbk/results?wd={$KEYWORD}&amp;pn={$COUNT}");
    std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>";
    // A fixed site instead of {$SITE}: the server would still answer with a count, so the fault
    // shows only in the template.
    xml += EngineXml({"t-nosite", "无站点", server.Url("/gbk/count?q=a.com"), count, results});
    xml += EngineXml({"t-nokey", "无词", count, count, server.Url("/gbk/results?wd=x&amp;pn={$COUNT}")});
    xml += EngineXml({"t-nopage", "无翻页", count, count, server.Url("/gbk/results?wd={$KEYWORD}")});
    Engine onePage{"t-onepage", "单页", count, count, server.Url("/gbk/results?wd={$KEYWORD}")};
    // The same address as the engine before it, which keeps the default of 3 pages; this number
    // alone makes the difference between a missing placeholder and a healthy engine.
    onePage.pages = 1;
    xml += EngineXml(onePage);
    Engine digitless{"t-digitless", "无数字", count, count, results};
    // Stops just before the number, so it matches the page but the match holds no digit.
    digitless.countExpr = "找到相关网页约";
    xml += EngineXml(digitless);
    // Replaces the list SetUp wrote, so the run checks these five engines only.
    ws.Write("se.xml", xml + "</SearchEngines>");

    const test::CliResult r = Cli(ws, "check-engines");
    EXPECT_EQ(r.status, 3) << r.out;
    std::map<std::string, Row> rows = Table(r.out);
    const struct {
        const char* engine;
        const char* status;
        const char* reason; // one of the reasons given
    } cases[] = {
        {"无站点", "模板缺少{$SITE}", "计数查询的模板缺少{$SITE}"},
        {"无词", "模板缺少{$KEYWORD}", "关键字查询的模板缺少{$KEYWORD}"},
        {"无翻页", "模板缺少{$COUNT}或{$INDEX}", "关键字查询的模板缺少{$COUNT}或{$INDEX}"},
        {"单页", "正常", ""}, // one page asked for: no paging needed
        {"无数字", "计数无数字", "计数查询：匹配中没有数字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        // Asked before rows[...] is used, which would otherwise insert an empty row for a missing
        // engine.
        ASSERT_EQ(rows.count(c.engine), 1u) << r.out;
        EXPECT_EQ(rows[c.engine].status, c.status) << r.out;
        EXPECT_NE(rows[c.engine].reasons.find(c.reason), std::string::npos) << rows[c.engine].reasons;
    }
    // The link query uses the same expression and must be named as well, although the status comes
    // from the first finding.
    EXPECT_NE(rows["无数字"].reasons.find("链接查询：匹配中没有数字"), std::string::npos) << rows["无数字"].reasons;
}

TEST_F(CheckEnginesCli, TheLogKeepsItsLastThousandLines) {
    std::string old;
    // The log starts exactly full. Two checks make 1002 lines, so old-1 and old-2 must go, old-3
    // becomes the first, old-1000 moves to index 997, and the new lines stand at 998 and 999.
    for (int i = 1; i <= 1000; ++i)
        old += "2026-01-01_00:00:00|old-" + std::to_string(i) + "|" + G("正常") + "|\r\n";
    ws.Write("data/engines.log", old);
    test::CliResult r = Cli(ws, "check-engines --engine 好 --engine 同页");
    EXPECT_EQ(r.status, 3) << r.out;
    const std::vector<std::string> log = ReadHistoryLines(ws / "data" / "engines.log");
    ASSERT_EQ(log.size(), 1000u);
    EXPECT_EQ(log[0], "2026-01-01_00:00:00|old-3|" + G("正常") + "|");
    EXPECT_EQ(log[997], "2026-01-01_00:00:00|old-1000|" + G("正常") + "|");
    // From index 19 the line continues with the bar after the time, which leaves the varying part
    // out.
    EXPECT_EQ(log[998].substr(19), "|t-ok|" + G("正常") + "|");
    EXPECT_EQ(log[999].substr(19, 8), "|t-same|");
}

TEST_F(CheckEnginesCli, UsageErrorsExitTwoAndCheckNothing) {
    // An unknown engine, an unknown option, and an option without its value.
    for (const char* args : {"check-engines --engine 没有", "check-engines --bogus", "check-engines --site"}) {
        test::CliResult r = Cli(ws, args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
    }
    EXPECT_NE(Cli(ws, "check-engines --engine 没有").out.find("没有这个搜索引擎: 没有"), std::string::npos);
    // Counts over all the runs above: a usage error has to be found before the first fetch, and
    // before the log is created.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "engines.log"));
}

} // namespace
} // namespace morvane
