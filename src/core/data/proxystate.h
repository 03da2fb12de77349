#pragma once
// The proxies of the pool left alone after they failed or blocked the program's requests:
// "data/proxies.state", GBK, CR LF, one line per proxy or pair:
//   host:port|Target|until|count
// The Target "*" stands for every engine (the proxy could not be reached, or refused the
// program's credentials); any other, the pair of the proxy and that engine (the engine
// blocked requests that went through it). until and count are read and written as those
// of data/engines.state (data/cooldown.h), the lengths the same. Changed only under the
// history lock.
#include "data/cooldown.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kProxyStateFileName = "proxies.state";
// The Target of a proxy's own cool-down, for every engine.
inline constexpr const char* kEveryEngine = "*";

inline fs::path ProxyStateFile(const fs::path& dataDir) { return dataDir / kProxyStateFileName; }

struct ProxyCoolDown {
    std::string Proxy;  // the proxy's address (PoolProxy::Address)
    std::string Target; // kEveryEngine, or an engine's Target
    std::time_t Until = 0;
    int Count = 0;
};

// The lines of the file's text; a line that is not of the form is skipped, and named in
// warnings (GBK). A proxy and Target listed twice keep the last line.
std::vector<ProxyCoolDown> ParseProxyCoolDowns(std::string_view text, std::vector<std::string>* warnings = nullptr);
// The file's text (entries with an empty field, or a field the line cannot hold, left out).
std::string FormatProxyCoolDowns(const std::vector<ProxyCoolDown>& entries);

// The file of dataDir; a missing file has no entries. EInOutError when it is there and
// cannot be read.
std::vector<ProxyCoolDown> LoadProxyCoolDowns(const fs::path& dataDir, std::vector<std::string>* warnings = nullptr);
// Under the history lock: the file read, change applied, the file saved when change
// returns true (removed when nothing is left). EInOutError on failure.
void ChangeProxyCoolDowns(const fs::path& dataDir, const std::function<bool(std::vector<ProxyCoolDown>&)>& change,
                          std::vector<std::string>* warnings = nullptr);

} // namespace morvane
