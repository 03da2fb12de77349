#pragma once
// The process's open-file limit: raised at start-up, and the budget of transfers that
// fits under it.
#include <cstddef>

namespace morvane {

// Raises the soft limit on open files to the hard limit. Returns the soft limit in
// force afterwards.
size_t RaiseOpenFileLimit();

// The soft limit in force now.
size_t OpenFileLimit();

// Transfers that may be open at once under a soft limit: the limit less a reserve for
// everything else (history files, the lock, the event loops, the window) of 64
// descriptors, or a quarter of the limit when that is less; at least 1.
size_t TransferBudget(size_t softLimit);

} // namespace morvane
