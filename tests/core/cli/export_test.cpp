// morvane-cli export: the history of one node as the window's grid shows it, as CSV.
#include "query/journal.h"
#include "support/catalogue.h"
#include "support/cli.h"
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::RunCli;
using test::TempDir;

const std::string kBom = "\xEF\xBB\xBF";

using test::EngineXml;

class CliExport : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string decl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
        m_ws.Write("se.xml", decl + "<SearchEngines>" + EngineXml("Google") + EngineXml(G("百度")) +
                                 EngineXml("Yahoo,CN") + "</SearchEngines>");
        m_ws.Write("site.xml", decl + "<WebSites><Site Target=\"" + G("中文网.com") + "\"><keyword>" + G("足球") +
                                   "</keyword></Site><Site Target=\"b.com\"/></WebSites>");
    }
    test::CliResult Export(const std::string& args) {
        return RunCli("--workspace '" + m_ws.path().string() + "' export " + args);
    }

    TempDir m_ws;
};

TEST_F(CliExport, EachNodeKindWritesItsOwnFileAsTheGridShowsIt) {
    // Run 2: 百度's query failed (the journal says why, the history has no line: "失败")
    // and Yahoo,CN was not ticked (an empty field).
    m_ws.Write("data/S_中文网.com.dat", "2008-06-01_10:00:00|Google|120\r\n2008-06-01_10:00:00|" + G("百度") +
                                           "|300\r\n2008-06-01_10:00:00|Yahoo,CN|5\r\n"
                                           "2008-06-02_10:00:00|Google|130\r\n");
    m_ws.Write("data/runs.log", JournalQueryLine("2008-06-02_10:00:00", 2, G("百度"), G("S_中文网.com.dat"), false,
                                                 G("网页下载失败")) + "\r\n");
    m_ws.Write("data/L_中文网.com.dat", "2008-06-01_10:00:00|Google|7\r\n");
    m_ws.Write("data/K_中文网.com_足球.dat", "2008-06-01_10:00:00|" + G("百度") + "|3|1\r\n");
    const std::string header = kBom + "No.,日期,Google,百度,\"Yahoo,CN\"\r\n";
    struct Case {
        std::string args;
        std::string csv;
    } cases[] = {
        {"--site 中文网.com", header + "1,2008-06-02 10:00:00,130,失败,\r\n2,2008-06-01 10:00:00,120,300,5\r\n"},
        {"--site 中文网.com --links", header + "1,2008-06-01 10:00:00,7,,\r\n"},
        {"--links --site 中文网.com", header + "1,2008-06-01 10:00:00,7,,\r\n"},
        {"--keyword 中文网.com 足球", header + "1,2008-06-01 10:00:00,,3,\r\n"},
        // A site in the list without history has none to show.
        {"--site b.com", header},
        {"--site b.com --links", header},
    };
    for (const Case& c : cases) {
        // On a pipe the text alone, unless the mark is asked for.
        test::CliResult r = Export(c.args);
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
        EXPECT_EQ(kBom + r.out, c.csv) << c.args;
        r = Export(c.args + " --bom");
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
        EXPECT_EQ(r.out, c.csv) << c.args;
        // A file has the mark, for the spreadsheet that opens it.
        const auto file = m_ws / "out.csv";
        test::CliResult f = Export(c.args + " --output '" + file.string() + "'");
        EXPECT_EQ(f.status, 0) << c.args << ": " << f.out;
        EXPECT_EQ(f.out, "") << c.args;
        EXPECT_EQ(ReadAll(file), c.csv) << c.args;
        const auto redirected = m_ws / "redirected.csv";
        f = Export(c.args + " > '" + redirected.string() + "'");
        EXPECT_EQ(f.status, 0) << c.args << ": " << f.out;
        EXPECT_EQ(ReadAll(redirected), c.csv) << c.args;
    }
    // So has a terminal (a pseudo-terminal of script(1), with a watchdog).
    if (test::RunShell("command -v script >/dev/null 2>&1").status == 0) {
        const test::ShellResult t = test::RunShell(
            "timeout -k 5 60 script -qec " +
            test::Quoted(std::string(MORVANE_CLI) + " --workspace '" + m_ws.path().string() + "' export --site b.com") +
            " /dev/null");
        EXPECT_EQ(t.status, 0) << t.out;
        EXPECT_EQ(t.out.rfind(header.substr(0, header.size() - 2), 0), 0u) << t.out;
    }
}

TEST_F(CliExport, RefusedRequestsWriteNothing) {
    m_ws.Write("data/S_b.com.dat", "2008-06-01_10:00:00|Google|1\r\n");
    m_ws.Write("plain", "x");
    const std::string under = (m_ws / "plain" / "out.csv").string();
    struct Case {
        std::string args;
        int status;
        std::string message; // part of what it printed
    } cases[] = {
        {"", 2, "usage:"},
        {"--links", 2, "usage:"},
        {"--site b.com --keyword 中文网.com 足球", 2, "usage:"},
        {"--keyword 中文网.com 足球 --links", 2, "usage:"},
        {"--site", 2, "--site: 1 required SITE missing"},
        {"--keyword 中文网.com", 2, "--keyword: 2 required SITE KEYWORD missing"},
        {"--site b.com --output", 2, "--output: 1 required FILE missing"},
        {"--site b.com --format xls", 2, "unknown option: --format"},
        {"--site b.com c.com", 2, "unexpected argument: c.com"},
        {"--site c.com", 2, "没有这个站点: c.com"},
        {"--keyword b.com 足球", 2, "没有这个关键字: b.com 足球"},
        {"--keyword 中文网.com 篮球", 2, "没有这个关键字: 中文网.com 篮球"},
        {"--site b.com --output '" + under + "'", 2, "无法写入文件"},
        {"--site b.com > /dev/full", 1, ""},
    };
    for (const Case& c : cases) {
        test::CliResult r = Export(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
        EXPECT_EQ(r.out.find(kBom), std::string::npos) << c.args << ": " << r.out;
    }
    EXPECT_EQ(ReadAll(m_ws / "plain"), "x");
}

TEST_F(CliExport, AnExistingOutputFileIsReplacedWhole) {
    m_ws.Write("data/S_b.com.dat", "2008-06-01_10:00:00|Google|1\r\n");
    auto out = m_ws.Write("out.csv", std::string(4096, 'z'));
    test::CliResult r = Export("--site b.com --output '" + out.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadAll(out), kBom + "No.,日期,Google,百度,\"Yahoo,CN\"\r\n1,2008-06-01 10:00:00,1,,\r\n");
}

TEST(CliExportCells, NamesAndValuesASpreadsheetWouldRunBecomeText) {
    TempDir ws;
    const std::string decl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
    ws.Write("se.xml", decl + "<SearchEngines>" + EngineXml("=HYPERLINK(&quot;http://x/&quot;)", "http://a/") +
                           EngineXml("@E", "http://b/") + EngineXml("Plain", "http://c/") + "</SearchEngines>");
    ws.Write("site.xml", decl + "<WebSites><Site Target=\"b.com\"/></WebSites>");
    // One value the program wrote (a count), two edited by hand.
    ws.Write("data/S_b.com.dat", "2008-06-01_10:00:00|=HYPERLINK(\"http://x/\")|-1\r\n"
                                 "2008-06-01_10:00:00|@E|+1+1\r\n2008-06-01_10:00:00|Plain|-cmd\r\n");
    test::CliResult r = RunCli("--workspace '" + ws.path().string() + "' export --site b.com");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(kBom + r.out, kBom + "No.,日期,\"'=HYPERLINK(\"\"http://x/\"\")\",'@E,Plain\r\n"
                            "1,2008-06-01 10:00:00,-1,'+1+1,'-cmd\r\n");
}

TEST_F(CliExport, CellsTellNotFoundFailedAndNotAskedApartAndFailedRunsHaveRows) {
    // Runs of the keyword: 06-01 found by Google, not found by 百度 ("0|0"); 06-02 every
    // query failed, so the file has no line of it; 06-03 Google found, 百度 skipped while
    // its engine cooled down (not asked), Yahoo,CN not ticked; 06-04 a failure of another
    // file's query, which is no run of this one.
    const std::string k = G("K_中文网.com_足球.dat");
    m_ws.Write("data/K_中文网.com_足球.dat", "2008-06-01_10:00:00|Google|3|1\r\n2008-06-01_10:00:00|" + G("百度") +
                                               "|0|0\r\n2008-06-03_10:00:00|Google|12|2\r\n");
    m_ws.Write("data/S_中文网.com.dat", "2008-06-01_10:00:00|Google|0\r\n2008-06-01_10:00:00|" + G("百度") +
                                           "|1234567\r\n");
    m_ws.Write("data/runs.log",
               JournalQueryLine("2008-06-02_10:00:00", 2, "Google", k, false, G("网页下载失败")) + "\r\n" +
                   JournalQueryLine("2008-06-02_10:00:00", 2, G("百度"), k, false, "HTTP 503") + "\r\n" +
                   JournalQueryLine("2008-06-02_10:00:00", 2, "Yahoo,CN", k, false, "HTTP 500") + "\r\n" +
                   JournalQueryLine("2008-06-03_10:00:00", 3, "Google", k, true, "12|2") + "\r\n" +
                   JournalSkipLine("2008-06-03_10:00:00", 3, G("百度"), k, G("冷却中")) + "\r\n" +
                   JournalQueryLine("2008-06-04_10:00:00", 4, "Google", G("K_中文网.com_篮球.dat"), false, "x") +
                   "\r\n");
    const std::string header = kBom + "No.,日期,Google,百度,\"Yahoo,CN\"\r\n";
    struct Case {
        std::string args;
        std::string csv;
    } cases[] = {
        {"--keyword 中文网.com 足球", header + "1,2008-06-03 10:00:00,12,,\r\n"
                                               "2,2008-06-02 10:00:00,失败,失败,失败\r\n"
                                               "3,2008-06-01 10:00:00,3,未找到,\r\n"},
        // A count of 0 is a count, not a rank that was not found; counts stay ungrouped.
        {"--site 中文网.com", header + "1,2008-06-01 10:00:00,0,1234567,\r\n"},
    };
    for (const Case& c : cases) {
        test::CliResult r = Export(c.args + " --bom");
        EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
        EXPECT_EQ(r.out, c.csv) << c.args;
    }
    // A site never collected whose first run failed: that run's row alone.
    m_ws.Write("data/runs.log", JournalQueryLine("2008-06-05_10:00:00", 5, G("百度"), "S_b.com.dat", false, "x") +
                                    "\r\n");
    test::CliResult r = Export("--site b.com --bom");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, header + "1,2008-06-05 10:00:00,,失败,\r\n");
}

} // namespace
} // namespace morvane
