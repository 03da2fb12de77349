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

} // namespace morvane
