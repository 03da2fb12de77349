// A journal or history file made of one huge line (a crash, a hand edit, another
// program's output) is read in pieces by the commands: the line is skipped as
// unreadable, the journal is trimmed of it at the next run, and the memory a command
// needs does not grow with the line.
#include "data/lines.h"
#include "query/journal.h"
#include "support/cli.h"
#include "support/sanitized.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/resource.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::ReadAll;
using test::TempDir;

constexpr uint64_t kHugeLineBytes = 100u << 20;
// What a command may take at its peak with such a file: the commands themselves need 16
// to 25 MB; the file's line is twice this.
constexpr long kPeakLimitKb = 48 * 1024;

// Writes head, then bytes of filler up to kHugeLineBytes, then tail, a megabyte at a time.
void WriteHugeLine(const fs::path& file, const std::string& head, const std::string& tail) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << head;
    const std::string piece(1u << 20, 'x');
    for (uint64_t done = head.size(); done < kHugeLineBytes; done += piece.size())
        out.write(piece.data(), static_cast<std::streamsize>(std::min<uint64_t>(piece.size(), kHugeLineBytes - done)));
    out << tail;
    ASSERT_TRUE(out.good()) << file;
}

// The peak resident size of the largest child this process has waited for (each test
// runs in a process of its own, so only this test's commands count).
long ChildrenPeakKb() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

class CliLongLines : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string decl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";
        ws.Write("se.xml", decl + "<SearchEngines><Serach Target=\"t-one\"><name>One</name><charset>GB2312</charset>"
                                  "<site><url>" + server.Url("/gbk/count?n=1230&amp;s={$SITE}") + "</url><regexpr>" +
                               G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                               server.Url("/status/500?{$SITE}") +
                               "</url><regexpr>x</regexpr></link><keyword><url>" + server.Url("/gbk/results?q={$KEYWORD}") +
                               "</url><regexpr>x</regexpr><page>1</page></keyword></Serach></SearchEngines>");
        ws.Write("site.xml", decl + "<WebSites><Site Target=\"a.com\"/></WebSites>");
        fs::create_directories(ws / "data");
    }
    test::CliResult Cli(const std::string& args) {
        return test::RunCli("--workspace '" + ws.path().string() + "' " + args, "MORVANE_ASSUME_ONLINE=1");
    }

    test::TestServer server;
    TempDir ws;
};

TEST_F(CliLongLines, AOneLineJournalOfAHundredMegabytesIsSkippedAndTrimmedInLittleMemory) {
    const fs::path journal = ws / "data" / "runs.log";
    // A journal line in its form, grown far past what a reader takes; both with and without
    // its line end, as a crash or a hand edit leaves it.
    for (const std::string tail : {"", "\r\n"}) {
        SCOPED_TRACE(tail.empty() ? "without a line end" : "with CR LF");
        WriteHugeLine(journal, JournalQueryLine("2026-12-21_10:00:00", 7, "One", "S_a.com.dat", false, ""), tail);
        ASSERT_EQ(fs::file_size(journal), kHugeLineBytes + tail.size());

        test::CliResult runs = Cli("runs");
        EXPECT_EQ(runs.status, 0) << runs.out;
        EXPECT_EQ(runs.out, ""); // the one line cannot be read: no run to show

        // The run gets the number after the counter's (there is none yet), the trim at its
        // start drops the line, and the run's own lines follow.
        fs::remove(ws / "data" / ".runs.seq");
        test::CliResult collect = Cli("collect --all-engines --site a.com");
        EXPECT_EQ(collect.status, 3) << collect.out; // the link query answers 500
        EXPECT_NE(collect.out.find("queries started: 2, lines written: 1, queries failed: 1"), std::string::npos)
            << collect.out;
        EXPECT_LT(fs::file_size(journal), 4096u);
        const std::vector<JournalRun> kept = ReadJournalRuns(journal);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].Run, 1);
        EXPECT_TRUE(kept[0].HasSummary);
        EXPECT_EQ(kept[0].Ok, 1);
        ASSERT_EQ(kept[0].Failures.size(), 1u);
        EXPECT_EQ(kept[0].Failures[0].Value.rfind("HTTP 500", 0), 0u) << kept[0].Failures[0].Value;

        runs = Cli("runs");
        EXPECT_EQ(runs.status, 0) << runs.out;
        EXPECT_EQ(runs.out.rfind("run 1  ", 0), 0u) << runs.out;
        EXPECT_NE(runs.out.find("failed: One | L_a.com.dat | HTTP 500"), std::string::npos) << runs.out;
    }
    if (!test::kSanitized) // an instrumented build takes several times the memory
        EXPECT_LT(ChildrenPeakKb(), kPeakLimitKb);
}

TEST_F(CliLongLines, AHistoryFileWithAHugeLineExportsItsOtherLinesInLittleMemory) {
    const fs::path history = ws / "data" / "S_a.com.dat";
    WriteHugeLine(history, "2026-12-20_10:00:00|One|1\r\n2026-12-20_11:00:00|One|", "\r\n2026-12-20_12:00:00|One|3\r\n");
    test::CliResult r = Cli("export --site a.com");
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
    EXPECT_EQ(r.out, "No.,日期,One\r\n1,2026-12-20 12:00:00,3\r\n2,2026-12-20 10:00:00,1\r\n");
    if (!test::kSanitized) // an instrumented build takes several times the memory
        EXPECT_LT(ChildrenPeakKb(), kPeakLimitKb);
}

} // namespace
} // namespace morvane
