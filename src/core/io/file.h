#pragma once
// Opening, reading and writing the program's files: every open of a workspace or data
// file goes through OpenDataFile, every write of bytes to a descriptor through WriteFully.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace morvane {

namespace fs = std::filesystem;

// Whether a symbolic link in the place of a file is followed. The user's files (the
// workspace's XML files, Fennix.ini, history files) may be links to where the user keeps
// them; the program's own files (the run counter, the history lock, the journal) never
// are, and a link there is refused as any other odd file is.
enum class FileLinks { Follow, Refuse };

// The one way a workspace or data file is opened: flags as for open(2) (O_CLOEXEC is
// added), without ever waiting (a FIFO or a device would hold the caller for ever, under
// the history lock too), and only a regular file is kept open. what heads the message of
// a failed open ("无法读取文件"), followed by the path and the system's reason. Returns
// the descriptor (info, when given, gets its fstat); EInOutError (ENotRegularFile for
// what is not a regular file) when it cannot be opened.
int OpenDataFile(const fs::path& file, int flags, FileLinks links, const char* what, mode_t mode = 0644,
                 struct stat* info = nullptr);

// Reads a whole file as bytes, opened by OpenDataFile. EInOutError when it cannot be
// read (ENotRegularFile when it is not a regular file; Code() ENOENT when it is missing).
std::string ReadFileBytes(const fs::path& file, FileLinks links = FileLinks::Follow);

// Writes all of bytes to fd, again after a short write or an interrupted one. 0 when
// all of it went, else the system's error number (EIO for a write that wrote nothing);
// how much went before a failure is not told.
int WriteFully(int fd, std::string_view bytes);

} // namespace morvane
