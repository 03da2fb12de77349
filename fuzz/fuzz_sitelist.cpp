// site.xml as the tree reads it, and the tree's own changes to it.
#include "data/sitelist.h"
#include "errors.h"
#include "fuzz_support.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <algorithm>

using namespace morvane;

namespace {

// The four-iterator std::equal also compares lengths, so a missing or extra site is a difference.
// Order counts too, for sites as well as for keywords within a site.
bool Same(const std::vector<SiteEntry>& a, const std::vector<SiteEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const SiteEntry& x, const SiteEntry& y) { return x.Name == y.Name && x.Keywords == y.Keywords; });
}

// Looks through every site, so the keyword's round trip is skipped if it stands anywhere in the
// list, not only under the first site.
bool AnyKeywordIs(const std::vector<SiteEntry>& sites, const std::string& keyword) {
    for (const SiteEntry& s : sites)
        if (std::find(s.Keywords.begin(), s.Keywords.end(), keyword) != s.Keywords.end())
            return true;
    return false;
}

// Turns a failed reload into an abort on the spot. Left to escape, the exception would end in the
// handlers around the edits, which ignore it, and the broken save would go unnoticed. No return
// follows the catch because Fail does not return.
std::vector<SiteEntry> ReadOrFail(SiteList& sites, const char* what) {
    try {
        return sites.Read();
    } catch (const EMorvane&) {
        fuzz::Fail(what);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    fuzz::WriteScratch("site.xml", text);
    XmlDocument doc;
    SiteList sites(doc, fuzz::Scratch());
    std::vector<SiteEntry> before;
    try {
        // A file that does not load is an accepted outcome and ends the input. For an XML error
        // the message is still formatted, so that the formatter runs on arbitrary input too.
        before = sites.Read();
    } catch (const EXMLError& e) {
        (void)FormatXmlError(doc.ParseError(), e.what());
        return 0;
    } catch (const EMorvane&) {
        return 0;
    }
    // Edits that only touch site.xml, so the scratch data directory never grows. Each is
    // undone again, and the list must read as it did: a save may not garble a name.
    static const std::string keyword = Gbk("北京租房价格");
    static const std::string site = "fuzz.example.com";
    // An edit that throws is tolerated. Only a list that no longer loads, or one that differs from
    // the expected, counts as a failure.
    try {
        if (!before.empty() && !AnyKeywordIs(before, keyword)) {
            sites.AddKeyword(before.front().Name, keyword);
            std::vector<SiteEntry> added = ReadOrFail(sites, "site.xml does not load after a keyword was added");
            std::vector<SiteEntry> expected = before;
            // The new keyword must come last under the first site: A with k1 becomes A with k1 and
            // the keyword, all other sites unchanged.
            expected.front().Keywords.push_back(keyword);
            if (!Same(added, expected))
                fuzz::Fail("adding a keyword changes the list otherwise");
            sites.DeleteKeyword(before.front().Name, keyword);
            // The site round trip below builds its expectation on the same earlier list, so the
            // keyword must be gone by then.
            if (!Same(ReadOrFail(sites, "site.xml does not load after a keyword was deleted"), before))
                fuzz::Fail("adding and deleting a keyword changes the list");
        }
        // Searches the raw text, not the parsed names, so the name occurring anywhere in the file
        // skips this round trip.
        if (text.find(site) == std::string_view::npos) {
            sites.AddSite(site);
            std::vector<SiteEntry> expected = before;
            expected.push_back({site, {}});
            if (!Same(ReadOrFail(sites, "site.xml does not load after a site was added"), expected))
                fuzz::Fail("adding a site changes the list otherwise");
            sites.DeleteSite(site);
            if (!Same(ReadOrFail(sites, "site.xml does not load after a site was deleted"), before))
                fuzz::Fail("adding and deleting a site changes the list");
        }
    } catch (const EXMLError& e) {
        (void)FormatXmlError(doc.ParseError(), e.what());
    } catch (const EMorvane&) {
    }
    return 0;
}
