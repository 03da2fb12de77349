/*
 * Checks the helpers that turn a sample search URL and a sample result phrase into reusable
 * templates and regular expressions. Most tests are tables of input and expected output run
 * through one loop, with the input streamed so that a failing row can be told apart. The count
 * phrases go one step further: the generated expression is run through RegExpr against page text,
 * so both its exact spelling and its matching are pinned.
 */
#include "wizard/builders.h"

#include "errors.h"
#include "regex/regexpr.h"
#include "support/tempdir.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using Items = std::vector<std::string>;

Items Split(const std::string& url) {
    Items l{"stale"};
    SplitQueryParams(l, url);
    return l;
}

// Both "&" and blanks separate items. A quote protects separators only when it opens the item:
// "a&b""c" stays whole and becomes a&b"c, while q="a&b""c" is cut at the "&" and keeps its quotes.
// Doubled or trailing "&" leave empty items, and a second "?" is ordinary text.
TEST(SplitQueryParams, Items) {
    struct Case {
        std::string url;
        Items items;
    } cases[] = {
        {"http://h/s?a=1&&b=2&", {"a=1", "", "b=2", ""}},
        {"http://h/s?q=a b&x=1", {"q=a", "b", "x=1"}},
        {"a=1&b=2", {"a=1", "b=2"}},          // no "?": the whole text
        {"http://h/s?", {}},
        {"http://h/s? \t a=1 & b=2", {"a=1", "b=2"}},
        {"http://h/s?q=\"a&b\"\"c\"&d", {"q=\"a", "b\"\"c\"", "d"}},
        {"http://h/s?\"a&b\"\"c\"&d", {"a&b\"c", "d"}},
        {"http://h/s?\"open", {"open"}},
        {"http://h/s?a=1?b=2", {"a=1?b=2"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.url), c.items) << c.url;
}

TEST(MakeSiteTemplate, KeepsTheFirstParameterWithTheSampleSite) {
    const std::string s = "www.sample.org";
    struct Case {
        std::string url, result;
    } cases[] = {
        {"http://e/s?wd=site%3A" + s + "&cl=3", "http://e/s?wd=site%3A{$SITE}"},
        {"http://e/search?hl=zh-CN&q=site%3A" + s + "&btnG=x&meta=", "http://e/search?q=site%3A{$SITE}"},
        {"http://e/search?hl=zh-CN&q=other", "http://e/search?"},
        {"http://e/search/site:" + s, "http://e/search/site:{$SITE}"},
        {"http://e/search/other", ""},
        {"http://e/" + s + "/s?a=" + s + "&b=" + s, "http://e/{$SITE}/s?a={$SITE}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeSiteTemplate(c.url, s), c.result) << c.url;
}

TEST(MakeKeywordTemplate, KeywordParameterThenFactors) {
    const std::string kw = "%E8%B6%B3%E7%90%83";
    const std::string url = "http://e/search?hl=zh-CN&ie=UTF-8&q=" + kw + "&start=20&sa=N";
    // Factors follow the keyword in the order they are passed, not in the order of the URL: start
    // comes before ie here although the URL has them the other way round.
    EXPECT_EQ(MakeKeywordTemplate(url, kw, {"start=10", "ie=UTF-8"}),
              "http://e/search?q={$KEYWORD}&start={$COUNT}&ie=UTF-8");
    // Without factors the "&" after the keyword parameter stays; without a keyword parameter, as
    // in the next check, the factor follows the "?" directly.
    EXPECT_EQ(MakeKeywordTemplate(url, kw, {}), "http://e/search?q={$KEYWORD}&");
    EXPECT_EQ(MakeKeywordTemplate("http://e/s?q=x&pn=10", kw, {"pn=10"}), "http://e/s?pn={$COUNT}");
    EXPECT_EQ(MakeKeywordTemplate("http://e/s?wd=" + kw + kw + "&pn=2", kw, {"pn=2"}),
              "http://e/s?wd={$KEYWORD}{$KEYWORD}&pn={$INDEX}");
    // The factor "sa=N" has no digits, so the number conversion is given an empty text and its
    // message quotes ''.
    try {
        MakeKeywordTemplate(url, kw, {"start=10", "sa=N"});
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
}

// The size of the number picks the placeholder: 10 and 11 give {$COUNT}, while 0, 2 and 05 give
// {$INDEX}. A digit in the name (p1), an encoding value or a second parameter leaves the text
// unchanged.
TEST(MakeFactorParam, NumberBecomesAPlaceholder) {
    struct Case {
        std::string param, result;
    } cases[] = {{"start=10", "start={$COUNT}"}, {"b=11", "b={$COUNT}"}, {"pn=2", "pn={$INDEX}"},
                 {"start=0", "start={$INDEX}"}, {"x=05", "x={$INDEX}"},  {"p1=20", "p1=20"},
                 {"ie=utf-8", "ie=utf-8"},      {"oe=GB2312", "oe=GB2312"}, {"IE=Utf-8x", "IE=Utf-8x"},
                 {"pn=10&pn=10", "pn=10&pn=10"}};
    for (const Case& c : cases)
        EXPECT_EQ(MakeFactorParam(c.param), c.result) << c.param;
    // Both fail in the integer conversion, one for having no digits and one for being far beyond
    // 2147483647. The message quotes just the digits, hence DigitsOnly in the expected text.
    for (const char* bad : {"sa=N", "n=99999999999"}) {
        try {
            MakeFactorParam(bad);
            FAIL() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + DigitsOnly(bad) + "' is not a valid integer value");
        }
    }
}

// A number run becomes "+[\d\,\.]+" and a blank becomes "\s". The leading "+" therefore repeats
// whatever stands before the number: "共1" gives "共+[...", and a blank before the number gives
// "\s+[...".
TEST(MakeCountExpr, NumberRunsBecomeTheCountPattern) {
    struct Case {
        std::string phrase, expr;
    } cases[] = {
        {G("找到相关网页约1,230篇"), G("找到相关网页约+[\\d\\,\\.]+篇")},
        {G("约有 1,230 项"), G("约有\\s+[\\d\\,\\.]+\\s项")},
        {G("共1,230项"), G("共+[\\d\\,\\.]+项")},
        {G("共1,230 "), G("共+[\\d\\,\\.]+\\s")},
        {G("搜索结果"), G("搜索结果")},
        // A final run is collected too.
        {G("共1,230"), G("共+[\\d\\,\\.]+")},
        // Runs of "," or "." are not taken again inside an inserted pattern.
        {G("约 1,230 项, 共 5 页"), G("约\\s+[\\d\\,\\.]+\\s项+[\\d\\,\\.]+\\s共\\s+[\\d\\,\\.]+\\s页")},
        {"About 1,230 results.", "About\\s+[\\d\\,\\.]+\\sresults+[\\d\\,\\.]+"},
        {"a/b 7", "a\\/b\\s+[\\d\\,\\.]+"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeCountExpr(c.phrase), c.expr) << c.phrase;
}

TEST(MakeCountExpr, TheExpressionFindsCountsOnOtherPages) {
    struct Case {
        // digits holds the digits of the whole match run together, so a phrase with two counts
        // gives 987,654 and 12 as "98765412".
        std::string phrase, page, digits;
    } cases[] = {
        {G("找到相关网页约1,230篇"), G("<p>找到相关网页约25,600篇，用时0.1秒</p>"), "25600"},
        {G("约 1,230 项, 共 5 页"), G("<b>约 987,654 项, 共 12 页</b>"), "98765412"},
        {"About 1,230 results.", "<div>About 4,560 results.</div>", "4560"},
    };
    for (const Case& c : cases) {
        RegExpr re(MakeCountExpr(c.phrase));
        ASSERT_TRUE(re.Exec(c.page)) << c.phrase;
        EXPECT_EQ(DigitsOnly(re.Match(0)), c.digits) << c.phrase;
    }
    // A phrase that starts with a number gives an expression the engine refuses.
    EXPECT_EQ(MakeCountExpr("1,230 results")[0], '+');
    // The leading "+" has nothing before it to repeat, so constructing the RegExpr throws.
    EXPECT_THROW(RegExpr(MakeCountExpr("1,230 results")), ERegExprError);
}

TEST(EscapeExprAndDiffLists, Basics) {
    EXPECT_EQ(EscapeExpr("a b/c"), "a\\sb\\/c");
    Items out{"stale"};
    // Only "pn=10" is reported, with the value of the first list. "extra" has no partner in the
    // shorter second list and is left out.
    DiffLists({"q=x", "pn=10", "ie=1", "extra"}, {"q=x", "pn=20", "ie=1"}, out);
    EXPECT_EQ(out, (Items{"pn=10"}));
    DiffLists({"a", "b"}, {"a", "b"}, out);
    EXPECT_TRUE(out.empty());
    DiffLists({"a"}, {"b", "c"}, out);
    EXPECT_EQ(out, (Items{"a"}));
}

TEST(DefaultLinkExpr, FindsResultLinks) {
    EXPECT_EQ(std::string(kDefaultLinkExpr).size(), 56u);
    RegExpr re(kDefaultLinkExpr);
    const std::string page = "<a href=\"http://www.a.com/x?y=1&z=(2)\" target=\"_blank\">A</a>"
                             "<a href=\"http://b.com/\" target=\"_self\">B</a>";
    ASSERT_TRUE(re.Exec(page));
    EXPECT_EQ(re.Match(0), "href=\"http://www.a.com/x?y=1&z=(2)\" target=\"_blank\"");
    // The second link differs in its target, "_self", and must not be found.
    EXPECT_FALSE(re.ExecNext());
}

} // namespace
} // namespace morvane
