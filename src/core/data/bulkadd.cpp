/*
 * Turns import text, or lines built by a caller, into additions to the site list, with a verdict
 * on each line. Parsing only splits the text and refuses a wrong number of fields; AddInBulk then
 * normalises names, applies the two name checks and looks for duplicates. Accepted lines are
 * gathered in memory, where later lines see what earlier ones added. The writes follow at the end:
 * the site list, then the history files, then the tags. Parsing expects GBK, so a file's bytes go
 * through ImportTextToGbk first.
 */
#include "data/bulkadd.h"

#include "data/history.h"
#include "data/sitelist.h"
#include "data/tags.h"
#include "data/workspace.h"
#include "regex/namerules.h"
#include "text/codepage.h"
#include "text/textutil.h"
#include "xml/xmldocument.h"

#include <algorithm>

namespace morvane {
namespace {

// A CSV line's fields: commas outside double quotes part them, "" in quotes is a quote.
std::vector<std::string> CsvFields(std::string_view line) {
    // Starts with one empty field, so fields[0] exists even for an empty line. The scan goes byte
    // by byte: a GBK trail byte is 0x40 or higher and cannot be taken for a comma or a quote.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"' && TrimBlanks(fields.back()).empty()) {
            // A quote opens quoting only while the field is still blank, and the blanks before it
            // are dropped; after other text it is an ordinary character. A quote left open runs to
            // the end of the line, commas included.
            fields.back().clear();
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Blank pieces are dropped: "a;;b, " gives a and b.
std::vector<std::string> TagList(std::string_view field) {
    std::vector<std::string> tags;
    std::string one;
    auto end = [&] {
        if (std::string_view t = TrimBlanks(one); !t.empty())
            tags.emplace_back(t);
        one.clear();
    };
    for (const char c : field) {
        if (c == ';' || c == ',')
            end();
        else
            one += c;
    }
    // The last tag has no separator after it, so it is closed here.
    end();
    return tags;
}

// Shows the name as it stands, so callers test for control characters first.
std::string Refusal(std::string_view name) { return "[" + std::string(name) + Gbk("]不符合输入要求"); }

} // namespace

// The first problem found is the one returned, so the order of the tests decides the message.
std::string NewSiteProblem(std::string_view site, const std::vector<std::string>& keywords) {
    if (site.empty())
        return Gbk("站点名为空");
    if (HasControlChar(site))
        return ControlCharProblem(site) + Gbk("，不符合输入要求");
    if (!IsSiteName(site))
        return Refusal(site);
    if (std::string problem = SiteFileNameProblem(site); !problem.empty())
        return problem + Gbk("，不符合输入要求");
    if (!HistoryNamesFit(site, keywords))
        return NameTooLongText(site);
    return std::string();
}

std::string NewKeywordProblem(std::string_view site, std::string_view keyword) {
    if (keyword.empty())
        return Gbk("关键字为空");
    if (HasControlChar(keyword))
        return ControlCharProblem(ShowControlChars(site), keyword) + Gbk("，不符合输入要求");
    if (!IsValidFileName(keyword))
        return Refusal(keyword);
    if (!HistoryNamesFit(site, {std::string(keyword)}))
        return NameTooLongText(keyword);
    return std::string();
}

std::string ImportTextToGbk(std::string_view bytes) {
    // The three BOM bytes are cut off; left in, they would stick to the first site's name or hide
    // a "#" on the first line.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return Utf8ToGbk(bytes.substr(3));
    if (IsValidUtf8(bytes))
        return Utf8ToGbk(bytes);
    return std::string(bytes);
}

std::vector<BulkLine> ParseImportLines(std::string_view gbk) {
    std::vector<BulkLine> lines;
    size_t number = 0;
    size_t start = 0;
    while (start <= gbk.size()) {
        size_t end = gbk.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = gbk.size();
        // Counted before blank and "#" lines are dropped, so the number matches the file.
        ++number;
        const std::string_view raw = gbk.substr(start, end - start);
        // CR LF is one break: in "a\r\nb" end is 1 and start becomes 3. On the last piece end is
        // the size, so start passes it and the loop stops.
        start = end + (end < gbk.size() && gbk[end] == '\r' && end + 1 < gbk.size() && gbk[end + 1] == '\n' ? 2 : 1);
        const std::string_view text = TrimBlanks(raw);
        if (text.empty() || text.front() == '#')
            continue;
        BulkLine line;
        line.Number = number;
        const std::vector<std::string> fields = CsvFields(text);
        line.Site = std::string(TrimBlanks(fields[0]));
        if (fields.size() > 1) {
            line.Keyword = std::string(TrimBlanks(fields[1]));
            // Set even when the second field is blank, so "site," is not taken for a site alone
            // and its empty keyword is refused later.
            line.HasKeyword = true;
        }
        if (fields.size() > 2)
            line.Tags = TagList(fields[2]);
        if (fields.size() < 2)
            line.Reason = Gbk("只有一个字段，应为“站点,关键字[,标签]”");
        else if (fields.size() > 3)
            line.Reason = Gbk("有") + std::to_string(fields.size()) + Gbk("个字段，应为“站点,关键字[,标签]”");
        lines.push_back(std::move(line));
    }
    return lines;
}

void AddInBulk(XmlDocument& doc, const std::filesystem::path& appDir, std::vector<BulkLine>& lines) {
    SiteList list(doc, appDir);
    std::vector<SiteEntry> sites = list.Read();
    std::vector<SiteEntry> additions;
    std::vector<std::string> newSites;
    std::vector<std::pair<std::string, std::string>> newKeywords;
    std::vector<KeywordTags> tags;
    for (BulkLine& line : lines) {
        // A Reason present on entry means refused, so lines that already went through here should
        // not be passed in again.
        if (!line.Reason.empty()) {
            line.Outcome = BulkLine::Verdict::Refused;
            continue;
        }
        const TypedSite typed = NormaliseSiteName(line.Site);
        line.Site = typed.Name;
        // Trimmed here too, since lines need not come from the parser.
        line.Keyword = std::string(TrimBlanks(line.Keyword));
        const std::string changed = TypedSiteText(typed);
        auto site = std::find_if(sites.begin(), sites.end(),
                                 [&](const SiteEntry& s) { return SameTextAscii(s.Name, line.Site); });
        auto refuse = [&](const std::string& why) {
            line.Outcome = BulkLine::Verdict::Refused;
            line.Reason = why;
        };
        // Taken before the site is pushed below, so of the added lines only the one creating the
        // site reports a changed name.
        const bool siteThere = site != sites.end();
        if (siteThere) {
            // The site as the list keeps it, whatever the letter case typed.
            line.Site = site->Name;
        } else if (std::string problem = NewSiteProblem(line.Site, line.HasKeyword ? std::vector<std::string>{line.Keyword}
                                                                                     : std::vector<std::string>{});
                   !problem.empty()) {
            refuse((changed.empty() ? "" : changed + Gbk("。")) + problem);
            continue;
        }
        if (line.HasKeyword) {
            // Checked before anything is gathered, so a refused keyword does not leave its new
            // site behind.
            if (std::string problem = NewKeywordProblem(line.Site, line.Keyword); !problem.empty()) {
                refuse(problem);
                continue;
            }
            // Keywords must match exactly, unlike site names. A skipped line's tags are not
            // applied.
            if (siteThere && std::find(site->Keywords.begin(), site->Keywords.end(), line.Keyword) != site->Keywords.end()) {
                line.Outcome = BulkLine::Verdict::Skipped;
                line.Reason = Gbk("已经存在");
                continue;
            }
        } else if (siteThere) {
            line.Outcome = BulkLine::Verdict::Skipped;
            line.Reason = Gbk("已经存在[") + site->Name + "]";
            continue;
        }
        if (!siteThere) {
            sites.push_back(SiteEntry{line.Site, {}});
            // push_back may move the elements, so the iterator is taken again.
            site = sites.end() - 1;
            newSites.push_back(line.Site);
        }
        auto addition = std::find_if(additions.begin(), additions.end(),
                                     [&](const SiteEntry& a) { return a.Name == line.Site; });
        if (addition == additions.end()) {
            // One entry per site; for a site already listed it holds just the new keywords.
            additions.push_back(SiteEntry{line.Site, {}});
            addition = additions.end() - 1;
        }
        if (line.HasKeyword) {
            site->Keywords.push_back(line.Keyword);
            addition->Keywords.push_back(line.Keyword);
            newKeywords.emplace_back(line.Site, line.Keyword);
            if (!line.Tags.empty())
                SetTags(tags, line.Site, line.Keyword, line.Tags);
        }
        line.Outcome = BulkLine::Verdict::Added;
        line.Reason = siteThere ? std::string() : changed;
    }
    if (additions.empty())
        return;
    // Written first: if this throws, no history file is made and no tag changed. The outcomes are
    // already set by then, so they count only when the function returns normally.
    list.AddAll(additions);
    const std::filesystem::path dataDir = DataDir(appDir);
    for (const std::string& s : newSites) {
        EnsureDataFile(dataDir, SiteHistoryName(s));
        EnsureDataFile(dataDir, LinkHistoryName(s));
    }
    for (const auto& [s, k] : newKeywords)
        EnsureDataFile(dataDir, KeywordHistoryName(s, k));
    if (!tags.empty())
        ChangeTags(appDir, [&](std::vector<KeywordTags>& entries) {
            for (const KeywordTags& t : tags)
                SetTags(entries, t.Site, t.Keyword, t.Tags);
            return true;
        });
}

} // namespace morvane
