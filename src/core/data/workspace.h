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
// The name on disk is the UTF-8 form. A name with "/" or a NUL byte would leave the
// data directory: EInOutError, nothing is created.
fs::path DataFilePath(const fs::path& dataDir, std::string_view bareName);

// Makes sure the history directory exists and a file of that bare name exists in it;
// an existing file is never touched. EInOutError when the file cannot be created.
void EnsureDataFile(const fs::path& dataDir, std::string_view bareName);
inline void EnsureDataFile(std::string_view bareName) { EnsureDataFile(DataDir(), bareName); }

// Whole-file save: a temporary file in the same directory, flushed, then renamed over
// the target, so a failed save leaves the old file intact. EInOutError on failure.
void AtomicSave(const fs::path& target, std::string_view content);

// Reads a whole file as bytes. EInOutError when it cannot be read.
std::string ReadFileBytes(const fs::path& file);

// A path as GBK text, for messages.
std::string PathText(const fs::path& p);

} // namespace morvane
