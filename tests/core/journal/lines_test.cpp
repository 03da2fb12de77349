// The journal's lines as its readers cut them: one splitter for morvane-cli runs, the
// window's index and the trim at a run's start, whatever pieces the bytes come in, with
// lines too long to read skipped and trimmed away.
#include "data/lines.h"
#include "query/journal.h"
#include "query/journalindex.h"
#include "support/cli.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;

struct Split {
    std::vector<std::string> lines;
    uint64_t skipped = 0;
};

// The lines of text fed to one splitter in pieces of the given size (0: all at once).
Split SplitInPieces(std::string_view text, size_t piece) {
    Split out;
    JournalLineSplitter splitter;
    const JournalLineSplitter::LineFn take = [&](std::string_view line) { out.lines.emplace_back(line); };
    if (piece == 0)
        piece = text.size() + 1;
    for (size_t at = 0; at < text.size(); at += piece)
        splitter.Feed(text.substr(at, piece), take);
    splitter.Finish(take);
    out.skipped = splitter.Skipped();
    return out;
}

TEST(JournalLines, TheSameLinesHoweverTheBytesAreCut) {
    const std::string atLimit(kMaxLineBytes, 'a');
    const std::string overLimit(kMaxLineBytes + 1, 'b');
    const std::string farOver(3 * kMaxLineBytes + 7, 'c');
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
        uint64_t skipped;
    };
    const std::vector<Case> cases = {
        {"every line end", "a\r\nb\rc\nd", {"a", "b", "c", "d"}, 0},
        {"empty lines of each end", "\r\n\r\r\n\n\r", {"", "", "", "", ""}, 0},
        {"CR LF, then LF alone", "a\r\n\nb\r\n", {"a", "", "b"}, 0},
        {"a line of the longest length is read", "x\r\n" + atLimit + "\r\ny", {"x", atLimit, "y"}, 0},
        {"one byte more is skipped", "x\r\n" + overLimit + "\r\ny", {"x", "y"}, 1},
        {"a long line between stray CRs", "x\r" + farOver + "\ry\r\n", {"x", "y"}, 1},
        {"a long last line without its end", "x\r\n" + farOver, {"x"}, 1},
        {"a long first line, CR LF after it", farOver + "\r\n" + overLimit + "\r\nz", {"z"}, 2},
        {"only a long line", farOver, {}, 1},
        {"nothing", "", {}, 0},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(1000), kMaxLineBytes,
                             kMaxLineBytes + 1}) {
            if (piece == 1 && c.text.size() > 4 * kMaxLineBytes)
                continue; // byte by byte adds nothing over two bytes for the longest text
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            const Split got = SplitInPieces(c.text, piece);
            EXPECT_EQ(got.lines, c.lines);
            EXPECT_EQ(got.skipped, c.skipped);
        }
    }
}

// A journal where some lines end in a lone CR: a hand edit, or a file that passed
// through another program.
std::string StrayCrJournal() {
    const std::string s1 = "2026-12-21_10:00:00", s2 = "2026-12-21_11:00:00";
    return JournalQueryLine(s1, 1, "E", "S_a.dat", true, "5") + "\r\n" +
           JournalQueryLine(s1, 1, "E", "L_a.dat", false, "HTTP 500") + "\r" +
           JournalSummaryLine(s1, 1, {2, 1, 1, 2, 0}) + "\r\n" +
           JournalQueryLine(s2, 2, "E", "S_a.dat", true, "6") + "\r" +
           JournalQueryLine(s2, 2, "E", "L_a.dat", false, "timeout") + "\r" +
           JournalQueryLine(s2, 2, "F", "K_a_k.dat", false, "no page") + "\n" +
           JournalQueryLine(s2, 2, "F", "S_a.dat", true, "7") + "\r\n";
}

// What the index knows of every failure the runs show, and of the latest run.
void ExpectIndexAgrees(const JournalIndex& index, const std::vector<JournalRun>& runs) {
    ASSERT_FALSE(runs.empty());
    const JournalRun* latest = &runs[0];
    for (const JournalRun& r : runs) {
        if (r.Run > latest->Run)
            latest = &r;
        for (const JournalEntry& f : r.Failures) {
            const std::string* reason = index.FailureReason(f.Stamp, f.Engine, f.Name);
            ASSERT_NE(reason, nullptr) << f.Engine << " " << f.Name;
            EXPECT_EQ(*reason, f.Value);
        }
    }
    ASSERT_NE(index.LatestRun(), nullptr);
    const JournalRun& shown = *index.LatestRun();
    EXPECT_EQ(shown.Run, latest->Run);
    EXPECT_EQ(shown.Stamp, latest->Stamp);
    EXPECT_EQ(shown.Ok, latest->Ok);
    EXPECT_EQ(shown.HasSummary, latest->HasSummary);
    ASSERT_EQ(shown.Failures.size(), latest->Failures.size());
    for (size_t i = 0; i < shown.Failures.size(); ++i)
        EXPECT_EQ(shown.Failures[i].Value, latest->Failures[i].Value);
}

TEST(JournalLines, StrayCarriageReturnsReadAlikeInTheWindowAndInRuns) {
    const std::string text = StrayCrJournal();
    TempDir ws;
    const fs::path journal = ws / "data" / "runs.log";

    // Read whole, and with the file growing in two pieces cut inside a CR LF.
    const size_t cut = text.find("\r\n", text.find("|2|")) + 1;
    for (size_t firstPart : {text.size(), cut}) {
        SCOPED_TRACE(firstPart == text.size() ? "whole" : "in two pieces");
        ws.Write("data/runs.log", text.substr(0, firstPart));
        JournalIndex index;
        index.Refresh(journal);
        if (firstPart < text.size()) {
            std::ofstream(journal, std::ios::binary | std::ios::app) << text.substr(firstPart);
            index.Refresh(journal);
        }
        const std::vector<JournalRun> runs = ReadJournalRuns(journal);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].Failures.size(), 1u);
        EXPECT_TRUE(runs[0].HasSummary);
        ASSERT_EQ(runs[1].Failures.size(), 2u);
        EXPECT_EQ(runs[1].Ok, 2);
        ExpectIndexAgrees(index, runs);
        EXPECT_EQ(JournalRuns(text).size(), runs.size());
    }

    // morvane-cli runs shows the failures that follow a lone CR.
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines/>");
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites/>");
    const test::CliResult r = test::RunCli("--workspace '" + ws.path().string() + "' runs");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "run 1  2026-12-21_10:00:00  started 2, written 1, failed 1, peak 2, saved 0\n"
                     "  failed: E | L_a.dat | HTTP 500\n"
                     "run 2  2026-12-21_11:00:00  (not ended) ok 2, failed 2\n"
                     "  failed: E | L_a.dat | timeout\n"
                     "  failed: F | K_a_k.dat | no page\n");
}

TEST(JournalLines, TheIndexSkipsALongLineAsItGrowsAndReadsOnAfterIt) {
    TempDir ws;
    const fs::path journal = ws / "runs.log";
    const std::string before = JournalQueryLine("2026-12-21_10:00:00", 1, "E", "S_a.dat", false, "gone") + "\r\n";
    const std::string after = JournalQueryLine("2026-12-21_10:00:00", 2, "E", "S_b.dat", false, "late") + "\r\n";
    ws.Write("runs.log", before);
    JournalIndex index;
    ASSERT_TRUE(index.Refresh(journal));
    // A line written in pieces far past the limit, refreshed between them.
    const std::string piece(kLineReadPiece / 2 + 3, 'x');
    for (int i = 0; i < 5; ++i) {
        std::ofstream(journal, std::ios::binary | std::ios::app) << piece;
        EXPECT_FALSE(index.Refresh(journal)) << i;
    }
    std::ofstream(journal, std::ios::binary | std::ios::app) << "\r\n" << after;
    ASSERT_TRUE(index.Refresh(journal));
    ASSERT_NE(index.FailureReason("2026-12-21_10:00:00", "E", "S_b.dat"), nullptr);
    EXPECT_EQ(*index.FailureReason("2026-12-21_10:00:00", "E", "S_b.dat"), "late");
    ASSERT_NE(index.FailureReason("2026-12-21_10:00:00", "E", "S_a.dat"), nullptr);
    EXPECT_EQ(index.LatestRun()->Run, 2);
    ExpectIndexAgrees(index, ReadJournalRuns(journal));
}

TEST(JournalLines, TheTrimAtARunsStartDropsLinesTooLongToRead) {
    const std::string huge(kLineReadPiece * 3 + 11, 'x'); // longer than a read: dropped as it grows
    const std::string longer(kMaxLineBytes * 2, 'y');     // within one read: skipped by the line split
    auto line = [](int64_t run, const std::string& name) {
        return JournalQueryLine("2026-12-21_10:00:00", run, "E", name, false, "why") + "\r\n";
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<int64_t> runs; // kept, and the new run last
        std::string kept;          // the journal after the trim
    };
    const std::vector<Case> cases = {
        {"one huge line", huge, {1}, ""},
        {"one huge line with its end", huge + "\r\n", {1}, ""},
        {"one long line with its end", longer + "\r\n", {1}, ""},
        {"long lines among runs", line(1, "S_a.dat") + huge + "\r" + line(2, "S_b.dat") + longer + "\n" + line(2, "L_b.dat"),
         {1, 2, 3}, line(1, "S_a.dat") + line(2, "S_b.dat") + line(2, "L_b.dat")},
        {"a line of another program kept, a long one not", "not ours\r\n" + longer + "\r\n" + line(4, "S_a.dat"),
         {4, 5}, "not ours\r\n" + line(4, "S_a.dat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir ws;
        ws.Write("runs.log", c.text);
        const int64_t run = BeginJournalRun(ws.path());
        EXPECT_EQ(run, c.runs.back());
        EXPECT_EQ(ReadAll(ws / "runs.log"), c.kept);
        JournalQueryOk(ws.path(), "2026-12-21_10:00:00", run, "E", "S_a.dat", "1");
        std::vector<int64_t> numbers;
        for (const JournalRun& r : ReadJournalRuns(ws / "runs.log"))
            numbers.push_back(r.Run);
        EXPECT_EQ(numbers, c.runs);
    }
}

} // namespace
} // namespace morvane
