// competitors.ini as "morvane-cli competitors" and serp read it, and the hosts added and
// removed: never a crash, no empty host, none holding a bar, no host twice; what is added
// reads back, what is removed is gone, other sections stay; the host shown for a link.
#include "data/competitors.h"
#include "errors.h"
#include "fuzz_support.h"
#include "text/textutil.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace morvane;

namespace {

void CheckHosts(const std::vector<std::string>& hosts) {
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (hosts[i].empty() || hosts[i].find('|') != std::string::npos)
            fuzz::Fail("an empty host or one holding a bar was read");
        for (size_t j = 0; j < i; ++j)
            if (SameTextAscii(hosts[i], hosts[j]))
                fuzz::Fail("a host was read twice");
    }
}

bool Holds(const std::vector<std::string>& hosts, const std::string& h) {
    return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& x) { return SameTextAscii(x, h); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the file NUL site NUL a host as typed NUL another site
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 4);
    const auto file = fuzz::WriteScratch("competitors.ini", parts[0]);
    const auto dir = file.parent_path();
    const std::string site(parts[1]), other(parts[3]);
    if (site.find_first_of("[]\r\n") != std::string::npos || TrimBlanks(site) != site || site.empty())
        return 0;

    const std::string host = LinkHost(parts[0]);
    if (host.find_first_of("/:?#\"' \t\r\n") != std::string::npos)
        fuzz::Fail("a link's host holds a character that ends it");
    if (host != LowerAscii(host))
        fuzz::Fail("a link's host keeps a capital");

    try {
        const std::vector<std::string> before = ReadCompetitors(dir, site);
        CheckHosts(before);
        std::vector<std::string> otherBefore;
        const bool checkOther = !other.empty() && !SameTextAscii(other, site) &&
                                other.find_first_of("[]\r\n") == std::string::npos && TrimBlanks(other) == other;
        if (checkOther)
            otherBefore = ReadCompetitors(dir, other);

        const std::string typed = CompetitorHost(parts[2]);
        if (typed.empty() || typed.find_first_of("\r\n") != std::string::npos)
            return 0;
        AddCompetitors(dir, site, {typed});
        const std::vector<std::string> added = ReadCompetitors(dir, site);
        CheckHosts(added);
        if (!Holds(added, typed))
            fuzz::Fail("an added host does not read back");
        RemoveCompetitors(dir, site, {typed});
        const std::vector<std::string> removed = ReadCompetitors(dir, site);
        if (Holds(removed, typed))
            fuzz::Fail("a removed host reads back");
        if (checkOther && ReadCompetitors(dir, other) != otherBefore)
            fuzz::Fail("another site's competitors changed");
    } catch (const EInOutError&) {
        // A value the file cannot hold is refused, the file left as it was.
    }
    return 0;
}
