// --format tsv and json: the listings as a script reads them, parsed back; the table stays
// what it always was.
#include "query/journal.h"
#include "support/cli.h"
#include "support/jsonread.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::JsonValue;
using test::RunCli;
using test::TempDir;

// A workspace whose names hold what a field or a JSON string must carry: Chinese, a quote,
// a backslash, a tab; and a site without keywords.
class ScriptOutput : public ::testing::Test {
protected:
    // The files declare gb2312, so the Chinese names go through G before they are written. The
    // expected outputs below are plain UTF-8 literals, which also checks that the commands convert
    // what they print.
    void SetUp() override {
        const std::string decl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
        m_ws.Write("se.xml", decl + "<SearchEngines><Serach Target=\"http://a/\"><name>" + G("百度") +
                                 "</name><charset>GB2312</charset><keyword><page>3</page></keyword></Serach>"
                                 "<Serach Target=\"http://b/\"><name>Say &quot;hi&quot;\\</name><charset>UTF-8"
                                 "</charset><keyword><page>1</page></keyword></Serach></SearchEngines>");
        // The reference &#9; puts a real tab inside a keyword. The second site is an empty
        // element, so it has no keyword to make a record from.
        m_ws.Write("site.xml", decl + "<WebSites><Site Target=\"a.com\"><keyword>" + G("足球") +
                                   "</keyword><keyword>q&quot;x\\y</keyword><keyword>tab&#9;here</keyword></Site>"
                                   "<Site Target=\"" + G("中文网.com") + "\"/></WebSites>");
    }
    // The workspace path is put in single quotes here, but args is passed on as it stands, so a
    // test quotes its own arguments where they need it.
    test::CliResult Cli(const std::string& args) {
        return RunCli("--workspace '" + m_ws.path().string() + "' " + args);
    }
    TempDir m_ws;
};

// Table and tsv are compared byte for byte. JSON is parsed first and compared as a value, so
// spacing in the output does not matter, but key order and the type of each value do.
TEST_F(ScriptOutput, EnginesSitesAndWorkspaceInEachForm) {
    const std::string dir = m_ws.path().string();
    struct Case {
        std::string args, out;
    } cases[] = {
        // The table as before: the completion reads it.
        {"engines", "0\t百度\thttp://a/\tGB2312\t3\n1\tSay \"hi\"\\\thttp://b/\tUTF-8\t1\n"},
        {"engines --format table", "0\t百度\thttp://a/\tGB2312\t3\n1\tSay \"hi\"\\\thttp://b/\tUTF-8\t1\n"},
        {"engines --format tsv",
         "index\tname\ttarget\tcharset\tpages\n0\t百度\thttp://a/\tGB2312\t3\n1\tSay \"hi\"\\\thttp://b/\tUTF-8\t1\n"},
        {"sites", "全部站点\n  a.com\n    足球\n    q\"x\\y\n    tab\there\n  中文网.com\n"},
        // A tab inside a name would split the record: it is a blank there.
        {"sites --format tsv", "site\tkeyword\na.com\t足球\na.com\tq\"x\\y\na.com\ttab here\n中文网.com\t\n"},
        {"workspace", dir + " (--workspace option)\n"},
        {"workspace --format tsv", "directory\tsource\n" + dir + "\toption\n"},
    };
    // The whole output is compared, so a missing heading or one extra line fails the case. The
    // arguments are added to each message to tell which case it was.
    for (const Case& c : cases) {
        const test::CliResult r = Cli(c.args);
        EXPECT_EQ(r.status, 0) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out, c.out) << c.args;
    }

    // The skip leaves the test at once, so it stands after the table and tsv checks, which need no
    // Python.
    if (!test::HaveJsonReader())
        GTEST_SKIP() << "python3 is not there to read the JSON with";
    test::CliResult r = Cli("engines --format json");
    EXPECT_EQ(r.status, 0) << r.out;
    // index and pages must come out as numbers, without quotes. The quotes and the backslash in
    // the second name must be escaped, or the parse fails.
    EXPECT_EQ(JsonValue(r.out, "d"), "{\"engines\":[{\"index\":0,\"name\":\"百度\",\"target\":\"http://a/\",\"charset\":"
                                     "\"GB2312\",\"pages\":3},{\"index\":1,\"name\":\"Say \\\"hi\\\"\\\\\",\"target\":"
                                     "\"http://b/\",\"charset\":\"UTF-8\",\"pages\":1}]}")
        << r.out;
    r = Cli("sites --format json");
    EXPECT_EQ(r.status, 0) << r.out;
    // Here the tab survives inside the keyword, where tsv turns it into a blank. The site without
    // keywords gives an empty array, where tsv gives a record with an empty second field.
    EXPECT_EQ(JsonValue(r.out, "d"), "{\"sites\":[{\"site\":\"a.com\",\"keywords\":[\"足球\",\"q\\\"x\\\\y\","
                                     "\"tab\\there\"]},{\"site\":\"中文网.com\",\"keywords\":[]}]}")
        << r.out;
    r = Cli("workspace --format json");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(JsonValue(r.out, "[d['directory'], d['source']]"), "[\"" + dir + "\",\"option\"]") << r.out;
}

TEST_F(ScriptOutput, RunsInEachForm) {
    // Run 1 ended: one query failed, one stopped; run 2 has no summary yet.
    RunSummaryCounts counts;
    // The summary differs on purpose from the query lines: it says 4 started and 2 written, while
    // run 1 has three query lines and one success. Output of 4 and 2 therefore comes from the
    // summary. Failed = 2 covers the stopped query too, so the listings show failed 1 and stopped
    // 1.
    counts.Started = 4;
    counts.Written = 2;
    counts.Failed = 2;
    counts.Peak = 3;
    counts.Saved = 1;
    // A failed query whose reason is 已停止 is listed as stopped, the other one as failed. Run 2 gets
    // a query line but no summary line.
    m_ws.Write("data/runs.log",
               JournalQueryLine("2026-12-21_10:00:00", 1, "E", "S_a.com.dat", true, "5") + "\r\n" +
                   JournalQueryLine("2026-12-21_10:00:00", 1, G("百度"), G("K_a.com_足球.dat"), false,
                                    "HTTP \"503\"") + "\r\n" +
                   JournalQueryLine("2026-12-21_10:00:00", 1, "E", "L_a.com.dat", false, G("已停止")) + "\r\n" +
                   JournalSummaryLine("2026-12-21_10:00:00", 1, counts) + "\r\n" +
                   JournalQueryLine("2026-12-21_11:00:00", 2, "E", "S_a.com.dat", true, "7") + "\r\n");
    test::CliResult r = Cli("runs --format tsv");
    EXPECT_EQ(r.status, 0) << r.out;
    // Without a summary, started, peak and saved are unknown and stay empty instead of 0. Written
    // is still 1 for run 2, counted from its one successful query line.
    EXPECT_EQ(r.out, "run\tstamp\tended\tstarted\twritten\tfailed\tstopped\tskipped\tpeak\tsaved\n"
                     "1\t2026-12-21_10:00:00\t1\t4\t2\t1\t1\t0\t3\t1\n"
                     "2\t2026-12-21_11:00:00\t0\t\t1\t0\t0\t0\t\t\n");
    // The newest run is the one kept, and the heading line is printed all the same.
    r = Cli("runs --last 1 --format tsv");
    EXPECT_EQ(r.out, "run\tstamp\tended\tstarted\twritten\tfailed\tstopped\tskipped\tpeak\tsaved\n"
                     "2\t2026-12-21_11:00:00\t0\t\t1\t0\t0\t0\t\t\n");
    // The table is unchanged.
    r = Cli("runs");
    EXPECT_EQ(r.out, "run 1  2026-12-21_10:00:00  started 4, written 2, failed 1, stopped 1, peak 3, saved 1\n"
                     "  failed: 百度 | K_a.com_足球.dat | HTTP \"503\"\n"
                     "  stopped: E | L_a.com.dat | 已停止\n"
                     "run 2  2026-12-21_11:00:00  (not ended) ok 1, failed 0\n");

    if (!test::HaveJsonReader())
        GTEST_SKIP() << "python3 is not there to read the JSON with";
    r = Cli("runs --format json");
    EXPECT_EQ(r.status, 0) << r.out;
    // Failed and stopped queries share one failures array, and the stopped flag of each entry
    // tells them apart.
    EXPECT_EQ(JsonValue(r.out, "d['runs'][0]"),
              "{\"run\":1,\"stamp\":\"2026-12-21_10:00:00\",\"ended\":true,\"started\":4,\"written\":2,\"failed\":1,"
              "\"stopped\":1,\"skipped\":0,\"peak\":3,\"saved\":1,\"failures\":[{\"engine\":\"百度\",\"file\":"
              "\"K_a.com_足球.dat\",\"reason\":\"HTTP \\\"503\\\"\",\"stopped\":false},{\"engine\":\"E\",\"file\":"
              "\"L_a.com.dat\",\"reason\":\"已停止\",\"stopped\":true}]}")
        << r.out;
    // What tsv leaves empty is null here, so a script can tell an unknown figure from a zero.
    EXPECT_EQ(JsonValue(r.out, "d['runs'][1]"),
              "{\"run\":2,\"stamp\":\"2026-12-21_11:00:00\",\"ended\":false,\"started\":null,\"written\":1,"
              "\"failed\":0,\"stopped\":0,\"skipped\":0,\"peak\":null,\"saved\":null,\"failures\":[]}")
        << r.out;
    // No journal yet: an empty list, still one document.
    TempDir empty;
    // RunCli is called directly because Cli is bound to m_ws. This workspace also lacks se.xml and
    // site.xml, and the listing must still succeed.
    r = RunCli("--workspace '" + empty.path().string() + "' runs --format json");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(JsonValue(r.out, "d"), "{\"runs\":[]}") << r.out;
}

TEST_F(ScriptOutput, AFormatThatIsNoneOfTheThreeIsAUsageError) {
    for (const char* command : {"engines", "sites", "workspace", "runs", "check-engines",
                                "collect --all-engines --all-sites"}) {
        const test::CliResult r = Cli(std::string(command) + " --format xml");
        EXPECT_EQ(r.status, 2) << command << "\n" << r.out;
        EXPECT_NE(r.out.find("--format: \"xml\" is none of table, tsv, json"), std::string::npos) << r.out;
    }
    // The last command in the list is a collect. That no journal exists shows it was refused
    // before any query was recorded.
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data" / "runs.log"));
}

} // namespace
} // namespace morvane
