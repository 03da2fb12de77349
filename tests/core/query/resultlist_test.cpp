// The result list lines as a run writes them and its readers split them: the link's
// escapes, the split at the first four "|" only, and the lines that are no list lines.
#include "query/resultlist.h"
#include "support/tempdir.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(ResultListLines, ALinkWithSeparatorsBlanksAndQuotesComesBackWhole) {
    const std::vector<std::string> matches = {"href=\"http://a.com/?q=1|2&r=100%\" target=\"_blank\"",
                                              "line\r\nbreak and %7C as text", "plain"};
    const std::string written = ResultPageLines("2026-01-02_03:04:05", "E1", 2, matches);
    EXPECT_EQ(written.substr(0, written.find("\r\n")),
              "2026-01-02_03:04:05|E1|2|1|href=\"http://a.com/?q=1%7C2&r=100%25\" target=\"_blank\"");
    test::TempDir dir;
    const std::vector<ResultLine> back = ReadResultList(dir.Write("R_k.dat", written + "\r\n"));
    ASSERT_EQ(back.size(), matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        EXPECT_EQ(back[i].Link, matches[i]);
        EXPECT_EQ(back[i].Page, 2);
        EXPECT_EQ(back[i].Position, static_cast<int32_t>(i + 1));
    }
}

TEST(ResultListLines, OnlyLinesOfFiveFieldsWithPageAndPositionRead) {
    struct Case {
        const char* Line;
        bool Reads;
        const char* Link;
    };
    const Case cases[] = {
        {"s|E|1|1|a|b|c", true, "a|b|c"}, // bars after the fourth belong to the link
        {"s|E|1|1|", true, ""},
        {"s|E|1|1|100%", true, "100%"}, // a "%" that is no escape stays
        {"s|E|1|1", false, ""},
        {"|E|1|1|x", false, ""},
        {"s||1|1|x", false, ""},
        {"s|E|0|1|x", false, ""},
        {"s|E|1|0|x", false, ""},
        {"s|E|1001|1|x", false, ""},
        {"s|E| 1|1|x", false, ""},
        {"s|E|1|-1|x", false, ""},
    };
    for (const Case& c : cases) {
        ResultLine l;
        EXPECT_EQ(ParseResultLine(c.Line, l), c.Reads) << c.Line;
        if (c.Reads)
            EXPECT_EQ(l.Link, c.Link) << c.Line;
    }
}

TEST(ResultListLines, ARunsPagesRankInPageOrderWhateverOrderTheyWereWrittenIn) {
    // Two queries of a run may write its pages in either order.
    test::TempDir dir;
    const std::string text = ResultPageLines("s", "E", 2, {"http://b.com/", "http://site.com/"}) + "\r\n" +
                             ResultPageLines("s", "E", 1, {"http://B.COM/", "http://c.com/"}) + "\r\n";
    const std::vector<ResultRun> runs = ResultRunsOf(ReadResultList(dir.Write("R_k.dat", text)));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(RankInRun(runs[0], "www.site.com"), "3|2");
    EXPECT_EQ(RankInRun(runs[0], "c.com"), "2|1");
    // The host is searched for as written, the link compared with those before it ignoring
    // case: "http://B.COM/" came first, so page 2's "http://b.com/" is no new link.
    EXPECT_EQ(RankInRun(runs[0], "b.com"), "0|0");
    EXPECT_EQ(RankInRun(runs[0], "d.com"), "0|0");
}

// A list of runs days, the first day's stamp first, each run two lines; a stray line that
// is no list line stands at the head.
std::string Stamp(int day) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-%02d-%02d_06:00:00", day / 28 + 1, day % 28 + 1);
    return stamp;
}
std::string ListOfRuns(int first, int runs) {
    std::string text = "no list line\r\n";
    for (int d = first; d < first + runs; ++d)
        text += ResultPageLines(Stamp(d), "E1", 1, {"http://a.com/" + std::to_string(d), "http://b.com/"}) + "\r\n";
    return text;
}

std::set<std::string> StampsOf(const std::filesystem::path& file) {
    std::set<std::string> stamps;
    for (const ResultLine& l : ReadResultList(file))
        stamps.insert(l.Stamp);
    return stamps;
}

TEST(ResultListTrim, AListIsRewrittenOnlyPastItsSlackAndThenKeepsItsNewestRuns) {
    EXPECT_EQ(ResultListSlack(1), 1u);
    EXPECT_EQ(ResultListSlack(9), 1u);
    EXPECT_EQ(ResultListSlack(365), 36u);
    struct Case {
        size_t Keep;
        int Runs;
        size_t Kept; // 0: the file untouched, byte for byte
    };
    const Case cases[] = {
        {10, 5, 0},   // under the limit
        {10, 10, 0},  // at it
        {10, 11, 0},  // within the slack
        {10, 12, 10}, // past it: back to the limit
        {30, 33, 0},  // a slack of 3
        {30, 34, 30},
        {1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Keep) + " kept of " + std::to_string(c.Runs));
        // Both ways in: the one file, and the run's start over its lists (no counts yet).
        for (const bool atStart : {false, true}) {
            test::TempDir dir;
            const std::string text = ListOfRuns(0, c.Runs);
            const std::filesystem::path file = dir.Write("R_k.dat", text);
            if (atStart)
                TrimResultLists({file}, c.Keep, ResultListSlack(c.Keep), [](const std::string& w) { ADD_FAILURE() << w; });
            else
                TrimResultList(file, c.Keep, ResultListSlack(c.Keep));
            if (c.Kept == 0) {
                EXPECT_EQ(test::ReadAll(file), text);
                continue;
            }
            const std::set<std::string> stamps = StampsOf(file);
            EXPECT_EQ(stamps.size(), c.Kept);
            EXPECT_EQ(*stamps.rbegin(), *StampsOf(dir.Write("R_all.dat", text)).rbegin()); // the newest stays
            EXPECT_EQ(test::ReadAll(file).substr(0, 14), "no list line\r\n");
        }
    }
}

TEST(ResultListTrim, ACountedListIsTrimmedWhenItGrowsOrIsReplacedPastItsSlack) {
    // keep 10, slack 1: a list of 11 runs is counted and left; what happens to it before
    // the next start decides that start.
    struct Case {
        const char* What;
        std::function<void(const std::filesystem::path& file)> Change;
        size_t Runs; // after the next start
    };
    const auto append = [](const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::app) << text;
    };
    const std::vector<Case> cases = {
        {"one run more, as each run adds", [&](const auto& f) { append(f, ListOfRuns(11, 1).substr(14)); }, 10},
        {"two runs more", [&](const auto& f) { append(f, ListOfRuns(11, 2).substr(14)); }, 10},
        {"a run more whose line is still being written",
         [&](const auto& f) { append(f, "2025-01-12_06:00:00|E1|1|1|http://a.com/"); }, 10},
        {"nothing", [](const auto&) {}, 11},
        {"a line of a run it has", [&](const auto& f) { append(f, ListOfRuns(10, 1).substr(14)); }, 11},
        // Another file in its place, longer, with more runs: written in place or replaced.
        {"rewritten in place",
         [](const auto& f) { std::ofstream(f, std::ios::binary | std::ios::trunc) << ListOfRuns(100, 13); }, 10},
        // Its runs all before the old length, in short lines, and a long line after: what
        // follows the old length holds no run.
        {"rewritten in place, its runs before the old length",
         [](const auto& f) {
             std::string text;
             for (int d = 200; d < 213; ++d)
                 text += ResultPageLines(Stamp(d), "E1", 1, {"x"}) + "\r\n";
             std::ofstream(f, std::ios::binary | std::ios::trunc) << text << std::string(4000, '-') << "\r\n";
         },
         10},
        {"replaced", [](const auto& f) {
             test::TempDir other;
             std::filesystem::copy_file(other.Write("x", ListOfRuns(100, 13)), f.string() + ".new");
             std::filesystem::rename(f.string() + ".new", f);
         }, 10},
        {"removed", [](const auto& f) { std::filesystem::remove(f); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        test::TempDir dir;
        const std::filesystem::path file = dir.Write("data/R_k.dat", ListOfRuns(0, 11));
        const std::filesystem::path other = dir.Write("data/R_other.dat", ListOfRuns(0, 3));
        auto start = [&] {
            TrimResultLists({file, other}, 10, 1, [](const std::string& w) { ADD_FAILURE() << w; });
        };
        start();
        EXPECT_EQ(StampsOf(file).size(), 11u);
        ASSERT_TRUE(std::filesystem::exists(dir / "data" / ".results.count"));
        c.Change(file);
        start();
        EXPECT_EQ(StampsOf(file).size(), c.Runs);
        EXPECT_EQ(StampsOf(other).size(), 3u);
    }
}

TEST(ResultListTrim, ACountsFileThatDoesNotFitTheListsIsNotBelieved) {
    test::TempDir dir;
    const std::filesystem::path file = dir.Write("data/R_k.dat", ListOfRuns(0, 11));
    const std::filesystem::path other = dir.Write("data/R_other.dat", ListOfRuns(0, 13));
    dir.Write("data/.results.count", "1|2|3|4|R_k.dat\r\n|||\r\n0|0|0|0|R_other.dat\r\nodd\r\n");
    std::ofstream(file, std::ios::binary | std::ios::app) << ListOfRuns(50, 1).substr(14);
    TrimResultLists({file, other}, 10, 1, [](const std::string& w) { ADD_FAILURE() << w; });
    EXPECT_EQ(StampsOf(file).size(), 10u);
    EXPECT_EQ(StampsOf(other).size(), 10u);
}

TEST(ResultListTrim, AListThatCannotBeReadIsSaidAndTheOthersAreTrimmed) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "data" / "R_dir.dat");
    const std::filesystem::path file = dir.Write("data/R_k.dat", ListOfRuns(0, 12));
    std::vector<std::string> warnings;
    TrimResultLists({dir / "data" / "R_dir.dat", file}, 10, 1, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(StampsOf(file).size(), 10u);
}

} // namespace
} // namespace morvane
