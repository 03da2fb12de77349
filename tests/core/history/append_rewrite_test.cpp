/*
 * Appends to history files and rewrites them in temporary directories, then compares the files
 * byte for byte with what should be there. Failures are real ones: missing directories,
 * directories and devices in a file's place, and writes stopped midway by FileSizeLimit. After a
 * failure the tests check that the old content is whole and, in several cases, that nothing new
 * was left in the directory. Two of them then append once more, which would block if the failed
 * call had kept the lock.
 */
#include "data/history.h"
#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using Lines = std::vector<std::string>;

// Caps the size any file of this process may grow to, so that a write fails for real
// (as root, permission bits would not). SIGXFSZ is ignored meanwhile so the write
// returns EFBIG instead of ending the test.
class FileSizeLimit {
public:
    // Only the soft limit is lowered; the hard one stays, or an unprivileged process could not
    // raise it again. The signal is ignored before the limit takes effect, and the destructor
    // undoes both in the opposite order, so no moment is left in which a write could end the
    // process. The limit holds for every file, so keep the object's scope small.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

std::vector<std::string> DirEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order; sorted, two listings can be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HistoryAppend, CreatesTheFileAndEndsEachLineWithCrLf) {
    test::TempDir dir;
    fs::path file = dir / "S_x.dat";
    std::string gbk = G("2026-12-20_10:00:00|百度|1230000");
    // In GBK the bytes 81 7C are one character whose second byte equals '|'. The line has to be
    // stored as it is, without that byte being taken for a separator.
    std::string trail7c = "2026-12-20_10:00:00|\x81\x7C|5";
    AppendHistoryLine(file, gbk);
    AppendHistoryLine(file, trail7c);
    // An empty line is still a line and adds a bare CR LF.
    AppendHistoryLine(file, "");
    EXPECT_EQ(ReadAll(file), gbk + "\r\n" + trail7c + "\r\n\r\n");
}

TEST(HistoryAppend, FailuresRaiseAndCreateNothing) {
    test::TempDir dir;
    // No data directory at all.
    EXPECT_THROW(AppendHistoryLine(dir / "data" / "S_x.dat", "l"), EInOutError);
    EXPECT_FALSE(fs::exists(dir / "data"));

    // A regular file where the data directory should be.
    fs::path notDir = dir.Write("blocked", "keep");
    EXPECT_THROW(AppendHistoryLine(notDir / "S_x.dat", "l"), EInOutError);
    EXPECT_EQ(ReadAll(notDir), "keep");

    // Paths that can never name a history file.
    EXPECT_THROW(AppendHistoryLine(fs::path(), "l"), EInOutError);
    fs::create_directory(dir / "sub");
    EXPECT_THROW(AppendHistoryLine(dir / "sub", "l"), EInOutError);
    // The empty last part gives the path a trailing separator, so it names no file in the
    // directory.
    EXPECT_THROW(AppendHistoryLine(dir / "sub" / "", "l"), EInOutError);
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST(HistoryAppend, ALastLineWithoutItsLineBreakIsEndedFirst) {
    const std::string line = "2026-12-21_02:17:33|P|1230000";
    // What is added first depends on the last byte. After LF nothing is needed, even without a CR
    // before it; after a lone CR the LF alone completes the pair; after anything else both are
    // written.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"no line break", "2026-12-20_10:00:00|P|5", "2026-12-20_10:00:00|P|5\r\n" + line + "\r\n"},
        {"CR LF", "2026-12-20_10:00:00|P|5\r\n", "2026-12-20_10:00:00|P|5\r\n" + line + "\r\n"},
        {"lone LF", "a|P|5\n", "a|P|5\n" + line + "\r\n"},
        {"lone CR", "a|P|5\r", "a|P|5\r\n" + line + "\r\n"},
        {"empty file", "", line + "\r\n"},
        {"Chinese last", G("a|百度|5 注"), G("a|百度|5 注") + "\r\n" + line + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::path file = dir.Write("S_x.dat", c.before);
        AppendHistoryLine(file, line);
        EXPECT_EQ(ReadAll(file), c.after);
        // Read back, the new line stands by itself and is not joined to the one before it.
        EXPECT_EQ(ReadHistoryLines(file).back(), line);
    }
}

TEST(HistoryAppend, AFailedAppendAfterAnUnendedLineLeavesTheFileAsItWas) {
    test::TempDir dir;
    fs::path file = dir.Write("S_x.dat", "2026-12-20_10:00:00|Google|1");
    {
        // The file has 28 bytes, so the limit is 31: room for the missing CR LF and one byte of
        // the new line. The failed append therefore has to take back the line break too, not just
        // the partial line.
        FileSizeLimit limit(ReadAll(file).size() + 3);
        EXPECT_THROW(AppendHistoryLine(file, "2026-12-21_10:00:00|Google|2"), EInOutError);
    }
    EXPECT_EQ(ReadAll(file), "2026-12-20_10:00:00|Google|1");
}

TEST(HistoryAppend, FullDeviceRaisesAndReleasesTheLock) {
    test::TempDir dir;
    // A link is followed to what it names; a device there is no history file.
    fs::create_symlink("/dev/full", dir / "S_full.dat");
    // Caught by hand because the text of the error is checked as well as its type.
    try {
        AppendHistoryLine(dir / "S_full.dat", "lost");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.what(), test::G("“") + (dir / "S_full.dat").string() + test::G("”不是普通文件"));
    }
    // A lock left held would make this block.
    AppendHistoryLine(dir / "S_ok.dat", "kept");
    EXPECT_EQ(ReadAll(dir / "S_ok.dat"), "kept\r\n");
}

TEST(HistoryAppend, WriteFailingMidLineLeavesNoHalfLine) {
    test::TempDir dir;
    fs::path file = dir.Write("S_x.dat", "2026-12-20_10:00:00|Google|1\r\n");
    fs::path fresh = dir / "S_new.dat";
    {
        // The file has 30 bytes and may grow to 35, so five bytes of the new line fit before the
        // write fails. The limit also stops the 100 bytes for the new file, which must then be
        // gone altogether.
        FileSizeLimit limit(ReadAll(file).size() + 5);
        EXPECT_THROW(AppendHistoryLine(file, "2026-12-21_10:00:00|Google|2"), EInOutError);
        EXPECT_THROW(AppendHistoryLine(fresh, std::string(100, 'x')), EInOutError);
    }
    EXPECT_EQ(ReadAll(file), "2026-12-20_10:00:00|Google|1\r\n");
    EXPECT_FALSE(fs::exists(fresh));
}

TEST(HistoryRewrite, WritesTheChangedLinesWithCrLf) {
    test::TempDir dir;
    // Three lines with three different ends: LF, a lone CR, and none. Each counts as a line end
    // when read, and what is kept is written back with CR LF.
    fs::path file = dir.Write("S_x.dat", "a|G|1\nb|G|0\rc|G|2");
    Lines seen;
    RewriteHistory(file, [&](Lines lines) {
        seen = lines;
        lines.erase(lines.begin() + 1);
        return lines;
    });
    EXPECT_EQ(seen, (Lines{"a|G|1", "b|G|0", "c|G|2"}));
    EXPECT_EQ(ReadAll(file), "a|G|1\r\nc|G|2\r\n");

    RewriteHistory(file, [](Lines) { return Lines{}; });
    // Taking out every line leaves an empty file; it does not delete it.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadAll(file), "");
}

TEST(HistoryRewrite, MissingFileReadsAsNoLines) {
    test::TempDir dir;
    fs::path file = dir / "S_x.dat";
    // Starts at a value the call cannot give, so that 0 afterwards proves the function was called
    // with no lines.
    size_t given = 99;
    RewriteHistory(file, [&](Lines lines) {
        given = lines.size();
        return Lines{G("2026-12-20_10:00:00|百度|3")};
    });
    EXPECT_EQ(given, 0u);
    EXPECT_EQ(ReadAll(file), G("2026-12-20_10:00:00|百度|3") + "\r\n");
}

TEST(HistoryRewrite, FailureLeavesTheOldFileIntact) {
    test::TempDir dir;
    const std::string old = "a|G|1\r\nb|G|2\r\n";
    fs::path file = dir.Write("S_x.dat", old);
    AppendHistoryLine(dir / "S_other.dat", "x"); // the lock file exists from here on
    const std::vector<std::string> before = DirEntries(dir.path());

    // The change itself fails, as the cleaning does on a line without a value.
    EXPECT_THROW(RewriteHistory(file, [](Lines) -> Lines { throw EListIndexError("index"); }), EListIndexError);
    EXPECT_EQ(ReadAll(file), old);

    // The new content cannot be written.
    {
        // The old content is 14 bytes, so the limit is 24. The new one needs 14 + 10 x 35 = 364
        // and fails partway.
        FileSizeLimit limit(old.size() + 10);
        EXPECT_THROW(RewriteHistory(file, [](Lines lines) {
                         lines.insert(lines.end(), 10, "2026-12-21_10:00:00|Google|123456");
                         return lines;
                     }),
                     EInOutError);
    }
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(DirEntries(dir.path()), before) << "a temporary file was left behind";

    // The file is not readable as a file at all.
    fs::create_directory(dir / "S_dir.dat");
    EXPECT_THROW(RewriteHistory(dir / "S_dir.dat", [](Lines l) { return l; }), EInOutError);
    EXPECT_TRUE(fs::is_directory(dir / "S_dir.dat"));

    // Neither failure kept the lock.
    AppendHistoryLine(file, "c|G|3");
    // The append lands right behind the old lines, so the failed rewrites changed neither the
    // content nor its end.
    EXPECT_EQ(ReadAll(file), old + "c|G|3\r\n");
}

} // namespace
} // namespace morvane
