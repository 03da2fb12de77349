// The overview over hand-written history files and journal lines: the current rank, the
// change since the previous successful run (a failed run never a drop), the changes since
// 7 and 30 days ago, the best rank and the cache that keeps it while files grow or are
// rewritten, two engines apart, keywords sharing one history file, the landing link of a
// stored result list, the sites' counts and the filters.
#include "data/history.h"
#include "data/historyview.h"
#include "data/workspace.h"
#include "query/journal.h"
#include "query/overview.h"
#include "query/resultlist.h"
#include "support/tempdir.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;

using Sites = std::vector<SiteEntry>;

// 64-bit because products with it outgrow 32 bits: 40 days are 3,456,000,000 ms, above the int32_t
// maximum of 2,147,483,647.
constexpr int64_t kDay = 24LL * 60 * 60 * 1000;

// A fixed moment in place of the clock, so results do not depend on the day the tests run. That it
// is noon matters for the comparisons with 7 and 30 days ago, where runs lie before or after that
// hour.
int64_t Now() {
    int64_t ms = 0;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(ParseStampDateTime("2026-12-21 12:00:00", ms));
    return ms;
}

// The history's stamp of a run days before Now(), at hh:00.
std::string Day(int daysAgo, int hour = 8) {
    int64_t ms = 0;
    ParseStampDateTime("2026-12-21 00:00:00", ms);
    ms -= static_cast<int64_t>(daysAgo) * kDay;
    // The hour is added to midnight of the day, in seconds: Day(7, 13) becomes
    // 2026-12-14_13:00:00.
    const std::time_t t = static_cast<std::time_t>(ms / 1000) + hour * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    // The fields run from year to second with leading zeros, so stamps sort as text in order of
    // time. The 19 characters fit the buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%d_%H:%M:%S", &tm);
    return buf;
}

// One history line in its parts. For a rank, Value holds a bar of its own, so the finished line
// has four fields; for a count it has three.
struct Line {
    std::string Stamp;
    std::string Engine;
    std::string Value; // "rank|page" or a count
};

// Ends each line with CRLF, which Append relies on to split the text again. An empty list gives an
// empty text, the history of a keyword that was not measured yet.
std::string Lines(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& l : lines)
        text += l.Stamp + "|" + l.Engine + "|" + l.Value + "\r\n";
    return text;
}

// A workspace whose site.xml and se.xml the input stands for: the history and the journal
// are written by hand.
struct Workspace {
    TempDir Dir;
    OverviewInput Input;

    // Leaves the data directory ready but empty. Tests may still change Input, such as its tags,
    // before they call Build.
    Workspace(std::vector<SiteEntry> sites, std::vector<std::string> engines = {"E1"}) {
        Input.AppDir = Dir.path();
        Input.Sites = std::move(sites);
        Input.Engines = std::move(engines);
        Input.NowMSecs = Now();
        std::filesystem::create_directories(DataDir(Dir.path()));
    }
    // Goes through the program's own DataFilePath, so the tests write to the same file that the
    // overview reads.
    std::filesystem::path File(const std::string& bare) const { return DataFilePath(DataDir(Dir.path()), bare); }
    // At the name on disk of the bare name (UTF-8 for a GBK name).
    void Write(const std::string& bare, const std::string& text) const {
        Dir.Write("data/" + File(bare).filename().string(), text);
    }
    // Cuts the text at each CRLF and hands the lines on without it to AppendHistoryLine, the
    // program's own way to add a run. The text must end in CRLF, as Lines makes it; otherwise the
    // search for the end finds nothing and the position is wrong.
    void Append(const std::string& bare, const std::string& text) const {
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            AppendHistoryLine(File(bare), text.substr(at, end - at));
            at = end + 2;
        }
    }
    // Writes the journal from the full list, so a test passes all its lines in one call. An empty
    // list gives an empty journal.
    void Journal(const std::vector<std::string>& lines) const {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\r\n";
        Dir.Write("data/runs.log", text);
    }
};

// A journal line with the success flag off; its last field then holds the reason. For a successful
// run the same field holds the value, such as "2|1".
std::string Failed(const std::string& stamp, int64_t run, const std::string& engine, const std::string& bare,
                   const std::string& reason) {
    return JournalQueryLine(stamp, run, engine, bare, false, reason);
}

// The reference points into the overview passed in, so look the row up again after assigning a new
// result to it. The names must match exactly, and without a site to go by the first row with the
// keyword wins.
const OverviewRankRow& RowOf(const Overview& ov, const std::string& keyword, const std::string& engine = "E1") {
    for (const OverviewRankRow& r : ov.Ranks)
        if (r.Keyword == keyword && r.Engine == engine)
            return r;
    ADD_FAILURE() << "no row " << keyword << " " << engine;
    // Static, so that the reference stays valid after the return. The test has already been marked
    // as failed by then.
    static const OverviewRankRow none;
    return none;
}

TEST(Overview, TheCurrentRankAndItsChangeSinceThePreviousSuccessfulRun) {
    struct Case {
        const char* Name;
        std::vector<std::pair<int, std::string>> Lines; // days ago, "rank|page"
        std::vector<int> FailedDays;                   // runs the journal says failed
        OverviewState State;
        int32_t Rank;
        const char* Change; // as the table shows it (UTF-8)
        // The rank of the newest successful run. It outlives a failure: in "failed now" Rank is 0
        // while LastRank stays 4.
        int32_t LastRank;
        // The rank of the successful run before that one. 0 means that there was none, as in
        // "first", or that the site was not found, as in "in"; the change text tells the two
        // apart.
        int32_t PrevRank;
    };
    const Case cases[] = {
        {"up", {{2, "7|1"}, {1, "4|1"}}, {}, OverviewState::Found, 4, "↑3", 4, 7},
        {"down", {{2, "4|1"}, {1, "12|2"}}, {}, OverviewState::Found, 12, "↓8", 12, 4},
        {"same", {{2, "4|1"}, {1, "4|1"}}, {}, OverviewState::Found, 4, "不变", 4, 4},
        {"out", {{2, "5|1"}, {1, "0|0"}}, {}, OverviewState::NotFound, 0, "跌出", 0, 5},
        {"in", {{2, "0|0"}, {1, "5|1"}}, {}, OverviewState::Found, 5, "新进", 5, 0},
        {"first", {{1, "5|1"}}, {}, OverviewState::Found, 5, "", 5, 0},
        // The newest run failed: shown as failed, never as 跌出, the last rank kept.
        {"failed now", {{3, "7|1"}, {2, "4|1"}}, {1}, OverviewState::Failed, 0, "失败", 4, 4},
        // A failure between two runs: the change is against the run before it.
        {"failed between", {{3, "7|1"}, {1, "4|1"}}, {2}, OverviewState::Found, 4, "↑3", 4, 7},
        // A line whose run the journal says failed is no previous run.
        {"line of a failed run", {{3, "7|1"}, {2, "0|0"}, {1, "4|1"}}, {2}, OverviewState::Found, 4, "↑3", 4, 7},
        {"never measured", {}, {}, OverviewState::None, 0, "", 0, 0},
        {"only failed", {}, {1}, OverviewState::Failed, 0, "失败", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new workspace and a new cache per case, so nothing cached from one case reaches the
        // next.
        Workspace ws(Sites{{"a.com", {"k"}}});
        const std::string bare = KeywordHistoryName("a.com", "k");
        std::vector<Line> lines;
        for (const auto& [days, value] : c.Lines)
            lines.push_back({Day(days), "E1", value});
        ws.Write(bare, Lines(lines));
        // Run numbers are 10 less the days ago, so later runs get higher ones: 2 days ago is run
        // 8, yesterday is run 9.
        std::vector<std::string> journal;
        for (int days : c.FailedDays)
            journal.push_back(Failed(Day(days), 10 - days, "E1", bare, G("连接超时")));
        ws.Journal(journal);

        OverviewCache cache;
        const Overview ov = cache.Build(ws.Input);
        ASSERT_EQ(ov.Ranks.size(), 1u);
        const OverviewRankRow& r = ov.Ranks[0];
        EXPECT_EQ(r.State, c.State);
        EXPECT_EQ(r.Rank, c.Rank);
        EXPECT_EQ(GbkToUtf8(OverviewChangeText(r.Change)), c.Change);
        EXPECT_EQ(r.LastRank, c.LastRank);
        EXPECT_EQ(r.PrevRank, c.PrevRank);
        if (c.State == OverviewState::Failed) {
            EXPECT_EQ(r.Reason, G("连接超时"));
            // The row carries the stamp of the failed run, not of the last good one. Both cases
            // that end in a failure have it one day ago.
            EXPECT_EQ(r.Stamp, Day(1));
        }
        if (c.State == OverviewState::Found) {
            // The cases list their runs from old to new, so the last one is current. The page is
            // what follows the bar: "12|2" gives 2.
            EXPECT_EQ(r.Page, std::stoi(c.Lines.back().second.substr(c.Lines.back().second.find('|') + 1)));
        }
    }
}

TEST(Overview, TwoEnginesOfOneFileStayApart) {
    Workspace ws(Sites{{"a.com", {"k"}}}, {"E1", "E2"});
    const std::string bare = KeywordHistoryName("a.com", "k");
    // Engine names match ignoring ASCII case, as the history views match them.
    ws.Write(bare, Lines({{Day(3), "E1", "7|1"}, {Day(3), "e2", "3|1"}, {Day(2), "E1", "4|1"}, {Day(2), "E2", "9|1"},
                          {Day(2), "Other", "1|1"}}));
    // The journal reports a success with "2|1" for E1, but no such line is in the history file. E1
    // must stay at rank 4, since ranks come from the history and the journal adds the failures.
    ws.Journal({JournalQueryLine(Day(1), 3, "E1", bare, true, "2|1"), Failed(Day(1), 3, "E2", bare, G("被拦截"))});
    OverviewCache cache;
    const Overview ov = cache.Build(ws.Input);
    // The line of "Other" gives no row, because the rows follow the engines of the input.
    ASSERT_EQ(ov.Ranks.size(), 2u);
    const OverviewRankRow& e1 = RowOf(ov, "k", "E1");
    const OverviewRankRow& e2 = RowOf(ov, "k", "E2");
    EXPECT_EQ(e1.State, OverviewState::Found);
    EXPECT_EQ(e1.Rank, 4);
    EXPECT_EQ(e1.Change.What, OverviewChange::Kind::Up);
    EXPECT_EQ(e1.Change.By, 3);
    EXPECT_EQ(e1.BestRank, 4);
    // The trend runs from the oldest to the newest run.
    EXPECT_EQ(e1.Trend, (std::vector<int32_t>{7, 4}));
    EXPECT_EQ(e2.State, OverviewState::Failed);
    EXPECT_EQ(e2.Reason, G("被拦截"));
    EXPECT_EQ(e2.LastRank, 9);
    // The best rank stands on the line spelled "e2", so it is found only if case is ignored.
    EXPECT_EQ(e2.BestRank, 3);
    EXPECT_EQ(e2.Trend, (std::vector<int32_t>{3, 9}));
}

TEST(Overview, ChangesSinceSevenAndThirtyDaysAgoAndTheBestRank) {
    Workspace ws(Sites{{"a.com", {"k", "young"}}});
    ws.Write(KeywordHistoryName("a.com", "k"),
             Lines({{Day(40), "E1", "2|1"}, {Day(31), "E1", "15|2"}, {Day(10), "E1", "12|2"}, {Day(7, 13), "E1", "30|3"},
                    {Day(6), "E1", "8|1"}, {Day(0), "E1", "5|1"}}));
    // Measured for the first time three days ago: nothing to compare with a week back.
    ws.Write(KeywordHistoryName("a.com", "young"), Lines({{Day(3), "E1", "0|0"}, {Day(0), "E1", "6|1"}}));
    OverviewCache cache;
    const Overview ov = cache.Build(ws.Input);
    const OverviewRankRow& k = RowOf(ov, "k");
    // 7 days ago is 2026-12-14 12:00: the run of 13:00 that day is after it, that of the 10th before.
    EXPECT_EQ(GbkToUtf8(OverviewChangeText(k.Change7)), "↑7");
    // 30 days ago is 2026-11-21 12:00. The last run before it is that of 31 days ago with rank 15,
    // and 15 to 5 is up 10.
    EXPECT_EQ(GbkToUtf8(OverviewChangeText(k.Change30)), "↑10");
    EXPECT_EQ(GbkToUtf8(OverviewChangeText(k.Change)), "↑3");
    // The best rank is taken over the whole file, not the last 30 days: the 2 is from 40 days ago.
    EXPECT_EQ(k.BestRank, 2);
    EXPECT_EQ(k.BestStamp, Day(40));
    EXPECT_EQ(k.Trend, (std::vector<int32_t>{2, 15, 12, 30, 8, 5}));
    const OverviewRankRow& young = RowOf(ov, "young");
    EXPECT_EQ(young.Change7.What, OverviewChange::Kind::None);
    EXPECT_EQ(young.Change30.What, OverviewChange::Kind::None);
    // The run of three days ago did not find the site, so the 6 counts as new and not as a rise.
    EXPECT_EQ(young.Change.What, OverviewChange::Kind::New);
}

TEST(Overview, TheCacheReadsOnlyWhatWasAppendedAndSeesARewrite) {
    Workspace ws(Sites{{"a.com", {"k"}}});
    const std::string bare = KeywordHistoryName("a.com", "k");
    // Sixty runs, one a day up to yesterday: rank 9 throughout except for a 3 fifty days ago. That
    // puts the best rank far from the end of the file, where a reader of the last lines would miss
    // it.
    std::vector<Line> lines;
    for (int d = 60; d >= 1; --d)
        lines.push_back({Day(d), "E1", d == 50 ? "3|1" : "9|1"});
    ws.Write(bare, Lines(lines));
    OverviewCache cache;
    Overview ov = cache.Build(ws.Input);
    EXPECT_EQ(RowOf(ov, "k").BestRank, 3);
    EXPECT_EQ(RowOf(ov, "k").BestStamp, Day(50));
    const uint64_t whole = std::filesystem::file_size(ws.File(bare));
    // At least the size of the history file, as the build may read other files as well.
    EXPECT_GE(cache.BytesRead(), whole);

    // Nothing changed: nothing read.
    ov = cache.Build(ws.Input);
    // BytesRead counts the latest Build alone, so an unchanged workspace gives 0 and not the
    // earlier sum.
    EXPECT_EQ(cache.BytesRead(), 0u);
    EXPECT_EQ(RowOf(ov, "k").BestRank, 3);

    // A better rank appended: only the new line is read, and it is the best.
    const std::string line = Day(0) + "|E1|1|1";
    ws.Append(bare, Lines({{Day(0), "E1", "1|1"}}));
    ov = cache.Build(ws.Input);
    // The two extra bytes are the CRLF that AppendHistoryLine puts after the line.
    EXPECT_EQ(cache.BytesRead(), line.size() + 2);
    EXPECT_EQ(RowOf(ov, "k").BestRank, 1);
    EXPECT_EQ(RowOf(ov, "k").BestStamp, Day(0));
    // From 9 to 1 is up 8. The 9 comes from a line read by an earlier Build, so the cache must
    // keep the latest ranks and not just the best one.
    EXPECT_EQ(GbkToUtf8(OverviewChangeText(RowOf(ov, "k").Change)), "↑8");
    // The file now holds 61 runs, but the trend stops at its fixed length.
    EXPECT_EQ(RowOf(ov, "k").Trend.size(), kOverviewTrendRuns);

    // The run deleted again (the file rewritten): read whole, the old best back.
    DeleteStampLines(ws.File(bare), Day(0));
    ov = cache.Build(ws.Input);
    // Bytes already read cannot be taken as still valid once the file was rewritten, so the count
    // is that of a full read again.
    EXPECT_GE(cache.BytesRead(), whole);
    // The 1 was deleted with its run. A cache that merely kept the smallest rank it had seen would
    // still show it.
    EXPECT_EQ(RowOf(ov, "k").BestRank, 3);
    EXPECT_EQ(RowOf(ov, "k").Rank, 9);

    // A last line without its line end counts, and is not counted twice once ended.
    {
        // Written straight to the file, because Append passes on complete lines and this one must
        // lack its end.
        std::FILE* f = std::fopen(ws.File(bare).c_str(), "ab");
        ASSERT_TRUE(f);
        std::fputs((Day(0) + "|E1|2|1").c_str(), f);
        std::fclose(f);
    }
    ov = cache.Build(ws.Input);
    EXPECT_EQ(RowOf(ov, "k").Rank, 2);
    EXPECT_EQ(RowOf(ov, "k").BestRank, 2);
    // The open line must be ended before the new one is added. If the two ran together, ranks 2
    // and 4 could not appear as separate runs below.
    ws.Append(bare, Lines({{Day(0, 9), "E1", "4|1"}}));
    ov = cache.Build(ws.Input);
    EXPECT_EQ(RowOf(ov, "k").Rank, 4);
    EXPECT_EQ(RowOf(ov, "k").PrevRank, 2);
    // The newer run is worse, so the best rank stays with the line that was first read without its
    // end.
    EXPECT_EQ(RowOf(ov, "k").BestRank, 2);
}

TEST(Overview, KeywordsSharingOneHistoryFileAreShownOnceWithAWarning) {
    // "K_a_b_c.dat" is the file of a_b's "c" and of a's "b_c".
    Workspace ws(Sites{{"a_b", {"c"}}, {"a", {"b_c", "d"}}});
    ws.Write(KeywordHistoryName("a_b", "c"), Lines({{Day(1), "E1", "3|1"}}));
    OverviewCache cache;
    const Overview ov = cache.Build(ws.Input);
    // Three keywords give two rows, because "c" and "b_c" lead to the same file. The row goes to
    // the site that comes first in the input, here a_b.
    ASSERT_EQ(ov.Ranks.size(), 2u);
    EXPECT_EQ(ov.Ranks[0].Site, "a_b");
    EXPECT_EQ(ov.Ranks[0].Rank, 3);
    EXPECT_EQ(ov.Ranks[1].Keyword, "d");
    ASSERT_EQ(ov.Warnings.size(), 1u);
    EXPECT_NE(ov.Warnings[0].find("K_a_b_c.dat"), std::string::npos) << GbkToUtf8(ov.Warnings[0]);
    // The warning is in GBK, so it is searched for GBK bytes; the conversion above serves the
    // failure message alone.
    EXPECT_NE(ov.Warnings[0].find(G("共用历史文件")), std::string::npos);
}

TEST(Overview, TheLandingLinkComesFromTheStoredResultListOfTheRun) {
    Workspace ws(Sites{{"example.com", {G("足球")}}, {"other.com", {G("足球")}}});
    // The keyword is in GBK, and both sites have it. They share one result list, which is named
    // after the keyword, while each has a history file of its own.
    const std::string keyword = G("足球");
    ws.Write(KeywordHistoryName("example.com", keyword), Lines({{Day(2), "E1", "2|1"}, {Day(1), "E1", "3|1"}}));
    // other.com's newest line is of a run the list does not hold.
    ws.Write(KeywordHistoryName("other.com", keyword), Lines({{Day(0), "E1", "1|1"}}));
    // The list holds two runs, and example.com has a different link in each. The stamp and engine
    // of the newest history line decide which run is used.
    ws.Write(ResultListName(keyword),
             ResultPageLines(Day(2), "E1", 1, {"http://a.com/", "http://example.com/old"}) + "\r\n" +
                 ResultPageLines(Day(1), "E1", 1, {"http://a.com/", "http://b.com/", "http://www.example.com/new"}) +
                 "\r\n");
    OverviewCache cache;
    const Overview ov = cache.Build(ws.Input);
    ASSERT_EQ(ov.Ranks.size(), 2u);
    EXPECT_EQ(ov.Ranks[0].Landing, "http://www.example.com/new");
    // No link is better than one from another run: the list has nothing for the stamp of
    // other.com's line.
    EXPECT_EQ(ov.Ranks[1].Landing, "");
}

TEST(Overview, CountsOfIndexPagesAndLinksWithTheirChange) {
    // The site has no keywords, yet it gets its counts.
    Workspace ws(Sites{{"a.com", {}}}, {"E1", "E2"});
    ws.Write(SiteHistoryName("a.com"), Lines({{Day(9), "E1", "100"}, {Day(1), "E1", "120"}, {Day(1), "E2", "50"}}));
    ws.Write(LinkHistoryName("a.com"), Lines({{Day(2), "E1", "40"}, {Day(1), "E1", "0"}}));
    ws.Journal({Failed(Day(0), 5, "E2", SiteHistoryName("a.com"), G("无法连接"))});
    OverviewCache cache;
    const Overview ov = cache.Build(ws.Input);
    ASSERT_EQ(ov.Counts.size(), 4u); // pages E1, E2, links E1, E2
    EXPECT_FALSE(ov.Counts[0].Links);
    EXPECT_EQ(ov.Counts[0].Value, 120);
    EXPECT_EQ(GbkToUtf8(OverviewChangeText(ov.Counts[0].Change)), "↑20");
    // The run of nine days ago is the last one before the seven-day mark, so the change is again
    // 120 less 100.
    EXPECT_EQ(GbkToUtf8(OverviewChangeText(ov.Counts[0].Change7)), "↑20");
    EXPECT_EQ(ov.Counts[1].State, OverviewState::Failed);
    EXPECT_EQ(ov.Counts[1].Reason, G("无法连接"));
    // The failed run leaves the last good count in place, as it does for ranks.
    EXPECT_EQ(ov.Counts[1].LastValue, 50);
    EXPECT_TRUE(ov.Counts[2].Links);
    EXPECT_EQ(ov.Counts[2].State, OverviewState::Found); // a count of 0 is a count
    // A fall to 0 is shown as a number, 40 less 0, where a rank of 0 would mean that the site
    // dropped out.
    EXPECT_EQ(GbkToUtf8(OverviewChangeText(ov.Counts[2].Change)), "↓40");
    // No line and no failure is known for the links of E2, but the row is there all the same.
    EXPECT_EQ(ov.Counts[3].State, OverviewState::None);
}

TEST(Overview, SitesCountTheirKeywordsNowAndAtThePreviousRunAndTheFiltersPickRows) {
    Workspace ws(Sites{{"a.com", {"k1", "k2", "k3", "k4", "k5"}}, {"b.com", {"k1"}}});
    // Gives a keyword two runs, two days ago and yesterday. The journal entry for k5 is dated
    // today, so it comes after both.
    auto put = [&](const std::string& site, const std::string& k, const std::string& before, const std::string& now) {
        ws.Write(KeywordHistoryName(site, k), Lines({{Day(2), "E1", before}, {Day(1), "E1", now}}));
    };
    put("a.com", "k1", "5|1", "2|1");   // top 3 now, top 10 before
    put("a.com", "k2", "8|1", "9|1");   // top 10
    put("a.com", "k3", "0|0", "25|3");  // 11-30, new
    put("a.com", "k4", "40|4", "0|0");  // not found
    put("a.com", "k5", "12|2", "12|2"); // failed now
    put("b.com", "k1", "1|1", "1|1");
    ws.Journal({Failed(Day(0), 9, "E1", KeywordHistoryName("a.com", "k5"), "x")});
    // Tags belong to a site and keyword together: k1 of b.com has none, though k1 of a.com has
    // two.
    ws.Input.Tags = {{"a.com", "k1", {G("品牌"), "x"}}, {"a.com", "k3", {G("品牌")}}};
    OverviewCache cache;
    const Overview ov = cache.Build(ws.Input);
    ASSERT_EQ(ov.Sites.size(), 2u);
    const OverviewSiteSummary& a = ov.Sites[0];
    EXPECT_EQ(a.Site, "a.com");
    EXPECT_EQ(a.Now.Top3, 1);
    // The counts include one another. k1 at 2 and k2 at 9 make the top 10, and k3 at 25 brings the
    // top 30 to 3.
    EXPECT_EQ(a.Now.Top10, 2);
    EXPECT_EQ(a.Now.Top30, 3);
    EXPECT_EQ(a.Now.NotFound, 1);
    EXPECT_EQ(a.Now.Failed, 1);
    EXPECT_EQ(a.Before.Top3, 0);
    // k1 at 5 and k2 at 8. k4 stood at 40 then, which is beyond the top 30 but not "not found", so
    // it appears in none of these counts.
    EXPECT_EQ(a.Before.Top10, 2);
    EXPECT_EQ(a.Before.Top30, 3); // k5's last successful run counts before
    // This is k3, whose earlier run was "0|0".
    EXPECT_EQ(a.Before.NotFound, 1);
    EXPECT_EQ(RowOf(ov, "k1").Tags, (std::vector<std::string>{G("品牌"), "x"}));

    struct Case {
        const char* Name;
        OverviewFilter Filter;
        std::vector<std::string> Rows; // site/keyword
    };
    // Starts from a default filter, so a case names just the field it is about and leaves the
    // others open.
    auto filter = [](auto set) {
        OverviewFilter f;
        set(f);
        return f;
    };
    // Site and text match without regard to case, and the text is also looked for in tags. Unlike
    // the counts, the 11-30 bucket leaves out the top 10. "Not in top 10" takes k3 at 25 and k4,
    // which was not found, but not k5, whose failed run says nothing about its rank.
    const Case cases[] = {
        {"all", {}, {"a.com/k1", "a.com/k2", "a.com/k3", "a.com/k4", "a.com/k5", "b.com/k1"}},
        {"site", filter([](OverviewFilter& f) { f.Site = "B.COM"; }), {"b.com/k1"}},
        {"tag", filter([](OverviewFilter& f) { f.Tag = G("品牌"); }), {"a.com/k1", "a.com/k3"}},
        {"top3", filter([](OverviewFilter& f) { f.Bucket = OverviewBucket::Top3; }), {"a.com/k1", "b.com/k1"}},
        {"top10", filter([](OverviewFilter& f) { f.Bucket = OverviewBucket::Top10; }), {"a.com/k1", "a.com/k2", "b.com/k1"}},
        {"11-30", filter([](OverviewFilter& f) { f.Bucket = OverviewBucket::Top11To30; }), {"a.com/k3"}},
        {"not in top 10", filter([](OverviewFilter& f) { f.Bucket = OverviewBucket::NotInTop; f.TopN = 10; }),
         {"a.com/k3", "a.com/k4"}},
        {"failed", filter([](OverviewFilter& f) { f.Bucket = OverviewBucket::Failed; }), {"a.com/k5"}},
        {"text", filter([](OverviewFilter& f) { f.Text = "K2"; }), {"a.com/k2"}},
        {"text in a tag", filter([](OverviewFilter& f) { f.Text = "X"; }), {"a.com/k1"}},
        {"engine", filter([](OverviewFilter& f) { f.Engine = "E2"; }), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The result is a separate overview, so the cases can all filter the same full one.
        const Overview shown = FilterOverview(ov, c.Filter);
        std::vector<std::string> rows;
        for (const OverviewRankRow& r : shown.Ranks)
            rows.push_back(r.Site + "/" + r.Keyword);
        // The comparison includes the order, which a filter must keep.
        EXPECT_EQ(rows, c.Rows);
    }
    // The sites' counts of a filtered view count only its rows.
    OverviewFilter top3;
    top3.Bucket = OverviewBucket::Top3;
    const Overview shown = FilterOverview(ov, top3);
    // Both sites remain because each still has a row in the top 3.
    ASSERT_EQ(shown.Sites.size(), 2u);
    // The unfiltered count was 2; k2 at 9 is no longer among the rows.
    EXPECT_EQ(shown.Sites[0].Now.Top10, 1);
}

TEST(Overview, BucketWords) {
    struct Case {
        const char* Text;
        bool Ok;
        OverviewBucket Bucket;
        // "out50" carries its number in the word and gives 50. The plain "out" ends with 30.
        int32_t TopN;
    };
    const Case cases[] = {
        {"top3", true, OverviewBucket::Top3, 30},     {"TOP10", true, OverviewBucket::Top10, 30},
        {"11-30", true, OverviewBucket::Top11To30, 30}, {"out", true, OverviewBucket::NotInTop, 30},
        {"out50", true, OverviewBucket::NotInTop, 50}, {"failed", true, OverviewBucket::Failed, 30},
        {"out0", false, OverviewBucket::All, 30},      {"outx", false, OverviewBucket::All, 30},
        {"top5", false, OverviewBucket::All, 30},      {"", false, OverviewBucket::All, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        OverviewBucket b = OverviewBucket::All;
        // Starts at 30, the value expected for words without a number.
        int32_t n = 30;
        EXPECT_EQ(ParseOverviewBucket(c.Text, b, n), c.Ok);
        // For a refused word such as "out0" or "outx" the outputs are not checked, so the test
        // promises nothing about them.
        if (c.Ok) {
            EXPECT_EQ(b, c.Bucket);
            EXPECT_EQ(n, c.TopN);
        }
    }
    EXPECT_EQ(GbkToUtf8(OverviewBucketText(OverviewBucket::NotInTop, 50)), "未进前50");
}

} // namespace
} // namespace morvane
