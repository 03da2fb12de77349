// An engine expression (from se.xml or the wizard) over a result page, the way a query
// reads a count or walks the result links, and the tree's name rules.
#include "errors.h"
#include "fuzz_support.h"
#include "query/resultpage.h"
#include "regex/namerules.h"
#include "regex/regexpr.h"
#include "text/textutil.h"

using namespace morvane;

namespace {

// The match loop as the dialect describes it, checked match by match.
void CheckMatchLoop(RegExpr& re, std::string_view page) {
    size_t lastPos = 0, lastEnd = 0;
    bool first = true;
    for (bool ok = re.Exec(page); ok; ok = re.ExecNext()) {
        const size_t pos = re.MatchPos();
        if (pos > page.size() || re.MatchLen() > page.size() - pos)
            fuzz::Fail("a match lies outside the page");
        // Each next match starts behind the last one, a character further after an empty one.
        if (!first && (pos < lastEnd || (lastPos == lastEnd && pos == lastPos)))
            fuzz::Fail("the match loop does not move on");
        if (re.Match(0) != page.substr(pos, re.MatchLen()))
            fuzz::Fail("the match text is not the page's text at the match");
        first = false;
        lastPos = pos;
        lastEnd = pos + re.MatchLen();
    }
}

// The keyword query's scan of one page next to the plain reading of it: a list compared
// link by link, ignoring ASCII case.
void CheckScan(RegExpr& re, std::string_view page, std::string_view host, size_t maxMatches,
               LinkList& links, std::vector<std::string>& plain) {
    const PageScan scan = ScanResultPage(re, page, host, links, maxMatches);
    PageScan expected;
    for (bool ok = re.Exec(page); ok; ok = re.ExecNext()) {
        if (expected.matches == maxMatches) {
            expected.capped = true;
            break;
        }
        ++expected.matches;
        const std::string link = re.Match(0);
        bool known = false;
        for (const std::string& l : plain)
            known = known || SameTextAscii(l, link);
        if (known)
            continue;
        plain.push_back(link);
        if (link.find(host) != std::string::npos) {
            expected.rank = plain.size();
            break;
        }
    }
    if (scan.matches != expected.matches || scan.rank != expected.rank || scan.capped != expected.capped)
        fuzz::Fail("the page scan ranks otherwise than a plain reading of the page");
    if (links.size() != plain.size())
        fuzz::Fail("the page scan keeps other links than a plain reading of the page");
    for (size_t i = 0; i < plain.size(); ++i)
        if (links[i] != plain[i])
            fuzz::Fail("the page scan keeps other links than a plain reading of the page");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // expression NUL page NUL host
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 3);
    const std::string_view expr = parts[0], page = parts[1];
    const std::string_view host = parts[2].empty() ? std::string_view("example.com") : parts[2];
    (void)IsSiteName(page);
    (void)IsValidFileName(page);
    try {
        RegExpr re(expr);
        if (re.Exec(page))
            (void)DigitsOnly(re.Match(0));
        CheckMatchLoop(re, page);
        // Two pages of one query share the list; a small cap shows the capped path too.
        LinkList links;
        std::vector<std::string> plain;
        CheckScan(re, page, host, kMaxMatchesPerPage, links, plain);
        CheckScan(re, page.substr(page.size() / 2), host, 3, links, plain);
    } catch (const ERegExprError&) {
    }
    return 0;
}
