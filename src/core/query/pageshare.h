#pragma once
// One fetch per page per run: queries of one run that need the very same URL from the
// same engine, read with the same expression, share one transfer and what it gave
// (the expression's matches, never the page), whether it is still in flight or done.
// An entry lives while some query of the run may still ask for it.
#include "query/resultpage.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

class PageShare {
public:
    using Result = std::shared_ptr<const PageMatches>;
    using Waiter = std::function<void(Result, std::exception_ptr)>;
    using Fetch = std::function<void(std::function<void(Result, std::exception_ptr)> done)>;

    static std::string Key(const std::string& engine, bool allMatches, const std::string& expr,
                           const std::string& url);

    // A query of the run may ask for key later (once per time it may ask).
    void Register(const std::string& key);
    // That query will not ask for it (again).
    void Release(const std::string& key);

    // Calls waiter with the matches of key: at once when they are known, when the fetch
    // in flight ends, or after fetch (called here, outside the lock) has got them.
    void Get(const std::string& key, const Fetch& fetch, Waiter waiter);

    uint64_t Saved() const { return m_saved.load(); }
    size_t Entries() const;

private:
    struct Entry {
        int refs = 0;
        bool fetching = false;
        bool done = false;
        Result result;
        std::exception_ptr error;
        std::vector<Waiter> waiters;
    };
    void Finish(const std::string& key, Result r, std::exception_ptr e);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::atomic<uint64_t> m_saved{0};
};

} // namespace morvane
