// A workspace that cannot be written is told before a run, with the system's reason; a
// history append that fails names the first real cause; a data file that is not there
// says so instead of asking for a repair.
#include "data/catalogue.h"
#include "data/history.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "shell.h"
#include "submit/submit.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "xml/xmldocument.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::ReadAll;
using test::TempDir;

// Runs fn in a child process and returns what it gave back; the child may change what
// the whole process is (its user, its mounts) without touching this one. "fork failed"
// or "child died" when it could not run to the end.
std::string InChild(const std::function<std::string()>& fn) {
    // The pipe carries the child's text back, since memory changed after the fork is not shared.
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        // An exception must not leave this block in the child, where it would unwind into a second
        // copy of the test run. Its text is sent to the parent instead and fails the comparison
        // there.
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("exception: ") + e.what();
        }
        // The child then ends with _exit, which runs no destructors and no exit handlers, so
        // objects copied from the parent are not cleaned up twice.
        [[maybe_unused]] ssize_t n = ::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // read reports the end only when every write end is closed, which is why the parent closes its
    // own first. Reading comes before waitpid because a child with more text than the pipe holds
    // would otherwise block while the parent waits for it.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child ended by a signal may have sent part of its text; that part is dropped.
    return WIFEXITED(st) ? out : "child died";
}

// In a child: dir read-only for this process alone. "" when done.
std::string MakeReadOnly(const fs::path& dir) {
    // The order matters. The process first gets its own mount namespace, then all mounts in it are
    // made private so that nothing spreads back to the system. The directory is bound over itself,
    // and only a remount makes that bind read-only, because the first bind call ignores MS_RDONLY.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return "no mount";
    return std::string();
}

// In a child: an ordinary user, for whom a directory of root's is closed.
std::string BecomeNobody() {
    // The group goes first: once the user is no longer root, the process may not change its group.
    // Setting the real, effective and saved ids together leaves no way back to root.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
        return "no user";
    return std::string();
}

// In a child: dir on a small file system of its own, every inode taken.
std::string MakeFull(const fs::path& dir) {
    // The new file system covers dir, so whatever dir held before is hidden from the child.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,nr_inodes=16") != 0)
        return "no mount";
    // Empty files use up inodes rather than space, so the loop ends at the limit of 16 inodes with
    // ENOSPC. Another error means the state could not be set up.
    for (int i = 0;; ++i) {
        int fd = ::open((dir / ("fill" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            return errno == ENOSPC ? std::string() : "no mount";
        ::close(fd);
    }
}

struct Denial {
    const char* what;
    std::function<std::string(const fs::path&)> deny; // in the child; "" when denied
    // The system's text for the error: EROFS, EACCES and ENOSPC in the table below.
    const char* reason;
};

const Denial kDenials[] = {
    {"read-only mount", MakeReadOnly, "Read-only file system"},
    {"another user's directory", [](const fs::path&) { return BecomeNobody(); }, "Permission denied"},
    {"full disk", MakeFull, "No space left on device"},
};

TEST(WorkspaceWriteProblem, NamesTheDirectoryAndTheSystemsReason) {
    TempDir ws;
    // A workspace without a data directory is no problem as long as the workspace itself can be
    // written.
    EXPECT_EQ(WorkspaceWriteProblem(ws.path()), "");
    fs::create_directories(ws / "data");
    EXPECT_EQ(WorkspaceWriteProblem(ws.path()), "");
    EXPECT_TRUE(fs::is_empty(ws / "data")); // the probe leaves nothing behind

    TempDir plain;
    // A regular file in the place of the history directory is reported under the history
    // directory's name, not the workspace's.
    plain.Write("data", "not a directory");
    EXPECT_EQ(WorkspaceWriteProblem(plain.path()),
              G("无法写入历史目录 ") + (plain / "data").string() + ": Not a directory");
    EXPECT_EQ(WorkspaceWriteProblem(ws / "missing"),
              G("无法写入工作目录 ") + (ws / "missing").string() + ": No such file or directory");

    for (const Denial& d : kDenials) {
        // Each denial is applied once to the workspace and once to its data directory alone; the
        // message has to name the one that was denied.
        for (const bool dataOnly : {false, true}) {
            const fs::path denied = dataOnly ? ws / "data" : ws.path();
            // For another user only the denied directory is closed (root's bits do not matter).
            using fs::perms;
            const perms open = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                               perms::others_exec;
            // For the data-only case the workspace gets mode 0777, so the other user may write
            // there and fails only in data, which stays at 0755. In the other case both are 0755
            // and the workspace is the first to refuse.
            fs::permissions(ws.path(), dataOnly ? perms::all : open);
            fs::permissions(ws / "data", open);
            const std::string got = InChild([&] {
                if (std::string no = d.deny(denied); !no.empty())
                    return no;
                return WorkspaceWriteProblem(ws.path());
            });
            // The child sends one of these two texts when the denial could not be set up.
            // GTEST_SKIP returns from the test, so later rows are not run either.
            if (got == "no mount" || got == "no user")
                GTEST_SKIP() << d.what << ": not permitted here";
            const std::string which = dataOnly ? "无法写入历史目录 " : "无法写入工作目录 ";
            EXPECT_EQ(got, G(which) + denied.string() + ": " + d.reason) << d.what;
        }
    }
}

TEST(WorkspaceChoiceCause, APerUserDirectoryThatCannotBeMadeGivesTheRealReason) {
    for (const Denial& d : kDenials) {
        TempDir xdg, bin; // a program directory without se.xml: the per-user directory is chosen
        // Mode 0755 lets the other user enter and list the directory but not create anything in
        // it.
        fs::permissions(xdg.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        const std::string got = InChild([&] {
            // The denial and the two variables change only the child, so nothing has to be put
            // back here.
            if (std::string no = d.deny(xdg.path()); !no.empty())
                return no;
            ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
            ::unsetenv("MORVANE_WORKSPACE");
            WorkspaceChoice choice;
            std::string error;
            // The first word carries the return value, so one comparison checks both it and the
            // message. operator+ takes error by reference and reads it after ChooseWorkspace has
            // filled it in.
            return std::string(ChooseWorkspace({}, bin.path(), choice, error) ? "chosen " : "refused ") + error;
        });
        if (got == "no mount" || got == "no user") {
            // A denial that cannot be set up counts as a failure here, and the loop goes on with
            // the next one.
            ADD_FAILURE() << d.what << ": not permitted here, not checked";
            continue;
        }
        EXPECT_EQ(got, "refused cannot create the per-user workspace directory " + (xdg / "morvane").string() + ": " +
                           d.reason)
            << d.what;
        EXPECT_FALSE(fs::exists(xdg / "morvane")) << d.what;
    }
    // One that is there already is chosen even where nothing more can be made.
    TempDir xdg, bin;
    // Made before the child turns the parent directory read-only, so choosing it needs no new
    // directory.
    fs::create_directories(xdg / "morvane");
    const std::string got = InChild([&] {
        if (std::string no = MakeReadOnly(xdg.path()); !no.empty())
            return no;
        ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
        ::unsetenv("MORVANE_WORKSPACE");
        WorkspaceChoice choice;
        std::string error;
        return ChooseWorkspace({}, bin.path(), choice, error) ? choice.Dir.string() : "refused " + error;
    });
    if (got != "no mount")
        EXPECT_EQ(got, (xdg / "morvane").string());
}

TEST(HistoryAppendCause, AHistoryDirectoryThatCannotBeMadeGivesTheRealReason) {
    for (const Denial& d : kDenials) {
        TempDir ws;
        fs::permissions(ws.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        const fs::path data = ws / "data";
        // Three ways of writing history are tried in one child: a batch of lines, the creation of
        // a data file and a single line. Each has to report that the directory could not be made,
        // not the later failure to open a file inside it.
        const std::string got = InChild([&] {
            if (std::string no = d.deny(ws.path()); !no.empty())
                return no;
            // What the collection run's appender calls: the batch's lock is had first.
            std::string batch;
            try {
                // A batch can report its failure in two ways, by an exception or in the Error of a
                // line. Both end up in batch, so either satisfies the check.
                std::vector<PendingLine> lines{{data / "S_a.com.dat", "2026-01-01_00:00:00|One|1", {}}};
                AppendHistoryLines(data, lines);
                batch = lines[0].Error;
            } catch (const EInOutError& e) {
                batch = e.what();
            }
            std::string ensure;
            try {
                EnsureDataFile(data, "K_a.com_x.dat");
            } catch (const EInOutError& e) {
                ensure = e.what();
            }
            std::string single;
            try {
                AppendHistoryLine(data / "L_a.com.dat", "2026-01-01_00:00:00|One|1");
            } catch (const EInOutError& e) {
                single = e.what();
            }
            return batch + "\n" + ensure + "\n" + single;
        });
        if (got == "no mount" || got == "no user") {
            ADD_FAILURE() << d.what << ": not permitted here, not checked";
            continue;
        }
        const std::string cause = G("无法创建目录 ") + data.string() + ": " + d.reason;
        // The three texts come back one per line and must be identical.
        EXPECT_EQ(got, cause + "\n" + cause + "\n" + cause) << d.what;
        EXPECT_FALSE(fs::exists(data)) << d.what;
    }
    // A workspace that is writable but has no history directory yet keeps the plain reason.
    TempDir ws;
    try {
        // Nothing is denied here, so the missing directory itself is the cause. AppendHistoryLine
        // does not create it: the code is ENOENT and the workspace stays empty.
        AppendHistoryLine(ws / "data" / "S_a.com.dat", "2026-01-01_00:00:00|One|1");
        ADD_FAILURE() << "appended without a history directory";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Code(), ENOENT) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(ws.path()));
}

TEST(MissingDataFile, SaysWhichFileAndWhereNotToRepairIt) {
    TempDir ws;
    const std::string where = G("”：工作目录“") + ws.path().string() + G("”中没有这个文件");
    // The catalogue and the site list load through this one document, so the ParseError read at
    // the end belongs to the last load, the one by sites.Read.
    XmlDocument doc;
    std::vector<TSEO> engines;
    SiteList sites(doc, ws.path());
    struct Case {
        const char* file;
        std::function<void()> load;
    } cases[] = {
        {"se.xml", [&] { ReadCatalogue(doc, ws / "se.xml", engines); }},
        {"site.xml", [&] { sites.Read(); }},
        {"site.xml", [&] { sites.AddSite("a.com"); }},
        {"submit.xml", [&] { ReadSubmitEntries(ws / "submit.xml"); }},
    };
    for (const Case& c : cases) {
        try {
            c.load();
            ADD_FAILURE() << c.file << ": loaded";
        } catch (const EXMLError& e) {
            // A file that is missing must not come out as an XML error, which is kept for files
            // that exist but cannot be loaded.
            ADD_FAILURE() << c.file << ": shown as a damaged file: " << e.what();
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Code(), ENOENT);
            EXPECT_EQ(std::string(e.what()), G("找不到文件“") + (ws / c.file).string() + where) << c.file;
        }
    }
    // AddSite in the table had no file to add to and must not have started a new one.
    EXPECT_FALSE(fs::exists(ws / "site.xml"));

    // There but damaged: the repair advice. There but unreadable: the system's reason.
    ws.Write("se.xml", "<SearchEngines><Serach>");
    EXPECT_THROW(ReadCatalogue(doc, ws / "se.xml", engines), EXMLLoadError);
    // A directory under the file's name exists but cannot be read as a file. The exception keeps
    // the general reload hint, and the particular reason is found in the document's ParseError.
    fs::create_directories(ws / "site.xml");
    try {
        sites.Read();
        ADD_FAILURE() << "a directory loaded";
    } catch (const EXMLLoadError& e) {
        EXPECT_EQ(std::string(e.what()), XmlReloadHint());
        EXPECT_EQ(doc.ParseError().Reason, G("“" + (ws / "site.xml").string() + "”不是普通文件"));
    }
}

// morvane-cli collect in a workspace it cannot write: told before any page is fetched.
class CollectReadOnly : public ::testing::Test {
protected:
    // Sets up one engine and one site, with every address on the local test server. The engine has
    // a site count, a link count and a keyword section. "&" is written as "&amp;" because the
    // addresses stand inside XML.
    void SetUp() override {
        m_ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t\"><name>One"
                             "</name><charset>GB2312</charset><site><url>" +
                                 m_server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" +
                                 G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                                 m_server.Url("/gbk/count?n=7&amp;s={$SITE}") + "</url><regexpr>" +
                                 G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></link><keyword><url>" +
                                 m_server.Url("/gbk/results?q={$KEYWORD}") +
                                 "</url><regexpr>x</regexpr><page>1</page></keyword></Serach></SearchEngines>");
        // The site lists no keywords, so the engine's keyword section gives nothing to collect.
        m_ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"/>"
                               "</WebSites>");
    }
    std::string Collect() const {
        // Built as one shell text because it is run in two ways, directly through RunShell and as
        // the inner command of RunWithReadOnly.
        return std::string("MORVANE_ASSUME_ONLINE=1 ") + MORVANE_CLI + " --workspace " + test::Quoted(m_ws.path()) +
               " collect --all-engines --all-sites";
    }

    test::TestServer m_server;
    TempDir m_ws;
};

TEST_F(CollectReadOnly, StopsWithThePathAndReasonBeforeAnyFetch) {
    if (std::string why = test::ReadOnlyMountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    // The history directory has to exist before it can be bound over itself.
    fs::create_directories(m_ws / "data");
    struct Case {
        const char* what;
        fs::path readOnly;
        // The program's output is compared with the source text as it stands, not passed through G
        // as in the tests that call the library directly.
        std::string says;
    } cases[] = {
        {"workspace", m_ws.path(), "无法写入工作目录 " + m_ws.path().string() + ": Read-only file system.\n"},
        {"history directory", m_ws / "data",
         "无法写入历史目录 " + (m_ws / "data").string() + ": Read-only file system.\n"},
    };
    // In the first row data is read-only along with the workspace that contains it, and the
    // message still names the workspace. Empty standard output shows that no progress was reported
    // before the stop.
    for (const Case& c : cases) {
        test::ShellResult r = test::RunWithReadOnly({c.readOnly}, Collect());
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.out << r.err;
        EXPECT_EQ(r.err, c.says) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
    // Counted over both runs: neither sent a request to the server.
    EXPECT_EQ(m_server.RequestCount(), 0u);
    EXPECT_TRUE(fs::is_empty(m_ws / "data"));

    // The same workspace written normally collects.
    test::ShellResult ok = test::RunShell(Collect());
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    // One engine and one site give a site count and a link count, hence two lines.
    EXPECT_NE(ok.out.find("lines written: 2"), std::string::npos) << ok.out;
}

} // namespace
} // namespace morvane
