// The page builder the demo engine, the test server and the bench engine share: what it
// composes must read, through the program's own rules, as the engine page it stands for.
#include "pages/enginepage.h"

#include "query/resultpage.h"
#include "regex/regexpr.h"
#include "text/codepage.h"
#include "wizard/builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using pages::PageBuilder;

struct CharsetCase {
    pages::Charset charset;
    const char* phrase;  // the count phrase of 1,234,567 results, UTF-8 text
    const char* stored;  // the charset the wizard stores for the page's label
};

const CharsetCase kCharsets[] = {
    {pages::kGb2312, "找到相关网页约1,234,567篇", "GB2312"},
    {pages::kGbk, "找到相关网页约1,234,567篇", "GB2312"},
    {pages::kUtf8, "约1,234,567个结果", "UTF-8"},
};

// A result page as the servers put theirs together: a count, padding before and after,
// and ten result links with Chinese anchor text.
std::string ResultPage(pages::Charset charset) {
    PageBuilder page(charset);
    page.Raw("<html><head>" + page.ContentTypeMeta()).Text("<title>搜索结果</title>");
    page.Padding(6000, 0).Raw("</head><body>\n<p>").Count(pages::WithThousands("1234567")).Raw("</p>\n");
    for (int k = 1; k <= 10; ++k)
        page.Raw("<div>").Link("http://www.site" + std::to_string(k) + ".com/p", "结果 " + std::to_string(k)).Raw("</div>\n");
    page.Padding(3000, 3).Raw("</body></html>\n");
    return page.Take();
}

// The page as a query reads it: UTF-8 pages in the program's code page.
std::string AsRead(const CharsetCase& c, const std::string& page) {
    return c.charset.utf8 ? ConvertUtf8Page(page) : page;
}

TEST(EnginePage, EachCharsetReadsAsItsEngineThroughTheProgramsRules) {
    for (const auto& c : kCharsets) {
        SCOPED_TRACE(std::string(c.charset.label));
        const std::string page = ResultPage(c.charset);
        PageBuilder builder(c.charset);
        EXPECT_EQ(builder.ContentType(), "text/html; charset=" + std::string(c.charset.label));
        EXPECT_NE(page.find(builder.ContentTypeMeta()), std::string::npos);
        EXPECT_EQ(EngineCharset(c.charset.label), c.stored);

        // Stored in its own encoding: a GBK page's text is no UTF-8, and back in UTF-8 it
        // says what was written.
        EXPECT_EQ(IsValidUtf8(page), c.charset.utf8);
        const std::string utf8 = c.charset.utf8 ? page : GbkToUtf8(page);
        EXPECT_NE(utf8.find(c.phrase), std::string::npos);
        EXPECT_NE(utf8.find(">结果 7</a>"), std::string::npos);

        const std::string read = AsRead(c, page);
        // The count expression the wizard makes from the marked phrase finds it.
        RegExpr count(MakeCountExpr(Utf8ToGbk(c.phrase)));
        ASSERT_TRUE(count.Exec(read));
        EXPECT_EQ(count.Match(), Utf8ToGbk(c.phrase));

        // The default link expression sees the ten results and nothing of the padding.
        RegExpr links(kDefaultLinkExpr);
        const PageMatches matches = ExtractMatches(links, read, true, kMaxMatchesPerPage);
        LinkList found;
        EXPECT_EQ(RankAmong(found, matches, "www.site7.com"), 7u);
        LinkList all;
        EXPECT_EQ(RankAmong(all, matches, "nowhere.example"), 0u);
        EXPECT_EQ(all.size(), 10u);
    }
}

TEST(EnginePage, PaddingComesInWholeBlocksOfAtLeastTheSizeAsked) {
    for (const auto& c : kCharsets) {
        SCOPED_TRACE(std::string(c.charset.label));
        for (size_t want : {size_t(1), size_t(700), size_t(40 * 1024)}) {
            PageBuilder page(c.charset);
            page.Raw("<p>").Padding(want, 0);
            const size_t added = page.Size() - 3;
            EXPECT_GE(added, want);
            EXPECT_LT(added, want + 1024) << "one block more than needed at most";
            EXPECT_EQ(page.Html().substr(page.Size() - 1), "\n") << "ends with a whole block";
            // The first block has Chinese text: in the page's encoding, not the source's.
            EXPECT_EQ(IsValidUtf8(page.Html()), c.charset.utf8);
        }
        PageBuilder none(c.charset);
        EXPECT_EQ(none.Padding(0, 1).Size(), 0u);
        // The seed picks the first block: two pages of one size differ.
        EXPECT_NE(PageBuilder(c.charset).Padding(2000, 0).Take(), PageBuilder(c.charset).Padding(2000, 1).Take());
    }
}

TEST(EnginePage, WithThousands) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"7", "7"}, {"123", "123"}, {"1234", "1,234"}, {"123456", "123,456"}, {"1234567", "1,234,567"},
    };
    for (const auto& [digits, shown] : cases)
        EXPECT_EQ(pages::WithThousands(digits), shown) << digits;
}

} // namespace
} // namespace morvane
