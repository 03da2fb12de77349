#pragma once
// The proxy pool: "proxies.ini" beside Fennix.ini (GBK, CR LF), one section a proxy,
// numbered from 1:
//   [1]
//   Server=host              an IPv6 host in brackets; "socks5://host" for a SOCKS5 proxy
//   Port=8080
//   User=
//   Password=enc1:...        protected with the per-user key, as the Proxy password is
//   Engines=t-a|t-b          the Targets of the engines it serves; empty: every engine
//   Active=1
// With one active proxy or more the pool serves a run's fetches in place of the proxy of
// section Proxy (query/proxyrotation.h); the wizard's browser and the update check keep
// that one.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

inline constexpr const char* kPoolFileName = "proxies.ini";
// The most proxies a pool holds; sections numbered beyond are not read.
inline constexpr int kMaxPoolProxies = 10000;

inline fs::path PoolFile(const fs::path& appDir) { return appDir / kPoolFileName; }

struct PoolProxy {
    std::string Server; // the host, "[v6]" in brackets, "socks5://" before a SOCKS5 proxy's
    int Port = 0;
    std::string User;
    std::string Password; // plain
    std::vector<std::string> Engines; // Targets; empty: every engine
    bool Active = true;

    bool Socks5() const;
    // "host:port" ("socks5://host:port" for a SOCKS5 proxy): how the pool, its state file
    // and the journal name it. Never the user or the password.
    std::string Address() const;
    // The proxy may serve the engine of this Target.
    bool Serves(std::string_view target) const;
};

// "host:port", "[v6]:port" or "socks5://host:port" (the scheme ignores case; "http://"
// is taken and dropped) into server and port. false, with why (GBK), for anything else: an
// empty host, a port that is not 1 to 65535, a control character, a blank or "|" in the host.
bool ParseProxyAddress(std::string_view text, PoolProxy& out, std::string& why);
// An imported line "host:port[:user[:password]]" (the password the rest of the line, ":"
// included). false, with why, as ParseProxyAddress.
bool ParseProxyLine(std::string_view line, PoolProxy& out, std::string& why);
// Every line of an import: blank lines and lines starting with "#" passed over, a line
// that cannot be read named in warnings (GBK, with its number) and left out.
std::vector<PoolProxy> ParseProxyLines(std::string_view text, std::vector<std::string>* warnings = nullptr);

// The pool of the file, in section order. A missing file is an empty pool. A section
// without a usable server and port is left out, a password that cannot be turned back is
// taken as empty; both are said in warnings (GBK). EInOutError when the file is there and
// cannot be read.
std::vector<PoolProxy> LoadProxyPool(const fs::path& iniFile, std::vector<std::string>* warnings = nullptr);
// The file's text for the pool (passwords protected: EInOutError when the key cannot be
// had). A proxy whose values cannot be written (a line break, an address that does not
// parse): EInOutError, nothing written.
std::string FormatProxyPool(const std::vector<PoolProxy>& pool);
// The whole file replaced, as FormatProxyPool makes it; removed for an empty pool.
void SaveProxyPool(const fs::path& iniFile, const std::vector<PoolProxy>& pool);

// At least one proxy of the pool is active: the pool serves the run.
bool PoolActive(const std::vector<PoolProxy>& pool);

} // namespace morvane
