// The two imports from the command line, run as a user would run them.
#include "support/cli.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>


namespace morvane {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;
using Result = test::CliResult;
using test::RunCli;

// Single quotes keep a path with spaces together as one word of the command line; the path must
// not hold a single quote itself.
std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

class CliImportTest : public ::testing::Test {
protected:
    // Both lists start empty and no data directory is made, so finding one later means that an
    // import wrote history.
    void SetUp() override {
        m_ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites/>");
        m_ws.Write("submit.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SubmitSites/>");
    }
    Result Run(const std::string& command, const char* fixture) {
        return RunCli("--workspace " + Quote(m_ws.path()) + " " + command + " " + Quote(DataFile(fixture)));
    }
    TempDir m_ws;
};

TEST_F(CliImportTest, HistoryPrintsOneLinePerSiteAndWritesTheFiles) {
    Result r = Run("import-history", "vantor-apostrophe.mdb");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[example.com]数据导入完毕！\n[example.org]数据导入完毕！\n[o'brien.example.com]数据导入完毕！\n");
    EXPECT_EQ(ReadAll(m_ws / "data" / "S_example.org.dat"),
              "2008-06-03_08:00:05|Google|50\r\n2008-06-03_08:00:05|" + G("雅虎") + "|7\r\n");
    // A separate run reads the list back, so the entries must have been saved and not just held in
    // memory.
    Result sites = RunCli("--workspace " + Quote(m_ws.path()) + " sites");
    EXPECT_EQ(sites.out, "全部站点\n  example.com\n  example.org\n  o'brien.example.com\n");
}

TEST_F(CliImportTest, ASiteNameWithALineBreakIsLeftOutAndSaidOnItsOwnLine) {
    // The third site's name patched in place to hold a line break.
    std::string bytes = ReadAll(DataFile("vantor-apostrophe.mdb"));
    const size_t at = bytes.find("o'brien");
    ASSERT_NE(at, std::string::npos);
    // Seven bytes replace seven. A longer or shorter name would shift what follows and damage the
    // database instead of changing the name.
    bytes.replace(at, 7, "o\nbrien");
    TempDir src;
    const std::filesystem::path db = src.Write("broken-name.mdb", bytes);
    Result r = RunCli("--workspace " + Quote(m_ws.path()) + " import-history " + Quote(db));
    // Leaving out a site is no failure, so the status stays 0. The break is printed as a backslash
    // and an n, which keeps the message on one line.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[example.com]数据导入完毕！\n[example.org]数据导入完毕！\n"
                     "站点名“o\\nbrien.example.com”含有控制字符（换行、回车、制表符等），没有导入这个站点\n");
    Result sites = RunCli("--workspace " + Quote(m_ws.path()) + " sites");
    EXPECT_EQ(sites.out, "全部站点\n  example.com\n  example.org\n");
}

TEST_F(CliImportTest, SubmitPrintsOneLinePerPageAndExtendsTheCatalogue) {
    Result r = Run("import-submit", "vantor-basic.mdb");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[示例引擎]数据导入完毕！\n[示例目录]数据导入完毕！\n[Example Dir]数据导入完毕！\n");
    std::string xml = ReadAll(m_ws / "submit.xml");
    EXPECT_NE(xml.find("<URL Name=\"Example Dir\" Type=\"" + G("英文目录") + "\">http://dir.example.net/add</URL>"),
              std::string::npos)
        << xml;
}

// Three causes share exit status 2: a table that is not there, a file that is no database and a
// malformed site list. The first two messages are compared to the last character, full stop
// included where there is one.
TEST_F(CliImportTest, FailuresExitTwoWithTheMessageAndChangeNothing) {
    const std::string before = ReadAll(m_ws / "submit.xml");
    Result noTable = Run("import-submit", "vantor-no-promote.mdb");
    EXPECT_EQ(noTable.status, 2);
    EXPECT_EQ(noTable.out, "数据库\"" + DataFile("vantor-no-promote.mdb").string() + "\"中没有表\"promote\"\n");
    EXPECT_EQ(ReadAll(m_ws / "submit.xml"), before);

    std::filesystem::path text = m_ws.Write("notes.mdb", "just some notes");
    Result notDb = RunCli("--workspace " + Quote(m_ws.path()) + " import-history " + Quote(text));
    EXPECT_EQ(notDb.status, 2);
    EXPECT_EQ(notDb.out, "文件\"" + text.string() + "\"不是Access数据库.\n");
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data"));

    // The root is never closed, so loading the list fails. The data directory is not checked here,
    // because the first site's history is written before the list is loaded.
    m_ws.Write("site.xml", "<WebSites>");
    Result badList = Run("import-history", "vantor-basic.mdb");
    EXPECT_EQ(badList.status, 2);
    EXPECT_NE(badList.out.find("提示信息: 请重新下载该文档或手工修改！"), std::string::npos) << badList.out;
}

TEST_F(CliImportTest, DamagedDatabasesSaySoWithNothingElseOnTheOutputAndChangeNothing) {
    // Cut at page 23 the database library used to print a 259-line hex dump on standard
    // output; the crafted file crashed the whole program (exit 139).
    const std::string basic = ReadAll(DataFile("vantor-basic.mdb"));
    TempDir src;
    // Both cuts fall on page borders. 29 pages still hold the definition of "promote" on page 28,
    // counted from 0, but none of its 3 rows; that must be noticed by comparing counts and not
    // taken for an empty table. The last case keeps the file's length and changes the single byte
    // at 28 * 4096 + 55 = 114743.
    struct Case {
        const char* command;
        std::filesystem::path file;
        const char* detail;
    } cases[] = {
        {"import-history", DataFile("segv-usage-map.mdb"), "（读取时异常终止）"},
        {"import-submit", DataFile("segv-usage-map.mdb"), "（表\"promote\"无法读取）"},
        {"import-history", src.Write("cut-23.mdb", basic.substr(0, 23 * 4096)), "（表\"data\"无法读取）"},
        {"import-submit", src.Write("cut-29.mdb", basic.substr(0, 29 * 4096)), "（表\"promote\"应有3行，只能读出0行）"},
        // The row of the usage map in the definition of "promote" (page 28) changed.
        {"import-submit", src.Write("bad-usage-map-row.mdb", basic.substr(0, 28 * 4096 + 55) + "/" + basic.substr(28 * 4096 + 56)),
         "（读取时异常终止）"},
    };
    const std::string sites = ReadAll(m_ws / "site.xml");
    const std::string submit = ReadAll(m_ws / "submit.xml");
    for (const Case& c : cases) {
        Result r = RunCli("--workspace " + Quote(m_ws.path()) + " " + c.command + " " + Quote(c.file));
        EXPECT_EQ(r.status, 2) << c.command << " " << c.file;
        // The full output is compared, so stray text from the library fails the test even when the
        // message is right.
        EXPECT_EQ(r.out, "文件已损坏或无法读取：\"" + c.file.string() + "\"" + c.detail + ".\n") << c.command;
        EXPECT_EQ(ReadAll(m_ws / "site.xml"), sites) << c.command << " " << c.file;
        EXPECT_EQ(ReadAll(m_ws / "submit.xml"), submit) << c.command << " " << c.file;
        EXPECT_FALSE(std::filesystem::exists(m_ws / "data")) << c.command << " " << c.file;
    }
}

TEST_F(CliImportTest, MissingOrExtraArgumentsAreUsageErrors) {
    // A failed import exits with 2 as well, so the FILE.mdb of the usage text tells the two apart.
    // The extra file name is refused without a.mdb having to exist.
    for (const char* args : {"import-history", "import-submit", "import-submit a.mdb b.mdb"}) {
        Result r = RunCli("--workspace " + Quote(m_ws.path()) + " " + args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.out.find("FILE.mdb"), std::string::npos) << args;
    }
}

} // namespace
} // namespace morvane
