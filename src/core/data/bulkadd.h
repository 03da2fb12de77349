#pragma once
// Sites and keywords added many at a time (the command line's site, keyword and
// import-keywords commands, the tree's "批量添加关键字…"), under the rules the tree applies
// to one name typed in it: a site's name trimmed and normalised (NormaliseSiteName), no
// control character, a site shaped like a host and a keyword without \ / : ? * " < > |,
// history file names that fit, and a name that is there already (a site in any letter
// case) skipped, not added twice.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

class XmlDocument;

// Why the site (as the list keeps it, after NormaliseSiteName) cannot be added: "" when it
// can (GBK). The history files' names are checked with the keywords it would have.
std::string NewSiteProblem(std::string_view site, const std::vector<std::string>& keywords = {});
// Why the keyword (trimmed) cannot be added to the site: "" when it can (GBK).
std::string NewKeywordProblem(std::string_view site, std::string_view keyword);

// One line of an addition: a site alone (Keyword empty) or a keyword of a site, with tags.
struct BulkLine {
    BulkLine() = default;
    // A site alone, or a keyword of the site.
    BulkLine(size_t number, std::string site) : Number(number), Site(std::move(site)) {}
    BulkLine(size_t number, std::string site, std::string keyword)
        : Number(number), Site(std::move(site)), Keyword(std::move(keyword)), HasKeyword(true) {}

    size_t Number = 0; // its line in the file, or its place among the names given
    std::string Site, Keyword;
    std::vector<std::string> Tags;
    bool HasKeyword = false;
    // What became of it.
    enum class Verdict { Added, Skipped, Refused } Outcome = Verdict::Refused;
    std::string Reason; // GBK: for one skipped or refused, why; for one added, what the name was changed in
};

// The text of an import file as GBK: UTF-8 with a BOM, else UTF-8 when its bytes are
// all well-formed UTF-8 (plain ASCII is both), else GBK as it is.
std::string ImportTextToGbk(std::string_view bytes);

// The lines of an import file: "site,keyword[,tags]", CSV fields (a field in double
// quotes may hold commas, "" a quote), tags separated by ";" or "," inside their field;
// the blank lines and those starting with "#" are not lines. A line with one field, or
// with more than three, comes refused with its reason.
std::vector<BulkLine> ParseImportLines(std::string_view gbk);

// Adds what can be added, in order, in one change of site.xml (doc and appDir as for
// SiteList): a keyword's site is added first when missing; each line gets its outcome.
// Also makes the history files of what was added and gives the keywords their tags. Site
// names are normalised here; lines refused before (Reason set) stay as they are.
// Nothing is written when nothing is added. A site.xml that cannot be loaded throws.
void AddInBulk(XmlDocument& doc, const std::filesystem::path& appDir, std::vector<BulkLine>& lines);

} // namespace morvane
