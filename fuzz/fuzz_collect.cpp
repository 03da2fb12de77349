// The section Collect of Fennix.ini as a collection run reads it, and the settings
// dialog's save into it.
#include "data/collect.h"
#include "errors.h"
#include "fuzz_support.h"

using namespace morvane;

namespace {

// Both ends of each range pass: 0 and the kMax value are accepted, -1 and kMax plus one are not. A
// field added to CollectSettings needs its range here and its comparison in the round trip below.
bool Within(const CollectSettings& s) {
    return s.PerEngine >= 0 && s.PerEngine <= kMaxPerEngine && s.Interval >= 0 && s.Interval <= kMaxIntervalMs &&
           s.Jitter >= 0 && s.Jitter <= kMaxIntervalMs && s.Retries >= 0 && s.Retries <= kMaxRetries && s.CoolDown >= 0 && s.CoolDown <= kMaxCoolDown &&
           s.KeepResultRuns >= 0 && s.KeepResultRuns <= kMaxKeepResultRuns;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch("Fennix.ini", fuzz::AsText(data, size));
    try {
        const CollectSettings s = LoadCollectSettings(file);
        if (!Within(s))
            fuzz::Fail("a setting outside its limits was taken");
        // Saved over the same path the fuzzed text was written to, so the second load reads what
        // the save made of that input.
        SaveCollectSettings(file, s);
        const CollectSettings back = LoadCollectSettings(file);
        if (back.PerEngine != s.PerEngine || back.Interval != s.Interval || back.Jitter != s.Jitter ||
            back.Retries != s.Retries || back.CoolDown != s.CoolDown || back.KeepResultRuns != s.KeepResultRuns)
            fuzz::Fail("the settings change when saved and read again");
    } catch (const EMorvane&) {
    }
    // Also reached when a load or the save throws EMorvane, which counts as no finding.
    return 0;
}
