/*
 * Runs the collect command against a local HTTP server and checks exit status, printed text,
 * history files and the number of requests. The fixture's engines answer site and keyword queries
 * but give status 500 to link queries, so a run that includes a site ends with status 3 and one of
 * keywords alone with 0. Most tests repeat one selection: engine 二号, site a.com and one keyword of
 * b.com, which makes three queries with one failure. The later tests send that selection through
 * the output forms and through a pseudo-terminal.
 */
#include "data/history.h"
#include "support/cli.h"
#include "support/jsonread.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

// The second argument of RunCli carries the environment setting. Tests that build their own shell
// command have to put the same setting in front of it.
test::CliResult RunCollect(const TempDir& ws, const std::string& args) {
    return test::RunCli("--workspace '" + ws.path().string() + "' collect " + args, "MORVANE_ASSUME_ONLINE=1");
}

// The test framework builds a new fixture for each test, so the request count starts at zero and
// the workspace has no data directory until a run makes one.
class CollectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The URLs are built at run time from the server's own address, and their ampersands are
        // escaped because they go into XML. The count given here comes back as the site query's
        // value, while the keyword page is asked to put b.com at rank 12.
        auto engine = [&](const std::string& name, const std::string& count) {
            return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
                   server.Url("/gbk/count?n=" + count + "&amp;s={$SITE}") + "</url><regexpr>" +
                   G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                   server.Url("/status/500?{$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
                   server.Url("/gbk/results?host=b.com&amp;rank=12&amp;pn={$COUNT}&amp;q={$KEYWORD}") +
                   "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
                   "<page>2</page></keyword></Serach>";
        };
        // The declaration says gb2312, so the Chinese name goes through G before it is written.
        // The command lines and the expected output use the plain literal.
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine("One", "1230") +
                               engine(G("二号"), "99") + "</SearchEngines>");
        // Two sites with one keyword each, times two engines, give the four queries that
        // --all-keywords starts.
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\">"
                             "<keyword>k</keyword></Site><Site Target=\"b.com\"><keyword>" +
                                 G("足球") + "</keyword></Site></WebSites>");
    }
    test::TestServer server;
    TempDir ws;
};

TEST_F(CollectTest, RunsTheChosenQueriesAndReportsFailures) {
    // Choosing a site starts two queries, site and link, and the keyword adds a third. The link
    // query is the one that fails.
    test::CliResult r = RunCollect(ws, "--engine 二号 --site a.com --keyword b.com 足球");
    EXPECT_EQ(r.status, 3) << r.out; // the link queries fail with 500
    EXPECT_NE(r.out.find("查询线程[a.com|二号]执行完毕！"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("查询线程[足球|b.com|二号]执行完毕！"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("查询全部结束\n"), std::string::npos);
    EXPECT_NE(r.out.find("queries started: 3, lines written: 2, queries failed: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed: 二号 | a.com | HTTP 500"), std::string::npos) << r.out;
    auto s = ReadHistoryLines(ws / "data" / "S_a.com.dat");
    ASSERT_EQ(s.size(), 1u);
    // The time stamp takes the first 19 characters, as in 2026-01-01_08:00:00. Cutting it off
    // leaves the part that does not depend on the clock.
    EXPECT_EQ(s[0].substr(19), "|" + G("二号") + "|99");
    auto k = ReadHistoryLines(ws / "data" / "K_b.com_足球.dat");
    ASSERT_EQ(k.size(), 1u);
    // Rank 12 is followed by its page, 2.
    EXPECT_EQ(k[0].substr(19), "|" + G("二号") + "|12|2");
    // A failed query leaves no history file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "L_a.com.dat"));
}

TEST_F(CollectTest, AllKeywordsWithAllEnginesSucceeds) {
    // No site is chosen, so no link query runs and nothing fails.
    test::CliResult r = RunCollect(ws, "--all-engines --all-keywords");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("queries started: 4, lines written: 4, queries failed: 0"), std::string::npos) << r.out;
}

TEST_F(CollectTest, UnknownNamesAndNoEngineStopBeforeAnythingStarts) {
    // Each message is searched for within the output. The numeric cases lie one step outside their
    // limits, 1001 above 1000 and -1 below 0. The engine name written as four bytes is a character
    // that GBK can't hold, so the error must speak of the encoding and not of an unknown engine.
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
    // The server counts over the whole loop, so one check after it covers every case: none of them
    // sent a request or made the data directory.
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
    // The names are shown with escapes, so a message about a line break stays on one line itself.
    // In the expected text the backslashes are doubled and stand for visible characters, while the
    // arguments hold the real control characters.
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
        // Equality shows that the first bad name ends the command: --all-sites also covers the
        // site with the 0x7f character, yet only the one with the tab is reported.
        EXPECT_EQ(r.out, c.message) << c.args;
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ws / "data"));

    // What is chosen without them runs.
    test::CliResult r = RunCollect(ws, "--engine 二号 --site a.com --keyword b.com 足球");
    EXPECT_EQ(r.status, 3) << r.out; // the link query fails with 500
    // The bad names are still in site.xml here. Only names that are chosen are refused, so the
    // rest of the file stays usable.
    EXPECT_NE(r.out.find("queries started: 3, lines written: 2, queries failed: 1"), std::string::npos) << r.out;
}

// The newline that ends the text gives no extra empty entry, so the size is the number of printed
// lines. A carriage return would stay in its line.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(CollectTest, ScriptFormsGiveARecordAsEachQueryEndsAndTheSummary) {
    // The shell is called directly because its result keeps standard output and standard error
    // apart, which the checks below depend on.
    const std::string command = std::string(MORVANE_CLI) + " --workspace " + test::Quoted(ws.path()) +
                                " collect --engine 二号 --site a.com --keyword b.com 足球 --format ";
    // TSV: the header, then a record a query in the order they end; the summary beside it
    // on standard error.
    test::ShellResult tsv = test::RunShell("MORVANE_ASSUME_ONLINE=1 " + command + "tsv");
    EXPECT_EQ(tsv.status, 3) << tsv.out << tsv.err;
    std::vector<std::string> lines = LinesOf(tsv.out);
    ASSERT_EQ(lines.size(), 4u) << tsv.out;
    EXPECT_EQ(lines[0], "engine\tkind\tsite\tkeyword\tstatus\tvalue\tpage\treason");
    // Queries may end in any order, so the records are sorted and the header is left in front. The
    // engine is the same in all three, so the kind decides: keyword, link, site.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "二号\tkeyword\tb.com\t足球\twritten\t12\t2\t") << tsv.out;
    // Searching backwards from position 0 tests for a prefix. The reason goes on after "HTTP 500"
    // with the URL, whose port is known only at run time.
    EXPECT_EQ(lines[2].rfind("二号\tlink\ta.com\t\tfailed\t\t\tHTTP 500", 0), 0u) << tsv.out;
    EXPECT_EQ(lines[3], "二号\tsite\ta.com\t\twritten\t99\t\t") << tsv.out;
    EXPECT_NE(tsv.err.find("queries started: 3, lines written: 2, queries failed: 1"), std::string::npos) << tsv.err;
    EXPECT_EQ(tsv.out.find("执行完毕"), std::string::npos) << tsv.out;

    // Skipping leaves the test at this point, so the TSV checks above have already run on a
    // machine without the reader.
    if (!test::HaveJsonReader())
        GTEST_SKIP() << "python3 is not there to read the JSON with";
    test::ShellResult json = test::RunShell("MORVANE_ASSUME_ONLINE=1 " + command + "json");
    EXPECT_EQ(json.status, 3) << json.out << json.err;
    // In JSON the summary is a record on standard output, so unlike with TSV nothing is left for
    // standard error.
    EXPECT_EQ(json.err, "");
    // One object a line: three queries, then the summary.
    EXPECT_EQ(test::JsonValue(json.out, "[q['type'] for q in d]", true), "[\"query\",\"query\",\"query\",\"summary\"]")
        << json.out;
    // Python can't order a number against None, but the kinds differ, so sorting never gets as far
    // as the value and page fields. The reason is cut to 8 characters, the length of "HTTP 500",
    // to drop the URL.
    EXPECT_EQ(test::JsonValue(json.out,
                              "sorted([[q['engine'], q['kind'], q['site'], q['keyword'], q['status'], q['value'], "
                              "q['page'], q['reason'][:8]] for q in d[:3]])",
                              true),
              "[[\"二号\",\"keyword\",\"b.com\",\"足球\",\"written\",12,2,\"\"],"
              "[\"二号\",\"link\",\"a.com\",\"\",\"failed\",null,null,\"HTTP 500\"],"
              "[\"二号\",\"site\",\"a.com\",\"\",\"written\",99,null,\"\"]]")
        << json.out;
    // The peak and the saved count depend on timing, so they are checked against a lower bound and
    // not an exact number.
    EXPECT_EQ(test::JsonValue(json.out,
                              "[d[3][k] for k in ['started', 'written', 'failed', 'skipped', 'stopped', "
                              "'journal_complete']] + [d[3]['peak'] >= 1, d[3]['saved'] >= 0]",
                              true),
              "[3,2,1,0,0,true,true,true]")
        << json.out;
}

TEST_F(CollectTest, QuietPrintsOnlyTheSummaryAndTheFailures) {
    test::CliResult r = RunCollect(ws, "--engine 二号 --site a.com --keyword b.com 足球 --quiet");
    EXPECT_EQ(r.status, 3) << r.out;
    std::vector<std::string> lines = LinesOf(r.out);
    // A fatal check, because the lines below are read by index.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], "queries started: 3, lines written: 2, queries failed: 1, queries skipped: 0");
    EXPECT_EQ(lines[1].rfind("peak transfers: ", 0), 0u) << r.out;
    EXPECT_EQ(lines[2].rfind("failed: 二号 | a.com | HTTP 500", 0), 0u) << r.out;

    if (!test::HaveJsonReader())
        GTEST_SKIP() << "python3 is not there to read the JSON with";
    r = RunCollect(ws, "--engine 二号 --site a.com --keyword b.com 足球 --quiet --format json");
    EXPECT_EQ(r.status, 3) << r.out;
    // A query record has no "written" and the summary has no "status", so get is used to give null
    // in place of an error. The two successful queries leave no record and are seen only in the
    // written count of 2.
    EXPECT_EQ(test::JsonValue(r.out, "[[q['type'], q.get('status'), q.get('written')] for q in d]", true),
              "[[\"query\",\"failed\",null],[\"summary\",null,2]]")
        << r.out;
}

// Under a terminal (a pseudo-terminal of script(1), with a watchdog): the progress line on
// standard error rewrites itself, the failure is printed above it, and it is gone before
// the summary.
TEST_F(CollectTest, ATerminalShowsOneProgressLineWithTheFailuresAbove) {
    if (test::RunShell("command -v script >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "script(1) is not there to make a terminal with";
    // script's -e passes on the status of the command, without which the 3 would be lost, and its
    // record of the session goes to /dev/null. The command is quoted as a whole, so a redirection
    // in args acts inside the terminal. After 120 seconds timeout ends the run, and 5 seconds
    // later it kills what is left.
    auto inTerminal = [&](const std::string& args) {
        const std::string command = std::string(MORVANE_CLI) + " --workspace " + test::Quoted(ws.path()) +
                                    " collect --engine 二号 --site a.com --keyword b.com 足球 " + args;
        return test::RunShell("MORVANE_ASSUME_ONLINE=1 timeout -k 5 120 script -qec " + test::Quoted(command) +
                              " /dev/null");
    };
    // Return to the start of the line, then erase to its end: what comes before each new state of
    // the progress line.
    const std::string rewrite = "\r\x1b[K";
    const std::string failure = "failed: 二号 | a.com | HTTP 500: " + server.Url("/status/500?a.com");
    test::ShellResult r = inTerminal("");
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(rewrite + "[0/3] 0%  失败 0"), std::string::npos) << r.out;
    // The failure takes the place of the progress line, and the next state starts on the fresh
    // line below it, with no erasing needed. The terminal turns each line feed into a carriage
    // return and a line feed.
    EXPECT_NE(r.out.find(rewrite + failure + "\r\n["), std::string::npos) << r.out;
    // The last state is erased and the summary starts on that same line.
    EXPECT_NE(r.out.find(rewrite + "[3/3] 100%  失败 1  剩余约 0:00" + rewrite + "queries started: 3"),
              std::string::npos)
        << r.out;
    // Standard output is the terminal too: no line per query.
    EXPECT_EQ(r.out.find("执行完毕"), std::string::npos) << r.out;
    // This is the failure's second showing, in the list after the summary. It follows a line break
    // here, while the first one follows the erase sequence.
    EXPECT_NE(r.out.find("\r\n" + failure + "\r\n"), std::string::npos) << r.out;

    // Standard output to a file keeps its line per query; the terminal has the progress.
    const auto file = ws / "out.txt";
    // Only the program's standard output goes to the file. Its standard error is still the
    // terminal, and that is enough for the progress line to be drawn.
    r = inTerminal("> " + test::Quoted(file));
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(rewrite + "[3/3] 100%  失败 1"), std::string::npos) << r.out;
    const std::string out = ReadAll(file);
    // The text did not pass through the terminal, so its lines end in a plain line feed.
    EXPECT_NE(out.find("查询线程[a.com|二号]执行完毕！\n"), std::string::npos) << out;
    EXPECT_NE(out.find("queries started: 3, lines written: 2, queries failed: 1"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b"), std::string::npos) << out;

    // --quiet, and the forms for scripts, draw no progress.
    for (const char* args : {"--quiet", "--format tsv", "--format json"}) {
        r = inTerminal(args);
        EXPECT_EQ(r.status, 3) << args << "\n" << r.out;
        EXPECT_EQ(r.out.find("\x1b[K"), std::string::npos) << args << "\n" << r.out;
        EXPECT_EQ(r.out.find("执行完毕"), std::string::npos) << args << "\n" << r.out;
        EXPECT_NE(r.out.find("HTTP 500"), std::string::npos) << args << "\n" << r.out;
    }
}

} // namespace
} // namespace morvane
