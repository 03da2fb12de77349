#include "io/filelock.h"

#include "errors.h"
#include "io/ioerror.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace morvane {
namespace {

// Every hold opens the lock file afresh, so holds within one process exclude each other
// as holds of two processes do; none of these ever waits.
TEST(FileLock, AnExclusiveHoldKeepsSharedOnesOutUntilItEnds) {
    test::TempDir dir;
    const fs::path lock = dir / ".history.lock";
    EXPECT_TRUE(FileLock::SharedIfFree(lock).Held());
    {
        const FileLock held = FileLock::Exclusive(lock, "无法写入文件");
        EXPECT_TRUE(held.Held());
        EXPECT_FALSE(FileLock::SharedIfFree(lock).Held());
        // A hold that is moved stays held.
        FileLock moved(FileLock::Exclusive(dir / "other.lock", "无法写入文件"));
        EXPECT_TRUE(moved.Held());
        EXPECT_FALSE(FileLock::SharedIfFree(dir / "other.lock").Held());
    }
    const FileLock first = FileLock::SharedIfFree(lock);
    const FileLock second = FileLock::SharedIfFree(lock);
    EXPECT_TRUE(first.Held());
    EXPECT_TRUE(second.Held());
    EXPECT_TRUE(fs::is_regular_file(lock));
}

TEST(FileLock, ALockFileThatCannotBeHadIsAnErrorForAWriterAndNoHoldForAReader) {
    test::TempDir dir;
    fs::create_symlink(dir / "elsewhere", dir / "link.lock");
    fs::create_directory(dir / "dir.lock");
    struct Case {
        const char* name;
        fs::path lock;
        bool notRegular; // ENotRegularFile, else EInOutError with code
        int code;
    } cases[] = {
        {"a link", dir / "link.lock", true, 0},
        {"a directory", dir / "dir.lock", true, 0},
        {"in a directory that is missing", dir / "missing" / ".history.lock", false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            FileLock::Exclusive(c.lock, "无法写入文件");
            ADD_FAILURE() << "held";
        } catch (const ENotRegularFile&) {
            EXPECT_TRUE(c.notRegular);
        } catch (const EInOutError& e) {
            EXPECT_FALSE(c.notRegular) << e.what();
            EXPECT_EQ(e.Code(), c.code);
        }
        EXPECT_FALSE(FileLock::SharedIfFree(c.lock).Held());
    }
    // The link's target was never made.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

} // namespace
} // namespace morvane
