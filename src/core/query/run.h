#pragma once
// The collection run: one time stamp, then a worker for every ticked node and engine.
#include "query/worker.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace morvane {

struct TSEO;

// A node of the site tree below the root, in the tree's own order (each site followed
// by its keywords). Level 1 is a site, level 2 a keyword under the site before it.
struct RunNode {
    int Level = 1;
    std::string Text;
    std::string SiteText; // a keyword's site; the site's own name for a site
    bool Ticked = false;
};

// The tree as the run sees it: sites with their keywords, nothing ticked.
std::vector<RunNode> RunNodesOf(const std::vector<std::pair<std::string, std::vector<std::string>>>& sites);

struct RunContext {
    const std::vector<TSEO>* Engines = nullptr;
    std::vector<bool> EngineTicked; // item i of the engine list
    std::filesystem::path AppDir;
    const TProxy* Proxy = nullptr;
    std::shared_ptr<IMainThreadPoster> Poster;
    std::shared_ptr<IStatusSink> Status;
    // Not part of the run's description: how workers fetch, pause and report.
    PageFetcher Fetcher;
    std::function<void(int)> Pause;          // empty: really sleep
    int StatusDelayMs = 2000;
    std::function<void(const TSEObj&)> OnDone;
    // Called for each worker just before it starts, in start order.
    std::function<void(const TSEObj&)> OnStart;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "yyyy-mm-dd_hh:mm:ss", local time.
std::string FormatStamp(std::chrono::system_clock::time_point t);

enum class SiteVariant { Site, Link };

// The run itself, after the caller's checks (online, an engine ticked): RunningWorkers
// set to 0, one stamp, then every worker created and started in tree and engine order.
// Returns the number of workers started.
int StartCollection(const RunContext& ctx, const std::vector<RunNode>& nodes, const Clock& clock);

int StartCountQueries(const RunContext& ctx, const std::string& site, const std::string& stamp, SiteVariant variant,
                      const std::string& fileName);
int StartKeywordQueries(const RunContext& ctx, const std::string& site, const std::string& keyword,
                        const std::string& stamp, const std::string& fileName);

} // namespace morvane
