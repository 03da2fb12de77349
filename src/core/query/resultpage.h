#pragma once
// What a query does with its URL template and its result pages, apart from fetching
// them: the page's URL, the distinct result links, the rank.
#include "query/pagecheck.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvane {

class RegExpr;

// The template without a fragment of its own ("…&pn={$COUNT}#results"): a browser never
// sends one, and the server would take it for part of the last parameter. Dropped
// before substitution, so a "#" that a value brings stays, to be percent-encoded.
std::string WithoutFragment(std::string_view tmpl);

// The distinct result links of a keyword query, in the order they first appeared. Two
// links are the same when they are equal ignoring the case of ASCII letters (as
// SameTextAscii compares).
class LinkList {
public:
    // Appends the link unless the same one is listed; true when it was appended.
    bool Add(std::string link);
    size_t size() const { return m_links.size(); }
    const std::string& operator[](size_t i) const { return m_links[i]; }

private:
    std::vector<std::string> m_links;
    std::unordered_set<std::string> m_keys; // the links with A-Z lowered
};

// Far above any result page: an expression matching more often than this on one page
// matches far too much, and each further match may cost a scan of the rest of the page.
inline constexpr size_t kMaxMatchesPerPage = 10000;

// What a query keeps of a result page: the expression's matches in page order (a count
// query asks for the first only), and whether more were left unread; where the page came
// from; and, when the expression found nothing, what the page is.
struct PageMatches {
    std::vector<std::string> Matches;
    bool Capped = false;
    std::string FinalUrl; // the URL after redirects; "" when not known
    int Status = 0;       // the final HTTP status; 0 when not known
    EmptyPage Empty;      // when Matches is empty
};

// The one scan of a result page: the expression's successive matches over the page (only
// the first unless allMatches), at most maxMatches of them; Capped when more were there.
PageMatches ExtractMatches(RegExpr& re, std::string_view page, bool allMatches, size_t maxMatches);

// The text a site is found by inside a result link: the site without a leading "www.", so
// that "www.example.com" ranks with "example.com" and with any sub-domain of it.
std::string RankHost(std::string_view site);

// The rank rule, which the query and every reader of the stored result lists follow: the
// page's matches are appended to links in order, each unless the same
// one is listed, until a new link holds host (case-sensitive); that link's 1-based place
// in links is the rank, and the matches after it are not listed. 0: none ranked. Links
// listed before the page are not searched for the host.
size_t RankAmong(LinkList& links, const PageMatches& page, std::string_view host);

} // namespace morvane
