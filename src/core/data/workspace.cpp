#include "data/workspace.h"

#include "errors.h"
#include "platform/paths.h"
#include "text/codepage.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace morvane {
namespace {

fs::path& AppDirStorage() {
    static fs::path dir;
    return dir;
}

WorkspaceSource& AppDirSourceStorage() {
    static WorkspaceSource source = WorkspaceSource::ExecutableDir;
    return source;
}

// "what path: reason", GBK.
std::string IoText(const std::string& what, const fs::path& p, int err) {
    return Gbk(what) + " " + PathText(p) + ": " + Gbk(std::strerror(err));
}

[[noreturn]] void ThrowIo(const std::string& what, const fs::path& p, int err) {
    throw EInOutError(IoText(what, p, err), err);
}

// Writes all of content; fail (which must not return) gets errno.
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


std::string NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A copy that appears whole or not at all and never replaces a file: the bytes go to
// a temporary name, which is then linked to the target (link refuses an existing name).
void CopyIfAbsent(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec)) || !fs::is_regular_file(from, ec))
        return;
    std::string bytes;
    try {
        bytes = ReadFileBytes(from);
    } catch (const EInOutError&) {
        return;
    }
    std::string tmpl = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return;
    bool ok = true;
    try {
        WriteAll(fd, bytes, [&](int err) { ThrowIo("无法写入文件", tmpl, err); });
    } catch (const EInOutError&) {
        ok = false;
    }
    ok = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        [[maybe_unused]] int linked = ::link(tmpl.c_str(), to.c_str());
    }
    ::unlink(tmpl.c_str());
}

} // namespace

std::string PathText(const fs::path& p) { return Utf8ToGbk(p.string()); }

fs::path UserDataWorkspace() { return UserDataDir() / "morvane"; }

fs::path InstalledDefaults(const fs::path& exeDir) {
    return (exeDir / ".." / "share" / "morvane" / "workspace").lexically_normal();
}

void SeedWorkspace(const fs::path& dir, const fs::path& defaults) {
    for (const char* name : kSeedFiles)
        CopyIfAbsent(defaults / name, dir / name);
}

int WriteProbe(const fs::path& dir) {
    std::string tmpl = (dir / ".morvane-write-probe.XXXXXX").string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return 0;
}

int64_t FreeBytes(const fs::path& path) {
    fs::path p = path;
    for (int up = 0; up < 64 && !p.empty(); ++up) {
        struct statvfs vfs {};
        if (::statvfs(p.c_str(), &vfs) == 0)
            return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        if (errno != ENOENT && errno != ENOTDIR)
            return -1;
        const fs::path parent = p.parent_path();
        if (parent == p)
            break;
        p = parent;
    }
    return -1;
}

namespace {

// "" when the file system of dir has room for a run, else the message saying it is full.
std::string FullDiskProblem(const fs::path& dir) {
    const int64_t free = FreeBytes(dir);
    if (free < 0 || free >= kMinFreeBytes)
        return std::string();
    return Gbk("磁盘已满：") + PathText(dir) + Gbk("所在的磁盘只剩") + std::to_string(free) +
           Gbk("字节，采集至少需要1 MB");
}

} // namespace

std::string WorkspaceWriteProblem(const fs::path& appDir) {
    if (int err = WriteProbe(appDir))
        return IoText("无法写入工作目录", appDir, err);
    const fs::path data = DataDir(appDir);
    struct stat st {};
    if (::stat(data.c_str(), &st) != 0)
        return errno == ENOENT ? FullDiskProblem(appDir) : IoText("无法写入历史目录", data, errno);
    if (!S_ISDIR(st.st_mode))
        return IoText("无法写入历史目录", data, ENOTDIR);
    if (int err = WriteProbe(data))
        return IoText("无法写入历史目录", data, err);
    return FullDiskProblem(data);
}

bool ChooseWorkspace(const fs::path& option, const fs::path& exeDir, WorkspaceChoice& choice, std::string& error) {
    auto given = [&](const fs::path& dir, WorkspaceSource source, const char* from) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            error = "workspace directory not found: " + dir.string() + from;
            return false;
        }
        choice = {dir, source};
        return true;
    };
    if (!option.empty())
        return given(option, WorkspaceSource::Option, "");
    if (std::string env = NonEmptyEnv("MORVANE_WORKSPACE"); !env.empty())
        return given(env, WorkspaceSource::Environment, " (MORVANE_WORKSPACE)");
    std::error_code ec;
    if (fs::exists(exeDir / "se.xml", ec) && WriteProbe(exeDir) == 0) {
        choice = {exeDir, WorkspaceSource::ExecutableDir};
        return true;
    }
    // A directory that cannot be made is said here with the system's reason (permission
    // denied, a read-only or full disk): the first load could only find its files missing.
    const fs::path user = UserDataWorkspace();
    fs::create_directories(user, ec);
    if (std::error_code there; ec && !fs::is_directory(user, there)) {
        error = "cannot create the per-user workspace directory " + user.string() + ": " + std::strerror(ec.value());
        return false;
    }
    SeedWorkspace(user, InstalledDefaults(exeDir));
    choice = {user, WorkspaceSource::UserData};
    return true;
}

const fs::path& AppDir() {
    fs::path& dir = AppDirStorage();
    if (dir.empty())
        dir = ExecutableDir();
    return dir;
}

WorkspaceSource AppDirSource() { return AppDirSourceStorage(); }

void SetAppDir(const fs::path& dir, WorkspaceSource source) {
    std::error_code ec;
    fs::path abs = fs::absolute(dir, ec);
    AppDirStorage() = ec ? dir : abs.lexically_normal();
    AppDirSourceStorage() = source;
}

std::string WorkspaceSourceText(WorkspaceSource source) {
    switch (source) {
    case WorkspaceSource::Option:
        return "--workspace option";
    case WorkspaceSource::Environment:
        return "MORVANE_WORKSPACE";
    case WorkspaceSource::ExecutableDir:
        return "executable's directory";
    case WorkspaceSource::UserData:
        return "per-user data directory";
    }
    return std::string();
}

std::string WorkspaceDescription() {
    return PathText(AppDir()) + " (" + WorkspaceSourceText(AppDirSource()) + ")";
}

bool InitAppDir(const fs::path& option, std::string& error) {
    WorkspaceChoice choice;
    if (!ChooseWorkspace(option, ExecutableDir(), choice, error))
        return false;
    SetAppDir(choice.Dir, choice.Source);
    return true;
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
    if (given && chosen.empty()) {
        error = "--workspace needs a directory";
        return false;
    }
    return InitAppDir(chosen, error);
}

fs::path DataDir(const fs::path& appDir) { return appDir / "data"; }
fs::path DataDir() { return DataDir(AppDir()); }

fs::path DataFilePath(const fs::path& dataDir, std::string_view bareName) {
    if (bareName.find('/') != std::string_view::npos || bareName.find('\0') != std::string_view::npos ||
        bareName.empty() || bareName == "." || bareName == "..") {
        throw EInOutError(Gbk("文件名无效: ") + std::string(bareName.substr(0, bareName.find('\0'))), EIO);
    }
    return dataDir / DataFileName(bareName);
}

std::string DataFileName(std::string_view bareName) {
    std::string out;
    out.reserve(bareName.size() + bareName.size() / 2);
    size_t i = 0;
    while (i < bareName.size()) {
        auto c = static_cast<unsigned char>(bareName[i]);
        if (c < 0x80) {
            out += bareName[i++];
            continue;
        }
        // GbkToUtf8 gives "?" for exactly the sequences that are not GBK.
        if (c >= 0x81 && c <= 0xFE && i + 1 < bareName.size()) {
            std::string u = GbkToUtf8(bareName.substr(i, 2));
            if (u != "?") {
                out += u;
                i += 2;
                continue;
            }
        }
        std::string u = GbkToUtf8(bareName.substr(i, 1)); // 0x80 alone is the euro sign
        if (u != "?") {
            out += u;
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\xEF\xBF\xBD";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
        ++i;
    }
    return out;
}

void EnsureDataFile(const fs::path& dataDir, std::string_view bareName) {
    fs::path file = DataFilePath(dataDir, bareName);
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    int fd = -1;
    try {
        fd = OpenDataFile(file, O_WRONLY | O_CREAT, FileLinks::Follow, "无法创建文件");
    } catch (const ENotRegularFile&) {
        throw;
    } catch (const EInOutError& e) {
        // A directory that could not be made leaves the file "not found"; why it could
        // not be made is the cause (permission, a read-only or full disk).
        if (e.Code() == ENOENT && ec)
            ThrowIo("无法创建目录", dataDir, ec.value());
        throw;
    }
    ::close(fd);
}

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
        write([&](std::string_view piece) { WriteAll(fd, piece, fail); });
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

bool EndsWith(const std::string& s, std::string_view end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void RemoveStaleIn(const fs::path& dir, bool onlyWorkspaceFiles) {
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsTemporaryName(name))
            continue;
        if (onlyWorkspaceFiles) {
            const std::string base = name.substr(1, name.size() - 1 - std::strlen(kTempSuffix));
            if (!EndsWith(base, ".xml") && !EndsWith(base, ".ini"))
                continue;
        }
        std::error_code fec;
        if (!it->is_regular_file(fec) || it->is_symlink(fec))
            continue;
        auto written = fs::last_write_time(it->path(), fec);
        if (fec || written > cutoff)
            continue;
        fs::remove(it->path(), fec);
    }
}

} // namespace

void RemoveStaleTemporaries(const fs::path& appDir) {
    RemoveStaleIn(appDir, true);
    RemoveStaleIn(DataDir(appDir), false);
}

std::string NotRegularFileText(const fs::path& file) {
    return Gbk("“") + PathText(file) + Gbk("”不是普通文件");
}

ENotRegularFile::ENotRegularFile(const fs::path& file) : EInOutError(NotRegularFileText(file), EINVAL) {}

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

} // namespace morvane
