// The installed programs, run from a scratch prefix as a new user runs them: no
// --workspace, no workspace variable, a home of their own. They must find the default
// files in share/morvane/workspace and the database reader in libexec/morvane.
#include "data/history.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::DataFile;
using test::G;
using test::ReadAll;
using test::TempDir;

// A status of -1 stands until a command has run, so a default Result cannot pass for success.
struct Result {
    int status = -1;
    std::string out; // standard output, then standard error
};

// The redirection is appended to the text, so it binds to the last command in it: pass a single
// command, since in a pipeline the earlier parts would keep their own standard error.
Result Shell(const std::string& command) {
    const test::ShellResult r = test::RunShell(command + " 2>&1");
    return {r.status, r.out};
}

// The paths quoted here come from mkdtemp and the build: none holds a quote.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

const char* const kDefaultFiles[] = {"se.xml", "site.xml", "submit.xml"};

// Installs into a fresh prefix for each test and gives it an empty home, so no test sees files
// that another one left. A failed assertion in SetUp() keeps the test body from running.
class InstalledTest : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = Shell(Quote(MORVANE_CMAKE_COMMAND) + " --install " + Quote(MORVANE_BUILD_DIR) + " --prefix " +
                         Quote(m_prefix.path()));
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(fs::exists(m_prefix / "bin/morvane-cli")) << r.out;
    }

    // The installed morvane-cli with nothing from this process's environment: only PATH,
    // HOME, the online switch and what env adds (e.g. "XDG_DATA_HOME=...").
    Result Cli(const std::string& args, const std::string& env = std::string()) const {
        // env stands between the fixed assignments and the program, where env(1) reads NAME=value
        // words. It and args reach the shell as they are, so the caller quotes paths in them.
        return Shell("env -i PATH=/usr/bin:/bin HOME=" + Quote(m_home.path()) + " MORVANE_ASSUME_ONLINE=1 " + env + " " +
                     Quote(m_prefix / "bin/morvane-cli") + " " + args);
    }

    fs::path PerUserDefault() const { return m_home / ".local/share/morvane"; }

    TempDir m_prefix;
    TempDir m_home;
};

TEST_F(InstalledTest, SeedsThePerUserWorkspaceAndCollectsIntoIt) {
    test::TestServer server;
    const std::string xdg = (m_home / "xdg").string();
    // A variable that is set but empty must count as unset, so the first and third cases expect
    // the same directory.
    struct Case {
        const char* name;
        std::string env;
        fs::path workspace;
    } cases[] = {
        {"XDG_DATA_HOME unset", "", PerUserDefault()},
        {"XDG_DATA_HOME set", "XDG_DATA_HOME=" + Quote(xdg), m_home / "xdg/morvane"},
        {"XDG_DATA_HOME empty", "XDG_DATA_HOME=", PerUserDefault()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Both possible workspaces go before each case. Otherwise the third case would find the
        // se.xml written by the first, and the comparison with the default files would fail.
        fs::remove_all(PerUserDefault(), ec);
        fs::remove_all(xdg, ec);

        Result first = Cli("engines", c.env);
        ASSERT_EQ(first.status, 0) << first.out;
        for (const char* f : kDefaultFiles)
            EXPECT_EQ(ReadAll(c.workspace / f), ReadAll(fs::path(MORVANE_SOURCE_DIR) / "workspace" / f)) << f;
        // The program's own directory must not be taken for a workspace.
        EXPECT_FALSE(fs::exists(m_prefix / "bin/data"));
        EXPECT_FALSE(fs::exists(m_prefix / "bin/se.xml"));
        EXPECT_EQ(Cli("workspace", c.env).out, c.workspace.string() + " (per-user data directory)\n");

        // The user's own catalogue and sites, written over the seeded ones: a second start
        // must keep them, or collect has no engine to ask.
        const std::string count = G("找到相关网页约+[\\d\\,\\.]+篇");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next program starts and reads it.
        std::ofstream(c.workspace / "se.xml", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t-one\"><name>One</name>"
               "<charset>GB2312</charset><site><url>"
            << server.Url("/gbk/count?n=1230&amp;s={$SITE}") << "</url><regexpr>" << count
            << "</regexpr></site><link><url>" << server.Url("/gbk/count?n=45&amp;l={$SITE}") << "</url><regexpr>"
            << count << "</regexpr></link><keyword><url>"
            << server.Url("/gbk/results?host=a.com&amp;rank=3&amp;pn={$COUNT}&amp;q={$KEYWORD}")
            << "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
               "<page>1</page></keyword></Serach></SearchEngines>";
        std::ofstream(c.workspace / "site.xml", std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>" << G("足球")
            << "</keyword></Site></WebSites>";

        // One engine, one site and one keyword make three queries: the site count, the link count
        // and the keyword search.
        Result run = Cli("collect --all-engines --all-sites --all-keywords", c.env);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("queries started: 3, lines written: 3, queries failed: 0"), std::string::npos)
            << run.out;
        // The expected numbers come from the URLs above: n=1230 for the site count, n=45 for the
        // link count and rank=3 for the keyword.
        struct Line {
            const char* file;
            std::string tail;
        } lines[] = {{"S_a.com.dat", "|One|1230"}, {"L_a.com.dat", "|One|45"}, {"K_a.com_足球.dat", "|One|3|1"}};
        for (const Line& l : lines) {
            auto got = ReadHistoryLines(c.workspace / "data" / l.file);
            ASSERT_EQ(got.size(), 1u) << l.file;
            // The first 19 characters are the time, as in 2026-01-01_08:00:00, which differs from
            // run to run; what is compared starts at the first bar.
            EXPECT_EQ(got[0].substr(19), l.tail) << l.file;
        }
        EXPECT_TRUE(fs::exists(c.workspace / "data/runs.log"));
    }
    // Three cases with three queries each make 9, so the engines and workspace commands must not
    // have fetched anything.
    EXPECT_EQ(server.RequestCount(), 9u);
}

TEST_F(InstalledTest, ProgramsStartFromThePrefixAndTellTheirVersion) {
    for (const char* program : {"morvane-cli", "morvane"}) {
        SCOPED_TRACE(program);
        // Looks in the build directory and not in the prefix, so a program that was built but not
        // installed still fails below.
        if (!fs::exists(fs::path(MORVANE_BUILD_DIR) / "bin" / program))
            continue; // built without the window
        Result r = Shell("env -i PATH=/usr/bin:/bin HOME=" + Quote(m_home.path()) + " " +
                         Quote(m_prefix / "bin" / program) + " --version");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, std::string(program) + " " MORVANE_PROJECT_VERSION "\n");
    }
}

TEST_F(InstalledTest, ImportsThroughTheReaderInLibexec) {
    // The reader is in libexec and not beside morvane-cli, and PATH holds just the system
    // directories, so a successful import shows that the program looked in libexec.
    ASSERT_TRUE(fs::exists(m_prefix / "libexec/morvane/morvane-mdb-reader"));
    ASSERT_FALSE(fs::exists(m_prefix / "bin/morvane-mdb-reader"));
    Result r = Cli("import-history " + Quote(DataFile("vantor-apostrophe.mdb")));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[example.com]数据导入完毕！\n[example.org]数据导入完毕！\n[o'brien.example.com]数据导入完毕！\n");
    // Compared byte for byte: the lines end in CR LF and the Chinese engine name is stored as G()
    // encodes it.
    EXPECT_EQ(ReadAll(PerUserDefault() / "data/S_example.org.dat"),
              "2008-06-03_08:00:05|Google|50\r\n2008-06-03_08:00:05|" + G("雅虎") + "|7\r\n");
    // The import must also have added its sites to the site list, with the apostrophe in the third
    // name intact.
    EXPECT_EQ(Cli("sites").out, "全部站点\n  example.com\n  example.org\n  o'brien.example.com\n");
}

} // namespace
} // namespace morvane
