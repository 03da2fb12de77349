#include "support/cli.h"

#include <cstdio>
#include <sys/wait.h>

namespace morvane::test {

CliResult RunCli(const std::string& args, const std::string& env) {
    CliResult r;
    std::string cmd = (env.empty() ? "" : env + " ") + std::string(MORVANE_CLI) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

} // namespace morvane::test
