#pragma once
// Before a collection run: what both programs check (a workspace that can take the
// results, its files read, engines ticked, the names usable, the network, the transfer
// engine) and what the run then needs, as one plan; StartPlanned starts it. Each program
// keeps only how it shows a problem and how it reaches its main thread.
#include "data/catalogue.h"
#include "data/collect.h"
#include "data/proxy.h"
#include "data/proxypool.h"
#include "data/shard.h"
#include "query/run.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

class TransferEngine;
class XmlDocument;

// The workspace a run writes to, and where its engines and sites come from.
struct PlanWorkspace {
    std::filesystem::path AppDir;
    // The window's start-up has set the workspace: runs may write to it. When it has
    // not, it has said why, and a run just does not start.
    bool Ready = true;
    // The catalogue as loaded already, for a choice of ticks (the window); a choice by
    // name reads se.xml and site.xml with Doc instead (morvane-cli).
    const std::vector<TSEO>* Engines = nullptr;
    XmlDocument* Doc = nullptr;
    // The proxy settings every fetch reads, loaded already and kept by the caller for the
    // run (the window's); null: read from the settings file into the plan.
    const TProxy* Proxy = nullptr;
    // The engine to run on; null: the process's own, started if it is not yet.
    TransferEngine* Engine = nullptr;
};

// The names of a choice made on the command line (GBK), each list with its "all".
struct NamedChoice {
    std::vector<std::string> Engines, Sites;
    std::vector<std::pair<std::string, std::string>> Keywords; // site, keyword
    bool AllEngines = false, AllSites = false, AllKeywords = false;
    // Only the sites of this shard, with their keywords, of what the rest chooses.
    std::optional<Shard> OnlyShard;
};

// What the run is to collect: ticks made by name against the workspace's files, or the
// window's ticks (item i of EngineTicked: engine i of the catalogue; Nodes in tree order).
struct PlanChoice {
    std::optional<NamedChoice> ByName;
    std::vector<bool> EngineTicked;
    std::vector<RunNode> Nodes;
    // How the run treats each engine; absent: the settings file's, and its defaults
    // (which ask nothing) when it cannot be read.
    std::optional<CollectSettings> Politeness;
    // Engines that cool down are asked all the same.
    bool IgnoreCoolDown = false;
    // A run collects the ticked nodes, so it needs one; a health check asks no node.
    bool NeedsNode = true;
};

// Everything a run is started from.
struct CollectionPlan {
    std::filesystem::path AppDir;
    std::vector<TSEO> Engines;
    std::vector<bool> EngineTicked;
    std::vector<RunNode> Nodes;
    // Read by every fetch of the run: the caller's, or the plan's own.
    std::shared_ptr<const TProxy> Proxy;
    // The proxy pool of proxies.ini, read with the proxy settings.
    std::shared_ptr<const std::vector<PoolProxy>> Pool;
    CollectSettings Politeness;
    bool IgnoreCoolDown = false;
    TransferEngine* Engine = nullptr;
};

// The check that stopped a run before it started.
enum class PlanCheck {
    Workspace,   // the workspace or its history directory cannot take the results
    Files,       // se.xml or site.xml could not be read
    Choice,      // a name that is not in the files, or that cannot be collected
    NotReady,    // the window's workspace is not set (nothing to say)
    Offline,     // "系统没有联网，无法搜索数据！"
    NoEngine,    // "请至少选择一个搜索引擎！", or by name: the catalogue has none (EmptyCatalogueText)
    NoNode,      // the window's tree has no site or keyword ticked: what to tick
    NodeName,    // a ticked name holds a control character
    EngineStart, // the transfer engine could not start ("无法启动采集：…")
    Settings,    // the proxy settings could not be read
};

struct PlanProblem {
    PlanCheck Check = PlanCheck::Workspace;
    // The program's message (GBK), without the stop each program adds in its own way;
    // an XML file's error with its place. Empty for NotReady.
    std::string Message;
    // The error as raised, for a caller that shows errors by their kind.
    std::exception_ptr Error;
};

struct PlanOutcome {
    std::optional<CollectionPlan> Plan; // set when no check failed
    std::optional<PlanProblem> Problem;
    // What the readers of se.xml and site.xml reported on files that loaded (GBK).
    std::vector<std::string> Warnings;
    // What loading the proxy settings had to say (GBK; empty: nothing).
    std::string ProxyWarning;
};

// The checks, each in its program's order. A choice by name reads the files, and only
// in a workspace that can take the results: the workspace, the files, an engine in the
// catalogue, the names, the network, an engine ticked, the proxy settings, the transfer
// engine. The window's choice has its files read at start-up: the network, an engine
// ticked, a site or keyword ticked, the workspace set and writable, the transfer engine,
// the ticked names.
PlanOutcome PlanCollection(const PlanWorkspace& workspace, const PlanChoice& choice);

// Ticks what a choice by name names among the engines and the site tree; a name that is
// not there is an error ("没有这个站点: ..." and the like), and so is a ticked site or
// keyword whose name holds a control character. A list the choice names nothing from may
// be empty. With a shard, what lies outside it is left unticked, named or not.
void TickByName(const NamedChoice& choice, const std::vector<TSEO>& engines, std::vector<bool>& engineTicked,
                std::vector<RunNode>& nodes);

// The site list of a workspace as a run's nodes (site.xml read with doc), nothing ticked;
// what the reader reports goes to warnings.
std::vector<RunNode> SiteListNodes(XmlDocument& doc, const std::filesystem::path& workspace,
                                   std::vector<std::string>* warnings = nullptr);

// How the run reports and waits: not part of what it collects.
struct RunHooks {
    std::shared_ptr<IMainThreadPoster> Poster;
    std::shared_ptr<IStatusSink> Status;
    // On the main thread: each query's end, and each journal trouble of the run (GBK;
    // unset, it goes to Status).
    std::function<void(const TSEObj&)> OnDone;
    std::function<void(const std::string&)> OnJournalWarning;
    // How workers fetch, pause and stamp, so tests need not sleep.
    PageFetcher Fetcher;
    std::function<void(int)> Pause; // empty: really sleep
    int StatusDelayMs = 2000;
    Clock RunClock;
};

// Starts the planned run (StartCollection) and returns it at once. The plan's proxy
// must outlive the run's queries.
std::shared_ptr<CollectionRun> StartPlanned(const CollectionPlan& plan, const RunHooks& hooks);

} // namespace morvane
