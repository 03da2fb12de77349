#pragma once
// Runs morvane-cli as a user would, and keeps what it printed and its exit status.
#include <string>

namespace morvane::test {

struct CliResult {
    int status = -1;
    std::string out; // standard output, then standard error
};

// args follow the program's name on the command line (quote paths yourself); env is put
// before the command, e.g. "MORVANE_ASSUME_ONLINE=1".
CliResult RunCli(const std::string& args, const std::string& env = std::string());

} // namespace morvane::test
