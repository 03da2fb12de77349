#pragma once
// The proxy pool as one collection run uses it: every request of an engine through the
// next proxy of the engine's share that does not cool down, in turn. A proxy that cannot
// be reached, or refuses the program's credentials (407), cools down for every engine; a
// blocking answer (403, 429/503 with its retries spent) or a blocked page through it
// cools the pair of the proxy and that engine, as long as the engine cool-down would
// (data/cooldown.h), kept in data/proxies.state for later runs; with the cool-down off
// only for the rest of the run. The page is asked once more through the next proxy; once
// every proxy of an engine cools, the engine cools down.
#include "data/proxy.h"
#include "data/proxypool.h"
#include "data/proxystate.h"
#include "query/engine.h"
#include "query/query.h"

#include <ctime>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

class CollectionRun;

// The transfer engine's key of an engine's requests through the proxy of that address:
// politeness and the back-off hold per proxy and engine (a run's and a check's alike).
std::string PoolEngineKey(const std::string& engineName, const std::string& address);

// The request reached no server through its proxy: the proxy could not be connected to,
// or refused the program's credentials (407).
bool IsProxyFailure(const std::exception_ptr& error);

class RunProxyPool {
public:
    // The pool (only its active proxies serve), the engines of the run each by name and
    // Target, the cool-down's base minutes, and whether the run asks through proxies that
    // cool already.
    void Configure(const std::vector<PoolProxy>& pool, const std::vector<std::pair<std::string, std::string>>& engines,
                   int minutes, bool ignore);
    // Reads data/proxies.state before any query starts. EInOutError when it cannot be read.
    void Load(const fs::path& dataDir, std::time_t now, std::vector<std::string>* warnings);

    // The engine's requests go through the pool: it is active and serves the engine.
    bool Serves(const std::string& engineName) const;
    // The transfer engine's key of the engine's requests through each proxy of its share:
    // politeness and the back-off on busy answers hold per proxy and engine.
    std::vector<std::string> EngineKeys(const std::string& engineName) const;

    struct Pick {
        size_t Index = 0;
        ProxySettings Settings;
        std::string Address;
        std::string EngineKey;
    };
    // The next proxy of the engine's share that does not cool down; none when all cool.
    std::optional<Pick> Next(const std::string& engineName);
    bool Cooling(size_t index, const std::string& engineName) const;
    // Every proxy of the engine's share cools down.
    bool Exhausted(const std::string& engineName) const;

    // The proxy could not be reached: it cools for every engine.
    void NoteProxyFailed(size_t index, std::time_t now);
    // The engine blocked a request through the proxy: the pair cools.
    void NoteBlocked(size_t index, const std::string& engineName, std::time_t now);
    // A page of the engine through the proxy matched: what the state file held of the
    // proxy for it (or for every engine) ends.
    void NoteMatched(size_t index, const std::string& engineName);
    // Brings the state file up to date with what changed since the last call. EInOutError
    // on failure.
    void Save(const fs::path& dataDir);

private:
    struct Proxy {
        PoolProxy Settings;
        std::string Address;
    };
    struct Entry {
        ProxyCoolDown Cool;
        bool FromFile = false; // the state file had it, and it held when the run started
        bool Known = false;    // the state file had it, or the run cooled it
        bool BlockedNow = false;
        bool Reset = false;
        bool Unsaved = false;
    };
    struct Engine {
        std::string Target;
        std::vector<size_t> Share;
        size_t Turn = 0;
    };
    bool CoolingLocked(size_t index, const std::string& target) const;
    bool Cools(const Entry* e) const;
    const Entry* Find(const std::string& address, const std::string& target) const;
    void Cool(const std::string& address, const std::string& target, std::time_t now);

    mutable std::mutex m_mutex;
    std::mutex m_saveMutex;
    std::vector<Proxy> m_proxies;
    std::map<std::string, Engine> m_engines; // by name
    std::map<std::pair<std::string, std::string>, Entry> m_entries; // by address and Target or "*"
    int m_minutes = 0;
    bool m_ignore = false;
};

// A page of the engine fetched through the run's pool: the request through the next
// proxy, a failure or block through it noted, the page asked once more through the next
// healthy proxy, and the engine cooled once none is left. finish gets the page read with
// how, or the error, as the fetch of a page without a pool gives them; a failure names the
// proxy it went through.
void FetchThroughPool(TransferEngine& engine, std::shared_ptr<CollectionRun> run, TransferEngine::Request base,
                      PageReading how, std::function<void(std::shared_ptr<const PageMatches>, std::exception_ptr)> finish);

} // namespace morvane
