#pragma once
// Whole-file saves that leave either the old file or the new one, never half of either.
#include "io/file.h"

#include <filesystem>
#include <functional>
#include <string_view>

namespace morvane {

namespace fs = std::filesystem;

// Whole-file save: a temporary file "." + name + ".XXXXXX" in the same directory,
// flushed, then renamed over the target and the directory flushed, so a failed save
// leaves the old file intact and a finished one survives a power loss. With
// FileLinks::Follow a target that is a symbolic link stays one: the file it points to is
// replaced, beside itself; with FileLinks::Refuse a link in its place is refused. Only a
// regular file is replaced (ENotRegularFile otherwise). EInOutError on failure.
void AtomicSave(const fs::path& target, std::string_view content, FileLinks links = FileLinks::Follow);

// The same save with the content given in pieces: write calls put with each piece in
// order, so a content too long to hold at once never is. Whatever write throws leaves
// the old file as it was.
using SavePieceFn = std::function<void(std::string_view piece)>;
void AtomicSaveInPieces(const fs::path& target, const std::function<void(const SavePieceFn& put)>& write,
                        FileLinks links = FileLinks::Follow);

// Removes what saves into dir that were cut short left behind: the temporaries of files
// whose name whose accepts (all, when whose is empty), once they are a minute old (a save
// running in another process is younger). Only regular files; anything that cannot be
// removed, or a dir that cannot be read, is left.
void RemoveStaleSaveTemporaries(const fs::path& dir, const std::function<bool(std::string_view name)>& whose = {});

} // namespace morvane
