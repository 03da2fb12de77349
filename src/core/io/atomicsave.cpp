#include "io/atomicsave.h"

#include "io/ioerror.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {
namespace {

// What a save of target replaces: the file at the end of its chain of symbolic links.
fs::path SaveTarget(const fs::path& target) {
    fs::path p = target;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return p;
        fs::path link = fs::read_symlink(p, ec);
        if (ec)
            ThrowIo("无法写入文件", target, ec.value());
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    ThrowIo("无法写入文件", target, ELOOP);
}

constexpr const char* kTempSuffix = ".XXXXXX";

} // namespace

void AtomicSave(const fs::path& linkOrFile, std::string_view content, FileLinks links) {
    AtomicSaveInPieces(linkOrFile, [&](const SavePieceFn& put) { put(content); }, links);
}

void AtomicSaveInPieces(const fs::path& linkOrFile, const std::function<void(const SavePieceFn& put)>& write,
                        FileLinks links) {
    const fs::path target = links == FileLinks::Follow ? SaveTarget(linkOrFile) : linkOrFile;
    // Only a file is replaced: a directory cannot be, and renaming over a FIFO, socket or
    // device (or a link of the program's own file) would lose what the user put there.
    struct stat existing {};
    if (::lstat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        throw ENotRegularFile(target);
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    std::string tmpl = (dir / ("." + target.filename().string() + kTempSuffix)).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        ThrowIo("无法写入文件", target, errno);
    bool failed = false;
    auto fail = [&](int err) {
        failed = true;
        ::close(fd);
        ::unlink(tmpl.c_str());
        ThrowIo("无法写入文件", target, err);
    };
    try {
        write([&](std::string_view piece) {
            if (int err = WriteFully(fd, piece))
                fail(err);
        });
    } catch (...) {
        if (!failed) {
            ::close(fd);
            ::unlink(tmpl.c_str());
        }
        throw;
    }
    if (::fsync(fd) != 0)
        fail(errno);
    // Keep the permission bits of the file being replaced; a new file gets 0644.
    struct stat st {};
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        ThrowIo("无法写入文件", target, err);
    }
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        ThrowIo("无法写入文件", target, err);
    }
    // The rename is only durable once the directory is on disk. Nothing can be undone
    // at this point, and the new file is in place, so a failure here is not raised.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        [[maybe_unused]] int synced = ::fsync(dfd);
        ::close(dfd);
    }
}

namespace {

// "." + name + six characters from mkstemp's alphabet.
bool IsTemporaryName(const std::string& name) {
    const size_t suffix = std::strlen(kTempSuffix);
    if (name.size() < 2 + suffix || name[0] != '.' || name[name.size() - suffix] != '.')
        return false;
    for (size_t i = name.size() - suffix + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

} // namespace

void RemoveStaleSaveTemporaries(const fs::path& dir, const std::function<bool(std::string_view name)>& whose) {
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsTemporaryName(name))
            continue;
        if (whose && !whose(std::string_view(name).substr(1, name.size() - 1 - std::strlen(kTempSuffix))))
            continue;
        std::error_code fec;
        if (!it->is_regular_file(fec) || it->is_symlink(fec))
            continue;
        auto written = fs::last_write_time(it->path(), fec);
        if (fec || written > cutoff)
            continue;
        fs::remove(it->path(), fec);
    }
}

} // namespace morvane
