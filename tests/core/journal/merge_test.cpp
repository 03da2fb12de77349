// Another workspace's history directory merged into this one's: history lines and journal
// runs it lacks, in stamp order, runs numbered after this workspace's.
#include "data/history.h"
#include "query/journal.h"
#include "query/merge.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::ReadAll;
using test::TempDir;

class MergeTest : public ::testing::Test {
protected:
    fs::path Here() const { return here / "data"; }
    fs::path There() const { return there / "data"; }
    TempDir here, there;
};

TEST_F(MergeTest, AddsMissingLinesInStampOrderAndSkipsThoseHere) {
    here.Write("data/S_a.com.dat", "2026-01-01_08:00:00|One|10\r\n2026-01-03_08:00:00|One|30\r\n");
    there.Write("data/S_a.com.dat", "2026-01-03_08:00:00|One|30\r\n2026-01-02_08:00:00|One|20\r\n"
                                    "2026-01-04_08:00:00|One|40\r\n");
    // A GBK keyword's file this workspace does not have yet.
    there.Write("data/K_a.com_足球.dat", "2026-01-02_08:00:00|" + G("二号") + "|3|1\r\n");
    // Files that are not history files stay where they are.
    there.Write("data/engines.state", "x\r\n");
    there.Write("data/notes.txt", "y\r\n");

    MergeOutcome out = MergeHistoryDir(Here(), There());
    EXPECT_TRUE(out.AllMerged());
    ASSERT_EQ(out.Files.size(), 2u);
    EXPECT_EQ(ReadAll(Here() / "S_a.com.dat"), "2026-01-01_08:00:00|One|10\r\n2026-01-02_08:00:00|One|20\r\n"
                                               "2026-01-03_08:00:00|One|30\r\n2026-01-04_08:00:00|One|40\r\n");
    EXPECT_EQ(ReadAll(Here() / "K_a.com_足球.dat"), "2026-01-02_08:00:00|" + G("二号") + "|3|1\r\n");
    EXPECT_FALSE(fs::exists(Here() / "engines.state"));
    EXPECT_FALSE(fs::exists(Here() / "notes.txt"));

    // Merged again: nothing to add, nothing rewritten.
    const auto before = fs::last_write_time(Here() / "S_a.com.dat");
    out = MergeHistoryDir(Here(), There());
    EXPECT_TRUE(out.AllMerged());
    EXPECT_TRUE(out.Files.empty());
    EXPECT_EQ(fs::last_write_time(Here() / "S_a.com.dat"), before);
}

TEST_F(MergeTest, JournalRunsAreNumberedAfterThisWorkspacesAndLinesHereSkipped) {
    here.Write("data/runs.log", "2026-01-01_08:00:00|1|One|S_a.com.dat|ok|10\r\n"
                                "2026-01-01_08:00:00|1|*|summary|started 1|written 1|failed 0|peak 1|saved 0|skipped 0\r\n"
                                "2026-01-05_08:00:00|2|One|S_b.com.dat|fail|HTTP 500\r\n");
    // The counter is ahead of the journal (runs trimmed away): it counts too.
    here.Write("data/.runs.seq", "5\n");
    there.Write("data/runs.log",
                // Run 1 there is run 2 here, with its summary missing here.
                "2026-01-05_08:00:00|1|One|S_b.com.dat|fail|HTTP 500\r\n"
                "2026-01-05_08:00:00|1|*|summary|started 1|written 0|failed 1|peak 1|saved 0|skipped 0\r\n"
                // Two runs this workspace has never seen, the later one first.
                "2026-01-04_08:00:00|3|One|S_c.com.dat|ok|7\r\n"
                "2026-01-02_08:00:00|2|One|K_c.com_k.dat|ok|3|1\r\n"
                "not a journal line\r\n");
    MergeOutcome out = MergeHistoryDir(Here(), There());
    ASSERT_TRUE(out.AllMerged()) << out.Files[0].Error;
    EXPECT_EQ(out.RunsAdded, 2);
    EXPECT_EQ(ReadAll(Here() / "runs.log"),
              "2026-01-01_08:00:00|1|One|S_a.com.dat|ok|10\r\n"
              "2026-01-01_08:00:00|1|*|summary|started 1|written 1|failed 0|peak 1|saved 0|skipped 0\r\n"
              "2026-01-02_08:00:00|6|One|K_c.com_k.dat|ok|3|1\r\n"
              "2026-01-04_08:00:00|7|One|S_c.com.dat|ok|7\r\n"
              "2026-01-05_08:00:00|2|One|S_b.com.dat|fail|HTTP 500\r\n"
              "2026-01-05_08:00:00|2|*|summary|started 1|written 0|failed 1|peak 1|saved 0|skipped 0\r\n");
    EXPECT_EQ(ReadAll(Here() / ".runs.seq"), "7\n");
    // The next run of this workspace goes on after them.
    EXPECT_EQ(BeginJournalRun(Here()), 8);

    const std::string journal = ReadAll(Here() / "runs.log");
    out = MergeHistoryDir(Here(), There());
    EXPECT_TRUE(out.AllMerged());
    EXPECT_EQ(out.RunsAdded, 0);
    EXPECT_EQ(ReadAll(Here() / "runs.log"), journal);
}

TEST_F(MergeTest, AFileThatCannotBeMergedIsToldWithNothingWrittenForIt) {
    there.Write("data/S_a.com.dat", "2026-01-02_08:00:00|One|20\r\n");
    there.Write("data/S_b.com.dat", "2026-01-02_08:00:00|One|21\r\n");
    there.Write("data/S_c.com.dat", "2026-01-02_08:00:00|One|22\r\n");
    // There, a directory where a file should be: it cannot be read. Here, a file that
    // cannot be replaced (a directory in its place).
    fs::remove(There() / "S_b.com.dat");
    fs::create_directories(There() / "S_b.com.dat");
    fs::create_directories(Here() / "S_c.com.dat" / "inside");
    // A journal that cannot be read.
    fs::create_directories(There() / "runs.log");

    const MergeOutcome out = MergeHistoryDir(Here(), There());
    EXPECT_FALSE(out.AllMerged());
    ASSERT_EQ(out.Files.size(), 4u);
    EXPECT_TRUE(out.Files[0].Error.empty());
    EXPECT_EQ(out.Files[0].Added, 1u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(out.Files[i].Error.empty()) << out.Files[i].Source;
        EXPECT_EQ(out.Files[i].Added, 0u);
    }
    EXPECT_EQ(out.Files[1].Source.filename(), "S_b.com.dat");
    EXPECT_EQ(out.Files[3].Source.filename(), "runs.log");
    EXPECT_EQ(ReadAll(Here() / "S_a.com.dat"), "2026-01-02_08:00:00|One|20\r\n");
    EXPECT_FALSE(fs::exists(Here() / "S_b.com.dat"));
    EXPECT_TRUE(fs::is_directory(Here() / "S_c.com.dat" / "inside"));
    EXPECT_FALSE(fs::exists(Here() / "runs.log"));
    EXPECT_FALSE(fs::exists(Here() / ".runs.seq"));
}

} // namespace
} // namespace morvane
