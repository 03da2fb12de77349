// Built without coverage of its own: instrumenting this file would make the compiler
// declare the counters' bounds here as well, which keeps the counters from the fuzzer.
#include "fuzz_counters.h"

extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace morvane::fuzz {

CounterRange CoverageCounters() {
    if (!__start___sancov_cntrs || !__stop___sancov_cntrs)
        return {};
    return {__start___sancov_cntrs, static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs)};
}

} // namespace morvane::fuzz
