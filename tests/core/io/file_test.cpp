#include "io/file.h"

#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace morvane {
namespace {

using test::ReadAll;

TEST(ReadFileBytes, FilesWhoseSizeIsNotKnownBeforehand) {
    // The system's own files report no size: they are read to their end all the same.
    EXPECT_EQ(ReadFileBytes("/proc/self/status").rfind("Name:", 0), 0u);
    test::TempDir dir;
    const std::string big(100000, 'b');
    EXPECT_EQ(ReadFileBytes(dir.Write("big.dat", big)), big);
    EXPECT_EQ(ReadFileBytes(dir.Write("empty.dat", "")), "");
}

TEST(WriteFully, AllTheBytesOrTheSystemsReason) {
    test::TempDir dir;
    const std::string big(1 << 20, 'w'); // more than one write of a pipe or a disk takes at times
    struct Case {
        const char* name;
        const char* path;
        int flags;
        int err;
    } cases[] = {
        {"a file", "f.dat", O_WRONLY | O_CREAT | O_TRUNC, 0},
        {"a full disk", "/dev/full", O_WRONLY, ENOSPC},
        {"a descriptor opened for reading", "r.dat", O_RDONLY | O_CREAT, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.path[0] == '/' ? fs::path(c.path) : dir / c.path;
        const int fd = ::open(path.c_str(), c.flags | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(WriteFully(fd, big), c.err);
        EXPECT_EQ(WriteFully(fd, ""), 0); // nothing to write never fails
        ::close(fd);
    }
    EXPECT_EQ(ReadAll(dir / "f.dat"), big);
}

} // namespace
} // namespace morvane
