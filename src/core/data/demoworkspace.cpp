#include "data/demoworkspace.h"

#include "data/catalogue.h"
#include "data/competitors.h"
#include "data/sitelist.h"
#include "errors.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace morvane {
void LoadDemoWorkspace(XmlDocument& doc, const std::filesystem::path& appDir, const std::filesystem::path& demo) {
    // The demo's files are read before anything is written.
    XmlDocument demoDoc;
    std::vector<TSEO> engines;
    ReadCatalogue(demoDoc, demo / "se.xml", engines);
    std::vector<SiteEntry> sites = SiteList(demoDoc, demo).Read();
    // Its sites' competitors (a host the demo engines list above the site for 足球, so that
    // after a run the 结果页 tab marks it and the chart draws its line beside the site's).
    std::vector<std::pair<std::string, std::vector<std::string>>> competitors;
    for (const SiteEntry& s : sites)
        if (std::vector<std::string> hosts = ReadCompetitors(demo, s.Name); !hosts.empty())
            competitors.emplace_back(s.Name, std::move(hosts));

    for (const TSEO& e : engines)
        if (!SaveEngine(appDir / "se.xml", e))
            throw EInOutError(Gbk("无法写入 se.xml"));
    SiteList workspace(doc, appDir);
    const std::vector<SiteEntry> have = workspace.Read();
    for (const SiteEntry& s : sites) {
        auto it = std::find_if(have.begin(), have.end(), [&](const SiteEntry& h) { return h.Name == s.Name; });
        if (it == have.end())
            workspace.AddSite(s.Name);
        for (const std::string& k : s.Keywords)
            if (it == have.end() || std::find(it->Keywords.begin(), it->Keywords.end(), k) == it->Keywords.end())
                workspace.AddKeyword(s.Name, k);
    }
    // Added once: a competitor the user removed comes back only with the demo loaded again.
    for (const auto& [site, hosts] : competitors)
        AddCompetitors(appDir, site, hosts);
}

} // namespace morvane
