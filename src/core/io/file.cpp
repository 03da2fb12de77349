#include "io/file.h"

#include "io/ioerror.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

int OpenDataFile(const fs::path& file, int flags, FileLinks links, const char* what, mode_t mode, struct stat* info) {
    int openFlags = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == FileLinks::Refuse)
        openFlags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(file.c_str(), openFlags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // What stands in the file's place says more than the open's reason: a directory
        // opened for writing (EISDIR), a FIFO without a reader or a socket (ENXIO), a
        // link of the program's own file (ELOOP).
        struct stat st {};
        const int found = links == FileLinks::Refuse ? ::lstat(file.c_str(), &st) : ::stat(file.c_str(), &st);
        if (found == 0 && !S_ISREG(st.st_mode))
            throw ENotRegularFile(file);
        ThrowIo(what, file, err);
    }
    struct stat own {};
    struct stat& st = info ? *info : own;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ThrowIo(what, file, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ENotRegularFile(file);
    }
    // O_NONBLOCK stays: a regular file's reads and writes never wait anyway.
    return fd;
}

std::string ReadFileBytes(const fs::path& file, FileLinks links) {
    int fd = OpenDataFile(file, O_RDONLY, links, "无法读取文件");
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            ThrowIo("无法读取文件", file, err);
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

int WriteFully(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

} // namespace morvane
