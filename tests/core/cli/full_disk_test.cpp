// A full disk under the history directory: a run that could not keep its results does
// not fetch them. Less than a megabyte free stops the run before its first fetch; space
// running out during a run fails its remaining queries with "磁盘已满" instead of fetching
// on, and the run says that the journal misses it.
#include "query/journal.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::G;
using test::Quoted;
using test::ShellResult;
using test::TempDir;

constexpr int kHung = 124; // the watchdog's status

// dir becomes a small tmpfs of this test process's own (each test runs in a process of
// its own; the mount goes with it). Made before any thread that is to see it, so the test
// server comes after.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, const std::string& size) : m_dir(dir) {
        fs::create_directories(dir);
        m_ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (m_ok)
            ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool Ok() const { return m_ok; }

    // Writes a file of zeros of that many bytes, or until the disk is full (bytes < 0).
    void Fill(const std::string& name, long long bytes = -1) const {
        int fd = ::open((m_dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        static const std::string zeros(65536, '\0');
        long long left = bytes;
        while (bytes < 0 || left > 0) {
            const size_t n = bytes < 0 ? zeros.size() : static_cast<size_t>(std::min<long long>(left, zeros.size()));
            const ssize_t w = ::write(fd, zeros.data(), n);
            if (w <= 0)
                break;
            left -= w;
        }
        ::close(fd);
    }

private:
    fs::path m_dir;
    bool m_ok = false;
};

std::string Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos ? std::string() : "\"" + part + "\" not in:\n" + text;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class FullDiskTest : public ::testing::Test {
protected:
    // One engine, whose count pages come from path, and sites s1.com ... sN.com.
    void Workspace(const std::string& path, int sites) {
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"t-One\">"
                           "<name>One</name><charset>GB2312</charset><site><url>" +
                               server->Url(path + "?s={$SITE}") + "</url><regexpr>" +
                               G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                               server->Url(path + "?l={$SITE}") + "</url><regexpr>" +
                               G("找到相关网页约+[\\d\\,\\.]+篇") +
                               "</regexpr></link><keyword><url>x</url><regexpr>x</regexpr><page>1</page>"
                               "</keyword></Serach></SearchEngines>");
        std::string list;
        for (int i = 1; i <= sites; ++i)
            list += "<Site Target=\"s" + std::to_string(i) + ".com\"/>";
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites>" + list + "</WebSites>");
    }

    ShellResult Collect(const std::string& options = std::string()) {
        return test::RunShell("MORVANE_ASSUME_ONLINE=1 timeout -k 5 120 " + std::string(MORVANE_CLI) + " --workspace " +
                              Quoted(ws.path()) + " collect --all-engines --all-sites " + options);
    }

    TempDir ws;
    std::optional<test::TestServer> server;
};

TEST_F(FullDiskTest, LessThanAMegabyteFreeStopsTheRunBeforeItsFirstFetch) {
    SmallDisk disk(ws / "data", "2m");
    if (!disk.Ok())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    server.emplace();
    Workspace("/gbk/count", 3);
    // A file can still be made: only the room is missing.
    disk.Fill("filler", 1536 * 1024);
    ShellResult r = Collect();
    ASSERT_NE(r.status, kHung);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(Has(r.err, "磁盘已满：" + (ws / "data").string() + "所在的磁盘只剩"), "");
    EXPECT_EQ(Has(r.err, "字节，采集至少需要1 MB"), "");
    EXPECT_EQ(server->RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(ws / "data" / ".runs.seq"));
    EXPECT_FALSE(fs::exists(ws / "data" / "runs.log"));

    // With the room back the same run goes.
    fs::remove(ws / "data" / "filler");
    r = Collect();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server->RequestCount(), 6u);
}

TEST_F(FullDiskTest, SpaceRunningOutDuringARunFailsTheRestWithoutFetching) {
    SmallDisk disk(ws / "data", "2m");
    if (!disk.Ok())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    server.emplace();
    // The first page fetched fills the disk before it is answered.
    std::atomic<bool> filled{false};
    server->Get("/filling/count", [&](const httplib::Request&, httplib::Response& res) {
        if (!filled.exchange(true))
            disk.Fill("filler");
        res.set_content("<html><body>" + G("找到相关网页约5篇") + "</body></html>", "text/html");
    });
    Workspace("/filling/count", 20);
    // One request at a time, so that the disk is full before the second goes.
    ShellResult r = Collect("--per-engine 1");
    ASSERT_NE(r.status, kHung);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(Has(r.out, "queries started: 40, lines written: 0, queries failed: 40"), "");
    EXPECT_EQ(Count(r.out, " | 磁盘已满\n"), 39u) << r.out;
    EXPECT_EQ(Count(r.out, "No space left on device"), 1u) << r.out;
    EXPECT_EQ(server->RequestCount(), 1u);
    // The journal took the run's number but none of its lines; that is said.
    EXPECT_EQ(Has(r.err, "morvane-cli: warning: 运行日志的记录未能写入：无法写入文件 " +
                             (ws / "data" / "runs.log").string() + ": No space left on device"),
              "");
    EXPECT_EQ(Has(r.err, "misses some of this run"), "");
    EXPECT_EQ(test::ReadAll(ws / "data" / ".runs.seq"), "1\n");

    // Room again: the next run is whole, and numbered after the one the journal missed.
    fs::remove(ws / "data" / "filler");
    r = Collect();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<JournalRun> runs = ReadJournalRuns(ws / "data" / "runs.log");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Run, 2);
    EXPECT_TRUE(runs[0].HasSummary);
    EXPECT_EQ(runs[0].Ok, 40);
}

} // namespace
} // namespace morvane
