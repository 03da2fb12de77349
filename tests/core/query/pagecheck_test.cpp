// The verdict on a page without a match, as pure text: what blocks, how a page repeats
// its query, and the order of the three verdicts.
#include "query/pagecheck.h"

#include "data/enginesettings.h"
#include "support/tempdir.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;

const std::string kAsked = "http://www.engine.test/s?wd=x";

// Each case gives BlockedReason the page twice, once converted to GBK and once as raw bytes,
// because a marker may show up in only one of the two. A reason comes back in GBK whichever form
// the marker was found in.
TEST(PageCheck, BlockedReasonNamesTheMarkerOrTheHostRedirectedTo) {
    struct Case {
        const char* name;
        std::string finalUrl;
        std::string converted; // GBK
        std::string raw;
        std::vector<std::string> own;
        std::string reason; // UTF-8, "" for not blocked
    };
    // Four characters of three UTF-8 bytes each, written as escapes so that the page holds exactly
    // these bytes and does not pass through G.
    const std::string utf8Page = "<h1>\xE5\xAE\x89\xE5\x85\xA8\xE9\xAA\x8C\xE8\xAF\x81</h1>"; // 安全验证 in UTF-8
    // Two rows fix an order. The page "安全验证：请输入验证码" holds both built-in markers, and the one
    // earlier in the list is named, not the one earlier in the page. On other.test:8080 the page
    // also holds 验证码, yet the redirect is named, without its port.
    const Case cases[] = {
        {"an ordinary page", kAsked, G("<title>足球</title>"), G("<title>足球</title>"), {}, ""},
        {"a GBK marker", kAsked, G("请输入验证码"), G("请输入验证码"), {}, "验证码"},
        {"the first built-in marker in list order", kAsked, G("安全验证：请输入验证码"), "", {}, "验证码"},
        {"ASCII markers ignore letter case", kAsked, "Please solve the CAPTCHA", "", {}, "captcha"},
        {"a path marker", kAsked, "<a href=\"/Sorry/index\">", "", {}, "/sorry/"},
        {"a UTF-8 marker in the raw bytes of a GBK engine's page", kAsked, utf8Page, utf8Page, {}, "安全验证"},
        {"the engine's own marker", kAsked, G("请稍后再试"), "", {G("人机识别"), G("请稍后再试")}, "请稍后再试"},
        {"an own marker in UTF-8 raw bytes", kAsked, "", GbkToUtf8(G("人机识别")), {G("人机识别")}, "人机识别"},
        // The characters B0E9 and C0B0 hold the bytes of the character E9C0 across them.
        {"a GBK marker across two characters is not there", kAsked, "\xB0\xE9\xC0\xB0", "", {"\xE9\xC0"}, ""},
        {"another host", "http://verify.other.test/check?from=1", G("<title>足球</title>"), "", {},
         "跳转到 verify.other.test"},
        {"the redirect is named before a marker", "http://other.test:8080/", G("验证码"), "", {}, "跳转到 other.test"},
        {"www. and letter case are the same host", "http://Engine.TEST/s?wd=x&p=2", "", "", {}, ""},
        {"the port is not the host", "http://www.engine.test:8080/s", "", "", {}, ""},
        {"a final URL not known", "", "", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected reason is kept in UTF-8 in the table and turned into GBK here; an empty one
        // stands for a page that is not blocked.
        EXPECT_EQ(BlockedReason(kAsked, c.finalUrl, c.converted, c.raw, c.own), c.reason.empty() ? "" : G(c.reason));
    }
}

TEST(PageCheck, APageRepeatsItsQueryInAnyOfItsForms) {
    struct Case {
        const char* name;
        QueryForms forms;
        std::string page; // as the expression searched it
        bool repeats;
    };
    // In GBK this is the four bytes D7 E3 C7 F2, which the URL-encoded row and the row with bytes
    // across characters are built from.
    const std::string keyword = G("足球");
    // The charset handed to KeywordForms decides the percent-encoded form: GB2312 gives
    // %d7%e3%c7%f2, UTF-8 gives %E8%B6%B3%E7%90%83. Numeric references use the Unicode values
    // instead: 足 is 36275, or 8DB3 in hexadecimal, and 球 is 29699, or 7403. Half of the keyword is
    // no repetition.
    const Case cases[] = {
        {"the site", SiteForms("www.b.com"), "site:b.com", true},
        {"the site with www.", SiteForms("b.com"), "site:WWW.B.COM", true},
        {"another site", SiteForms("b.com"), "site:c.com", false},
        {"the keyword in GBK", KeywordForms(keyword, "GB2312"), G("<title>足球_搜索</title>"), true},
        {"the keyword in UTF-8", KeywordForms(keyword, "GB2312"), "<title>\xE8\xB6\xB3\xE7\x90\x83</title>", true},
        {"the keyword as the URL encodes it", KeywordForms(keyword, "GB2312"), "href=\"/s?wd=%d7%e3%c7%f2\"", true},
        {"the UTF-8 encoding in the URL", KeywordForms(keyword, "UTF-8"), "?q=%E8%B6%B3%E7%90%83", true},
        {"decimal references", KeywordForms(keyword, "GB2312"), "value=\"&#36275;&#29699;\"", true},
        {"hexadecimal references", KeywordForms(keyword, "GB2312"), "value=\"&#X8DB3;&#x7403;\"", true},
        {"a keyword in ASCII ignores case", KeywordForms("Seo Tools", "GB2312"), "results for seo tools", true},
        {"half of the keyword", KeywordForms(keyword, "GB2312"), G("足"), false},
        // The characters B0D7, E3C7 and F2B0 hold the bytes of 足球 (D7E3 C7F2) across them.
        {"the GBK bytes of the keyword across characters", KeywordForms(keyword, "BIG5"), "\xB0\xD7\xE3\xC7\xF2\xB0",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RepeatsQuery(c.page, c.forms), c.repeats);
    }
}

TEST(PageCheck, TheVerdictIsBlockedThenEmptyThenUnrecognised) {
    // One rules object serves the whole table: Forms stays the same, while NoResult is set again
    // for each case.
    PageRules rules;
    rules.Forms = KeywordForms(G("足球"), "GB2312");
    const std::string unrecognised = G("结果页无法识别：表达式没有匹配，页面也不含查询词");
    struct Case {
        const char* name;
        std::vector<std::string> noResult;
        std::string page;
        bool malformed;
        EmptyPage::Kind what;
        std::string reason;
    };
    // With an empty NoResult list, repeating the query is enough to make a page a real empty
    // result. Once the engine has a no-results text, that text decides: the page
    // "<title>足球</title>" is NoResults in the second row and Unrecognised in the last, though it
    // repeats the query both times.
    const Case cases[] = {
        {"a block that repeats the query", {}, G("足球 验证码"), false, EmptyPage::Kind::Blocked,
         G("被搜索引擎拦截：验证码")},
        {"a real empty result", {}, G("<title>足球</title>"), false, EmptyPage::Kind::NoResults, ""},
        {"repeats nothing", {}, G("<title>搜索</title>"), false, EmptyPage::Kind::Unrecognised, unrecognised},
        {"malformed UTF-8", {}, "", true, EmptyPage::Kind::Unrecognised, G("结果页无法识别：UTF-8编码有误")},
        {"the engine's no-results text is there", {G("抱歉，没有找到")}, G("足球 抱歉，没有找到"), false,
         EmptyPage::Kind::NoResults, ""},
        {"the engine's no-results text is missing", {G("抱歉，没有找到")}, G("<title>足球</title>"), false,
         EmptyPage::Kind::Unrecognised, unrecognised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rules.NoResult = c.noResult;
        // The asked and the final URL are the same, so no redirect can be the reason, and one text
        // serves as both the converted page and the raw bytes.
        const EmptyPage v = CheckEmptyPage(rules, kAsked, kAsked, c.page, c.page, c.malformed);
        EXPECT_EQ(v.What, c.what);
        EXPECT_EQ(v.Reason, c.reason);
    }
}

TEST(PageCheck, EnginesIniGivesEachEngineItsListsBySection) {
    test::TempDir dir;
    // "\x81|" is a double-byte character whose second byte is a bar: one piece, not two.
    const auto file = dir.Write("engines.ini", G("; our engines\r\n[Demo]\r\nMarkers = 请稍后再试 | 人机识别 ||\r\n"
                                                 "NoResult=抱歉，没有找到\r\nProbeSite=www.example.com\r\n"
                                                 "ProbeKeyword=足球\r\n") +
                                                 "[other]\r\nMarkers=x\x81|y\r\n");
    // The [other] section is appended outside G because its lone byte pair is meant to reach the
    // file unchanged.
    const EngineSettingsTable table(file);
    // The file says [Demo] and the lookup says "demo": section names match without regard to case.
    const EngineSettings demo = table.For("demo");
    // The blanks around each piece are trimmed, and the empty pieces left by the closing "||" are
    // dropped, so two markers remain.
    EXPECT_EQ(demo.Markers, (std::vector<std::string>{G("请稍后再试"), G("人机识别")}));
    EXPECT_EQ(demo.NoResult, std::vector<std::string>{G("抱歉，没有找到")});
    EXPECT_EQ(demo.ProbeSite, "www.example.com");
    EXPECT_EQ(demo.ProbeKeyword, G("足球"));
    EXPECT_EQ(table.For("other").Markers, std::vector<std::string>{"x\x81|y"});
    EXPECT_TRUE(table.For("absent").Markers.empty());
    // A missing file gives no engine anything of its own.
    EXPECT_TRUE(EngineSettingsTable(dir / "none.ini").For("Demo").Markers.empty());
}

} // namespace
} // namespace morvane
