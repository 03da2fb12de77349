// What the wizard takes from the pages the user browses: the charset label, the typed
// address, and the factors between two result pages.
#include "wizard/builders.h"

#include "support/tempdir.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::G;
using Items = std::vector<std::string>;

TEST(EngineCharset, GbkLabelsAreStoredAsGb2312) {
    struct Case {
        const char* label;
        const char* stored;
    } cases[] = {
        {"gbk", "GB2312"},      {"GBK", "GB2312"},    {"x-gbk", "GB2312"},     {"cp936", "GB2312"},
        {"gb18030", "GB2312"},  {"GB18030", "GB2312"}, {"gb2312", "GB2312"},   {"gb_2312-80", "GB2312"},
        {" gbk\r\n", "GB2312"}, {"utf-8", "UTF-8"},    {"UTF-8", "UTF-8"},     {"big5", "BIG5"},
        {"gbkx", "GBKX"},       {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineCharset(c.label), c.stored) << '"' << c.label << '"';
}

// The fault a gbk label caused: "GBK" left the keyword unencoded, so the builders looked
// for raw GBK bytes in an address that holds them percent-encoded, and the template lost
// its keyword.
TEST(EngineCharset, AGbkLabelledEngineKeepsItsKeyword) {
    const std::string seen = "http://e/s?wd=%D7%E3%C7%F2&pn=10";
    const std::string charset = EngineCharset("gbk");
    const std::string keyword = EncodeForCharset(G("足球"), charset);
    EXPECT_EQ(keyword, "%D7%E3%C7%F2");
    const std::string tmpl = MakeKeywordTemplate(seen, keyword, {"pn=10"});
    EXPECT_EQ(tmpl, "http://e/s?wd={$KEYWORD}&pn={$COUNT}");
    EXPECT_EQ(ResultPageUrl(tmpl, keyword, 2), seen);
    EXPECT_EQ(ResultPageUrl(tmpl, EncodeForCharset(G("新闻"), charset), 1), "http://e/s?wd=%D0%C2%CE%C5&pn=0");
}

TEST(WithDefaultScheme, AddsHttpWhenNoSchemeIsNamed) {
    struct Case {
        const char* typed;
        const char* address;
    } cases[] = {
        {"127.0.0.1:18480/gb", "http://127.0.0.1:18480/gb"},
        {"localhost:18480/gb/", "http://localhost:18480/gb/"}, // a host with a port, not a scheme
        {"www.example.com", "http://www.example.com"},
        {"//www.example.com/s", "http://www.example.com/s"},
        {"http://127.0.0.1:18480/gb/", "http://127.0.0.1:18480/gb/"},
        {"HTTP://Example.com/", "HTTP://Example.com/"},
        {"https://example.com/", "https://example.com/"},
        {"svn+ssh://host/", "svn+ssh://host/"},
        {"  example.com/s?q=1 ", "http://example.com/s?q=1"},
        {"1http://x", "http://1http://x"}, // a scheme starts with a letter
        {"example.com/?u=http://x", "http://example.com/?u=http://x"},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WithDefaultScheme(c.typed), c.address) << '"' << c.typed << '"';
}

TEST(FindFactors, OnlyNameValueParameters) {
    const std::string home = "http://127.0.0.1:18480/gb/";
    const std::string kw = "%D7%E3%C7%F2";
    struct Case {
        const char* what;
        std::string prev, cur, charset;
        Items factors;
    } cases[] = {
        // Searching once from the home page: the home address is no parameter.
        {"searched once", home, "http://127.0.0.1:18480/gb/s?wd=" + kw, "GB2312", {}},
        {"paged", "http://h/s?q=X&pn=10", "http://h/s?q=X&pn=20", "GB2312", {"pn=10"}},
        {"charset parameter", "http://h/s?ie=utf-8&q=X&page=2", "http://h/s?ie=utf-8&q=X&page=3", "UTF-8",
         {"page=2", "ie=utf-8"}},
        {"charset compared in any case", "http://h/s?q=X&page=2&ie=UTF-8", "http://h/s?q=X&page=3&ie=UTF-8",
         "utf-8", {"page=2", "ie=UTF-8"}},
        {"home with an ampersand", "http://h/a=1&b", "http://h/s?q=X&b", "", {}},
        {"empty and nameless items", "http://h/s?q=X&&=3&pn=10", "http://h/s?q=Y&x&=4&pn=20", "",
         {"q=X", "pn=10"}},
        {"first page", "", "http://h/s?q=X&ie=utf-8", "UTF-8", {"ie=utf-8"}},
        {"a home address that names the charset", "", "http://h/UTF-8/", "UTF-8", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindFactors(c.prev, c.cur, c.charset), c.factors) << c.what;
}

TEST(IsNameValueParam, Items) {
    for (const char* yes : {"pn=10", "q=", "a=b=c", "ie=utf-8"})
        EXPECT_TRUE(IsNameValueParam(yes)) << yes;
    for (const char* no : {"", "=1", "pn", "http://127.0.0.1:18480/gb/", "http://h/s=1", "a/b=1"})
        EXPECT_FALSE(IsNameValueParam(no)) << no;
}

TEST(CheckPagingFactors, ThePagingFactorMustTellItsStep) {
    struct Case {
        Items factors;
        PagingCheck::Result result;
        std::string factor;
    } cases[] = {
        {{"pn=10"}, PagingCheck::Paged, ""},
        {{"page=2", "ie=utf-8"}, PagingCheck::Paged, ""},
        {{"page=1"}, PagingCheck::Paged, ""}, // a page number from 1 is {$INDEX} as it is
        {{"pn=0"}, PagingCheck::FromFirstPage, "pn=0"},
        {{"ie=utf-8", "start=00"}, PagingCheck::FromFirstPage, "start=00"},
        {{"pn=10", "rsv=0"}, PagingCheck::FromFirstPage, "rsv=0"},
        {{}, PagingCheck::NotPaged, ""},
        {{"ie=utf-8"}, PagingCheck::NotPaged, ""},
        {{"p1=20"}, PagingCheck::NotPaged, ""},   // comes back without a placeholder
        {{"sa=N"}, PagingCheck::NotPaged, ""},    // no number at all
        {{"n=99999999999"}, PagingCheck::NotPaged, ""},
        // A placeholder typed into the address: its digits with the charset's run past an
        // int, and are a number other than 0 all the same.
        {{"ie=GB2312{$INDEX}9999999"}, PagingCheck::Paged, ""},
        {{"ie=GB2312{$INDEX}0000000"}, PagingCheck::Paged, ""},
    };
    for (const Case& c : cases) {
        const PagingCheck check = CheckPagingFactors(c.factors);
        EXPECT_EQ(check.result, c.result) << ::testing::PrintToString(c.factors);
        EXPECT_EQ(check.factor, c.factor) << ::testing::PrintToString(c.factors);
    }
}

// Reworking an engine opens its stored first page, pn=0. Paging once offers pn=0, whose
// template would number pages 1, 2, 3 where the engine counts 0, 10, 20: the check stops
// that one; paging once more gives the factor whose template reproduces both pages.
TEST(CheckPagingFactors, PagingOnceAndTwiceFromAStoredFirstPage) {
    const std::string kw = "%D7%E3%C7%F2";
    const std::string stored = "http://h/s?wd={$KEYWORD}&pn={$COUNT}";
    const std::string page1 = ResultPageUrl(stored, kw, 1);
    const std::string page2 = "http://h/s?wd=" + kw + "&pn=10";
    const std::string page3 = "http://h/s?wd=" + kw + "&pn=20";
    ASSERT_EQ(page1, "http://h/s?wd=" + kw + "&pn=0");

    const Items once = FindFactors(page1, page2, "GB2312");
    ASSERT_EQ(once, Items{"pn=0"});
    EXPECT_EQ(CheckPagingFactors(once).result, PagingCheck::FromFirstPage);
    const std::string wrong = MakeKeywordTemplate(page2, kw, once);
    EXPECT_NE(ResultPageUrl(wrong, kw, 1), page1) << "the fault the check stands for";

    const Items twice = FindFactors(page2, page3, "GB2312");
    EXPECT_EQ(CheckPagingFactors(twice).result, PagingCheck::Paged);
    const std::string tmpl = MakeKeywordTemplate(page3, kw, twice);
    EXPECT_EQ(tmpl, stored);
    EXPECT_EQ(ResultPageUrl(tmpl, kw, 1), page1);
    EXPECT_EQ(ResultPageUrl(tmpl, kw, 2), page2);
    EXPECT_EQ(ResultPageUrl(tmpl, kw, 3), page3);
}

} // namespace
} // namespace morvane
