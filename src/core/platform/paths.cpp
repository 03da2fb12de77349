/*
 * Finds directories from the environment first, then from the system or a fixed default. Nothing
 * is created or checked for existence here.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

// The variable's value when it is an absolute path, else empty.
fs::path AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || *v != '/')
        return fs::path();
    return fs::path(v);
}

} // namespace

fs::path ExecutableDir() {
    std::error_code ec;
    // The kernel's link names the running binary however it was started, unlike argv[0].
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path();
    return exe.parent_path();
}

fs::path HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // pw_dir points into buf; the returned path copies the text before buf is destroyed.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return fs::path("/");
}

fs::path UserDataDir() {
    if (fs::path data = AbsoluteEnv("XDG_DATA_HOME"); !data.empty())
        return data;
    return HomeDir() / ".local" / "share";
}

fs::path UserConfigDir() {
    if (fs::path config = AbsoluteEnv("XDG_CONFIG_HOME"); !config.empty())
        return config;
    return HomeDir() / ".config";
}

} // namespace morvane
