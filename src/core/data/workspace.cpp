/*
 * Settles which directory a run works in, holds it in process-wide statics, and checks, names,
 * creates and cleans up the files below it. InitAppDir takes the option out of the command line,
 * ChooseWorkspace walks the possible sources in order, and SetAppDir stores the outcome, which
 * AppDir and the short DataDir() read from then on. That store has no lock, so it must be set
 * before other threads ask for it. History file names go through DataFilePath, which rejects bad
 * ones before DataFileName turns the rest into disk names.
 */
#include "data/workspace.h"

#include "errors.h"
#include "io/atomicsave.h"
#include "io/file.h"
#include "io/ioerror.h"
#include "platform/paths.h"
#include "text/codepage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace morvane {
namespace {

// An empty path means "not set yet"; AppDir tests for it to decide on its fallback.
fs::path& AppDirStorage() {
    static fs::path dir;
    return dir;
}

// The starting value matches AppDir's fallback to the executable's directory, so path and source
// agree even if SetAppDir was never called.
WorkspaceSource& AppDirSourceStorage() {
    static WorkspaceSource source = WorkspaceSource::ExecutableDir;
    return source;
}

// Unset and empty look alike to the caller, so an empty MORVANE_WORKSPACE counts as not given.
std::string NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A copy that appears whole or not at all and never replaces a file: the bytes go to
// a temporary name, which is then linked to the target (link refuses an existing name).
void CopyIfAbsent(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // symlink_status looks at the link itself, so even a dangling symbolic link at the target
    // counts as present and is left alone.
    if (fs::exists(fs::symlink_status(to, ec)) || !fs::is_regular_file(from, ec))
        return;
    std::string bytes;
    try {
        bytes = ReadFileBytes(from);
    } catch (const EInOutError&) {
        return;
    }
    // The temporary sits in the target's own directory because a hard link cannot cross file
    // systems. mkstemp writes the real name into tmpl, which the link and unlink below then use.
    std::string tmpl = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return;
    bool ok = WriteFully(fd, bytes) == 0;
    // mkstemp creates the file as 0600, hence the fchmod. The fsync comes before the link so that
    // the final name never stands for bytes not yet flushed.
    ok = ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0 && ok;
    // close stands before "&& ok" so that the descriptor is released even when an earlier step
    // failed.
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        // A refused link usually means another process seeded the file first; that copy stays, so
        // the result is ignored and only the temporary goes.
        [[maybe_unused]] int linked = ::link(tmpl.c_str(), to.c_str());
    }
    ::unlink(tmpl.c_str());
}

} // namespace

fs::path UserDataWorkspace() { return UserDataDir() / "morvane"; }

fs::path InstalledDefaults(const fs::path& exeDir) {
    return (exeDir / ".." / "share" / "morvane" / "workspace").lexically_normal();
}

fs::path InstalledDemo(const fs::path& exeDir) {
    return (exeDir / ".." / "share" / "morvane" / "demo").lexically_normal();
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

// Climbs from path to the first ancestor statvfs accepts: for /a/b/data with only /a present, two
// ENOENT steps lead to /a. A relative path with no existing part runs out of parents and gives -1.
int64_t FreeBytes(const fs::path& path) {
    fs::path p = path;
    for (int up = 0; up < 64 && !p.empty(); ++up) {
        struct statvfs vfs {};
        if (::statvfs(p.c_str(), &vfs) == 0)
            return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        // Only a missing component justifies trying the parent; for any other error, such as
        // denied access, the answer would be a guess.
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
    // An unknown amount (-1) does not block a run. With the limit at 1048576, exactly that many
    // bytes pass and 1048575 give the message.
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
    // A missing history directory would be made inside the workspace just probed, so the free
    // space is measured there instead.
    if (::stat(data.c_str(), &st) != 0)
        return errno == ENOENT ? FullDiskProblem(appDir) : IoText("无法写入历史目录", data, errno);
    if (!S_ISDIR(st.st_mode))
        return IoText("无法写入历史目录", data, ENOTDIR);
    if (int err = WriteProbe(data))
        return IoText("无法写入历史目录", data, err);
    return FullDiskProblem(data);
}

bool ChooseWorkspace(const fs::path& option, const fs::path& exeDir, WorkspaceChoice& choice, std::string& error) {
    // A directory named explicitly but not found ends the choice with an error instead of falling
    // through to the next source; choice is then left untouched.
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
    // The probe runs only where se.xml exists, so no temporary is made in an unrelated program
    // directory.
    if (fs::exists(exeDir / "se.xml", ec) && WriteProbe(exeDir) == 0) {
        choice = {exeDir, WorkspaceSource::ExecutableDir};
        return true;
    }
    // A directory that cannot be made is said here with the system's reason (permission
    // denied, a read-only or full disk): the first load could only find its files missing.
    const fs::path user = UserDataWorkspace();
    fs::create_directories(user, ec);
    // The second error_code keeps ec intact, since ec holds the reason the message reports.
    if (std::error_code there; ec && !fs::is_directory(user, there)) {
        error = "cannot create the per-user workspace directory " + user.string() + ": " + std::strerror(ec.value());
        return false;
    }
    // Only the per-user directory is seeded; one from the option, the variable or the executable
    // is used as it stands.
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
    // Made absolute so that a later change of the current directory does not move the workspace.
    // lexically_normal works on the text alone and resolves no symbolic links.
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

// Compacts argv in place: "prog --workspace /w run" becomes "prog run" with argc 2. When the
// option is repeated, the last value wins.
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
    // Without this check "--workspace=" would look like no option at all and silently fall back to
    // the environment or the defaults.
    if (given && chosen.empty()) {
        error = "--workspace needs a directory";
        return false;
    }
    return InitAppDir(chosen, error);
}

fs::path DataDir(const fs::path& appDir) { return appDir / "data"; }
fs::path DataDir() { return DataDir(AppDir()); }

fs::path DataFilePath(const fs::path& dataDir, std::string_view bareName) {
    // Searching bytes for "/" is sound in GBK, whose second bytes start at 0x40, so 0x2F is never
    // half of a character.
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
            // The pair is tried first; if it is not GBK, only its first byte is consumed below and
            // the next one is examined afresh.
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
            // A lone 0xB5 at the end of a name gives U+FFFD followed by "B5": 0xB5 >> 4 is 11, and
            // the low half is 5.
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
    // A failure here is only remembered in ec; the open below decides whether it matters.
    fs::create_directories(dataDir, ec);
    int fd = -1;
    try {
        // O_CREAT without O_TRUNC leaves the content of an existing file as it is.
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

void RemoveStaleTemporaries(const fs::path& appDir) {
    // The workspace may be a directory shared with unrelated files, so the clean-up there is
    // narrowed by suffix; the history directory gets no such filter.
    RemoveStaleSaveTemporaries(
        appDir, [](std::string_view name) { return name.ends_with(".xml") || name.ends_with(".ini"); });
    RemoveStaleSaveTemporaries(DataDir(appDir));
}

} // namespace morvane
