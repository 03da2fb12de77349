#pragma once
// What the engine wizard makes of the pages the user browses: URL templates with their
// placeholders, the count expression from a marked phrase, and the parameters that change
// from one result page to the next. Byte-wise on GBK text, exact and case-sensitive.
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Put in the place of every number run of a marked phrase.
inline constexpr const char* kCountPattern = "+[\\d\\,\\.]+";

// The link expression the wizard starts with: a result link opened in a new window.
inline constexpr const char* kDefaultLinkExpr =
    "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\"";

// The items of the query part of a URL (all of it without "?"), cut at "&" and at blanks.
void SplitQueryParams(std::vector<std::string>& list, std::string_view url);

std::string MakeSiteTemplate(std::string_view url, std::string_view sampleSite);

// EConvertError from a factor that holds no number.
std::string MakeKeywordTemplate(std::string_view url, std::string_view encodedKeyword,
                                const std::vector<std::string>& factors);

std::string MakeFactorParam(std::string_view param);

std::string MakeCountExpr(std::string_view phrase);

std::string EscapeExpr(std::string_view text);

// The items of a that differ from the item of b at the same position.
void DiffLists(const std::vector<std::string>& a, const std::vector<std::string>& b, std::vector<std::string>& out);

// The charset name an engine stores for a page's label (its meta tag's, or the browser's
// name for the page's encoding): upper-cased, and every label of the GBK family stored as
// "GB2312", the one name the keyword encoding and the query workers know for GBK pages.
std::string EngineCharset(std::string_view label);

// An engine address as a browser's address bar takes it: "http://" in front when the text
// names no scheme ("127.0.0.1:18480/gb" is host and port, not a scheme).
std::string WithDefaultScheme(std::string_view address);

// An item of a query that is a parameter at all: "name=value" with a name. The whole
// address of a page without "?" is not one, nor its pieces.
bool IsNameValueParam(std::string_view item);

// The variation factors between two successive keyword result pages: the parameters of
// the previous page that differ from the current page's at the same position, then every
// current parameter naming the engine's charset; only name=value items.
std::vector<std::string> FindFactors(std::string_view prevUrl, std::string_view curUrl, std::string_view charset);

// What the ticked factors give the keyword template for paging.
struct PagingCheck {
    enum Result {
        Paged,         // a factor becomes {$COUNT} or {$INDEX}
        NotPaged,      // none does: every page of the template would be the first
        FromFirstPage, // a factor holds the number 0 of a first page, which tells neither
                       // an offset (0, 10) from a page index (0, 1): as {$INDEX} it would
                       // make page 2 repeat page 1
    } result;
    std::string factor; // the factor from a first page
};
PagingCheck CheckPagingFactors(const std::vector<std::string>& factors);

// Result page `page` (from 1) of a keyword template, for the encoded keyword.
std::string ResultPageUrl(std::string_view keyURL, std::string_view encodedKeyword, int page);

} // namespace morvane
