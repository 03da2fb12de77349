/*
 * Keeps each site's competitor hosts as one "|"-joined ini value. Adding, removing and renaming
 * follow one path: the file is loaded, the value split into a vector, the vector changed, and
 * WriteHosts joins it again and saves. Two further functions turn links and typed text into hosts
 * without touching the file.
 */
#include "data/competitors.h"

#include "data/inifile.h"
#include "data/sitelist.h"
#include "text/textutil.h"

#include <algorithm>

namespace morvane {
namespace {

constexpr std::string_view kHostsKey = "Hosts";

// A piece without a further bar is the last one; it is handled before the loop returns. "a.com|
// A.com||b.com" gives a.com and b.com, the first spelling being the one kept.
std::vector<std::string> SplitHosts(std::string_view value) {
    std::vector<std::string> hosts;
    for (std::string_view rest = value;;) {
        const size_t bar = rest.find('|');
        const std::string host(TrimBlanks(rest.substr(0, bar)));
        const bool listed = std::any_of(hosts.begin(), hosts.end(),
                                        [&](const std::string& h) { return SameTextAscii(h, host); });
        if (!host.empty() && !listed)
            hosts.push_back(host);
        if (bar == std::string_view::npos)
            return hosts;
        rest.remove_prefix(bar + 1);
    }
}

std::string JoinHosts(const std::vector<std::string>& hosts) {
    std::string value;
    for (const std::string& h : hosts)
        value += (value.empty() ? "" : "|") + h;
    return value;
}

// An empty list takes the whole section away instead of leaving an empty key behind. This is the
// only place that saves, so callers make their other changes to ini first.
void WriteHosts(IniFile& ini, std::string_view site, const std::vector<std::string>& hosts) {
    if (hosts.empty())
        ini.EraseSection(site);
    else
        ini.WriteString(site, kHostsKey, JoinHosts(hosts));
    ini.Save();
}

} // namespace

fs::path CompetitorsFile(const fs::path& appDir) { return appDir / "competitors.ini"; }

std::string LinkHost(std::string_view link) {
    const size_t slashes = link.find("//");
    std::string_view rest = slashes == std::string_view::npos ? link : link.substr(slashes + 2);
    rest = rest.substr(0, rest.find_first_of("/:?#\"' \t\r\n"));
    return LowerAscii(rest);
}

std::vector<std::string> ReadCompetitors(const fs::path& appDir, std::string_view site) {
    const IniFile ini(CompetitorsFile(appDir));
    return SplitHosts(ini.ReadString(site, kHostsKey, ""));
}

std::string CompetitorHost(std::string_view typed) {
    const std::string host = NormaliseSiteName(typed).Name;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    const bool blank = std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
    // A host with "|" in it would come back as two hosts at the next read.
    return host.find('|') == std::string::npos && !blank ? host : std::string();
}

std::vector<std::string> AddCompetitors(const fs::path& appDir, std::string_view site,
                                        const std::vector<std::string>& hosts) {
    IniFile ini(CompetitorsFile(appDir));
    std::vector<std::string> kept = SplitHosts(ini.ReadString(site, kHostsKey, ""));
    std::vector<std::string> added;
    for (const std::string& h : hosts) {
        // Compared with kept as it grows, so a host given twice in one call is added once.
        if (std::none_of(kept.begin(), kept.end(), [&](const std::string& k) { return SameTextAscii(k, h); })) {
            kept.push_back(h);
            added.push_back(h);
        }
    }
    if (!added.empty())
        WriteHosts(ini, site, kept);
    return added;
}

std::vector<std::string> RemoveCompetitors(const fs::path& appDir, std::string_view site,
                                           const std::vector<std::string>& hosts) {
    IniFile ini(CompetitorsFile(appDir));
    std::vector<std::string> kept = SplitHosts(ini.ReadString(site, kHostsKey, ""));
    std::vector<std::string> removed;
    for (const std::string& h : hosts) {
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const std::string& k) { return SameTextAscii(k, h); });
        if (it != kept.end()) {
            // The stored spelling is reported, not the caller's, and it is copied before erase
            // invalidates the iterator.
            removed.push_back(*it);
            kept.erase(it);
        }
    }
    if (!removed.empty())
        WriteHosts(ini, site, kept);
    return removed;
}

void RenameCompetitorsSite(const fs::path& appDir, std::string_view oldName, std::string_view newName) {
    if (oldName == newName)
        return;
    IniFile ini(CompetitorsFile(appDir));
    const std::vector<std::string> hosts = SplitHosts(ini.ReadString(oldName, kHostsKey, ""));
    // Returning before any erase leaves newName's own list alone when oldName has no hosts.
    if (hosts.empty())
        return;
    ini.EraseSection(oldName);
    // The section goes whole, so no other key of newName's former section survives. The hosts were
    // copied out above, and the one save in WriteHosts covers both erasures and the new list.
    ini.EraseSection(newName);
    WriteHosts(ini, newName, hosts);
}

} // namespace morvane
