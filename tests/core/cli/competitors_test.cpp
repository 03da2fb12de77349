// A keyword's stored result lists read back through morvane-cli: two real runs against the
// test server in which the site moves from 7 to 4; serp's table, TSV and JSON, with the
// links' movement and the hosts above the site; competitors added after both runs ranked
// in both from the stored lists alone; export --competitors; competitors add/list/remove.
#include "data/history.h"
#include "data/workspace.h"
#include "support/cli.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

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

// The first run's page and the second's (the engine's expression keeps each link as
// href="LINK" target="_blank"): site.com 7th, then 4th.
const std::vector<std::string> kRun1 = {
    "http://a.com/1", "http://www.rival.com/x", "http://b.com/1", "http://c.com/1", "http://d.com/1",
    "http://e.com/1", "http://site.com/",       "http://f.com/1", "http://g.com/1", "http://h.com/1",
};
const std::vector<std::string> kRun2 = {
    "http://www.rival.com/x", "http://A.com/1", "http://new.com/1", "http://site.com/", "http://b.com/1",
    "http://c.com/1",         "http://d.com/1", "http://e.com/1",   "http://f.com/1",   "http://g.com/1",
};

// A fixture with one engine and one keyword whose result page changes when a flag is set. Keyword
// queries succeed here, so both runs in TwoRuns must end with status 0.
class CompetitorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The flag is read at each request, so setting it changes the page without touching the
        // engine file. The query and page number are ignored: every request gets the same ten
        // links.
        server.Get("/serp", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(test::ResultsHtml(second ? kRun2 : kRun1, false), "text/html; charset=gb2312");
        });
        const std::string engine =
            "<Serach Target=\"t-E1\"><name>E1</name><charset>GB2312</charset><site><url>" +
            server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
            "</regexpr></site><link><url>" + server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" +
            G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></link><keyword><url>" +
            server.Url("/serp?q={$KEYWORD}&amp;p={$INDEX}") +
            "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
            "<page>3</page></keyword></Serach>";
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine + "</SearchEngines>");
        // other.com has no keyword and takes no part in the runs. It is there as a second site
        // that can have competitors.
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"site.com\">"
                             "<keyword>kw</keyword></Site><Site Target=\"other.com\"/></WebSites>");
    }

    // Every command gets the environment setting, though only collect needs the server.
    test::CliResult Cli(const std::string& args) const {
        return test::RunCli("--workspace '" + ws.path().string() + "' " + args, "MORVANE_ASSUME_ONLINE=1");
    }

    fs::path Data(const std::string& bare) const { return DataFilePath(DataDir(ws.path()), bare); }

    // Both runs; the first one's stamp is moved a day back in every file it wrote, so that
    // the two runs differ without waiting for the clock.
    void TwoRuns() {
        // Fatal checks need a function that returns void, and they leave this helper only, not the
        // test that called it.
        ASSERT_EQ(Cli("collect --all-engines --all-keywords").status, 0);
        const std::string list = test::ReadAll(Data(ResultListName("kw")));
        const std::string stamp = list.substr(0, list.find('|'));
        // An empty stamp would be found at position 0 again after each replacement, and the loop
        // below would not end.
        ASSERT_FALSE(stamp.empty());
        // All files of the data directory are changed, because a stamp left in one of them would
        // no longer match the same run in the others.
        for (const fs::directory_entry& f : fs::directory_iterator(DataDir(ws.path()))) {
            if (!f.is_regular_file())
                continue;
            std::string text = test::ReadAll(f.path());
            // The search starts over after each replacement and ends when the old stamp is gone.
            // Both stamps have the same length, so the rest of the text keeps its place.
            for (size_t at; (at = text.find(stamp)) != std::string::npos;)
                text.replace(at, stamp.size(), kFirstStamp);
            // The stream is a temporary that is closed at the end of the statement, before the
            // next file is read. Binary mode keeps the line ends as they were.
            std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << text;
        }
        // Set only after the first run has ended and its files are restamped, so that the second
        // run alone sees the new page.
        second = true;
        ASSERT_EQ(Cli("collect --all-engines --all-keywords").status, 0);
        const std::string k = test::ReadAll(Data(KeywordHistoryName("site.com", "kw")));
        // The fields after the engine are rank and page. Checking both runs here makes sure that
        // later failures come from reading the lists and not from collecting them.
        ASSERT_NE(k.find(std::string(kFirstStamp) + "|E1|7|1"), std::string::npos) << k;
        ASSERT_NE(k.find("|E1|4|1"), std::string::npos) << k;
    }

    // A fixed value, so a test can name the first run with --run and expect its date in an export.
    static constexpr const char* kFirstStamp = "2026-01-01_08:00:00";
    // Atomic because the server's handler reads it while the test sets it. It is declared before
    // the server and so outlives it, since members are destroyed in reverse order.
    std::atomic<bool> second{false};
    test::TestServer server;
    TempDir ws;
};

TEST_F(CompetitorsTest, SerpShowsMovementMarksAndHostsAboveWithoutARequest) {
    TwoRuns();
    // Added after both runs, typed as a user would.
    const test::CliResult add = Cli("competitors add site.com 'https://www.Rival.com/' b.com");
    ASSERT_EQ(add.status, 0) << add.out;
    EXPECT_EQ(add.out, "added www.rival.com\nadded b.com\n");
    // Taken after both runs, so the comparison at the end covers the add command and every serp
    // call.
    const size_t requests = server.RequestCount();

    const test::CliResult tsv = Cli("serp --keyword site.com kw --format tsv");
    ASSERT_EQ(tsv.status, 0) << tsv.out;
    // Without --run the newest list is shown. A move is the earlier rank less the new one:
    // site.com went from 7 to 4, so up3, and b.com from 3 to 5, so down2. The host is in lower
    // case while the link stays as it was stored.
    EXPECT_EQ(tsv.out, "rank\tpage\tposition\tlink\thost\tmove\tmark\n"
                       "1\t1\t1\thref=\"http://www.rival.com/x\" target=\"_blank\"\twww.rival.com\tup1\tcompetitor\n"
                       "2\t1\t2\thref=\"http://A.com/1\" target=\"_blank\"\ta.com\tdown1\t\n"
                       "3\t1\t3\thref=\"http://new.com/1\" target=\"_blank\"\tnew.com\tnew\t\n"
                       "4\t1\t4\thref=\"http://site.com/\" target=\"_blank\"\tsite.com\tup3\tsite\n"
                       "5\t1\t5\thref=\"http://b.com/1\" target=\"_blank\"\tb.com\tdown2\tcompetitor\n"
                       "6\t1\t6\thref=\"http://c.com/1\" target=\"_blank\"\tc.com\tdown2\t\n"
                       "7\t1\t7\thref=\"http://d.com/1\" target=\"_blank\"\td.com\tdown2\t\n"
                       "8\t1\t8\thref=\"http://e.com/1\" target=\"_blank\"\te.com\tdown2\t\n"
                       "9\t1\t9\thref=\"http://f.com/1\" target=\"_blank\"\tf.com\tdown1\t\n"
                       "10\t1\t10\thref=\"http://g.com/1\" target=\"_blank\"\tg.com\tdown1\t\n");

    // The first run: nothing before it to move from; rival.com second, b.com third.
    const test::CliResult first = Cli(std::string("serp --keyword site.com kw --engine E1 --format tsv --run '") +
                                      kFirstStamp + "'");
    ASSERT_EQ(first.status, 0) << first.out;
    // The two tabs in a row are an empty move field. The competitor mark is there although the
    // host was added after this run, so marks come from the present list of competitors.
    EXPECT_NE(first.out.find("2\t1\t2\thref=\"http://www.rival.com/x\" target=\"_blank\"\twww.rival.com\t\tcompetitor\n"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("7\t1\t7\thref=\"http://site.com/\" target=\"_blank\"\tsite.com\t\tsite\n"), std::string::npos) << first.out;

    const test::CliResult table = Cli("serp --keyword site.com kw");
    ASSERT_EQ(table.status, 0) << table.out;
    // The first character takes the place of the mark column: a star for the site, a plus for a
    // competitor and a blank for the others. Arrows and 新 stand for up, down and new.
    EXPECT_NE(table.out.find("* 4\t1\t↑3\tsite.com\thref=\"http://site.com/\" target=\"_blank\"\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("+ 1\t1\t↑1\twww.rival.com\t"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  3\t1\t新\tnew.com\t"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("排在前面的站点（连续次数）：\n  www.rival.com\t2\n  a.com\t2\n  new.com\t1\n"),
              std::string::npos)
        << table.out;

    // The JSON document read back by a JSON parser.
    if (test::RunShell("command -v python3").status != 0)
        GTEST_SKIP() << "no python3 to read the JSON back";
    const std::string json = test::Quoted(ws / "serp.json");
    const test::CliResult j = Cli("serp --keyword site.com kw --format json");
    ASSERT_EQ(j.status, 0) << j.out;
    // The document goes through a file, which spares quoting its text for the shell. The temporary
    // stream is closed before python3 opens it.
    std::ofstream(ws / "serp.json", std::ios::binary) << j.out;
    // An empty mark is printed as "-", so that each of the five rows has six visible fields.
    const test::ShellResult parsed = test::RunShell(
        "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
        "print(d[\"site\"], d[\"keyword\"], d[\"engine\"], len(d[\"links\"])); "
        "[print(l[\"rank\"], l[\"page\"], l[\"position\"], l[\"host\"], l[\"move\"], l[\"mark\"] or \"-\") "
        "for l in d[\"links\"][:5]]; [print(a[\"host\"], a[\"runs\"]) for a in d[\"above\"]]' " +
        json);
    ASSERT_EQ(parsed.status, 0) << parsed.err << j.out;
    EXPECT_EQ(parsed.out, "site.com kw E1 10\n"
                          "1 1 1 www.rival.com up1 competitor\n"
                          "2 1 2 a.com down1 -\n"
                          "3 1 3 new.com new -\n"
                          "4 1 4 site.com up3 site\n"
                          "5 1 5 b.com down2 competitor\n"
                          "www.rival.com 2\na.com 2\nnew.com 1\n");

    EXPECT_EQ(server.RequestCount(), requests) << "nothing is fetched for a stored list or a competitor";
}

TEST_F(CompetitorsTest, ExportAddsACompetitorColumnPerEngineForEveryStoredRun) {
    TwoRuns();
    ASSERT_EQ(Cli("competitors add site.com rival.com absent.com").status, 0);
    const size_t requests = server.RequestCount();
    const test::CliResult csv = Cli("export --keyword site.com kw --competitors");
    ASSERT_EQ(csv.status, 0) << csv.out;
    EXPECT_NE(csv.out.find("No.,日期,E1,E1 rival.com,E1 absent.com\r\n"), std::string::npos) << csv.out;
    // The second run: the site at 4, rival.com at 1 and absent.com not found. Its date is left out
    // of the search because it comes from the clock.
    EXPECT_NE(csv.out.find(",4,1,未找到\r\n"), std::string::npos) << csv.out;
    // The first run under its fixed stamp, whose underscore is exported as a blank. Its competitor
    // ranks come from the stored list, as no competitor was known when it ran.
    EXPECT_NE(csv.out.find("2026-01-01 08:00:00,7,2,未找到\r\n"), std::string::npos) << csv.out;
    // Without the flag the columns are the engines' alone.
    const test::CliResult plain = Cli("export --keyword site.com kw");
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.out.find("No.,日期,E1\r\n"), std::string::npos) << plain.out;
    EXPECT_EQ(server.RequestCount(), requests);
    // The flag is refused for a site export, which has no keyword and so no result list to rank
    // hosts in.
    EXPECT_EQ(Cli("export --site site.com --competitors").status, 2);
}

TEST_F(CompetitorsTest, AddListRemoveKeepTheFileAndSayWhatIsWrong) {
    ASSERT_EQ(Cli("competitors add site.com x.com Y.com x.com").status, 0);
    ASSERT_EQ(Cli("competitors add other.com z.com").status, 0);
    // A host given twice is kept once, hosts are stored in lower case, and they keep the order
    // they were typed in. The bar separates hosts, and an empty line separates sections.
    EXPECT_EQ(test::ReadAll(ws / "competitors.ini"), "[site.com]\r\nHosts=x.com|y.com\r\n\r\n[other.com]\r\nHosts=z.com\r\n");
    EXPECT_EQ(Cli("competitors list").out, "site.com\n  x.com\n  y.com\nother.com\n  z.com\n");
    EXPECT_EQ(Cli("competitors list other.com").out, "other.com\n  z.com\n");

    const test::CliResult removed = Cli("competitors remove site.com X.COM");
    ASSERT_EQ(removed.status, 0) << removed.out;
    // The host is found whatever its case, and the answer shows it as it is stored.
    EXPECT_EQ(removed.out, "removed x.com\n");
    ASSERT_EQ(Cli("competitors remove other.com z.com").status, 0);
    // Removing the last host of other.com takes its section away too, so no empty Hosts entry
    // remains.
    EXPECT_EQ(test::ReadAll(ws / "competitors.ini"), "[site.com]\r\nHosts=y.com\r\n\r\n");

    // These cases build on the state above: site.com has only y.com left, and no collect has run
    // in this test, so serp has a valid keyword but no stored list. A bar in a host name is
    // refused, since the file would read it back as two hosts.
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"competitors add nosuch.com a.com", "没有这个站点: nosuch.com"},
        {"competitors remove site.com q.com", "不是site.com的对手"},
        {"competitors add site.com", "HOST is required"},
        {"competitors add site.com 'a|b.com'", "not a host"},
        {"serp --keyword site.com kw", "没有保存的结果页"},
        {"serp --keyword site.com nokw", "没有这个关键字"},
        {"serp --keyword site.com kw --format xml", "--format"},
        {"serp --format tsv", "--keyword is required"},
    };
    for (const Case& c : cases) {
        const test::CliResult r = Cli(c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // A refused command must leave the file byte for byte as it was.
    EXPECT_EQ(test::ReadAll(ws / "competitors.ini"), "[site.com]\r\nHosts=y.com\r\n\r\n");
}

} // namespace
} // namespace morvane
