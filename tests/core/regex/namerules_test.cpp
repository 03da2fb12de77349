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

TEST(ControlChars, FoundByteByByteAndWrittenOutAsEscapes) {
    struct Case {
        std::string name;
        bool control;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"example.com", false, "example.com"},
        {"", false, ""},
        {"a b.com", false, "a b.com"}, // a blank is no control character
        {"x\n* * * * * touch PWNED #", true, "x\\n* * * * * touch PWNED #"},
        {"a\r.com", true, "a\\r.com"},
        {"a\tb", true, "a\\tb"},
        {"a\fb", true, "a\\x0cb"},
        {std::string("a\0b", 3), true, "a\\x00b"},
        {"\x1f", true, "\\x1f"},
        {"a\x7f", true, "a\\x7f"},
        {"\x80\xff", false, "\x80\xff"},
        // No byte of a GBK character is below 0x40 or 0x7F: the second byte of 誠 is the
        // backslash, of 丂 0x40, and they stay as they are.
        {G("足球 新闻"), false, G("足球 新闻")},
        {G("誠丂"), false, G("誠丂")},
        // UTF-8 as the command line gives it.
        {"足球\n新闻", true, "足球\\n新闻"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(HasControlChar(c.name), c.control);
        EXPECT_EQ(ShowControlChars(c.name), c.shown);
        EXPECT_FALSE(HasControlChar(ShowControlChars(c.name)));
    }
}

TEST(ControlChars, TheProblemNamesTheSiteOrItsKeyword) {
    EXPECT_EQ(ControlCharProblem("a.com"), "");
    EXPECT_EQ(ControlCharProblem("a.com", G("足球")), "");
    EXPECT_EQ(ControlCharProblem("a\nb.com"), G("站点名“a\\nb.com”含有控制字符（换行、回车、制表符等）"));
    EXPECT_EQ(ControlCharProblem("a.com", "k\t1"),
              G("站点“a.com”的关键字“k\\t1”含有控制字符（换行、回车、制表符等）"));
    // A keyword of a bad site: the site is what to mend first.
    EXPECT_EQ(ControlCharProblem("a\rb.com", "k\t1"), G("站点名“a\\rb.com”含有控制字符（换行、回车、制表符等）"));
}

} // namespace
} // namespace morvane
