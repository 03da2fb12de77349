// Odd things where the workspace's files should be — a FIFO, a directory, a socket, a
// link to nowhere — never make a command wait: the command names the file, leaves the
// thing as it was and keeps what it can. The run counter beside the journal is rebuilt
// from the journal when it cannot be used, and a run the journal misses is said.
#include "data/history.h"
#include "query/journal.h"
#include "support/catalogue.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::Quoted;
using test::ReadAll;
using test::ShellResult;
using test::TempDir;

// The exit status of a command the watchdog had to kill.
constexpr int kHung = 124;

// morvane-cli on the workspace, killed after a minute: a command that would wait for ever
// fails its test instead of hanging it.
ShellResult Cli(const TempDir& ws, const std::string& args) {
    return test::RunShell("MORVANE_ASSUME_ONLINE=1 timeout -k 5 60 " + std::string(MORVANE_CLI) + " --workspace " +
                          Quoted(ws.path()) + " " + args);
}

bool MakeSocket(const fs::path& p) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.string().size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, p.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

struct Oddity {
    const char* what;
    std::function<bool(const fs::path&)> make; // false when it could not be made
    mode_t type;                               // S_IFIFO, ... as lstat tells it
};

const Oddity kOddities[] = {
    {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, S_IFIFO},
    {"a directory",
     [](const fs::path& p) {
         // With something in it, which must still be there afterwards.
         std::error_code ec;
         return fs::create_directory(p, ec) && fs::create_directory(p / "kept", ec);
     },
     S_IFDIR},
    {"a socket", MakeSocket, S_IFSOCK},
    {"a link to nowhere",
     [](const fs::path& p) {
         std::error_code ec;
         fs::create_symlink("nowhere", p, ec);
         return !ec;
     },
     S_IFLNK},
};

// The thing at p is still the one made there.
::testing::AssertionResult StillThere(const fs::path& p, const Oddity& o) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return ::testing::AssertionFailure() << p << " is gone";
    if ((st.st_mode & S_IFMT) != o.type)
        return ::testing::AssertionFailure() << p << " is no longer " << o.what;
    if (o.type == S_IFDIR && !fs::exists(p / "kept"))
        return ::testing::AssertionFailure() << p << " lost what it held";
    return ::testing::AssertionSuccess();
}

std::string Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? std::string() : "\"" + part + "\" not in:\n" + text;
}

class OddFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" +
                               test::CountEngineXml("t-One", "One", server.Url("/gbk/count?n=5&amp;s={$SITE}"),
                                                    server.Url("/gbk/count?n=7&amp;s={$SITE}")) +
                               "</SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"/>"
                             "</WebSites>");
        // An earlier run, number 7, in the journal.
        ws.Write("data/runs.log", JournalSummaryLine("2026-01-01_08:00:00", 7, {2, 2, 0, 1, 0}) + "\r\n");
    }

    ShellResult Collect() { return Cli(ws, "collect --all-engines --all-sites"); }

    // The runs of the journal, as "runs" reads them.
    std::vector<JournalRun> Journal() const { return ReadJournalRuns(ws / "data" / "runs.log"); }

    test::TestServer server;
    TempDir ws;
};

// A counter that cannot be used is rebuilt from the journal's highest run, and said.
TEST_F(OddFilesTest, AnOddRunCounterIsSetAsideAndTheRunNumberedFromTheJournal) {
    const fs::path seq = ws / "data" / ".runs.seq";
    for (const Oddity& o : kOddities) {
        SCOPED_TRACE(o.what);
        ASSERT_TRUE(o.make(seq));
        ShellResult r = Collect();
        ASSERT_NE(r.status, kHung) << "collect hung on " << o.what;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Has(r.err, "warning: “" + seq.string() + "”不是普通文件，已改名为“.runs.seq.bad”；运行序号按运行日志续为8"),
                  "");
        EXPECT_TRUE(StillThere(ws / "data" / ".runs.seq.bad", o));
        EXPECT_EQ(ReadAll(seq), "8\n");
        const std::vector<JournalRun> runs = Journal();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1].Run, 8);
        EXPECT_TRUE(runs[1].HasSummary);
        EXPECT_EQ(runs[1].Ok, 2);

        // Set aside once, the counter is whole again: the next run says nothing.
        r = Collect();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadAll(seq), "9\n");
        EXPECT_EQ(Journal().back().Run, 9);

        fs::remove_all(ws / "data");
        SetUp();
    }
}

TEST_F(OddFilesTest, ACounterThatCannotBeReadIsRepairedAndOneAtItsMaximumNeverOverflows) {
    const fs::path seq = ws / "data" / ".runs.seq";
    const std::string invalid = "运行序号文件“" + seq.string() + "”的内容无效；运行序号按运行日志续为";
    struct Case {
        std::string counter;
        std::string warning; // "" when the counter is fine
        int64_t run;
    } cases[] = {
        {"12\n", "", 13},
        {"3\n", "", 8}, // behind the journal: the journal's runs stay unique
        {"garbage\n", invalid + "8", 8},
        {"", invalid + "8", 8},
        {"-5\n", invalid + "8", 8},
        {"12abc\n", invalid + "8", 8},
        {"99999999999999999999\n", invalid + "8", 8},
        {"9223372036854775807\n",
         "运行序号文件“" + seq.string() + "”已到最大值9223372036854775807；运行序号按运行日志续为8", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        ws.Write("data/.runs.seq", c.counter);
        ShellResult r = Collect();
        ASSERT_NE(r.status, kHung);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (c.warning.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(Has(r.err, "morvane-cli: warning: " + c.warning), "");
        EXPECT_EQ(ReadAll(seq), std::to_string(c.run) + "\n");
        EXPECT_EQ(Journal().back().Run, c.run);
        fs::remove_all(ws / "data");
        SetUp();
    }
}

TEST_F(OddFilesTest, AJournalAtTheLastRunNumberTakesNoMoreRunsAndSaysSo) {
    ws.Write("data/runs.log", JournalSummaryLine("2026-01-01_08:00:00", 9223372036854775807, {2, 2, 0, 1, 0}) + "\r\n");
    ShellResult r = Collect();
    ASSERT_NE(r.status, kHung);
    // The measurements are kept; the journal cannot take the run.
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(Has(r.out, "queries started: 2, lines written: 2, queries failed: 0"), "");
    EXPECT_EQ(Has(r.err, "运行序号已到最大值9223372036854775807，本次运行不能记入运行日志"), "");
    EXPECT_EQ(Has(r.err, "misses some of this run"), "");
    EXPECT_EQ(ReadHistoryLines(ws / "data" / "S_a.com.dat").size(), 1u);
    const std::vector<JournalRun> runs = Journal();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Run, 9223372036854775807);
    EXPECT_EQ(ReadAll(ws / "data" / "runs.log").find("-9223372036854775808"), std::string::npos);
}

// The counter cannot be replaced (a read-only mount over it): the run goes on, the journal
// keeps the numbers unique, and the counter's trouble is said each time.
TEST_F(OddFilesTest, ACounterThatCannotBeWrittenIsReportedAndTheJournalKeepsCounting) {
    const fs::path seq = ws.Write("data/.runs.seq", "7\n");
    // In a mount namespace of its own, the counter is a read-only mount of itself: it reads,
    // but nothing can be renamed over it.
    const std::string readOnly = "mount --bind " + Quoted(seq) + " " + Quoted(seq) + " && mount -o remount,bind,ro " +
                                 Quoted(seq);
    if (test::RunShell("unshare -m sh -c " + Quoted(readOnly) + " 2>&1").status != 0)
        GTEST_SKIP() << "no mount namespace here";
    for (int64_t run : {8, 9}) {
        SCOPED_TRACE(run);
        ShellResult r = test::RunShell("unshare -m sh -c " +
                                       Quoted(readOnly + " && MORVANE_ASSUME_ONLINE=1 exec timeout -k 5 60 " +
                                              std::string(MORVANE_CLI) + " --workspace " + Quoted(ws.path()) +
                                              " collect --all-engines --all-sites"));
        ASSERT_NE(r.status, kHung);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Has(r.err, "morvane-cli: warning: 无法写入文件 " + seq.string() +
                                 ": Device or resource busy；运行序号未能保存，下次运行按运行日志续编"),
                  "");
        EXPECT_EQ(ReadAll(seq), "7\n");
        ASSERT_FALSE(Journal().empty());
        EXPECT_EQ(Journal().back().Run, run);
        EXPECT_TRUE(Journal().back().HasSummary);
    }
}

// The journal itself, or the history lock, is not a file: the run still measures what it
// can, says that the journal misses it, and exits 3.
TEST_F(OddFilesTest, AnOddJournalOrLockIsNamedAndTheRunSaysTheJournalMissesIt) {
    for (const char* name : {"runs.log", ".history.lock"}) {
        for (const Oddity& o : kOddities) {
            SCOPED_TRACE(std::string(name) + ", " + o.what);
            const fs::path file = ws / "data" / name;
            fs::remove(file);
            ASSERT_TRUE(o.make(file));
            ShellResult r = Collect();
            ASSERT_NE(r.status, kHung) << "collect hung on " << o.what;
            EXPECT_EQ(r.status, 3) << r.out << r.err;
            EXPECT_EQ(Has(r.err, "“" + file.string() + "”不是普通文件"), "");
            EXPECT_EQ(Has(r.err, "misses some of this run"), "");
            EXPECT_TRUE(StillThere(file, o));
            // The journal's lock is the history's too: without it no line can be written.
            const size_t written = std::string(name) == "runs.log" ? 2 : 0;
            EXPECT_EQ(Has(r.out, "lines written: " + std::to_string(written)), "");
            fs::remove_all(ws / "data");
            SetUp();
        }
    }
}

TEST_F(OddFilesTest, AnOddHistoryFileFailsItsQueryAlone) {
    for (const Oddity& o : kOddities) {
        if (o.type == S_IFLNK)
            continue; // a link is followed: the user may keep a history file elsewhere
        SCOPED_TRACE(o.what);
        const fs::path file = ws / "data" / "S_a.com.dat";
        ASSERT_TRUE(o.make(file));
        ShellResult r = Collect();
        ASSERT_NE(r.status, kHung) << "collect hung on " << o.what;
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_EQ(Has(r.out, "queries started: 2, lines written: 1, queries failed: 1"), "");
        EXPECT_EQ(Has(r.out, "failed: One | a.com | “" + file.string() + "”不是普通文件"), "");
        EXPECT_TRUE(StillThere(file, o));
        EXPECT_EQ(ReadHistoryLines(ws / "data" / "L_a.com.dat").size(), 1u);
        // The journal has the run whole, the failure with its reason.
        const std::vector<JournalRun> runs = Journal();
        ASSERT_EQ(runs.size(), 2u);
        ASSERT_EQ(runs[1].Failures.size(), 1u);
        EXPECT_EQ(runs[1].Failures[0].Value, G("“") + file.string() + G("”不是普通文件"));
        fs::remove_all(ws / "data");
        SetUp();
    }
}

// The workspace's own files, read by every command: the command stops with the file's
// name and fetches nothing.
TEST_F(OddFilesTest, OddWorkspaceFilesStopTheCommandsThatReadThem) {
    struct Case {
        const char* file;
        const char* command;
        bool own; // the program's own file: a link there is refused too
    } cases[] = {
        {"site.xml", "sites", false},
        {"site.xml", "collect --all-engines --all-sites", false},
        {"se.xml", "engines", false},
        {"se.xml", "collect --all-engines --all-sites", false},
        {"Fennix.ini", "collect --all-engines --all-sites", false},
        {"data/runs.log", "runs", true},
    };
    for (const Case& c : cases) {
        for (const Oddity& o : kOddities) {
            if (o.type == S_IFLNK && !c.own)
                continue; // followed: a link to nowhere is a missing file
            SCOPED_TRACE(std::string(c.command) + ", " + c.file + " " + o.what);
            const fs::path file = ws / c.file;
            const std::string saved = fs::exists(file) ? ReadAll(file) : std::string();
            fs::remove(file);
            ASSERT_TRUE(o.make(file));
            ShellResult r = Cli(ws, c.command);
            ASSERT_NE(r.status, kHung) << c.command << " hung on " << o.what;
            EXPECT_EQ(r.status, 2) << r.out << r.err;
            EXPECT_EQ(Has(r.err, "“" + file.string() + "”不是普通文件"), "");
            EXPECT_TRUE(StillThere(file, o));
            fs::remove_all(file);
            if (!saved.empty())
                ws.Write(c.file, saved);
        }
    }
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(ws / "data" / "S_a.com.dat"));
}

} // namespace
} // namespace morvane
