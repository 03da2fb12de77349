#pragma once
// The competitors of each site: competitors.ini beside site.xml (GBK), a section per site
// named as the site is, key Hosts, the hosts separated by "|". A competitor's ranks are
// read from the stored result lists; nothing is ever fetched for one.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

fs::path CompetitorsFile(const fs::path& appDir);

// The host shown for a result link: the text after "//" (or from the link's start when
// it has none) up to the next "/", ":", "?", "#", quote or blank, ASCII letters lowered.
std::string LinkHost(std::string_view link);

// The site's hosts in file order, empty ones and repeats (ignoring ASCII case) left out;
// none when the file or the section is missing. EInOutError when the file cannot be read.
std::vector<std::string> ReadCompetitors(const fs::path& appDir, std::string_view site);

// A host as typed made into the one kept: the blanks around it, a scheme, a path and a
// port taken away, ASCII letters lowered. "" when nothing is left or it holds "|", a
// blank or a control character.
std::string CompetitorHost(std::string_view typed);

// Adds the hosts not listed yet (ignoring ASCII case) after the site's others, or removes
// those listed; the file is saved whole and atomically, and only when something changed.
// The hosts that changed, as kept. EInOutError when the file cannot be read or saved.
std::vector<std::string> AddCompetitors(const fs::path& appDir, std::string_view site,
                                        const std::vector<std::string>& hosts);
std::vector<std::string> RemoveCompetitors(const fs::path& appDir, std::string_view site,
                                           const std::vector<std::string>& hosts);

// The competitors of a renamed site follow it: oldName's section becomes newName's (a
// section newName had is replaced). Nothing is written when oldName has no section.
void RenameCompetitorsSite(const fs::path& appDir, std::string_view oldName, std::string_view newName);

} // namespace morvane
