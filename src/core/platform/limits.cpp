/*
 * Reads and raises the limit on open descriptors and works out the share for transfers.
 */
#include "platform/limits.h"

#include <algorithm>
#include <sys/resource.h>

namespace morvane {

size_t OpenFileLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 1024;
    if (rl.rlim_cur == RLIM_INFINITY)
        return 1u << 20;
    return static_cast<size_t>(rl.rlim_cur);
}

size_t RaiseOpenFileLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Read again, since the raise may have been refused.
    return OpenFileLimit();
}

size_t TransferBudget(size_t softLimit) {
    // A quarter is kept back, 64 at most: 1024 leaves 960, 100 leaves 75, and 0 still gives 1.
    const size_t reserve = std::min<size_t>(64, softLimit / 4);
    return std::max<size_t>(1, softLimit - reserve);
}

} // namespace morvane
