/*
 * Opens a lock file, takes a flock on the descriptor and wraps both in an object that owns them:
 * closing the descriptor in the destructor ends the hold, and a move leaves -1 behind so that only
 * one object closes it.
 */
#include "io/filelock.h"

#include "io/file.h"
#include "io/ioerror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace morvane {

FileLock FileLock::Exclusive(const fs::path& lockFile, const char* what) {
    const int fd = OpenDataFile(lockFile, O_RDWR | O_CREAT, FileLinks::Refuse, what);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        const int err = errno;
        ::close(fd);
        ThrowIo(what, lockFile, err);
    }
    return FileLock(fd, true);
}

FileLock FileLock::SharedIfFree(const fs::path& lockFile) {
    int fd;
    try {
        fd = OpenDataFile(lockFile, O_RDWR | O_CREAT, FileLinks::Refuse, "无法读取文件");
    } catch (const EInOutError&) {
        return FileLock(-1, false);
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // A busy lock also ends here, with the descriptor open and Held() false.
    return FileLock(fd, rc == 0);
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_held(std::exchange(other.m_held, false)) {}

FileLock::~FileLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace morvane
