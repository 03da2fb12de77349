#pragma once
// Shell commands for the workspace tests: a copied morvane-cli in a directory of its own,
// and read-only bind mounts in a private mount namespace.
#include "support/shell.h"

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

// Copies the built morvane-cli into dir (made when missing), returns the copy's path.
std::filesystem::path CopyCli(const std::filesystem::path& dir);

// Runs command in a private mount namespace in which each of readOnly is bound over itself
// read-only; the rest of the system is as it was.
ShellResult RunWithReadOnly(const std::vector<std::filesystem::path>& readOnly, const std::string& command);

// Whether this system lets us make such a namespace (root, no seccomp filter in the way);
// "" when it does, else why not.
std::string ReadOnlyMountsUnavailable();

} // namespace morvane::test
