#include "regex/namerules.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;

struct NameCase {
    std::string name;
    bool want;
};

TEST(IsSiteName, AcceptsTextShapedLikeTheEndOfAHostName) {
    const std::vector<NameCase> cases = {
        {"example.com", true},
        {"www.example.com", true},
        {"example.com.cn", true},
        {"www.example.cn", true},
        {"example.org", true},
        {"example.net", true},
        {"example.info", true},
        {"example.biz", true},
        {"www.example.edu", true},  // "w", "w", ".", "e"
        {"New Site", true},         // "w", blank, "S", "i"
        {"example.cn", false},      // ".", "c", "n" and nothing after
        {"example.edu", false},
        {"EXAMPLE.COM", false},
        {"192.168.1.1", false},
        {"localhost", false},
        {"my site", false},
        {"", false},
        {"|a.|", true},
        {"w\txz", true},
        {"w\vxz", false},      // the vertical tab is no white space here
        {"w.\nm", true},       // any third character, a line break too
        {"w=x|", true},
        {"w%xb", true},
        {"w_xf", true},
        {"w-xg", true},
        {"w/xg", false},
        {"W.com", true},        // ".", "c", "o", "m"
        {"Wx.c", false},
        {G("新站点.com"), true},
        {"w" + G("约") + "m", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSiteName(c.name), c.want);
    }
}

TEST(IsValidFileName, RefusesTheNineCharactersFileNamesCannotHold) {
    std::vector<NameCase> cases = {
        {"seo tools", true},
        {G("足球 新闻"), true},
        {"", true},
        {"a.b-c_d (1)", true},
        // Compared byte by byte: the second byte of 誠 is 0x5C, the backslash.
        {G("誠"), false},
    };
    for (char bad : std::string("\\/:?*\"<>|"))
        cases.push_back({std::string("seo") + bad + "tools", false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidFileName(c.name), c.want);
    }
}

} // namespace
} // namespace morvane
