/*
 * Follows the journal of query runs from single lines to whole runs, on real files in a temporary
 * directory. BeginJournalRun hands out a number, the query and summary lines carry it, and the
 * readers group lines by that number, not by their place in the file. The tests cover parsing,
 * trimming, two processes writing at once, and JournalIndex, which takes in the file bit by bit as
 * it grows. The collecting settings, read from and saved to an ini file, are tested here too.
 */
#include "data/collect.h"
#include "data/history.h"
#include "query/journal.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

using test::G;

TEST(JournalTest, LinesReadBackAsWritten) {
    struct Case {
        std::string line;
        bool parses;
        bool ok;
        std::string name, value;
    };
    // The fields are time, run, engine, name, outcome and value, with "|" between them. The
    // refused lines are refused for a run that is no number, an outcome that is neither of the
    // known words, or missing fields.
    const std::vector<Case> cases = {
        {JournalQueryLine("2026-12-21_10:00:00", 3, "Demo", "S_a.com.dat", true, "1230"), true, true, "S_a.com.dat",
         "1230"},
        // A rank keeps its two fields: seven in all.
        {JournalQueryLine("2026-12-21_10:00:00", 3, "Demo", G("K_a.com_足球.dat"), true, "13|2"), true, true,
         G("K_a.com_足球.dat"), "13|2"},
        // A reason loses its bars and line breaks, so the line stays one line of six fields.
        {JournalQueryLine("2026-12-21_10:00:00", 3, "Demo", "L_a.com.dat", false, "HTTP 503|x\r\ny"), true, false,
         "L_a.com.dat", "HTTP 503 x  y"},
        // A GBK character whose second byte is "|" stays inside its field.
        {JournalQueryLine("2026-12-21_10:00:00", 3, "Demo", "K_a_\x81|.dat", true, "0|0"), true, true,
         "K_a_\x81|.dat", "0|0"},
        {"2026-12-21_10:00:00|x|Demo|S_a.dat|ok|1", false, false, "", ""},
        {"2026-12-21_10:00:00|3|Demo|S_a.dat|maybe|1", false, false, "", ""},
        {"garbage", false, false, "", ""},
        {"", false, false, "", ""},
    };
    for (const Case& c : cases) {
        JournalEntry e;
        // A refused line ends its case here, since the entry then holds nothing worth comparing.
        ASSERT_EQ(ParseJournalLine(c.line, e), c.parses) << c.line;
        if (!c.parses)
            continue;
        EXPECT_EQ(e.Run, 3);
        EXPECT_FALSE(e.Summary);
        EXPECT_EQ(e.Ok, c.ok) << c.line;
        EXPECT_EQ(e.Name, c.name);
        EXPECT_EQ(e.Value, c.value);
    }
    JournalEntry s;
    // The values go in the order started, written, failed, peak and saved. The sixth, skipped,
    // isn't given and comes out as 0 in the line below.
    RunSummaryCounts counts{5, 3, 2, 4, 1};
    ASSERT_TRUE(ParseJournalLine(JournalSummaryLine("2026-12-21_10:00:00", 9, counts), s));
    EXPECT_TRUE(s.Summary);
    EXPECT_EQ(s.Run, 9);
    EXPECT_EQ(s.Counts.Started, 5);
    EXPECT_EQ(s.Counts.Saved, 1);
    EXPECT_EQ(JournalSummaryLine("s", 9, counts),
              "s|9|*|summary|started 5|written 3|failed 2|peak 4|saved 1|skipped 0");
}

TEST(JournalTest, SkippedQueriesAreCountedApartAndOldSummariesStillRead) {
    const std::string reason = G("引擎冷却中（至05-01 12:30）");
    JournalEntry e;
    // The three characters added to the reason, a bar and a line break of two, each turn into one
    // space, which is why three spaces are expected at the end.
    ASSERT_TRUE(ParseJournalLine(JournalSkipLine("2026-12-21_10:00:00", 3, "Demo", "S_a.com.dat", reason + "|\r\n"), e));
    EXPECT_FALSE(e.Ok);
    EXPECT_TRUE(e.Skipped);
    EXPECT_EQ(e.Name, "S_a.com.dat");
    EXPECT_EQ(e.Value, reason + "   ");
    struct Case {
        std::string line;
        bool parses;
        int64_t skipped;
    } cases[] = {
        {"s|9|*|summary|started 5|written 3|failed 1|peak 4|saved 1", true, 0},
        {"s|9|*|summary|started 5|written 3|failed 1|peak 4|saved 1|skipped 1", true, 1},
        {"s|9|*|summary|started 5|written 3|failed 1|peak 4|saved 1|skipped x", false, 0},
        {"s|9|*|summary|started 5|written 3|failed 1|peak 4|saved 1|skipped 1|more 2", false, 0},
    };
    // A summary may have five counts or six. Without the sixth, skipped reads as 0; if it is there
    // it must be a number, and nothing may follow it.
    for (const Case& c : cases) {
        JournalEntry s;
        ASSERT_EQ(ParseJournalLine(c.line, s), c.parses) << c.line;
        if (c.parses)
            EXPECT_EQ(s.Counts.Skipped, c.skipped) << c.line;
    }
    // One success, one skip and one failure in the same run: the skip must count neither as Ok nor
    // among the Failures, though its entry has Ok false like a failure.
    const std::string text = JournalQueryLine("s", 4, "Demo", "S_a.dat", true, "5") + "\r\n" +
                             JournalSkipLine("s", 4, "Demo", "L_a.dat", reason) + "\r\n" +
                             JournalQueryLine("s", 4, "Demo", "K_a_k.dat", false, "HTTP 403: x") + "\r\n";
    const auto runs = JournalRuns(text);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Ok, 1);
    EXPECT_EQ(runs[0].Skipped, 1);
    ASSERT_EQ(runs[0].Failures.size(), 1u);
    EXPECT_EQ(runs[0].Failures[0].Name, "K_a_k.dat");
}

TEST(JournalTest, RunsGrowAndFailuresAreKeptWithTheirReasons) {
    test::TempDir ws;
    const auto data = ws.path();
    const int64_t first = BeginJournalRun(data);
    const int64_t second = BeginJournalRun(data);
    EXPECT_EQ(second, first + 1);
    JournalQueryOk(data, "2026-12-21_10:00:00", first, "Demo", "S_a.dat", "5");
    JournalQueryFailed(data, "2026-12-21_10:00:00", second, "Demo", "L_a.dat", "HTTP 500");
    // The first run gets another line after the second has begun, so the lines of the two are
    // mixed in the file. Each still has to end up with its own run.
    JournalQueryFailed(data, "2026-12-21_10:00:00", first, "Demo", "L_a.dat", G("已停止"));
    JournalSummary(data, "2026-12-21_10:00:00", first, {2, 1, 1, 2, 0});
    // A line someone else wrote, or one torn by a crash, is skipped.
    AppendHistoryLine(JournalFile(data), "not a journal line");

    const auto runs = ReadJournalRuns(JournalFile(data));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Run, first);
    EXPECT_TRUE(runs[0].HasSummary);
    EXPECT_EQ(runs[0].Ok, 1);
    ASSERT_EQ(runs[0].Failures.size(), 1u);
    EXPECT_EQ(runs[0].Failures[0].Value, G("已停止"));
    EXPECT_FALSE(runs[1].HasSummary);
    ASSERT_EQ(runs[1].Failures.size(), 1u);
    EXPECT_EQ(runs[1].Failures[0].Value, "HTTP 500");

    // The number keeps growing when the journal itself is gone.
    std::filesystem::remove(JournalFile(data));
    // The next number can't come from the journal alone, or it would start over here and two
    // different runs would share one.
    EXPECT_EQ(BeginJournalRun(data), second + 1);
}

// Trimming happens as a run begins, so the lines of the last run are added after the last trim.
// The count must be exact with that run included: for a last number L, the runs kept are L -
// kJournalKeepRuns + 1 to L.
TEST(JournalTest, StartOfARunKeepsTheLastHundredRuns) {
    test::TempDir ws;
    const auto data = ws.path();
    int64_t last = 0;
    for (int i = 0; i < 120; ++i) {
        last = BeginJournalRun(data);
        JournalQueryOk(data, "2026-12-21_10:00:00", last, "Demo", "S_a.dat", std::to_string(i));
        JournalSummary(data, "2026-12-21_10:00:00", last, {1, 1, 0, 1, 0});
    }
    auto runs = ReadJournalRuns(JournalFile(data));
    ASSERT_EQ(runs.size(), kJournalKeepRuns);
    EXPECT_EQ(runs.back().Run, last);
    EXPECT_EQ(runs.front().Run, last - static_cast<int64_t>(kJournalKeepRuns) + 1);
    // Whole runs go: every kept run still has its query line and its summary.
    for (const JournalRun& r : runs) {
        EXPECT_EQ(r.Ok, 1);
        EXPECT_TRUE(r.HasSummary);
    }
}

// Two child processes write to one journal at the same time, as engines E0 and E1, with 40 runs
// each. The parent only waits and then checks the file, so a shared number or a torn line has to
// show in what was written.
TEST(JournalTest, TwoProcessesNeverShareARunNorTearALine) {
    test::TempDir ws;
    const auto data = ws.path();
    constexpr int kRuns = 40;
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            for (int i = 0; i < kRuns; ++i) {
                int64_t run = BeginJournalRun(data);
                // The names hold 1, 8, 15, 22 and 29 times "x", so the lines differ in length and
                // one written over or into another doesn't go unnoticed.
                for (int q = 0; q < 5; ++q)
                    JournalQueryFailed(data, "2026-12-21_10:00:00", run, "E" + std::to_string(p),
                                       "S_" + std::string(static_cast<size_t>(q * 7 + 1), 'x') + ".dat", "reason");
                JournalSummary(data, "2026-12-21_10:00:00", run, {5, 0, 5, 5, 0});
            }
            // The child leaves at once, without running the exit handlers and destructors it
            // inherited from the test program.
            _exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = test::ReadAll(JournalFile(data));
    int lines = 0;
    for (std::string_view line : SplitLineViews(text)) {
        JournalEntry e;
        EXPECT_TRUE(ParseJournalLine(line, e)) << line;
        ++lines;
    }
    // Each run writes five queries and one summary: 2 * 40 * 6 = 480 lines. This holds only while
    // the 80 runs stay within kJournalKeepRuns; with a larger kRuns, trimming would take lines
    // away.
    EXPECT_EQ(lines, 2 * kRuns * 6);
    auto runs = JournalRuns(text);
    ASSERT_EQ(runs.size(), 2u * kRuns);
    for (const JournalRun& r : runs) {
        // One process's queries per run number.
        ASSERT_EQ(r.Failures.size(), 5u) << r.Run;
        // Had both processes been given the same number, that run would have ten failures and two
        // engines.
        for (const auto& f : r.Failures)
            EXPECT_EQ(f.Engine, r.Failures[0].Engine);
    }
}

TEST(CollectSettingsTest, ReadFromTheSettingsFileWithinTheirLimits) {
    test::TempDir ws;
    struct Case {
        std::string section;
        CollectSettings want;
    };
    // Section and key names are found in any case, and spaces around "=" don't matter. A negative
    // number or a text that is no number gives 0, while one that is too large is cut to the limit,
    // as 99999 is to kMaxRetries. CoolDown isn't compared here because it has a default other than
    // the one written in these rows.
    const std::vector<Case> cases = {
        {"", {0, 0, 0, 0}},
        {"[Collect]\r\nPerEngine=2\r\nInterval=1500\r\nJitter=300\r\nRetries=3\r\n", {2, 1500, 300, 3}},
        {"[collect]\r\nperengine = 4\r\n", {4, 0, 0, 0}},
        {"[Collect]\r\nPerEngine=-3\r\nInterval=abc\r\nRetries=99999\r\n", {0, 0, 0, kMaxRetries}},
    };
    for (const Case& c : cases) {
        auto ini = ws.Write("Fennix.ini", "[Proxy]\r\nActive=0\r\n" + c.section);
        CollectSettings s = LoadCollectSettings(ini);
        EXPECT_EQ(s.PerEngine, c.want.PerEngine) << c.section;
        EXPECT_EQ(s.Interval, c.want.Interval) << c.section;
        EXPECT_EQ(s.Jitter, c.want.Jitter) << c.section;
        EXPECT_EQ(s.Retries, c.want.Retries) << c.section;
    }
    // The cool-down is on unless the file turns it off, and lasts a day at most.
    for (auto [section, minutes] : {std::pair{std::string(), kDefaultCoolDown}, std::pair{std::string("CoolDown=0\r\n"), 0},
                                    std::pair{std::string("CoolDown=90\r\n"), 90},
                                    std::pair{std::string("CoolDown=99999\r\n"), kMaxCoolDown},
                                    std::pair{std::string("CoolDown=abc\r\n"), kDefaultCoolDown},
                                    std::pair{std::string("CoolDown=-5\r\n"), kDefaultCoolDown}}) {
        // A wrong CoolDown gives the default and not 0 as the other settings do, because 0 is a
        // choice of its own here: it turns the cool-down off.
        auto ini = ws.Write("Fennix.ini", "[Collect]\r\n" + section);
        EXPECT_EQ(LoadCollectSettings(ini).CoolDown, minutes) << section;
    }
    auto ini = ws.Write("Fennix.ini", "[Proxy]\r\nActive=1\r\nServer=p\r\n");
    SaveCollectSettings(ini, {2, 100, 5, 1, 45});
    CollectSettings back = LoadCollectSettings(ini);
    EXPECT_EQ(back.PerEngine, 2);
    EXPECT_EQ(back.Interval, 100);
    EXPECT_EQ(back.CoolDown, 45);
    // The settings share their file with other sections, so saving has to change its own part and
    // keep the rest.
    EXPECT_NE(test::ReadAll(ini).find("Server=p"), std::string::npos);
}

} // namespace
} // namespace morvane

#include "query/journalindex.h"

namespace morvane {
namespace {

// Refresh returns true only when it has taken in something new, and each step here checks both
// that answer and what the index then holds. The steps build on each other: the same index object
// follows one journal from before it exists until it is replaced.
TEST(JournalIndexTest, FollowsTheJournalAsItGrowsAndWhenItIsTrimmed) {
    test::TempDir ws;
    const auto data = ws.path();
    JournalIndex index;
    EXPECT_FALSE(index.Refresh(JournalFile(data))); // no journal yet
    EXPECT_EQ(index.LatestRun(), nullptr);

    const int64_t first = BeginJournalRun(data);
    JournalQueryFailed(data, "2026-12-21_10:00:00", first, "E", "S_a.dat", "HTTP 500");
    JournalQueryOk(data, "2026-12-21_10:00:00", first, "E", "L_a.dat", "7");
    ASSERT_TRUE(index.Refresh(JournalFile(data)));
    ASSERT_NE(index.FailureReason("2026-12-21_10:00:00", "E", "S_a.dat"), nullptr);
    EXPECT_EQ(*index.FailureReason("2026-12-21_10:00:00", "E", "S_a.dat"), "HTTP 500");
    // A query that succeeded has no reason to give, so the answer is null, the same as for one
    // that isn't in the journal.
    EXPECT_EQ(index.FailureReason("2026-12-21_10:00:00", "E", "L_a.dat"), nullptr);
    // Time, engine and name must all match; one second off finds nothing.
    EXPECT_EQ(index.FailureReason("2026-12-21_10:00:01", "E", "S_a.dat"), nullptr);
    EXPECT_FALSE(index.Refresh(JournalFile(data))); // nothing new

    // A line still being written is taken once it is whole.
    const int64_t second = BeginJournalRun(data);
    const std::string line = JournalQueryLine("2026-12-21_11:00:00", second, "E", "S_a.dat", false, "timeout");
    {
        FILE* f = std::fopen(JournalFile(data).c_str(), "ab");
        // Ten bytes are just the date, with no line end. The index must not take them as a line,
        // nor count them as read.
        std::fwrite(line.data(), 1, 10, f);
        std::fclose(f);
    }
    EXPECT_FALSE(index.Refresh(JournalFile(data)));
    // The second run has its number already but no whole line yet, and the index knows runs only
    // by their lines.
    EXPECT_EQ(index.LatestRun()->Run, first);
    {
        FILE* f = std::fopen(JournalFile(data).c_str(), "ab");
        // The rest starts in the middle of the time. The line parses only if the index goes back
        // to where the unfinished line began; from byte 10 on it would see "_11:00:00|" as the
        // first field.
        std::fwrite(line.data() + 10, 1, line.size() - 10, f);
        std::fwrite("\r\n", 1, 2, f);
        std::fclose(f);
    }
    ASSERT_TRUE(index.Refresh(JournalFile(data)));
    ASSERT_NE(index.LatestRun(), nullptr);
    EXPECT_EQ(index.LatestRun()->Run, second);
    ASSERT_EQ(index.LatestRun()->Failures.size(), 1u);
    EXPECT_EQ(index.LatestRun()->Failures[0].Value, "timeout");
    JournalSummary(data, "2026-12-21_11:00:00", second, {1, 0, 1, 1, 0});
    // The summary belongs to a run the index already holds, so that run is completed and no new
    // one is added.
    ASSERT_TRUE(index.Refresh(JournalFile(data)));
    EXPECT_TRUE(index.LatestRun()->HasSummary);

    // Trimmed (the file replaced by a shorter one): read again from the start.
    ws.Write("runs.log", JournalQueryLine("2026-12-21_12:00:00", 9, "F", "S_b.dat", false, "gone") + "\r\n");
    ASSERT_TRUE(index.Refresh(JournalFile(data)));
    // Reasons from the old contents must go along with the old file, or a query no longer in the
    // journal would still be given one.
    EXPECT_EQ(index.FailureReason("2026-12-21_10:00:00", "E", "S_a.dat"), nullptr);
    ASSERT_NE(index.FailureReason("2026-12-21_12:00:00", "F", "S_b.dat"), nullptr);
    EXPECT_EQ(index.LatestRun()->Run, 9);
}

} // namespace
} // namespace morvane
