#pragma once
// The engine health check: each chosen engine's live pages fetched as a run fetches them
// (the transfer engine, the run's proxy settings and politeness, the cool-downs of
// data/engines.state): the count query and the link query of a probe site, and keyword
// pages 1 and 2 of a probe keyword. Each engine gets one status, the first that applies
// of: 冷却中, 不可达, 被拦截, 模板缺少…, 计数无匹配 / 计数无数字, 链接无匹配, 第1页结果少于5个,
// 第1页与第2页相同（翻页模板失效）, else 正常; with every reason that applies. A check that
// is blocked cools its engine as a run would. Each check is kept in data/engines.log.
// An engine that an active proxy of the pool serves is asked through the pool, as a run
// asks it (query/proxyrotation.h).
//
// The proxy check: each proxy of the pool asked for each engine it serves for that
// engine's count page of the probe site, and the answer judged as the health check
// judges it: 可用 (with the time the answer took), 冷却中至HH:MM, 被拦截, 认证失败 (407),
// 不可达. A block or a refusal cools as in a run (data/proxies.state).
#include "data/catalogue.h"
#include "data/collect.h"
#include "data/proxypool.h"
#include "query/fetch.h"
#include "query/run.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

class TProxy;
class TransferEngine;

// What an engine is checked with (GBK).
struct HealthProbe {
    std::string Site;
    std::string Keyword;
};

// The probe of one engine: what was given (the command's options), else the engine's own
// (ProbeSite and ProbeKeyword of engines.ini), else the fallback (the first site of
// site.xml and its first keyword), each value on its own.
HealthProbe ProbeFor(const HealthProbe& given, const HealthProbe& own, const HealthProbe& fallback);
// The last resort of a probe: the first site of the tree's nodes and that site's first
// keyword (each empty when there is none).
HealthProbe FirstProbe(const std::vector<RunNode>& nodes);

struct HealthCheckSetup {
    fs::path AppDir;
    std::vector<TSEO> Engines; // those to check
    HealthProbe Given;         // the probe values asked for; empty: the engine's own, else the fallback's
    HealthProbe Fallback;
    // Read by every fetch; not owned, kept by the caller until the check ends.
    const TProxy* Proxy = nullptr;
    CollectSettings Politeness;
    bool IgnoreCoolDown = false;
    // Null: the process's own.
    TransferEngine* Engine = nullptr;
    PageFetcher Options;
    // The pool of proxies.ini (null: none); with an active proxy serving an engine, that
    // engine's pages go through the pool in place of Proxy.
    std::shared_ptr<const std::vector<PoolProxy>> Pool;
};

inline constexpr const char* kHealthOk = "正常";

struct EngineHealth {
    std::string Name;
    std::string Target;
    std::string Status;               // GBK
    std::vector<std::string> Reasons; // GBK, in the order of the statuses
    std::string Stamp;                // when the check ended: "yyyy-mm-dd_hh:mm:ss"
    bool Healthy() const;
};

struct HealthCheckOutcome {
    std::vector<EngineHealth> Engines; // in the order they were given
    // What reading and saving the cool-downs had to say (GBK).
    std::vector<std::string> Warnings;
};

// Checks every engine of the setup (all at once, each engine's requests as its
// politeness allows) and returns when all are checked.
HealthCheckOutcome CheckEngines(const HealthCheckSetup& setup);

struct ProxyCheckSetup {
    fs::path AppDir;
    // The proxies to check (each is asked, whether it is active or not) and the engines;
    // a proxy is checked for each of these engines it serves.
    std::vector<PoolProxy> Proxies;
    std::vector<TSEO> Engines;
    HealthProbe Given; // only the site is asked
    HealthProbe Fallback;
    CollectSettings Politeness;
    bool IgnoreCoolDown = false;
    // Null: the process's own.
    TransferEngine* Engine = nullptr;
    PageFetcher Options;
};

inline constexpr const char* kProxyOk = "可用";

struct ProxyHealth {
    std::string Proxy; // its address (PoolProxy::Address), never its user or password
    std::string Name;  // the engine's
    std::string Target;
    std::string Status; // GBK: 可用, 冷却中至HH:MM, 被拦截, 认证失败, 不可达
    std::string Reason; // GBK; empty when usable
    long Milliseconds = -1; // how long the answer took; usable only
    bool Usable() const;
};

struct ProxyCheckOutcome {
    std::vector<ProxyHealth> Checks; // by proxy, then engine, in the order given
    std::vector<std::string> Warnings;
};

// Checks every proxy of the setup for each engine it serves (all at once, each pair as the
// politeness allows) and returns when all are checked. EMorvane when an engine has no probe site.
ProxyCheckOutcome CheckProxies(const ProxyCheckSetup& setup);

// The reasons as one text, "；" between them.
std::string ReasonsText(const EngineHealth& h);

// data/engines.log: GBK, CR LF, one line a check, "stamp|Target|status|reasons", the last
// kEngineLogLines kept.
inline constexpr const char* kEngineLogFileName = "engines.log";
inline constexpr size_t kEngineLogLines = 1000;
inline fs::path EngineLogFile(const fs::path& dataDir) { return dataDir / kEngineLogFileName; }
std::string EngineLogLine(const EngineHealth& h);
// The last check of each engine in data/engines.log, by Target (compared as written);
// a line that is not of the form is passed over, a missing file gives none. Reasons hold
// the line's reasons as one text. EInOutError when the file cannot be read.
std::vector<EngineHealth> LastEngineChecks(const fs::path& dataDir);
// Appends the checks' lines under the history lock, the file trimmed to its last lines.
// EInOutError on failure.
void AppendEngineLog(const fs::path& dataDir, const std::vector<EngineHealth>& checks);

} // namespace morvane
