// data/engines.state as a run reads it at its start, and as a run or "cooldown clear"
// changes it under the history lock: never a crash, only entries a run can use, and what
// is written reads back the same.
#include "data/cooldown.h"
#include "errors.h"
#include "fuzz_support.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace morvane;

namespace {

bool Same(const std::vector<EngineCoolDown>& a, const std::vector<EngineCoolDown>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Target != b[i].Target || a[i].Until != b[i].Until || a[i].Count != b[i].Count)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the file [NUL a Target blocked once more, or ended when it starts with "-"]
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 2);
    const auto dataDir = fuzz::Scratch() / "data";
    std::filesystem::create_directories(dataDir);
    fuzz::WriteScratch(std::string("data/") + kCoolDownFileName, parts[0]);

    std::vector<std::string> warnings;
    std::vector<EngineCoolDown> read;
    try {
        read = LoadCoolDowns(dataDir, &warnings);
    } catch (const EMorvane&) {
        fuzz::Fail("a state file that is there could not be read");
    }
    for (const EngineCoolDown& e : read) {
        if (e.Target.empty() || e.Count < 1 || e.Count > 1000 || e.Until <= 0)
            fuzz::Fail("an entry a run cannot use was read");
        if (e.Target.find_first_of("\r\n") != std::string::npos)
            fuzz::Fail("a Target holding a line break was read");
    }
    for (size_t i = 0; i < read.size(); ++i)
        for (size_t j = i + 1; j < read.size(); ++j)
            if (read[i].Target == read[j].Target)
                fuzz::Fail("a Target was read twice");
    if (!Same(ParseCoolDowns(FormatCoolDowns(read)), read))
        fuzz::Fail("the entries read otherwise once written");

    // One change as a run makes it, and the file read again.
    const std::string target(parts[1].substr(parts[1].rfind('-', 0) == 0 ? 1 : 0));
    const bool end = parts[1].rfind('-', 0) == 0;
    // A line that long is not read back at all (data/lines.h).
    if (target.size() > 60000)
        return 0;
    std::vector<EngineCoolDown> want = read;
    try {
        ChangeCoolDowns(dataDir, [&](std::vector<EngineCoolDown>& entries) {
            if (end)
                return RemoveCoolDown(entries, target);
            const EngineCoolDown* before = FindCoolDown(entries, target);
            EngineCoolDown next = BlockedAgain(before, target, 1777777777, 30);
            if (before && next.Count != std::min(before->Count + 1, 1000))
                fuzz::Fail("a blocked run did not count once more");
            RemoveCoolDown(entries, target);
            entries.push_back(next);
            return true;
        });
    } catch (const EInOutError&) {
        return 0;
    }
    if (end)
        RemoveCoolDown(want, target);
    else {
        const EngineCoolDown* before = FindCoolDown(want, target);
        EngineCoolDown next = BlockedAgain(before, target, 1777777777, 30);
        RemoveCoolDown(want, target);
        if (!target.empty() && target.find_first_of("\r\n") == std::string::npos)
            want.push_back(next);
    }
    if (!Same(LoadCoolDowns(dataDir), want))
        fuzz::Fail("the state file reads otherwise than it was changed");
    return 0;
}
