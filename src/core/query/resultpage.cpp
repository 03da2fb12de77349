#include "query/resultpage.h"

#include "regex/regexpr.h"
#include "text/textutil.h"

namespace morvane {

std::string WithoutFragment(std::string_view tmpl) { return std::string(tmpl.substr(0, tmpl.find('#'))); }

bool LinkList::Add(std::string link) {
    if (!m_keys.insert(LowerAscii(link)).second)
        return false;
    m_links.push_back(std::move(link));
    return true;
}

PageScan ScanResultPage(RegExpr& re, std::string_view page, std::string_view host, LinkList& links,
                        size_t maxMatches) {
    PageScan scan;
    for (bool ok = re.Exec(page); ok; ok = re.ExecNext()) {
        if (scan.matches == maxMatches) {
            scan.capped = true;
            break;
        }
        ++scan.matches;
        std::string link = re.Match(0);
        const bool holdsHost = link.find(host) != std::string::npos;
        // The first new link that holds the host ranks; what follows on the page cannot
        // change that, so the page is not searched further.
        if (links.Add(std::move(link)) && holdsHost) {
            scan.rank = links.size();
            break;
        }
    }
    return scan;
}

} // namespace morvane
