/*
 * Checks the conversions between GBK and UTF-8 on ordinary Chinese, on damaged input and on whole
 * pages. The plain conversions replace what they cannot convert with "?", while the page
 * conversion gives up the entire text when its UTF-8 is malformed.
 */
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

TEST(CodePage, ChineseRoundTripsBetweenGbkAndUtf8) {
    const std::string utf8 = "全部站点 足球 abc 123";
    const std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(Gbk("足球"), "\xD7\xE3\xC7\xF2");
    // Four characters at two bytes each.
    EXPECT_EQ(Gbk("全部站点").size(), 8u);
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(CodePage, UnconvertibleSequencesBecomeQuestionMarks) {
    // The literal is split before "b" because a hex escape would otherwise take that letter as a
    // further digit.
    EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");  // an emoji GBK lacks
    EXPECT_EQ(Utf8ToGbk("a\xE8\xB6"), "a?");               // truncated at the end
    EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a?b");
    EXPECT_EQ(GbkToUtf8("a\x81"), "a?");                   // lead byte without its pair
}

TEST(ConvertUtf8Page, MalformedUtf8AnywhereGivesTheEmptyText) {
    struct Case {
        const char* name;
        std::string body;
        std::string want;
    };
    // A well-formed character that GBK lacks only becomes "?", as in "a?". Malformed bytes empty
    // the result, even when valid text such as "<p>" comes before them.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"plain", "<a href=\"x\">", "<a href=\"x\">"},
        {"chinese", "约 1,230 篇", Gbk("约 1,230 篇")},
        {"character GBK lacks", "a\xF0\x9F\x98\x80", "a?"},
        {"truncated at the end", "<p>\xE8\xB6", ""},
        {"truncated in the middle", "a\xE8\xB6" "b", ""},
        {"lone continuation byte", "a\x80", ""},
        {"overlong slash", "a\xC0\xAF", ""},
        {"surrogate", "a\xED\xA0\x80", ""},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80", ""},
        {"GBK bytes served as UTF-8", "\xD7\xE3\xC7\xF2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConvertUtf8Page(c.body), c.want);
    }
}

} // namespace
} // namespace morvane
