#pragma once
// One query run the way a collection run runs it: in a run of its own (no journal), on a
// transfer engine, its end notification on this thread.
#include "query/worker.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace morvane {
class TransferEngine;
}

namespace morvane::test {

// What the end notification saw.
struct QueryEnd {
    bool Ended = false; // false: the query did not end within the limit (the test has failed)
    std::string Value;
    bool Written = false;
    std::string Reason;
};

// Starts w (configured, not started; it frees itself at its end) in a run whose history
// directory is dataDir, and waits for its end notification.
QueryEnd RunOneQuery(TSEObj* w, TransferEngine& engine, const std::filesystem::path& dataDir,
                     std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace morvane::test
