#pragma once
// Shell command lines run as a user types them, with what they printed and their status.
#include <filesystem>
#include <string>

namespace morvane::test {

struct ShellResult {
    int status = -1; // the exit status; -1 when the command did not exit normally
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the command with sh, standard output and standard error kept apart ("2>&1" in the
// command puts both in out).
ShellResult RunShell(const std::string& command);

// A path quoted for sh.
std::string Quoted(const std::filesystem::path& p);

} // namespace morvane::test
