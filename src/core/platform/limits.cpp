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
    return OpenFileLimit();
}

size_t TransferBudget(size_t softLimit) {
    size_t less = softLimit > 64 ? softLimit - 64 : 0;
    size_t quarter = softLimit / 4 * 3;
    return std::max<size_t>(1, std::min(less, quarter));
}

} // namespace morvane
