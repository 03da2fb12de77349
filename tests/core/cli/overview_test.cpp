// morvane-cli overview after real runs against the test server: the site moves from 7 to
// 4 (↑3, the landing link from the stored result list), then a run fails (失败 with the
// journal's reason, never 跌出); the table, the TSV header and the JSON read back; the
// filters; a bucket that is none.
#include "data/history.h"
#include "data/workspace.h"
#include "support/cli.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::TempDir;

// Builds ten links in rank order, so the site's rank equals siteAt: 7 gives f1 to f6, then
// site.com, then f8 to f10. A value outside 1 to 10 would leave the site off the page.
std::vector<std::string> Page(int siteAt) {
    std::vector<std::string> links;
    for (int i = 1; i <= 10; ++i)
        links.push_back(i == siteAt ? "http://site.com/landing" : "http://f" + std::to_string(i) + ".com/x");
    return links;
}

// Workspace with one engine and one site, whose rank a test moves between runs through siteAt. Run
// makes real collections and backdates them; Cli then reads what they left behind.
class OverviewCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler reads siteAt at request time, so Run can move the site without registering a
        // new page. 0 answers with status 500 and makes the keyword queries fail.
        server.Get("/serp", [this](const httplib::Request&, httplib::Response& res) {
            if (siteAt.load() == 0) {
                res.status = 500;
                return;
            }
            res.set_content(test::ResultsHtml(Page(siteAt.load()), false), "text/html; charset=gb2312");
        });
        const std::string count = G("找到相关网页约+[\\d\\,\\.]+篇");
        // Both count addresses ask for n=5, so the counts stay at 5 from run to run and are
        // reported as unchanged, even in the run whose result page fails.
        const std::string engine =
            "<Serach Target=\"t-E1\"><name>E1</name><charset>GB2312</charset><site><url>" +
            server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" + count + "</regexpr></site><link><url>" +
            server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" + count + "</regexpr></link><keyword><url>" +
            server.Url("/serp?q={$KEYWORD}&amp;p={$INDEX}") +
            "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
            "<page>1</page></keyword></Serach>";
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine + "</SearchEngines>");
        // Two keywords share the one result page and so the same rank. Just "kw" is tagged below,
        // which lets the tag filter be told from no filter at all.
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"site.com\">"
                             "<keyword>kw</keyword><keyword>" +
                                 G("足球") + "</keyword></Site></WebSites>");
        ws.Write("tags.dat", "site.com|kw|brand\r\n");
    }

    test::CliResult Cli(const std::string& args) const {
        return test::RunCli("--workspace '" + ws.path().string() + "' " + args, "MORVANE_ASSUME_ONLINE=1");
    }

    // One run with the site at that place (0: the result page fails); its stamp is then
    // set to stamp in every file it wrote, so that runs differ without waiting for the clock.
    void Run(int at, const std::string& stamp, int status) {
        // Set before collect starts, since the server answers from it while the command runs.
        siteAt = at;
        const test::CliResult r = Cli("collect --all-engines --all-sites --all-keywords");
        ASSERT_EQ(r.status, status) << r.out;
        const std::string journal = test::ReadAll(DataDir(ws.path()) / "runs.log");
        // The last summary belongs to the run just made, because the journal grows at its end. Its
        // line starts after the preceding CRLF, or at 0 when it is the first line; the stamp is
        // the 19 characters there, as in "2026-01-01_08:00:00".
        const size_t last = journal.rfind("|*|summary|");
        ASSERT_NE(last, std::string::npos) << journal;
        const size_t begin = journal.rfind("\r\n", last);
        const std::string runStamp = journal.substr(begin == std::string::npos ? 0 : begin + 2, 19);
        for (const fs::directory_entry& f : fs::directory_iterator(DataDir(ws.path()))) {
            if (!f.is_regular_file())
                continue;
            std::string text = test::ReadAll(f.path());
            // Each search starts again from the beginning, so the loop ends only because stamp
            // differs from runStamp. Earlier runs already carry their own set stamps and are left
            // alone.
            for (size_t at; (at = text.find(runStamp)) != std::string::npos;)
                text.replace(at, runStamp.size(), stamp);
            // Binary mode keeps the CRLF line ends. The temporary stream closes at the end of the
            // statement, so the next command reads the whole file.
            std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << text;
        }
    }

    // Declared before server, so it is destroyed after it and the handler never reads a dead
    // member. Atomic because the test writes it while the server's handler reads it.
    std::atomic<int> siteAt{7};
    test::TestServer server;
    TempDir ws;
};

TEST_F(OverviewCliTest, TwoRunsThenAFailedOneAsTableTsvAndJson) {
    Run(7, "2026-01-01_08:00:00", 0);
    Run(4, "2026-01-02_08:00:00", 0);
    const size_t requests = server.RequestCount();

    test::CliResult table = Cli("overview");
    ASSERT_EQ(table.status, 0) << table.out;
    // Rank 4 on page 1, up 3 from 7, with 4 also the best rank and the second run its time.
    EXPECT_NE(table.out.find("site.com\tkw\tE1\t4\t1\t↑3\t不变\t不变\t4\t2026-01-02 08:00:00\t"
                             "href=\"http://site.com/landing\" target=\"_blank\"\n"),
              std::string::npos)
        << table.out;
    // The buckets overlap: both keywords at rank 4 count in the first 10 and again in the first
    // 30.
    EXPECT_NE(table.out.find("site.com  前3 0  前10 2  前30 2  未找到 0  失败 0\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("site.com\tE1\t收录\t5\t不变\t不变\t不变\n"), std::string::npos) << table.out;
    EXPECT_EQ(server.RequestCount(), requests) << "nothing is fetched";

    // The result page fails: 失败 and the journal's reason, never 跌出; the sites' counts
    // move by the failed rows.
    Run(0, "2026-01-03_08:00:00", 3);
    const test::CliResult tsv = Cli("overview --format tsv --tag brand");
    ASSERT_EQ(tsv.status, 0) << tsv.out;
    const std::string header = "site\tkeyword\tengine\ttags\tstate\trun\trank\tpage\treason\tlast\tchange\tchange7\t"
                               "change30\tbest\tbestRun\ttrend\tlanding\n";
    ASSERT_EQ(tsv.out.substr(0, header.size()), header) << tsv.out;
    const std::string row = tsv.out.substr(header.size());
    // The 8 is the length of "\tfailed\t", so the compared prefix runs through the state column.
    EXPECT_EQ(row.substr(0, row.find("\tfailed\t") + 8), "site.com\tkw\tE1\tbrand\tfailed\t") << row;
    EXPECT_NE(row.find("\t2026-01-03_08:00:00\t0\t0\t"), std::string::npos) << row;
    // Rank and page are 0, but the last known rank stays 4 and the trend stays 7,4: the failed run
    // adds no point. The reason lies between this match and the one above, so its wording is left
    // open here.
    EXPECT_NE(row.find("\t4\tfailed\tfailed\tfailed\t4\t2026-01-02_08:00:00\t7,4\t\n"), std::string::npos) << row;
    EXPECT_EQ(std::count(tsv.out.begin(), tsv.out.end(), '\n'), 2) << "only the tagged keyword";

    table = Cli("overview --bucket failed");
    ASSERT_EQ(table.status, 0) << table.out;
    EXPECT_NE(table.out.find("site.com\tkw\tE1\t失败："), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("跌出"), std::string::npos) << table.out;
    // Two keywords were in the first 10 before and none is now, hence -2; the first 3 went from 0
    // to 0 and show no change.
    EXPECT_NE(table.out.find("site.com  前3 0  前10 0（-2）  前30 0（-2）  未找到 0  失败 2\n"), std::string::npos)
        << table.out;

    const test::CliResult bad = Cli("overview --bucket top5");
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.out.find("--bucket"), std::string::npos) << bad.out;
    EXPECT_EQ(Cli("overview --engine nope").status, 2);

    // The JSON document read back by a JSON parser.
    if (test::RunShell("command -v python3").status != 0)
        GTEST_SKIP() << "no python3 to read the JSON back";
    const test::CliResult j = Cli("overview --format json");
    ASSERT_EQ(j.status, 0) << j.out;
    std::ofstream(ws / "overview.json", std::ios::binary) << j.out;
    // The script sits in single quotes for the shell, so its own strings use double quotes.
    const test::ShellResult parsed = test::RunShell(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
        "[print(s[\"site\"], s[\"top10\"], s[\"failed\"], s[\"before\"][\"top10\"]) for s in d[\"sites\"]]; "
        "[print(k[\"keyword\"], k[\"tags\"], k[\"state\"], k[\"last\"], k[\"change\"], k[\"best\"], k[\"trend\"], "
        "k[\"landing\"], k[\"reason\"] != \"\") for k in d[\"keywords\"]]; "
        "[print(c[\"count\"], c[\"state\"], c[\"value\"], c[\"change\"]) for c in d[\"counts\"]]; "
        "print(len(d[\"warnings\"]))' " +
        test::Quoted(ws / "overview.json"));
    ASSERT_EQ(parsed.status, 0) << parsed.err << j.out;
    // The two spaces before True surround an empty landing link; True means that a reason is
    // present. The final 0 is the number of warnings.
    EXPECT_EQ(parsed.out, "site.com 0 2 2\n"
                          "kw ['brand'] failed 4 failed 4 [7, 4]  True\n"
                          "足球 [] failed 4 failed 4 [7, 4]  True\n"
                          "pages found 5 same\n"
                          "links found 5 same\n"
                          "0\n");
}

} // namespace
} // namespace morvane
