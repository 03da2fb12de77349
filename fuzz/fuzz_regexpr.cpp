// An engine expression (from se.xml or the wizard) over a result page, the way a query
// reads a count or walks the result links, and the tree's name rules.
#include "errors.h"
#include "fuzz_support.h"
#include "regex/namerules.h"
#include "regex/regexpr.h"
#include "text/textutil.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // expression NUL page
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 2);
    const std::string_view expr = parts[0], page = parts[1];
    (void)IsSiteName(page);
    (void)IsValidFileName(page);
    try {
        RegExpr re(expr);
        if (re.Exec(page))
            (void)DigitsOnly(re.Match(0));
        std::vector<std::string> links;
        size_t lastPos = 0, lastEnd = 0;
        bool first = true;
        for (bool ok = re.Exec(page); ok; ok = re.ExecNext()) {
            const size_t pos = re.MatchPos();
            if (pos > page.size() || re.MatchLen() > page.size() - pos)
                fuzz::Fail("a match lies outside the page");
            // Each next match starts behind the last one, a character further after an empty one.
            if (!first && (pos < lastEnd || (lastPos == lastEnd && pos == lastPos)))
                fuzz::Fail("the match loop does not move on");
            first = false;
            lastPos = pos;
            lastEnd = pos + re.MatchLen();
            std::string link = re.Match(0);
            if (link != page.substr(pos, re.MatchLen()))
                fuzz::Fail("the match text is not the page's text at the match");
            bool known = false;
            for (const std::string& l : links)
                if (SameTextAscii(l, link)) {
                    known = true;
                    break;
                }
            if (!known)
                links.push_back(std::move(link));
        }
        for (const std::string& l : links)
            (void)l.find("example.com");
    } catch (const ERegExprError&) {
    }
    return 0;
}
