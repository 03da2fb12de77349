#include "platform/paths.h"

#include "support/scopedenv.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace morvane {
namespace {

using test::ScopedEnv;

// The schedules' units and the secret key live under the configuration directory, the
// per-user workspace under the data directory: both follow the base directory convention.
TEST(UserDirs, TheBaseDirectoriesComeFromTheirVariablesOrTheHome) {
    test::TempDir home;
    const fs::path account = ::getpwuid(::getuid())->pw_dir;
    struct Case {
        std::optional<std::string> xdg; // for both variables
        std::optional<std::string> home;
        fs::path data, config;
    } cases[] = {
        {"/srv/x", home.path().string(), "/srv/x", "/srv/x"},
        {std::nullopt, home.path().string(), home / ".local" / "share", home / ".config"},
        {"", home.path().string(), home / ".local" / "share", home / ".config"},
        {"rel/dir", home.path().string(), home / ".local" / "share", home / ".config"}, // relative: ignored
        {std::nullopt, "", account / ".local" / "share", account / ".config"},
        {std::nullopt, std::nullopt, account / ".local" / "share", account / ".config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
        ScopedEnv d("XDG_DATA_HOME", c.xdg);
        ScopedEnv f("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(UserDataDir(), c.data);
        EXPECT_EQ(UserConfigDir(), c.config);
        EXPECT_EQ(HomeDir(), c.home && !c.home->empty() ? fs::path(*c.home) : account);
    }
}

TEST(ExecutableDir, IsWhereTheRunningProgramIs) {
    EXPECT_TRUE(fs::exists(ExecutableDir() / "test_core_platform"));
}

} // namespace
} // namespace morvane
