#pragma once
// The workspace: the directory that holds the data files ("se.xml", "site.xml",
// "submit.xml", "Fennix.ini") and the history directory "data".
#include "errors.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

namespace fs = std::filesystem;

// Who chose the workspace of this run.
enum class WorkspaceSource {
    Option,        // "--workspace DIR"
    Environment,   // MORVANE_WORKSPACE
    ExecutableDir, // the executable's directory: a build tree or a portable copy
    UserData,      // the per-user data directory
};

struct WorkspaceChoice {
    fs::path Dir;
    WorkspaceSource Source = WorkspaceSource::ExecutableDir;
};

// The per-user data directory: $XDG_DATA_HOME/morvane when that is an absolute path,
// else ~/.local/share/morvane ($HOME, or the account's home when HOME is not set).
fs::path UserDataWorkspace();

// Where the installed default data files are: <exeDir>/../share/morvane/workspace.
fs::path InstalledDefaults(const fs::path& exeDir);

// Where the installed demo workspace is: <exeDir>/../share/morvane/demo (its engines
// answer on this machine, from morvane-demo-engine).
fs::path InstalledDemo(const fs::path& exeDir);

// The data files a workspace is seeded with.
inline constexpr const char* kSeedFiles[] = {"se.xml", "site.xml", "submit.xml"};

// Copies each of kSeedFiles that dir lacks from defaults; a file dir already has is
// never replaced, not even by a process seeding at the same moment. A default that is
// absent or cannot be copied is left out: loading the file reports it.
void SeedWorkspace(const fs::path& dir, const fs::path& defaults);

// The workspace, in this order: the option (empty: not given); MORVANE_WORKSPACE; exeDir
// when it holds "se.xml" and a file can really be created in it; else the per-user data
// directory, made when missing and seeded from InstalledDefaults(exeDir). False (with an
// English message in error) when the option or the variable names no directory, or the
// per-user directory is missing and cannot be made (the message gives the system's reason).
bool ChooseWorkspace(const fs::path& option, const fs::path& exeDir, WorkspaceChoice& choice, std::string& error);

// 0 when a file can be created and removed in dir, else the system's error number.
// Permission bits alone do not tell (root writes anyway; a read-only mount refuses).
int WriteProbe(const fs::path& dir);

// "" when the workspace and its history directory can be written, else a message
// (GBK) naming the directory and the system's reason. A history directory not made yet
// is fine when the workspace takes it. A file system with less than kMinFreeBytes free
// is full ("磁盘已满"): a file can still be made there, but the run's lines would not fit.
std::string WorkspaceWriteProblem(const fs::path& appDir);

// The workspace directory of this run, chosen once at start-up by InitAppDir.
const fs::path& AppDir();
WorkspaceSource AppDirSource();
// Sets the workspace directly (tests, and callers that chose it themselves).
void SetAppDir(const fs::path& dir, WorkspaceSource source = WorkspaceSource::Option);

// What chose a workspace, in words: "per-user data directory" and so on.
std::string WorkspaceSourceText(WorkspaceSource source);
// The workspace of this run and what chose it, e.g.
// "/root/.local/share/morvane (per-user data directory)". GBK, like all program text.
std::string WorkspaceDescription();

// Sets AppDir by ChooseWorkspace from the option's value (empty: not given).
bool InitAppDir(const fs::path& option, std::string& error);
// Takes "--workspace DIR" (or "--workspace=DIR") out of argv and sets AppDir by
// ChooseWorkspace. Returns false (with a message in error) when the option has no value
// or names no directory, or MORVANE_WORKSPACE names none.
bool InitAppDir(int& argc, char** argv, std::string& error);

// AppDir()/"data": the history directory.
fs::path DataDir();
fs::path DataDir(const fs::path& appDir);

// Full path of a history file from its bare name (GBK text, e.g. "S_" + site + ".dat").
// The name on disk is DataFileName's. A name with "/" or a NUL byte would leave the
// data directory: EInOutError, nothing is created.
fs::path DataFilePath(const fs::path& dataDir, std::string_view bareName);

// The name on disk of a bare history file name: its UTF-8 form, except that a byte that
// is not part of a GBK character becomes U+FFFD followed by its two hexadecimal digits
// (0xFF: "\xEF\xBF\xBDFF"). GBK text never converts to U+FFFD, so two different names
// never share a file; a name that is all GBK keeps the name it always had.
std::string DataFileName(std::string_view bareName);

// The longest file name, in bytes, the file systems in use take.
inline constexpr size_t kMaxFileNameBytes = 255;

// Makes sure the history directory exists and a file of that bare name exists in it;
// an existing file is never touched. EInOutError when the file cannot be created.
void EnsureDataFile(const fs::path& dataDir, std::string_view bareName);
inline void EnsureDataFile(std::string_view bareName) { EnsureDataFile(DataDir(), bareName); }

// Removes what saves that were cut short left behind: AtomicSave's temporaries of the
// workspace's own files (".xml", ".ini") in appDir, and of any file in its history
// directory, once they are a minute old (a save running in another process is younger).
// Only regular files; anything that cannot be removed is left.
void RemoveStaleTemporaries(const fs::path& appDir);

// Bytes free to an ordinary user on the file system that holds path (the nearest existing
// directory above it); -1 when that cannot be told.
int64_t FreeBytes(const fs::path& path);

// Less free than this on the file system of the history directory and a run is not
// started: its measurements and journal would be lost.
inline constexpr int64_t kMinFreeBytes = 1 << 20;

} // namespace morvane
