/*
 * Prepares and runs shell commands for tests that need their own copy of the program or
 * directories that refuse writes. RunWithReadOnly puts bind mounts in front of a command and
 * passes the whole through unshare to RunShell. ReadOnlyMountsUnavailable sends a trial write down
 * that same path, so its answer holds for the tests that ask it first.
 */
#include "shell.h"

#include "support/tempdir.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace morvane::test {

std::filesystem::path CopyCli(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto to = dir / "morvane-cli";
    std::filesystem::copy_file(MORVANE_CLI, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
    return to;
}

ShellResult RunWithReadOnly(const std::vector<std::filesystem::path>& readOnly, const std::string& command) {
    std::string mounts;
    // Joined with "&&", so a mount that fails keeps the command from running against a writable
    // directory.
    for (const auto& d : readOnly)
        mounts += "mount --bind -o ro " + Quoted(d) + " " + Quoted(d) + " && ";
    std::string inner = mounts + command;
    // The inner script goes to sh -c as one argument: its own quotes are escaped once more.
    std::string quotedInner = "'";
    // Each ' closes the quoted text, adds an escaped quote and opens it again: a'b becomes
    // 'a'\''b'.
    for (char c : inner)
        quotedInner += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quotedInner += "'";
    return RunShell("unshare -m --propagation private sh -c " + quotedInner);
}

std::string ReadOnlyMountsUnavailable() {
    TempDir dir;
    // The "!" turns a refused touch into status 0. A status other than 0 means that a mount failed
    // or that the write went through.
    ShellResult r = RunWithReadOnly({dir.path()}, "! touch " + Quoted(dir / "probe") + " 2>/dev/null");
    if (r.status != 0)
        return "read-only bind mounts in a private mount namespace are not permitted here: " + r.err;
    return std::string();
}

} // namespace morvane::test
