// Reading through the reader program: damaged files become one clear error, whatever
// happens to the reader, and good files read exactly as they do in this process.
#include "import/isolated.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;

namespace fs = std::filesystem;

// Rows come back with their cells in the order asked for here, so a cell index in a test is an
// index into this list: [3][3] is "baidu" in the fourth row. Reordering the columns moves the
// cells the tests look at.
const std::vector<DbColumn> kDataColumns = {{"site", DbType::Text},
                                            {"riqi", DbType::DateTime},
                                            {"google", DbType::Integer},
                                            {"baidu", DbType::Integer},
                                            {"yahoo", DbType::Integer}};
const std::vector<DbColumn> kPromoteColumns = {{"entry", DbType::Text}, {"name", DbType::Text}, {"type", DbType::Text}};

// Page n starts at byte n * 4096, so Truncated(24) keeps the first 98304 bytes, pages 0 to 23, and
// the definition on page 24 is the first thing lost.
constexpr size_t kPage = 4096;

// The basic database is 32 pages: 24 holds the definition of table "data", 25 its rows.
std::string Truncated(size_t pages) { return ReadAll(DataFile("vantor-basic.mdb")).substr(0, pages * kPage); }
// One byte of a table definition changed: the row of its usage map (offset 55), which
// the database library follows without a check.
std::string BadUsageMapRow(size_t page) {
    std::string b = ReadAll(DataFile("vantor-basic.mdb"));
    // For page 24 this is byte 24 * 4096 + 55 = 98359. Length and all other bytes stay as they
    // were, so nothing but this row number can cause the failure.
    b[page * kPage + 55] = 47;
    return b;
}
std::string Zeroed(size_t page) {
    std::string b = ReadAll(DataFile("vantor-basic.mdb"));
    // As many zeros go in as bytes come out, so later pages keep their offsets and the file its
    // length. That sets this damage apart from Truncated, where the page is missing altogether.
    b.replace(page * kPage, kPage, kPage, '\0');
    return b;
}

// The reader path is one setting for the whole process, so each test starts with the built reader
// and clears the setting afterwards. A test that swaps in a script or a missing path therefore
// can't affect the next one.
class IsolatedTest : public ::testing::Test {
protected:
    void SetUp() override { SetAccessReaderPath(MORVANE_MDB_READER); }
    void TearDown() override { SetAccessReaderPath({}); }

    // A stand-in for the reader program: a shell script.
    fs::path FakeReader(const std::string& body) {
        fs::path p = m_dir.Write("fake-reader", "#!/bin/sh\n" + body + "\n");
        // The script is started as a program through its "#!" line, which needs the execute
        // permission.
        fs::permissions(p, fs::perms::owner_all);
        SetAccessReaderPath(p);
        return p;
    }

    TempDir m_dir;
};

// Joins all the fields a cell can hold, so a value that lands in the wrong field shows up as a
// difference. NULL has a text of its own and can't be mistaken for an empty text or a zero, which
// would begin with "|0|".
std::string Describe(const DbValue& v) {
    if (v.Null)
        return "NULL";
    return v.Text + "|" + std::to_string(v.Integer) + "|" + HistoryStamp(v.Date);
}

TEST_F(IsolatedTest, GoodFilesReadExactlyAsInThisProcess) {
    for (const char* fixture : {"vantor-basic.mdb", "vantor-apostrophe.mdb"}) {
        AccessDatabase here(DataFile(fixture));
        IsolatedDatabase there(DataFile(fixture));
        for (const auto* columns : {&kDataColumns, &kPromoteColumns}) {
            // The table follows from which column list the loop is on, by comparing addresses; a
            // third list added to the loop would be read from "promote" unless this choice is
            // extended.
            const char* table = columns == &kDataColumns ? "data" : "promote";
            std::vector<DbRow> a = here.ReadTable(table, *columns);
            std::vector<DbRow> b = there.ReadTable(table, *columns);
            ASSERT_EQ(a.size(), b.size()) << fixture << " " << table;
            // Two empty results would agree without comparing a single cell.
            ASSERT_FALSE(a.empty());
            for (size_t r = 0; r < a.size(); ++r)
                for (size_t c = 0; c < columns->size(); ++c)
                    EXPECT_EQ(Describe(a[r][c]), Describe(b[r][c])) << fixture << " " << table << " " << r << "," << c;
        }
    }
    // A GBK text and a NULL count survive the pipe.
    IsolatedDatabase db(DataFile("vantor-basic.mdb"));
    EXPECT_EQ(db.ReadTable("promote", kPromoteColumns)[0][1].Text, G("示例引擎"));
    EXPECT_TRUE(db.ReadTable("data", kDataColumns)[3][3].Null);
}

// Each case is run twice, in this process and through the reader, and the two messages are
// compared with each other instead of with a fixed text. The cases are a file that is no database,
// a missing file, a missing table, a missing column, and "riqi" asked for as Text although
// kDataColumns reads it as DateTime.
TEST_F(IsolatedTest, RefusalsComeBackWithTheirOwnMessages) {
    TempDir dir;
    const fs::path text = dir.Write("notes.mdb", "just some notes");
    const fs::path noPromote = DataFile("vantor-no-promote.mdb");
    struct Case {
        fs::path file;
        const char* table; // nullptr: only opened
        std::vector<DbColumn> columns;
    } cases[] = {
        {text, nullptr, {}},
        {dir / "missing.mdb", nullptr, {}},
        {noPromote, "promote", kPromoteColumns},
        {noPromote, "data", {{"site", DbType::Text}, {"bing", DbType::Integer}}},
        {noPromote, "data", {{"riqi", DbType::Text}}},
    };
    for (const Case& c : cases) {
        std::string here, there;
        try {
            AccessDatabase db(c.file);
            if (c.table)
                db.ReadTable(c.table, c.columns);
        } catch (const EDatabaseError& e) {
            here = e.what();
        }
        try {
            IsolatedDatabase db(c.file);
            if (c.table)
                db.ReadTable(c.table, c.columns);
        } catch (const EDatabaseDamaged& e) {
            // This handler stands ahead of the one for EDatabaseError, so a refusal reported as
            // damage fails by its type, even if its text were right.
            ADD_FAILURE() << c.file << ": reported as damaged: " << e.what();
        } catch (const EDatabaseError& e) {
            there = e.what();
        }
        // If neither way threw, both strings would be empty and equal, and the comparison below
        // would pass for nothing.
        EXPECT_FALSE(here.empty()) << c.file;
        EXPECT_EQ(there, here) << c.file;
    }
}

// The detail tells which page was lost. Without page 24 the table has no definition and can't be
// read at all; with page 24 intact and page 25 gone, the definition still promises 4 rows and 0
// are found. Cutting a page off and zeroing it must give the same answer.
TEST_F(IsolatedTest, DamagedFilesSayTheyAreDamagedAndCrashesComeBackAsTheSameError) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        const char* detail; // UTF-8, after the quoted path
        bool crashes;       // the database library itself goes down
    } cases[] = {
        {"segv-usage-map.mdb", ReadAll(DataFile("segv-usage-map.mdb")), "（读取时异常终止）", true},
        {"bad-usage-map-row.mdb", BadUsageMapRow(24), "（读取时异常终止）", true},
        {"cut-before-table.mdb", Truncated(24), "（表\"data\"无法读取）", false},
        {"cut-before-rows.mdb", Truncated(25), "（表\"data\"应有4行，只能读出0行）", false},
        {"zeroed-definition.mdb", Zeroed(24), "（表\"data\"无法读取）", false},
        {"zeroed-rows.mdb", Zeroed(25), "（表\"data\"应有4行，只能读出0行）", false},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.Write(c.name, c.bytes);
        // Only the fixed parts go through G; the path is put in between with its bytes unchanged.
        const std::string expected = G("文件已损坏或无法读取：\"") + file.string() + "\"" + G(c.detail);
        try {
            IsolatedDatabase db(file);
            db.ReadTable("data", kDataColumns);
            ADD_FAILURE() << c.name << " read";
        } catch (const EDatabaseDamaged& e) {
            EXPECT_EQ(e.what(), expected) << c.name;
        }
        // Reading these files here would bring down the test program itself, so they are tried
        // through the reader only.
        if (c.crashes)
            continue;
        // Not only the reader: the database class says so too.
        try {
            AccessDatabase db(file);
            db.ReadTable("data", kDataColumns);
            ADD_FAILURE() << c.name << " read in this process";
        } catch (const EDatabaseDamaged& e) {
            EXPECT_EQ(e.what(), expected) << c.name;
        }
    }
}

// Each script first writes its process id and then misbehaves. "exec sleep" keeps that id, so the
// id on file is the sleeper's. Closing descriptor 3 ends the answer but not the process, which is
// why that case still runs into the time limit. The last script sends a complete answer of the
// wrong kind: the constructor only opens the database and has asked for no rows.
TEST_F(IsolatedTest, WhateverTheReaderDoesTheAnswerIsAnErrorAndNoReaderIsLeft) {
    const fs::path db = DataFile("vantor-basic.mdb");
    const std::string damaged = G("文件已损坏或无法读取：\"") + db.string() + "\"";
    const std::string pidFile = (m_dir / "pid").string();
    struct Case {
        const char* what;
        std::string script;
        std::string message;
    } cases[] = {
        {"spins", "echo $$ > " + pidFile + "\nwhile :; do :; done", damaged + G("（读取超过300毫秒）")},
        {"closes the pipe and sleeps", "echo $$ > " + pidFile + "\nexec 3>&-\nexec sleep 30",
         damaged + G("（读取超过300毫秒）")},
        {"answers garbage", "echo $$ > " + pidFile + "\nprintf 'garbage' >&3", damaged},
        {"answers half", "echo $$ > " + pidFile + "\nprintf 'MVDB1R' >&3", damaged},
        {"crashes", "echo $$ > " + pidFile + "\nkill -SEGV $$", damaged + G("（读取时异常终止）")},
        {"answers rows where none were asked", "echo $$ > " + pidFile + "\nprintf 'MVDB1R\\0\\0\\0\\0END' >&3",
         damaged},
    };
    ReaderLimits limits;
    // The same 300 is written out in the expected messages, so the two change together. It must
    // leave a shell time to start and write its id, and end long before the 30 second sleep does.
    limits.TimeLimitMs = 300;
    for (const Case& c : cases) {
        FakeReader(c.script);
        // Otherwise a reader that never got to run would be judged by the id of the case before
        // it. Removing a file that isn't there, as in the first round, is no error.
        fs::remove(pidFile);
        try {
            IsolatedDatabase opened(db, limits);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const EDatabaseDamaged& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
        // Signal 0 is not delivered, it only asks whether the process exists, and a zombie still
        // counts as existing. The check for an empty id comes first because std::stoi throws on an
        // empty string.
        const std::string pid = ReadAll(pidFile);
        ASSERT_FALSE(pid.empty()) << c.what;
        // Killed and reaped: not even a zombie is left.
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << c.what;
    }
}

TEST_F(IsolatedTest, AReaderThatCannotBeStartedIsSaidSo) {
    const fs::path missing = m_dir / "no-such-reader";
    SetAccessReaderPath(missing);
    try {
        IsolatedDatabase db(DataFile("vantor-basic.mdb"));
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseDamaged& e) {
        ADD_FAILURE() << "a missing reader is no damaged file: " << e.what();
    } catch (const EDatabaseError& e) {
        // The message quotes the reader's path and not the database's, because nothing is wrong
        // with the database.
        EXPECT_EQ(e.what(), G("无法启动数据库读取程序\"") + missing.string() + G("\"：No such file or directory"));
    }
}

TEST_F(IsolatedTest, TheReaderRunsUnderItsLimitsWithNothingButItsAnswerOpen) {
    // The shell's tests stat the descriptors without opening any of their own; the shell
    // keeps its script open on one of them.
    const std::string seen = (m_dir / "seen").string();
    // The script writes its two limits first and a further line only for something out of order: a
    // standard descriptor that isn't /dev/null, no pipe on 3, or anything open from 4 to 255
    // besides the script. One exact comparison of the file thus covers it all. The answer goes out
    // last, when the file is complete, and is one the constructor accepts.
    FakeReader("ulimit -v >> " + seen + "\nulimit -c >> " + seen +
               "\nfor n in 0 1 2; do [ /proc/$$/fd/$n -ef /dev/null ] || echo \"not null $n\" >> " + seen +
               "; done\n[ -p /proc/$$/fd/3 ] || echo 'no pipe on 3' >> " + seen +
               "\nn=4; while [ $n -lt 256 ]; do if [ -e /proc/$$/fd/$n ] && ! [ /proc/$$/fd/$n -ef \"$0\" ]; then "
               "echo \"open $n\" >> " + seen + "; fi; n=$((n+1)); done\nprintf 'MVDB1OEND' >&3");
    IsolatedDatabase db(DataFile("vantor-basic.mdb"));
    // The limit, then no core files of crashed readers.
    EXPECT_EQ(ReadAll(seen), std::string(ReaderMemoryLimitApplies() ? "1048576" : "unlimited") + "\n0\n");
}

TEST_F(IsolatedTest, RepeatedFailuresLeaveNoDescriptorsBehind) {
    // The iterator's own descriptor is counted too, but equally before and after, so it cancels
    // out.
    auto openFds = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    };
    TempDir dir;
    const fs::path segv = dir.Write("segv.mdb", ReadAll(DataFile("segv-usage-map.mdb")));
    const size_t before = openFds();
    // One descriptor lost per round would make the later count 20 higher. Each round goes through
    // a crash, a refusal and a good read, since each of them leaves the reader by a different way.
    for (int i = 0; i < 20; ++i) {
        EXPECT_THROW(IsolatedDatabase(segv).ReadTable("data", kDataColumns), EDatabaseDamaged);
        EXPECT_THROW(IsolatedDatabase(dir / "missing.mdb"), EDatabaseError);
        EXPECT_EQ(IsolatedDatabase(DataFile("vantor-basic.mdb")).ReadTable("promote", kPromoteColumns).size(), 3u);
    }
    EXPECT_EQ(openFds(), before);
}

TEST(AccessReaderPath, AnExplicitPathThenTheEnvironmentThenBesideTheExecutable) {
    SetAccessReaderPath("/opt/x/reader");
    EXPECT_EQ(AccessReaderPath(), "/opt/x/reader");
    // An explicit path wins over the environment, so it has to be cleared before the variable can
    // be seen at work.
    SetAccessReaderPath({});
    {
        ::setenv("MORVANE_MDB_READER", "/env/reader", 1);
        EXPECT_EQ(AccessReaderPath(), "/env/reader");
        ::unsetenv("MORVANE_MDB_READER");
    }
    // The variable was overwritten and then removed above, so this last step doesn't depend on the
    // environment the tests were started in.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(AccessReaderPath(), self.parent_path() / "morvane-mdb-reader");
}

} // namespace
} // namespace morvane
