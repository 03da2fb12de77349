#pragma once
// The keywords' tags: "tags.dat" beside site.xml, one line a tagged keyword,
// "site|keyword|tag1,tag2", GBK, every line ended by CR LF. In the three fields "%", "|"
// and "," are written "%25", "%7C" and "%2C" (and a control character as "%" and its two
// hex digits), byte by byte, so a keyword holding any of them, or a Chinese character
// whose second byte is "|", reads back as it was. A keyword without tags has no line.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kTagsFileName = "tags.dat";

struct KeywordTags {
    std::string Site;
    std::string Keyword;
    std::vector<std::string> Tags; // in the order given, without repeats
};

// appDir / "tags.dat": beside site.xml.
fs::path TagsFile(const fs::path& appDir);

// A field as the file writes it, and back: "%" with two hex digits is the byte they
// give, any other "%" stays as it is.
std::string EscapeTagField(std::string_view text);
std::string UnescapeTagField(std::string_view text);

// A tag the file can keep: not empty, no control character, no blanks around it; ""
// when it can, else why not (GBK).
std::string TagProblem(std::string_view tag);

// The lines of a file: a line without its three fields, or with an empty site or
// keyword, is skipped and named in warnings (GBK); empty and bad tags are left out, and
// a keyword named twice takes the tags of its last line.
std::vector<KeywordTags> ParseTags(std::string_view text, std::vector<std::string>* warnings = nullptr);
// The file's text for the entries: those without tags, or without a site or keyword, are left out.
std::string FormatTags(const std::vector<KeywordTags>& entries);

// A missing file has no tags; a file that cannot be read: EInOutError.
std::vector<KeywordTags> LoadTags(const fs::path& appDir, std::vector<std::string>* warnings = nullptr);
// Loads, lets change change the entries (it returns false for no change) and saves at
// once (an atomic save; the file is removed when no keyword keeps a tag).
void ChangeTags(const fs::path& appDir, const std::function<bool(std::vector<KeywordTags>&)>& change,
                std::vector<std::string>* warnings = nullptr);

// The keyword's tags among the entries (none when it has no line).
std::vector<std::string> TagsOf(const std::vector<KeywordTags>& entries, std::string_view site,
                                std::string_view keyword);
// Gives the keyword these tags (repeats and bad tags left out; none takes its line away).
void SetTags(std::vector<KeywordTags>& entries, const std::string& site, const std::string& keyword,
             const std::vector<std::string>& tags);

// Tags follow the site list: a renamed site or keyword keeps its tags under the new
// name, a deleted one loses them (keyword empty: the whole site). Nothing is written when
// nothing changes, so a workspace without tags gets no file.
void RenameSiteTags(const fs::path& appDir, const std::string& oldSite, const std::string& newSite);
void RenameKeywordTags(const fs::path& appDir, const std::string& site, const std::string& oldKeyword,
                       const std::string& newKeyword);
void DropTags(const fs::path& appDir, const std::string& site, const std::string& keyword = {});

} // namespace morvane
