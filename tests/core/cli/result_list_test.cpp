// The result lists a run keeps (data/R_<keyword>.dat), written by real runs of
// morvane-cli collect against the test server: for every run a K_ file holds, the rank read
// back from the list by the query's own rule is the K_ file's; only pages read are listed,
// each once; a failed query lists nothing of its own; old runs are trimmed at the start.
#include "data/history.h"
#include "query/resultlist.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::TempDir;

test::CliResult Collect(const TempDir& ws) {
    return test::RunCli("--workspace '" + ws.path().string() + "' collect --all-engines --all-keywords",
                        "MORVANE_ASSUME_ONLINE=1");
}

// Ten links of a page nobody tracks.
std::vector<std::string> Filler(const std::string& keyword, int page) {
    std::vector<std::string> links;
    for (int i = 1; i <= 10; ++i)
        links.push_back("http://www.f" + std::to_string(i) + "-" + keyword + "-p" + std::to_string(page) + ".com/x");
    return links;
}

// The result pages of each keyword: pages[k][p - 1] is page p; an empty page answers 500.
std::map<std::string, std::vector<std::vector<std::string>>> Pages() {
    std::map<std::string, std::vector<std::vector<std::string>>> pages;
    // The third link of page 1 again on page 2, in capitals, before the site: not counted.
    auto p1 = Filler("caps", 1);
    auto p2 = std::vector<std::string>{"HTTP://WWW.F3-CAPS-P1.COM/X", "http://caps.com/x"};
    pages["caps"] = {p1, p2, Filler("caps", 3)};
    // "www.sub.com" is found in another sub-domain of it.
    p1 = Filler("sub", 1);
    p1[3] = "http://blog.sub.com/a";
    pages["sub"] = {p1, Filler("sub", 2), Filler("sub", 3)};
    pages["none"] = {Filler("none", 1), Filler("none", 2), Filler("none", 3)};
    // Two sites on one keyword, on pages 1 and 2.
    p1 = Filler("shared", 1);
    p1[2] = "http://one.com/";
    p2 = Filler("shared", 2);
    p2[4] = "http://two.com/";
    pages["shared"] = {p1, p2, Filler("shared", 3)};
    // Page 2 fails: early.com ranked before it, late.com's query fails.
    p1 = Filler("broken", 1);
    p1[1] = "http://early.com/";
    pages["broken"] = {p1, {}, Filler("broken", 3)};
    // The only query of this keyword fails on page 2.
    pages["lone"] = {Filler("lone", 1), {}, Filler("lone", 3)};
    return pages;
}

// The sites and their keywords.
const std::vector<std::pair<std::string, std::string>> kTracked = {
    {"caps.com", "caps"},  {"www.sub.com", "sub"},  {"none.com", "none"},   {"one.com", "shared"},
    {"two.com", "shared"}, {"early.com", "broken"}, {"late.com", "broken"}, {"lone.com", "lone"},
};

class ResultListTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto pages = Pages();
        server.Get("/serp", [pages](const httplib::Request& req, httplib::Response& res) {
            const auto it = pages.find(req.get_param_value("q"));
            const size_t p = std::stoul(req.get_param_value("p"));
            if (it == pages.end() || p < 1 || p > it->second.size() || it->second[p - 1].empty()) {
                res.status = 500;
                res.set_content("error", "text/plain");
                return;
            }
            res.set_content(test::ResultsHtml(it->second[p - 1], false), "text/html; charset=gb2312");
        });
        Seed(ws);
    }
    void Seed(const TempDir& w) const {
        auto engine = [&](const std::string& name) {
            return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
                   server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
                   "</regexpr></site><link><url>" + server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" +
                   G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></link><keyword><url>" +
                   server.Url("/serp?q={$KEYWORD}&amp;p={$INDEX}") +
                   "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
                   "<page>3</page></keyword></Serach>";
        };
        w.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine("E1") + engine("E2") +
                              "</SearchEngines>");
        std::map<std::string, std::vector<std::string>> bySite;
        std::vector<std::string> order;
        for (const auto& [site, keyword] : kTracked) {
            if (!bySite.count(site))
                order.push_back(site);
            bySite[site].push_back(keyword);
        }
        std::string sites;
        for (const std::string& site : order) {
            sites += "<Site Target=\"" + site + "\">";
            for (const std::string& k : bySite[site])
                sites += "<keyword>" + k + "</keyword>";
            sites += "</Site>";
        }
        w.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites>" + sites + "</WebSites>");
    }

    test::TestServer server;
    TempDir ws;
};

// "stamp|engine" -> "rank|page" of a K_ file.
std::map<std::string, std::string> Ranks(const fs::path& file) {
    std::map<std::string, std::string> ranks;
    if (!fs::exists(file))
        return ranks;
    for (const std::string& line : ReadHistoryLines(file)) {
        const std::vector<std::string> f = SplitHistoryFields(line);
        if (f.size() == 4)
            ranks[f[0] + "|" + f[1]] = f[2] + "|" + f[3];
    }
    return ranks;
}

std::map<std::string, ResultRun> Runs(const fs::path& file) {
    std::map<std::string, ResultRun> runs;
    for (ResultRun& r : ResultRunsOf(ReadResultList(file)))
        runs[r.Stamp + "|" + r.Engine] = std::move(r);
    return runs;
}

TEST_F(ResultListTest, TheRankReadBackFromEveryStoredListIsTheHistoryFilesRank) {
    const test::CliResult r = Collect(ws);
    ASSERT_EQ(r.status, 3) << r.out; // late.com and lone.com fail on page 2
    ASSERT_NE(r.out.find("queries started: 16, lines written: 12, queries failed: 4"), std::string::npos) << r.out;

    // What each K_ file holds for both engines, and how deep each keyword's list goes.
    struct Case {
        std::string Site, Keyword, Rank; // "" : the query failed, no K_ line
        size_t ListedPages;              // pages in the keyword's list, each engine
    };
    const std::vector<Case> cases = {
        {"caps.com", "caps", "11|2", 2},    {"www.sub.com", "sub", "4|1", 1}, {"none.com", "none", "0|0", 3},
        {"one.com", "shared", "3|1", 2},    {"two.com", "shared", "15|2", 2}, {"early.com", "broken", "2|1", 1},
        {"late.com", "broken", "", 1},      {"lone.com", "lone", "", 0},
    };
    std::map<std::string, std::set<std::string>> rankedRuns; // keyword -> runs some site ranked in
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Site + " " + c.Keyword);
        const std::map<std::string, std::string> ranks = Ranks(ws / "data" / KeywordHistoryName(c.Site, c.Keyword));
        const std::map<std::string, ResultRun> runs = Runs(ws / "data" / ResultListName(c.Keyword));
        ASSERT_EQ(ranks.size(), c.Rank.empty() ? 0u : 2u);
        for (const auto& [run, rank] : ranks) {
            EXPECT_EQ(rank, c.Rank) << run;
            const auto it = runs.find(run);
            ASSERT_NE(it, runs.end()) << run << " has no list";
            EXPECT_EQ(RankInRun(it->second, c.Site), rank) << run;
            rankedRuns[c.Keyword].insert(run);
        }
        EXPECT_EQ(runs.size(), c.ListedPages ? 2u : 0u);
        for (const auto& [run, list] : runs) {
            EXPECT_EQ(list.Pages.size(), c.ListedPages) << run;
            for (const PageMatches& page : list.Pages)
                EXPECT_FALSE(page.Matches.empty()) << run;
        }
    }
    // A list belongs to a run that some site of its keyword ranked in.
    for (const Case& c : cases)
        for (const auto& [run, list] : Runs(ws / "data" / ResultListName(c.Keyword)))
            EXPECT_TRUE(rankedRuns[c.Keyword].count(run)) << c.Keyword << " " << run;
    EXPECT_FALSE(fs::exists(ws / "data" / ResultListName("lone")));

    // Each page once, whichever of the sites read it, its matches as found: shared's page 1
    // was read by both of its sites.
    const std::vector<ResultLine> shared = ReadResultList(ws / "data" / ResultListName("shared"));
    EXPECT_EQ(shared.size(), 2u * 20u);
    std::set<std::string> seen;
    for (const ResultLine& l : shared)
        EXPECT_TRUE(seen.insert(l.Stamp + l.Engine + std::to_string(l.Page) + "|" + std::to_string(l.Position)).second);
    const std::vector<ResultLine> caps = ReadResultList(ws / "data" / ResultListName("caps"));
    ASSERT_EQ(caps.size(), 2u * 12u);
    EXPECT_EQ(caps[10].Page, 2);
    EXPECT_EQ(caps[10].Position, 1);
    EXPECT_EQ(caps[10].Link, "href=\"HTTP://WWW.F3-CAPS-P1.COM/X\" target=\"_blank\"");
    // The file's own bytes: CR LF lines split at their first four "|".
    const std::string bytes = test::ReadAll(ws / "data" / ResultListName("caps"));
    EXPECT_NE(bytes.find("|E1|2|2|href=\"http://caps.com/x\" target=\"_blank\"\r\n"), std::string::npos);
}

TEST_F(ResultListTest, AListKeepsTheLastRunsItIsToldAtTheStartOfARun) {
    // Three runs of another day, older than this one; a line without a stamp stays.
    const std::string old = "2020-01-01_10:00:00|E1|1|1|http://a/\r\n"
                            "2020-01-02_10:00:00|E1|1|1|http://b/\r\n"
                            "2020-01-02_10:00:00|E1|1|2|http://c/\r\n"
                            "2020-01-03_10:00:00|E2|1|1|http://d/\r\n";
    struct Case {
        std::string Setting; // the line in section Collect; "": none
        std::set<std::string> OldKept;
    };
    const std::vector<Case> cases = {
        {"KeepResultRuns=2", {"2020-01-03_10:00:00"}},
        // With this run's list the file holds 4 runs: within the slack of 1, it is not rewritten.
        {"KeepResultRuns=3", {"2020-01-01_10:00:00", "2020-01-02_10:00:00", "2020-01-03_10:00:00"}},
        {"KeepResultRuns=1", {}},
        {"KeepResultRuns=0", {"2020-01-01_10:00:00", "2020-01-02_10:00:00", "2020-01-03_10:00:00"}},
        {"", {"2020-01-01_10:00:00", "2020-01-02_10:00:00", "2020-01-03_10:00:00"}}, // default 365
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Setting);
        TempDir w;
        Seed(w);
        if (!c.Setting.empty())
            w.Write("Fennix.ini", "[Collect]\r\n" + c.Setting + "\r\n");
        w.Write("data/" + ResultListName("sub"), old);
        const test::CliResult r = Collect(w);
        ASSERT_EQ(r.status, 3) << r.out;
        std::set<std::string> oldKept, fresh;
        for (const ResultLine& l : ReadResultList(w / "data" / ResultListName("sub")))
            (l.Stamp.starts_with("2020-") ? oldKept : fresh).insert(l.Stamp);
        EXPECT_EQ(oldKept, c.OldKept);
        EXPECT_EQ(fresh.size(), 1u); // this run's list is there whatever is kept
        // The trim costs the run none of its ranks.
        EXPECT_EQ(Ranks(w / "data" / KeywordHistoryName("www.sub.com", "sub")).size(), 2u);
    }
}

} // namespace
} // namespace morvane
