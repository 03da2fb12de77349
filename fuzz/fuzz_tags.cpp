// tags.dat as the tree, the tags command and a rename read and change it: never a crash,
// only entries that can be written, and what is written reads back the same.
#include "data/tags.h"
#include "errors.h"
#include "fuzz_support.h"

#include <string>
#include <vector>

using namespace morvane;

namespace {

bool Same(const std::vector<KeywordTags>& a, const std::vector<KeywordTags>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Site != b[i].Site || a[i].Keyword != b[i].Keyword || a[i].Tags != b[i].Tags)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the file [NUL a site NUL a keyword NUL a tag, given to that keyword, then renamed]
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 4);
    fuzz::WriteScratch(kTagsFileName, parts[0]);
    const auto& dir = fuzz::Scratch();

    std::vector<KeywordTags> read;
    try {
        read = LoadTags(dir);
    } catch (const EMorvane&) {
        fuzz::Fail("a tags file that is there could not be read");
    }
    for (const KeywordTags& e : read) {
        if (e.Site.empty() || e.Keyword.empty() || e.Tags.empty())
            fuzz::Fail("an entry without a site, keyword or tag was read");
        for (const std::string& t : e.Tags)
            if (!TagProblem(t).empty())
                fuzz::Fail("a tag that cannot be kept was read");
    }
    for (size_t i = 0; i < read.size(); ++i)
        for (size_t j = i + 1; j < read.size(); ++j)
            if (read[i].Site == read[j].Site && read[i].Keyword == read[j].Keyword)
                fuzz::Fail("a keyword was read twice");
    if (!Same(ParseTags(FormatTags(read)), read))
        fuzz::Fail("the entries read otherwise once written");

    const std::string site(parts[1]), keyword(parts[2]), tag(parts[3]);
    if (site.size() + keyword.size() + tag.size() > 30000 || site.empty() || keyword.empty())
        return 0;
    try {
        ChangeTags(dir, [&](std::vector<KeywordTags>& entries) {
            SetTags(entries, site, keyword, {tag});
            return true;
        });
        std::vector<KeywordTags> want = read;
        SetTags(want, site, keyword, {tag});
        if (!Same(LoadTags(dir), want))
            fuzz::Fail("the tags file reads otherwise than it was changed");
        RenameKeywordTags(dir, site, keyword, keyword + "~");
        const std::vector<std::string> moved = TagsOf(LoadTags(dir), site, keyword + "~");
        if (moved != TagsOf(want, site, keyword))
            fuzz::Fail("a renamed keyword did not keep its tags");
    } catch (const EInOutError&) {
        return 0;
    }
    return 0;
}
