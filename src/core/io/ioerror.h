#pragma once
// How a failed file operation is told: the path as GBK text, "what path: reason", and the
// error of a file that is not a regular one.
#include "errors.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

namespace fs = std::filesystem;

// A path as GBK text, for messages.
std::string PathText(const fs::path& p);

// "what path: reason" (GBK): what is the program's UTF-8 text ("无法写入文件"), the reason
// the system's for err.
std::string IoText(std::string_view what, const fs::path& p, int err);

// EInOutError with IoText's message, err as its code.
[[noreturn]] void ThrowIo(std::string_view what, const fs::path& p, int err);

// A directory, FIFO, socket, device (or a refused link) where a file of the workspace
// should be: "“PATH”不是普通文件". Nothing was read or written.
class ENotRegularFile : public EInOutError {
public:
    explicit ENotRegularFile(const fs::path& file);
};

// The message of ENotRegularFile (GBK).
std::string NotRegularFileText(const fs::path& file);

} // namespace morvane
