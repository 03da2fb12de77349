// submit.xml as the submission browser reads it, and the import's append to it.
#include "errors.h"
#include "fuzz_support.h"
#include "submit/submit.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch("submit.xml", fuzz::AsText(data, size));
    try {
        std::vector<SubmitEntry> all = ReadSubmitEntries(file);
        for (const std::string& category : SubmitCategories())
            (void)ListSubmitCategory(file, category);
        if (all.empty())
            return 0;
        AddSubmitEntries(file, {all.front(), SubmitEntry{"n", "t", "http://example.com/?a=1&b=2"}});
        (void)ReadSubmitEntries(file);
    } catch (const EMorvane&) {
    }
    return 0;
}
