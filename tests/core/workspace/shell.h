#pragma once
// Shell commands for the workspace tests: a copied morvane-cli in a directory of its own,
// and read-only bind mounts in a private mount namespace.
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

struct ShellResult {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the command with sh, standard output and standard error kept apart.
ShellResult RunShell(const std::string& command);

// A path quoted for sh.
std::string Quoted(const std::filesystem::path& p);

// Copies the built morvane-cli into dir (made when missing), returns the copy's path.
std::filesystem::path CopyCli(const std::filesystem::path& dir);

// Runs command in a private mount namespace in which each of readOnly is bound over itself
// read-only; the rest of the system is as it was.
ShellResult RunWithReadOnly(const std::vector<std::filesystem::path>& readOnly, const std::string& command);

// Whether this system lets us make such a namespace (root, no seccomp filter in the way);
// "" when it does, else why not.
std::string ReadOnlyMountsUnavailable();

} // namespace morvane::test
