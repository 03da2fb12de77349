#pragma once
// "morvane-cli site", "keyword", "import-keywords" and "tags": the site list (site.xml)
// and the keywords' tags (tags.dat) changed from the command line, under the tree's rules.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace morvane::cli {

// args are the words after the command's name (its --help included). Exit status: 0
// done (or help shown, to out); 2 a usage error (with the usage on err) or a failure (the
// reason on err; nothing written); 3 some names refused (each with its reason on out).
int SiteCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                std::ostream& err);
int KeywordCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                   std::ostream& err);
int ImportKeywordsCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace,
                          std::ostream& out, std::ostream& err);
int TagsCommand(const std::vector<std::string>& args, const std::filesystem::path& workspace, std::ostream& out,
                std::ostream& err);

} // namespace morvane::cli
