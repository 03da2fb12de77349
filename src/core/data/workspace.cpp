#include "data/workspace.h"

#include "errors.h"
#include "text/codepage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {
namespace {

fs::path& AppDirStorage() {
    static fs::path dir;
    return dir;
}

[[noreturn]] void ThrowIo(const std::string& what, const fs::path& p, int err) {
    throw EInOutError(Gbk(what) + " " + PathText(p) + ": " + Gbk(std::strerror(err)), err);
}

} // namespace

std::string PathText(const fs::path& p) { return Utf8ToGbk(p.string()); }

fs::path ExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path();
    return exe.parent_path();
}

const fs::path& AppDir() {
    fs::path& dir = AppDirStorage();
    if (dir.empty())
        dir = ExecutableDir();
    return dir;
}

void SetAppDir(const fs::path& dir) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    AppDirStorage() = ec ? dir : abs.lexically_normal();
}

bool InitAppDir(int& argc, char** argv, std::string& error) {
    fs::path chosen;
    bool given = false;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--workspace") {
            if (i + 1 >= argc) {
                error = "--workspace needs a directory";
                return false;
            }
            chosen = argv[++i];
            given = true;
        } else if (a.rfind("--workspace=", 0) == 0) {
            chosen = std::string(a.substr(12));
            given = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    if (given) {
        std::error_code ec;
        if (!fs::is_directory(chosen, ec)) {
            error = "workspace directory not found: " + chosen.string();
            return false;
        }
        SetAppDir(chosen);
    } else {
        SetAppDir(ExecutableDir());
    }
    return true;
}

fs::path DataDir(const fs::path& appDir) { return appDir / "data"; }
fs::path DataDir() { return DataDir(AppDir()); }

fs::path DataFilePath(const fs::path& dataDir, std::string_view bareName) {
    if (bareName.find('/') != std::string_view::npos || bareName.find('\0') != std::string_view::npos ||
        bareName.empty() || bareName == "." || bareName == "..") {
        throw EInOutError(Gbk("文件名无效: ") + std::string(bareName.substr(0, bareName.find('\0'))), EIO);
    }
    return dataDir / GbkToUtf8(bareName);
}

void EnsureDataFile(const fs::path& dataDir, std::string_view bareName) {
    fs::path file = DataFilePath(dataDir, bareName);
    std::error_code ec;
    fs::create_directories(dataDir, ec); // a failure shows up when the file is created
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        ThrowIo("无法创建文件", file, errno);
    ::close(fd);
}

namespace {

void WriteAll(int fd, std::string_view content, const std::function<void(int)>& fail) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

void AtomicSave(const fs::path& target, std::string_view content) {
    // A device or pipe cannot be replaced by renaming; it is written in place.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            ThrowIo("无法写入文件", target, errno);
        WriteAll(fd, content, [&](int err) {
            ::close(fd);
            ThrowIo("无法写入文件", target, err);
        });
        if (::close(fd) != 0)
            ThrowIo("无法写入文件", target, errno);
        return;
    }
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        ThrowIo("无法写入文件", target, errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        ThrowIo("无法写入文件", target, err);
    };
    WriteAll(fd, content, fail);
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
}

std::string ReadFileBytes(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        ThrowIo("无法读取文件", file, errno);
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

} // namespace morvane
