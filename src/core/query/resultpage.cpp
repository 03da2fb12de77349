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

PageMatches ExtractMatches(RegExpr& re, std::string_view page, bool allMatches, size_t maxMatches) {
    PageMatches m;
    for (bool ok = re.Exec(page); ok; ok = re.ExecNext()) {
        if (m.Matches.size() == maxMatches) {
            m.Capped = true;
            break;
        }
        m.Matches.push_back(re.Match(0));
        if (!allMatches)
            break;
    }
    return m;
}

std::string RankHost(std::string_view site) { return StripWww(site); }

size_t RankAmong(LinkList& links, const PageMatches& page, std::string_view host) {
    // Links of earlier pages never held the host, so only the new ones can; the first new
    // one that does ranks, and what follows on the page cannot change that.
    for (const std::string& link : page.Matches)
        if (links.Add(link) && link.find(host) != std::string::npos)
            return links.size();
    return 0;
}

} // namespace morvane
