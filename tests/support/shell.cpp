/*
 * Runs a command line through popen, reading standard output from the pipe and standard error from
 * a temporary file once the command has ended.
 */
#include "support/shell.h"

#include "support/tempdir.h"

#include <cstdio>
#include <sys/wait.h>

namespace morvane::test {

std::string Quoted(const std::filesystem::path& p) {
    std::string out = "'";
    // Closes the quoted string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : p.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

ShellResult RunShell(const std::string& command) {
    ShellResult r;
    TempDir errDir;
    const auto errFile = errDir / "stderr";
    // The leading exec redirects the shell itself, so each command of a list or pipeline inherits
    // the file as its standard error.
    FILE* p = ::popen(("exec 2>" + Quoted(errFile) + "; " + command).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = ReadAll(errFile);
    return r;
}

} // namespace morvane::test
