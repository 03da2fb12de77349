#pragma once
// What a result page on which the engine's expression found nothing is: the engine
// blocking the query (a verification page, or a redirect to another host), a real empty
// result (the page repeats the query), or a page the engine's description no longer fits.
// Pure decisions on the page's text; the query (query/query.cpp) reads every page through
// them, and so may anything else that fetches an engine's pages.
//
// Texts are GBK, the program's code page. In the page as converted (the bytes as received
// for an engine that does not say UTF-8) a GBK text is found only where a character
// begins; in the raw bytes a UTF-8 text is found anywhere. ASCII letters compare ignoring
// case, other bytes as they are.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The block markers every engine's pages are searched for (GBK), before its own.
const std::vector<std::string>& BuiltInBlockMarkers();

// The host of an address, lower-case, without a leading "www.", user name or port:
// "http://WWW.Example.com:8080/s?q=1" gives "example.com"; "" when there is none.
std::string UrlHostKey(std::string_view url);

// "" when the page is not a block, else what blocked it: the marker found (the built-in
// ones first, then engineMarkers, GBK) or "跳转到 " + the host redirected to. A redirect
// blocks when finalUrl ("" when not known) has another host than requestedUrl (letter case
// and a leading "www." aside). A marker blocks when converted holds it, or raw holds its
// UTF-8 form, so that a UTF-8 verification page answering a GBK engine is seen.
std::string BlockedReason(const std::string& requestedUrl, const std::string& finalUrl, std::string_view converted,
                          std::string_view raw, const std::vector<std::string>& engineMarkers);

// The texts by which a result page repeats its query.
struct QueryForms {
    std::vector<std::string> Gbk;   // found in the converted page where a character begins
    std::vector<std::string> Bytes; // found anywhere in the converted page (UTF-8 and ASCII forms)
};

// A count query's forms: the site as the template receives it, with or without "www.".
QueryForms SiteForms(std::string_view site);
// A keyword query's forms: the keyword (GBK) in GBK, in UTF-8, percent-encoded as in the
// URL for the engine's charset, and as HTML numeric character references (decimal and
// hexadecimal) of its characters beyond ASCII.
QueryForms KeywordForms(std::string_view keyword, std::string_view charset);

// The converted page holds one of the forms.
bool RepeatsQuery(std::string_view converted, const QueryForms& forms);

// The page holds one of the engine's own "no results" texts (GBK; searched as markers
// are); true for an empty list, which asks nothing more.
bool HoldsNoResultText(std::string_view converted, std::string_view raw, const std::vector<std::string>& noResult);

// What a query looks for on a page on which its expression found nothing.
struct PageRules {
    QueryForms Forms;
    std::vector<std::string> Markers;  // the engine's own block markers (GBK)
    std::vector<std::string> NoResult; // the engine's own "no results" texts (GBK)
};

// The verdict on a page on which the expression found nothing, in this order: blocked
// (BlockedReason), a real empty result (the page repeats the query and, when the engine
// names its "no results" texts, holds one of them), else unrecognised.
struct EmptyPage {
    enum class Kind : uint8_t { NoResults, Blocked, Unrecognised };
    Kind What = Kind::NoResults;
    // The query's failure (GBK) when blocked or unrecognised.
    std::string Reason;
};

// raw is the body as received, converted the text the expression searched; malformedUtf8
// when the body of a UTF-8 engine held a malformed sequence (converted is then empty).
EmptyPage CheckEmptyPage(const PageRules& rules, const std::string& requestedUrl, const std::string& finalUrl,
                         std::string_view converted, std::string_view raw, bool malformedUtf8);

} // namespace morvane
