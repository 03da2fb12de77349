#pragma once
// The coverage counters of the running program, which libFuzzer reads after each input:
// for a target whose work runs in a forked child and must be handed back.
#include <cstddef>
#include <cstdint>

namespace morvane::fuzz {

struct CounterRange {
    uint8_t* begin = nullptr;
    size_t size = 0;
};

CounterRange CoverageCounters();

} // namespace morvane::fuzz
