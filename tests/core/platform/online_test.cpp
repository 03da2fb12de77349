/*
 * Checks how IsOnline() weighs MORVANE_ASSUME_ONLINE against the source function given to
 * SetOnlineSource. Only "1" is shown to override an offline source; "", "0", "yes", "true" and an
 * unset variable leave the answer to the source. Variable and source outlive a test, so the
 * fixture puts the one back and clears the other.
 */
#include "platform/online.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morvane {
namespace {

class Online : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset variable leaves m_old empty, which TearDown must tell from one set to "".
        if (const char* old = std::getenv("MORVANE_ASSUME_ONLINE"))
            m_old = old;
    }
    void TearDown() override {
        if (m_old)
            ::setenv("MORVANE_ASSUME_ONLINE", m_old->c_str(), 1);
        else
            ::unsetenv("MORVANE_ASSUME_ONLINE");
        SetOnlineSource({});
    }
    std::optional<std::string> m_old;
};

TEST_F(Online, AssumeOnlineOverridesTheInterfaces) {
    ::setenv("MORVANE_ASSUME_ONLINE", "1", 1);
    SetOnlineSource([] { return false; });
    EXPECT_TRUE(IsOnline());
}

TEST_F(Online, OtherwiseTheSourceDecides) {
    for (const char* assume : {"", "0", "yes", "true"}) {
        ::setenv("MORVANE_ASSUME_ONLINE", assume, 1);
        for (bool state : {false, true}) {
            SetOnlineSource([state] { return state; });
            EXPECT_EQ(IsOnline(), state) << "MORVANE_ASSUME_ONLINE=" << assume;
        }
    }
    ::unsetenv("MORVANE_ASSUME_ONLINE");
    SetOnlineSource([] { return false; });
    EXPECT_FALSE(IsOnline());
}

} // namespace
} // namespace morvane
