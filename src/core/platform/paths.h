#pragma once
// Where the program and the user's own directories are.
#include <filesystem>

namespace morvane {

namespace fs = std::filesystem;

// Directory of the running executable.
fs::path ExecutableDir();

// The user's home: $HOME, or the account's home when HOME is not set ("/" when neither is).
fs::path HomeDir();

// The base directories of the user's data and configuration: $XDG_DATA_HOME and
// $XDG_CONFIG_HOME when they are absolute paths (relative ones are ignored, as the base
// directory convention says), else ~/.local/share and ~/.config.
fs::path UserDataDir();
fs::path UserConfigDir();

} // namespace morvane
