// submit.xml as the submission browser reads it, and the import's append to it.
#include "errors.h"
#include "fuzz_support.h"
#include "submit/submit.h"

using namespace morvane;

namespace {

bool Same(const SubmitEntry& a, const SubmitEntry& b) { return a.Name == b.Name && a.Type == b.Type && a.Url == b.Url; }

} // namespace

// Reads the list, appends two entries and reads it again. Input that does not load and an append
// that throws end quietly; once the append has returned, a file that does not load is a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch("submit.xml", fuzz::AsText(data, size));
    std::vector<SubmitEntry> before;
    try {
        before = ReadSubmitEntries(file);
        for (const std::string& category : SubmitCategories())
            (void)ListSubmitCategory(file, category);
    } catch (const EMorvane&) {
        return 0;
    }
    // The appended batch copies the first entry, so there has to be one.
    if (before.empty())
        return 0;
    // The import appends behind what is there; everything must read back as it was.
    const std::vector<SubmitEntry> added = {before.front(), SubmitEntry{"n", "t", "http://example.com/?a=1&b=2"}};
    // The batch holds a duplicate of an existing entry and a URL with an ampersand, which XML text
    // must escape.
    try {
        AddSubmitEntries(file, added);
    } catch (const EMorvane&) {
        return 0;
    }
    std::vector<SubmitEntry> after;
    try {
        after = ReadSubmitEntries(file);
    } catch (const EMorvane&) {
        fuzz::Fail("submit.xml does not load after the import's append");
    }
    // The duplicate counts as an entry of its own: 3 entries before must give 5 after.
    if (after.size() != before.size() + added.size())
        fuzz::Fail("the import's append does not add its entries");
    // The size check above keeps the second index in range: with 3 entries before, i = 3 compares
    // with added[0] and i = 4 with added[1].
    for (size_t i = 0; i < after.size(); ++i)
        if (!Same(after[i], i < before.size() ? before[i] : added[i - before.size()]))
            fuzz::Fail("an entry reads back otherwise after the import's append");
    return 0;
}
