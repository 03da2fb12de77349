/*
 * Runs morvane-cli through the shell, with env in front and standard error merged into the output.
 */
#include "support/cli.h"

#include "support/shell.h"

namespace morvane::test {

CliResult RunCli(const std::string& args, const std::string& env) {
    const ShellResult r =
        RunShell((env.empty() ? "" : env + " ") + std::string(MORVANE_CLI) + " " + args + " 2>&1");
    return {r.status, r.out};
}

} // namespace morvane::test
