// The wizard's builders over the addresses the browser reports and the phrase the user
// marks, and the templates they make filled in as a query fills them.
#include "errors.h"
#include "fuzz_support.h"
#include "query/fetch.h"
#include "query/resultpage.h"
#include "regex/regexpr.h"
#include "text/textutil.h"
#include "wizard/builders.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // first page URL NUL next page URL NUL marked phrase NUL keyword NUL sample site
    const auto p = fuzz::SplitParts(fuzz::AsText(data, size), 5);
    const std::string_view prevUrl = p[0], curUrl = p[1], phrase = p[2], keyword = p[3], sample = p[4];

    std::vector<std::string> prev, cur, factors;
    SplitQueryParams(prev, prevUrl);
    SplitQueryParams(cur, curUrl);
    DiffLists(prev, cur, factors);
    for (const std::string& f : factors) {
        try {
            (void)MakeFactorParam(f);
        } catch (const EConvertError&) {
        }
    }

    for (const char* charset : {"GB2312", "UTF-8"}) {
        try {
            const std::string tmpl = MakeKeywordTemplate(curUrl, EncodeForCharset(keyword, charset), factors);
            const std::string url = ReplaceAll(ReplaceAll(ReplaceAll(WithoutFragment(tmpl), "{$KEYWORD}",
                                                                     EncodeForCharset(keyword, charset)),
                                                          "{$COUNT}", "10"),
                                               "{$INDEX}", "2");
            (void)RequestUrl(url);
        } catch (const EConvertError&) {
        }
    }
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
