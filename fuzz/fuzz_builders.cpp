// The wizard's builders over the addresses the browser reports, the phrase the user
// marks and the charset label of the page, as the wizard calls them: the address typed,
// the charset stored, the variation factors found and checked for paging, the templates
// made, and the result pages the wizard opens next to the ones a query fetches.
#include "errors.h"
#include "fuzz_support.h"
#include "query/fetch.h"
#include "query/resultpage.h"
#include "regex/regexpr.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "wizard/builders.h"

#include <algorithm>

using namespace morvane;

namespace {

// A phrase in which nothing but the number runs could mean anything to an expression.
bool IsPlainPhrase(std::string_view phrase) {
    if (phrase.empty() || IsNumberChar(phrase.front()))
        return false;
    for (char c : phrase)
        if (std::string_view(".^$|?*+()[]{}\\").find(c) != std::string_view::npos)
            return false;
    return true;
}

bool HasPlaceholder(std::string_view text) {
    return text.find("{$COUNT}") != std::string_view::npos || text.find("{$INDEX}") != std::string_view::npos;
}

// Result page `page` of the template as a query builds it from the engine's KeyURL.
std::string QueryPageUrl(std::string_view tmpl, std::string_view encodedKeyword, int page) {
    return ReplaceAll(ReplaceAll(ReplaceAll(WithoutFragment(tmpl), "{$KEYWORD}", encodedKeyword), "{$COUNT}",
                                 std::to_string((page - 1) * 10)),
                      "{$INDEX}", std::to_string(page));
}

void CheckAddress(std::string_view typed) {
    const std::string address = WithDefaultScheme(typed);
    if (WithDefaultScheme(address) != address)
        fuzz::Fail("an address with its scheme gets another one");
    if (!address.empty() && address.find("://") == std::string::npos)
        fuzz::Fail("an address opened names no scheme");
    (void)RequestUrl(address);
}

void CheckCharset(std::string_view label) {
    const std::string charset = EngineCharset(label);
    if (EngineCharset(charset) != charset)
        fuzz::Fail("a stored charset is stored otherwise when taken again");
    if (std::any_of(charset.begin(), charset.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        fuzz::Fail("a stored charset is not upper-cased");
}

// The factors of two successive pages, as the wizard lists them, and what the ticked
// ones make of the keyword template.
void CheckFactors(std::string_view prevUrl, std::string_view curUrl, std::string_view keyword,
                  std::string_view charset) {
    const std::vector<std::string> factors = FindFactors(prevUrl, curUrl, charset);
    std::vector<std::string> cur;
    SplitQueryParams(cur, curUrl);
    std::vector<std::string> prev;
    SplitQueryParams(prev, prevUrl);
    for (const std::string& f : factors) {
        if (!IsNameValueParam(f))
            fuzz::Fail("a factor is no name=value parameter");
        if (std::find(prev.begin(), prev.end(), f) == prev.end() && std::find(cur.begin(), cur.end(), f) == cur.end())
            fuzz::Fail("a factor is in neither page's address");
        try {
            (void)MakeFactorParam(f);
        } catch (const EConvertError&) {
        }
    }

    const PagingCheck paging = CheckPagingFactors(factors);
    if (paging.result == PagingCheck::FromFirstPage &&
        std::find(factors.begin(), factors.end(), paging.factor) == factors.end())
        fuzz::Fail("the paging check names a factor that is not listed");

    const std::string encoded = EncodeForCharset(keyword, charset);
    std::string tmpl;
    try {
        tmpl = MakeKeywordTemplate(curUrl, encoded, factors);
    } catch (const EConvertError&) {
        return;
    }
    if (paging.result == PagingCheck::Paged && !HasPlaceholder(tmpl))
        fuzz::Fail("factors that page give a template without a page placeholder");
    for (int page : {1, 2, 3}) {
        const std::string wizard = ResultPageUrl(tmpl, encoded, page);
        (void)RequestUrl(wizard);
        // The page the wizard shows is the page a query of the saved engine fetches.
        if (ResultPageUrl(WithoutFragment(tmpl), encoded, page) != QueryPageUrl(tmpl, encoded, page))
            fuzz::Fail("the wizard's result page is not the query's");
    }
    if (paging.result == PagingCheck::Paged && encoded.find('{') == std::string::npos &&
        ResultPageUrl(tmpl, encoded, 1) == ResultPageUrl(tmpl, encoded, 2))
        fuzz::Fail("a template that pages gives the same address for pages 1 and 2");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // first page URL NUL next page URL NUL marked phrase NUL keyword NUL sample site
    // NUL the page's charset label
    const auto p = fuzz::SplitParts(fuzz::AsText(data, size), 6);
    const std::string_view prevUrl = p[0], curUrl = p[1], phrase = p[2], keyword = p[3], sample = p[4];

    CheckAddress(prevUrl);
    CheckCharset(p[5]);
    // The wizard stores the label's charset; the keyword is encoded for it.
    const std::string charset = p[5].empty() ? std::string("GB2312") : EngineCharset(p[5]);
    CheckFactors(prevUrl, curUrl, keyword, charset);
    if (charset != "UTF-8")
        CheckFactors(prevUrl, curUrl, keyword, "UTF-8");

    if (!sample.empty())
        (void)RequestUrl(ReplaceAll(WithoutFragment(MakeSiteTemplate(prevUrl, sample)), "{$SITE}", "www.example.com"));

    const std::string expr = MakeCountExpr(phrase);
    (void)EscapeExpr(phrase);
    try {
        RegExpr re(expr);
        // The count expression is tested on the page the phrase was marked in.
        if (IsPlainPhrase(phrase) && !(re.Exec(phrase) && re.MatchPos() == 0 && re.MatchLen() == phrase.size()))
            fuzz::Fail("the count expression does not match its own phrase");
    } catch (const ERegExprError&) {
        if (IsPlainPhrase(phrase))
            fuzz::Fail("the count expression of a plain phrase does not compile");
    }
    return 0;
}
