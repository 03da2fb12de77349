#pragma once
// The workspace: the directory that holds the data files ("se.xml", "site.xml",
// "submit.xml", "Fennix.ini") and the history directory "data".
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

namespace fs = std::filesystem;

// Directory of the running executable.
fs::path ExecutableDir();

// The workspace directory of this run: the executable's directory unless a
// "--workspace DIR" option chose another. Set once at start-up.
const fs::path& AppDir();
void SetAppDir(const fs::path& dir);

// Takes "--workspace DIR" (or "--workspace=DIR") out of argv and sets AppDir from it,
// or from the executable's directory when absent. Returns false (with a message in
// error) when the option has no value or the directory does not exist.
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

// Whole-file save: a temporary file "." + name + ".XXXXXX" in the same directory,
// flushed, then renamed over the target and the directory flushed, so a failed save
// leaves the old file intact and a finished one survives a power loss. A target that is
// a symbolic link stays one: the file it points to is replaced, beside itself.
// EInOutError on failure.
void AtomicSave(const fs::path& target, std::string_view content);

// Removes what saves that were cut short left behind: AtomicSave's temporaries of the
// workspace's own files (".xml", ".ini") in appDir, and of any file in its history
// directory, once they are a minute old (a save running in another process is younger).
// Only regular files; anything that cannot be removed is left.
void RemoveStaleTemporaries(const fs::path& appDir);

// Reads a whole file as bytes. EInOutError when it cannot be read.
std::string ReadFileBytes(const fs::path& file);

// A path as GBK text, for messages.
std::string PathText(const fs::path& p);

} // namespace morvane
