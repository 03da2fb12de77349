#include "data/history.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>


namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

test::CliResult RunCollect(const TempDir& ws, const std::string& args) {
    return test::RunCli("--workspace '" + ws.path().string() + "' collect " + args, "MORVANE_ASSUME_ONLINE=1");
}

class CollectTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto engine = [&](const std::string& name, const std::string& count) {
            return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
                   server.Url("/gbk/count?n=" + count + "&amp;s={$SITE}") + "</url><regexpr>" +
                   G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                   server.Url("/status/500?{$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
                   server.Url("/gbk/results?host=b.com&amp;rank=12&amp;pn={$COUNT}&amp;q={$KEYWORD}") +
                   "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
                   "<page>2</page></keyword></Serach>";
        };
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine("One", "1230") +
                               engine(G("二号"), "99") + "</SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\">"
                             "<keyword>k</keyword></Site><Site Target=\"b.com\"><keyword>" +
                                 G("足球") + "</keyword></Site></WebSites>");
    }
    test::TestServer server;
    TempDir ws;
};

TEST_F(CollectTest, RunsTheChosenQueriesAndReportsFailures) {
    test::CliResult r = RunCollect(ws, "--engine 二号 --site a.com --keyword b.com 足球");
    EXPECT_EQ(r.status, 3) << r.out; // the link queries fail with 500
    EXPECT_NE(r.out.find("查询线程[a.com|二号]执行完毕！"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("查询线程[足球|b.com|二号]执行完毕！"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("查询全部结束\n"), std::string::npos);
    EXPECT_NE(r.out.find("queries started: 3, lines written: 2, queries failed: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed: 二号 | a.com | HTTP 500"), std::string::npos) << r.out;
    auto s = ReadHistoryLines(ws / "data" / "S_a.com.dat");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].substr(19), "|" + G("二号") + "|99");
    auto k = ReadHistoryLines(ws / "data" / "K_b.com_足球.dat");
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].substr(19), "|" + G("二号") + "|12|2");
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "L_a.com.dat"));
}

TEST_F(CollectTest, AllKeywordsWithAllEnginesSucceeds) {
    test::CliResult r = RunCollect(ws, "--all-engines --all-keywords");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("queries started: 4, lines written: 4, queries failed: 0"), std::string::npos) << r.out;
}

TEST_F(CollectTest, UnknownNamesAndNoEngineStopBeforeAnythingStarts) {
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {{"--engine Nope --all-sites", "没有这个搜索引擎: Nope"},
                 {"--all-engines --site c.com", "没有这个站点: c.com"},
                 {"--all-engines --keyword a.com 足球", "没有这个关键字: a.com 足球"},
                 {"--all-sites", "nothing to collect: choose engines with --engine or --all-engines\n"},
                 {"--engine '\xF0\x9F\x98\x80' --all-sites", "GBK"},
                 {"--all-engines --all-sites --per-engine 1001", "--per-engine: 1001 is not a whole number from 0 to 1000"},
                 {"--all-engines --all-sites --retries -1", "--retries: -1 is not a whole number from 0 to 20"},
                 {"--all-engines --all-sites --interval", "--interval"},
                 {"--bogus", "unknown option: --bogus\n"}};
    for (const Case& c : cases) {
        test::CliResult r = RunCollect(ws, c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ws / "data"));
}

TEST_F(CollectTest, HandEditedNamesWithControlCharactersAreRefusedWhenChosen) {
    // Character references, as a hand edit or another tool writes them: an attribute would
    // turn a literal line break into a blank.
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\">"
                         "<keyword>k&#10;1</keyword><keyword>k</keyword></Site><Site Target=\"b.com\"><keyword>" +
                             G("足球") + "</keyword></Site><Site Target=\"c&#9;.com\"/><Site Target=\"d&#127;.com\"/>"
                                         "</WebSites>");
    const std::string why = "含有控制字符（换行、回车、制表符等），不能采集：请在站点树中改名，或改正 site.xml.\n";
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {{"--all-engines --all-keywords", "站点“a.com”的关键字“k\\n1”" + why},
                 {"--all-engines --keyword a.com 'k\n1'", "站点“a.com”的关键字“k\\n1”" + why},
                 {"--all-engines --all-sites", "站点名“c\\t.com”" + why},
                 {"--engine One --site 'd\x7f.com'", "站点名“d\\x7f.com”" + why},
                 // A name typed with a line break that site.xml does not hold is shown the same way.
                 {"--all-engines --site 'a.com\n* * * * *'", "没有这个站点: a.com\\n* * * * *\n"}};
    for (const Case& c : cases) {
        test::CliResult r = RunCollect(ws, c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out, c.message) << c.args;
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ws / "data"));

    // What is chosen without them runs.
    test::CliResult r = RunCollect(ws, "--engine 二号 --site a.com --keyword b.com 足球");
    EXPECT_EQ(r.status, 3) << r.out; // the link query fails with 500
    EXPECT_NE(r.out.find("queries started: 3, lines written: 2, queries failed: 1"), std::string::npos) << r.out;
}

} // namespace
} // namespace morvane
