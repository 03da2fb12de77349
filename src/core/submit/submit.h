#pragma once
// The submission catalogue "submit.xml": the pages on which a site can be submitted to
// search engines and web directories, by category.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct SubmitEntry {
    std::string Name;
    std::string Type; // the category's text
    std::string Url;
};

inline constexpr const char* kSubmitFileName = "submit.xml";

inline std::filesystem::path SubmitFile(const std::filesystem::path& appDir) { return appDir / kSubmitFileName; }

// The categories the browser offers, in its order (GBK): 搜索引擎, 中文目录, 英文目录.
const std::vector<std::string>& SubmitCategories();

// Every child element of the root "SubmitSites" in document order, whatever its name:
// its attribute "Name" is the name, "Type" the type (those names matched whatever their
// letter case, wherever the attributes stand, as the writer finds them), its text the
// URL. Comments and text between entries are passed over; an element without either
// attribute is not listed and is named in warnings, and so is a declared encoding that
// cannot hold Chinese. A file that is missing, not well-formed or without that root:
// EMorvane naming the file and the reason, never EXMLLoadError (the main document's
// parse record does not describe it).
std::vector<SubmitEntry> ReadSubmitEntries(const std::filesystem::path& file,
                                           std::vector<std::string>* warnings = nullptr);

// The entries whose type equals the category exactly, in document order.
std::vector<SubmitEntry> ListSubmitCategory(const std::filesystem::path& file, std::string_view category,
                                            std::vector<std::string>* warnings = nullptr);

// Appends one element "URL" per entry (attribute "Name", then "Type"; the URL as its
// text) behind the existing children, in the given order and without a check for
// duplicates, and saves the file once, with the declaration it was read with. The file
// must already hold the root "SubmitSites": otherwise EMorvane and nothing is written.
// EInOutError when the save fails or the declared encoding cannot carry an entry's
// text, the old file intact.
void AddSubmitEntries(const std::filesystem::path& file, const std::vector<SubmitEntry>& entries);

} // namespace morvane
