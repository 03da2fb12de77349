#pragma once
// Stand-ins for systemctl and loginctl: shell scripts in a temporary directory put first
// on PATH, each logging its arguments, one line per call, to a file. Files beside them
// steer them:
//   no-session   "systemctl --user show-environment" fails as it does without a user manager
//   fail-enable  "systemctl --user enable" fails with a message
//   timers       what "systemctl --user list-timers" prints
//   linger       what "loginctl show-user" says after "Linger=" (default "no")
// The user unit directory is a temporary XDG_CONFIG_HOME.
#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace morvane::test {

class FakeSystemd {
public:
    FakeSystemd()
        : m_path("PATH", m_bin.path().string() + ":" + OldPath()),
          m_config("XDG_CONFIG_HOME", m_config_dir.path().string()) {
        const std::string log = (m_bin / "calls.log").string();
        Script("systemctl", "#!/bin/sh\n"
                            "echo \"systemctl $*\" >> '" + log + "'\n"
                            "d='" + m_bin.path().string() + "'\n"
                            "case \"$*\" in\n"
                            "  '--user show-environment')\n"
                            "    if [ -e \"$d/no-session\" ]; then echo 'Failed to connect to bus: No medium found' >&2; exit 1; fi\n"
                            "    echo HOME=/root; exit 0;;\n"
                            "  '--user enable'*)\n"
                            "    if [ -e \"$d/fail-enable\" ]; then echo 'Failed to enable unit: Unit file is masked.' >&2; exit 1; fi;;\n"
                            "  '--user list-timers'*)\n"
                            "    [ -e \"$d/timers\" ] && cat \"$d/timers\";;\n"
                            "esac\n"
                            "exit 0\n");
        Script("loginctl", "#!/bin/sh\n"
                           "echo \"loginctl $*\" >> '" + log + "'\n"
                           "if [ -e '" + (m_bin / "linger").string() + "' ]; then printf 'Linger=%s\\n' \"$(cat '" +
                               (m_bin / "linger").string() + "')\"; else echo Linger=no; fi\n");
    }

    void NoSession() const { m_bin.Write("no-session", ""); }
    void FailEnable() const { m_bin.Write("fail-enable", ""); }
    void Timers(const std::string& text) const { m_bin.Write("timers", text); }
    void Linger(const std::string& value) const { m_bin.Write("linger", value); }

    // The calls so far, and forgets them.
    std::vector<std::string> TakeCalls() const {
        std::vector<std::string> calls;
        std::ifstream in(m_bin / "calls.log");
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        std::filesystem::remove(m_bin / "calls.log");
        return calls;
    }

    std::filesystem::path UnitDir() const { return m_config_dir.path() / "systemd" / "user"; }

private:
    static std::string OldPath() {
        const char* p = std::getenv("PATH");
        return p ? p : "/usr/bin:/bin";
    }
    void Script(const char* name, const std::string& text) const {
        const std::filesystem::path p = m_bin.Write(name, text);
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }

    TempDir m_bin;
    TempDir m_config_dir;
    ScopedEnv m_path;
    ScopedEnv m_config;
};

} // namespace morvane::test
