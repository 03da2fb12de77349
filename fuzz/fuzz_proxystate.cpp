// data/proxies.state as a run reads it at its start and changes it under the history lock:
// never a crash, only entries a run can use, and what is written reads back the same.
#include "data/proxystate.h"
#include "errors.h"
#include "fuzz_support.h"

#include <filesystem>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// Order counts here: the same entries in another sequence are not the same, so the checks below
// pin the position of each entry as well as its fields.
bool Same(const std::vector<ProxyCoolDown>& a, const std::vector<ProxyCoolDown>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Proxy != b[i].Proxy || a[i].Target != b[i].Target || a[i].Until != b[i].Until ||
            a[i].Count != b[i].Count)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // the file [NUL a proxy NUL a Target, cooled once more]
    const auto parts = fuzz::SplitParts(fuzz::AsText(data, size), 3);
    const auto dataDir = fuzz::Scratch() / "data";
    std::filesystem::create_directories(dataDir);
    fuzz::WriteScratch(std::string("data/") + kProxyStateFileName, parts[0]);

    std::vector<ProxyCoolDown> read;
    try {
        read = LoadProxyCoolDowns(dataDir);
    } catch (const EMorvane&) {
        fuzz::Fail("a state file that is there could not be read");
    }
    for (const ProxyCoolDown& e : read) {
        if (e.Proxy.empty() || e.Target.empty() || e.Count < 1 || e.Count > 1000 || e.Until <= 0)
            fuzz::Fail("an entry a run cannot use was read");
        if (e.Proxy.find_first_of("|\r\n") != std::string::npos || e.Target.find_first_of("|\r\n") != std::string::npos)
            fuzz::Fail("a field holding a bar or a line break was read");
    }
    // The pair is the key, not either field alone: one proxy may appear with several Targets, and
    // one Target with several proxies.
    for (size_t i = 0; i < read.size(); ++i)
        for (size_t j = i + 1; j < read.size(); ++j)
            if (read[i].Proxy == read[j].Proxy && read[i].Target == read[j].Target)
                fuzz::Fail("a proxy and Target were read twice");
    if (!Same(ParseProxyCoolDowns(FormatProxyCoolDowns(read)), read))
        fuzz::Fail("the entries read otherwise once written");

    const std::string proxy(parts[1]), target(parts[2]);
    // The lengths are added: a proxy of 40000 bytes and a Target of 30000 stop here, though each
    // alone is under the limit.
    if (proxy.size() + target.size() > 60000)
        return 0;
    const ProxyCoolDown next{proxy, target, 1777777777, 2};
    try {
        ChangeProxyCoolDowns(dataDir, [&](std::vector<ProxyCoolDown>& entries) {
            // Erasing first keeps the pair unique and moves it to the end: with A, B, C in the
            // list and B cooled again, the result is A, C, B.
            std::erase_if(entries, [&](const ProxyCoolDown& o) { return o.Proxy == proxy && o.Target == target; });
            entries.push_back(next);
            return true;
        });
    } catch (const EInOutError&) {
        return 0;
    }
    // The expected list starts from the entries read before the change and repeats the same erase
    // and append, since Same compares by position.
    std::vector<ProxyCoolDown> want = read;
    std::erase_if(want, [&](const ProxyCoolDown& o) { return o.Proxy == proxy && o.Target == target; });
    // An entry the file cannot hold is expected to be left out, not to fail the change. In that
    // case want equals read, as the loop above found no such pair there for the erase to take.
    if (!proxy.empty() && !target.empty() && proxy.find_first_of("|\r\n") == std::string::npos &&
        target.find_first_of("|\r\n") == std::string::npos)
        want.push_back(next);
    if (!Same(LoadProxyCoolDowns(dataDir), want))
        fuzz::Fail("the state file reads otherwise than it was changed");
    return 0;
}
