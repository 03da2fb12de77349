/*
 * Keeps one entry per key, through which the first Get starts the fetch, later ones wait for it or
 * take its stored outcome, and Finish hands that outcome to the waiters. Register and Release
 * count the queries that may still ask, and an entry goes when the count is used up and no fetch
 * is running. The mutex guards the entries; fetches and waiters run outside it, so they may call
 * back in.
 */
#include "query/pageshare.h"

namespace morvane {

std::string PageShare::Key(const std::string& engine, bool allMatches, const std::string& expr,
                           const std::string& url) {
    std::string k;
    k.reserve(engine.size() + expr.size() + url.size() + 4);
    // The zero bytes keep neighbouring parts apart, so "ab" with "c" and "a" with "bc" give
    // different keys.
    k.append(engine).push_back('\0');
    k.push_back(allMatches ? 'a' : '1');
    k.push_back('\0');
    k.append(expr).push_back('\0');
    k.append(url);
    return k;
}

void PageShare::Register(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_entries[key].refs;
}

void PageShare::Release(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    Entry& e = it->second;
    // During a fetch the entry must stay, because it holds the waiters; Finish removes it then.
    if (--e.refs <= 0 && !e.fetching)
        m_entries.erase(it);
}

size_t PageShare::Entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void PageShare::Get(const std::string& key, const Fetch& fetch, Waiter waiter) {
    Result result;
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry& e = m_entries[key];
        if (e.done) {
            ++m_saved;
            result = e.result;
            // A failure is kept like a result: later askers get the same error without a new
            // fetch.
            error = e.error;
        } else if (e.fetching) {
            ++m_saved;
            e.waiters.push_back(std::move(waiter));
            return;
        } else {
            e.fetching = true;
            e.waiters.push_back(std::move(waiter));
        }
    }
    if (result || error) {
        waiter(result, error);
        return;
    }
    // The callback holds a plain this, so the PageShare must outlive the fetch.
    fetch([this, key](Result r, std::exception_ptr e) { Finish(key, std::move(r), e); });
}

void PageShare::Finish(const std::string& key, Result r, std::exception_ptr e) {
    std::vector<Waiter> waiters;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        Entry& entry = it->second;
        entry.fetching = false;
        entry.done = true;
        entry.result = r;
        entry.error = e;
        waiters.swap(entry.waiters);
        // Nobody else of the run will ask: the matches go now.
        if (entry.refs <= 0)
            m_entries.erase(it);
    }
    for (Waiter& w : waiters)
        w(r, e);
}

} // namespace morvane
