/*
 * Checks the command line program from outside, by its exit status and the exact text it prints. A
 * test that needs files writes them into a temporary directory, names that directory with Ws and
 * runs one command on it. The demo test reads the workspace in the source tree instead, and the
 * usage test needs no files. Status 2 stands for input that can't be used, whether the command
 * line, a missing file or a damaged one.
 */
#include "query/journal.h"
#include "support/cli.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>


namespace morvane {
namespace {

using test::G;
using test::TempDir;
using Result = test::CliResult;
using test::RunCli;

// The single quotes keep a path with blanks in one piece. Callers append the command after a space
// of their own.
std::string Ws(const TempDir& d) { return "--workspace '" + d.path().string() + "'"; }

TEST(Cli, DemoWorkspaceListsEnginesAndSites) {
    std::string demo = "--workspace '" + std::string(MORVANE_SOURCE_DIR) + "/demo/workspace'";
    // The expected text holds the demo workspace's own names, URLs and order, so an edit to those
    // files has to be repeated here.
    Result e = RunCli(demo + " engines");
    EXPECT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(e.out, "0\t演示搜索\thttp://127.0.0.1:18480/gb/\tGB2312\t3\n"
                     "1\tDemo-UTF8\thttp://127.0.0.1:18480/utf8/\tUTF-8\t3\n");
    Result s = RunCli(demo + " sites");
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(s.out, "全部站点\n  www.example.com\n    足球\n    seo tools\n  example.org\n    新闻\n");
}

TEST(Cli, UnloadableFilePrintsTheParseDetailsAndExitsTwo) {
    TempDir dir;
    // The wrong closing tag stands on the fourth line, counting the declaration as the first,
    // which is where the expected line number 4 comes from.
    dir.Write("site.xml", "<?xml version=\"1.0\"?>\n<WebSites>\n<Site Target=\"a\">\n</Sit>\n");
    Result r = RunCli(Ws(dir) + " sites");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("处理文档\"" + (dir / "site.xml").string() + "\"时因"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("在第4行"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("错误文本: </Sit>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("提示信息: 请重新下载该文档或手工修改！"), std::string::npos) << r.out;

    // A file that is not there is not called damaged; its sentence ends once.
    Result missing = RunCli(Ws(dir) + " engines");
    EXPECT_EQ(missing.status, 2);
    // The whole output is compared, so a second full stop or an extra line would fail the test.
    EXPECT_EQ(missing.out, "找不到文件“" + (dir / "se.xml").string() + "”：工作目录“" + dir.path().string() +
                               "”中没有这个文件.\n");
}

TEST(Cli, BadPageShowsTheConversionErrorWithAFullStop) {
    TempDir dir;
    dir.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t\">"
                        "<name>n</name><keyword><page>abc</page></keyword></Serach></SearchEngines>");
    Result r = RunCli(Ws(dir) + " engines");
    EXPECT_EQ(r.status, 2);
    // The engine is named by its place counted from 1, its name and its Target, and the element by
    // its path below the engine.
    EXPECT_EQ(r.out, "文档\"" + (dir / "se.xml").string() +
                         "\"中第1个搜索引擎\"n\"(t)的元素\"keyword/page\"不是整数: 'abc' is not a valid integer value.\n");
}

TEST(Cli, RunsShowsStoppedQueriesApartFromTheFailedOnes) {
    // Run 1 ended: one query failed, two were stopped (the journal keeps them as failures
    // with the stop's reason, and the summary's failed count holds them). Run 2 has no
    // summary yet: one stopped query only. Run 3 failed without a stop.
    TempDir dir;
    RunSummaryCounts counts;
    counts.Started = 5;
    // The journal below has just one successful line for run 1, so the printed "written 2" shows
    // that an ended run takes its totals from the summary. The failed count is then split: 3 in
    // the summary less 2 stopped leaves "failed 1".
    counts.Written = 2;
    counts.Failed = 3;
    counts.Peak = 4;
    const std::string stop = G("已停止");
    dir.Write("data/runs.log",
              JournalQueryLine("2026-12-21_10:00:00", 1, "E", "S_a.com.dat", true, "5") + "\r\n" +
                  JournalQueryLine("2026-12-21_10:00:00", 1, "E", "L_a.com.dat", false, stop) + "\r\n" +
                  JournalQueryLine("2026-12-21_10:00:00", 1, G("百度"), "S_a.com.dat", false, "HTTP 503") + "\r\n" +
                  JournalQueryLine("2026-12-21_10:00:00", 1, G("百度"), "L_a.com.dat", false, stop) + "\r\n" +
                  JournalSummaryLine("2026-12-21_10:00:00", 1, counts) + "\r\n" +
                  JournalQueryLine("2026-12-21_11:00:00", 2, "E", "S_a.com.dat", false, stop) + "\r\n" +
                  JournalQueryLine("2026-12-21_12:00:00", 3, "E", "S_a.com.dat", false, "x") + "\r\n");
    Result r = RunCli(Ws(dir) + " runs");
    EXPECT_EQ(r.status, 0) << r.out;
    // Failures come before stopped queries whatever their order in the journal, where E's stopped
    // line precedes the failed one. Runs without a summary are counted from their lines, and run 3
    // has no "stopped" part because its count is zero.
    EXPECT_EQ(r.out, "run 1  2026-12-21_10:00:00  started 5, written 2, failed 1, stopped 2, peak 4, saved 0\n"
                     "  failed: 百度 | S_a.com.dat | HTTP 503\n"
                     "  stopped: E | L_a.com.dat | 已停止\n"
                     "  stopped: 百度 | L_a.com.dat | 已停止\n"
                     "run 2  2026-12-21_11:00:00  (not ended) ok 0, failed 0, stopped 1\n"
                     "  stopped: E | S_a.com.dat | 已停止\n"
                     "run 3  2026-12-21_12:00:00  (not ended) ok 0, failed 1\n"
                     "  failed: E | S_a.com.dat | x\n");
}

TEST(Cli, UsageErrors) {
    // An empty command line, an unknown command and a workspace that does not exist all end with
    // the same status.
    EXPECT_EQ(RunCli("").status, 2);
    EXPECT_EQ(RunCli("frobnicate").status, 2);
    EXPECT_EQ(RunCli("--workspace /nonexistent/dir sites").status, 2);
}

} // namespace
} // namespace morvane
