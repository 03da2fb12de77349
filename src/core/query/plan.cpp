#include "query/plan.h"

#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "platform/online.h"
#include "query/engine.h"
#include "regex/namerules.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <algorithm>

namespace morvane {
namespace {

PlanOutcome Stopped(PlanOutcome out, PlanProblem problem) {
    out.Plan.reset();
    out.Problem = std::move(problem);
    return out;
}

// A check's own message, raised as the core's error.
PlanProblem Said(PlanCheck check, const std::string& message) {
    return PlanProblem{check, message, std::make_exception_ptr(EMorvane(message))};
}

// An error raised by what a check called: its message, and the error itself.
PlanProblem Raised(PlanCheck check, const std::exception& e) {
    return PlanProblem{check, e.what(), std::current_exception()};
}

// The workspace and its history directory can be written and have room: results that
// could not be kept would be fetched for nothing.
std::optional<PlanProblem> WriteCheck(const std::filesystem::path& appDir) {
    const std::string problem = WorkspaceWriteProblem(appDir);
    if (problem.empty())
        return std::nullopt;
    return PlanProblem{PlanCheck::Workspace, problem, std::make_exception_ptr(EInOutError(problem))};
}

const char* const kOffline = "系统没有联网，无法搜索数据！";
const char* const kNoEngine = "请至少选择一个搜索引擎！";
const char* const kNoNode = "请在站点树中至少勾选一个站点或关键字：站点采集网页收录和外部链接，关键字采集排名！";

bool AnyNodeTicked(const std::vector<RunNode>& nodes) {
    return std::any_of(nodes.begin(), nodes.end(), [](const RunNode& n) { return n.Ticked; });
}

bool AnyTicked(const std::vector<bool>& ticked) { return std::find(ticked.begin(), ticked.end(), true) != ticked.end(); }

// A hand-edited name that would break the lines it is written into (the journal, the
// history file's name) is not collected: the first ticked one, said; empty when none.
std::string NodeNameProblem(const std::vector<RunNode>& nodes) {
    for (const RunNode& n : nodes)
        if (n.Ticked)
            if (std::string problem = ControlCharProblem(n.SiteText, n.Level == 2 ? n.Text : std::string());
                !problem.empty())
                return problem + Gbk("，不能采集：请在站点树中改名，或改正 site.xml");
    return std::string();
}

// The engine the run goes to; the process's own is started here, so that one whose
// threads cannot be started stops the run before any of it exists.
std::optional<PlanProblem> TakeEngine(const PlanWorkspace& ws, CollectionPlan& plan) {
    if (ws.Engine) {
        plan.Engine = ws.Engine;
        return std::nullopt;
    }
    try {
        plan.Engine = &TransferEngine::Instance();
    } catch (const EMorvane& e) {
        return Raised(PlanCheck::EngineStart, e);
    }
    return std::nullopt;
}

// The proxy settings every fetch of the run reads: the caller's (not owned: it keeps
// them for the run), or the settings file's, with what loading them had to say.
std::optional<PlanProblem> TakeProxy(const PlanWorkspace& ws, CollectionPlan& plan, std::string& warning) {
    // The pool is read for every run, whoever keeps the single proxy.
    std::vector<std::string> poolWarnings;
    try {
        plan.Pool = std::make_shared<const std::vector<PoolProxy>>(LoadProxyPool(PoolFile(ws.AppDir), &poolWarnings));
    } catch (const std::exception& e) {
        return Raised(PlanCheck::Settings, e);
    }
    for (const std::string& w : poolWarnings)
        warning += (warning.empty() ? "" : "\n") + w;
    if (ws.Proxy) {
        plan.Proxy = std::shared_ptr<const TProxy>(std::shared_ptr<void>(), ws.Proxy);
        return std::nullopt;
    }
    auto proxy = std::make_shared<TProxy>();
    try {
        const std::string proxyWarning = LoadProxy(*proxy, SettingsFile(ws.AppDir));
        if (!proxyWarning.empty())
            warning = proxyWarning + (warning.empty() ? "" : "\n") + warning;
    } catch (const std::exception& e) {
        return Raised(PlanCheck::Settings, e);
    }
    plan.Proxy = std::move(proxy);
    return std::nullopt;
}

CollectSettings Politeness(const PlanWorkspace& ws, const PlanChoice& choice) {
    if (choice.Politeness)
        return *choice.Politeness;
    // A settings file that cannot be read leaves the defaults, which ask nothing of the
    // engines.
    try {
        return LoadCollectSettings(SettingsFile(ws.AppDir));
    } catch (const EMorvane&) {
        return CollectSettings();
    }
}

PlanOutcome PlanByName(const PlanWorkspace& ws, const PlanChoice& choice) {
    PlanOutcome out;
    // A workspace that cannot take the results is found out before any page is fetched.
    if (std::optional<PlanProblem> p = WriteCheck(ws.AppDir))
        return Stopped(std::move(out), std::move(*p));
    CollectionPlan plan;
    plan.AppDir = ws.AppDir;
    XmlDocument ownDoc;
    XmlDocument& doc = ws.Doc ? *ws.Doc : ownDoc;
    std::vector<std::string> warnings;
    try {
        ReadCatalogue(doc, ws.AppDir / "se.xml", plan.Engines, &warnings);
        plan.Nodes = SiteListNodes(doc, ws.AppDir, &warnings);
    } catch (const EXMLError& e) {
        PlanProblem p = Raised(PlanCheck::Files, e);
        p.Message = FormatXmlError(doc.ParseError(), e.what());
        return Stopped(std::move(out), std::move(p));
    } catch (const std::exception& e) {
        return Stopped(std::move(out), Raised(PlanCheck::Files, e));
    }
    // Only the warnings of files that loaded are told.
    out.Warnings = std::move(warnings);
    // A catalogue without engines (a new installation) is told how to get one, whatever
    // the choice names.
    if (plan.Engines.empty())
        return Stopped(std::move(out), Said(PlanCheck::NoEngine, EmptyCatalogueText()));
    try {
        TickByName(*choice.ByName, plan.Engines, plan.EngineTicked, plan.Nodes);
    } catch (const std::exception& e) {
        return Stopped(std::move(out), Raised(PlanCheck::Choice, e));
    }
    if (!IsOnline())
        return Stopped(std::move(out), Said(PlanCheck::Offline, Gbk(kOffline)));
    if (!AnyTicked(plan.EngineTicked))
        return Stopped(std::move(out), Said(PlanCheck::NoEngine, Gbk(kNoEngine)));
    if (std::optional<PlanProblem> p = TakeProxy(ws, plan, out.ProxyWarning))
        return Stopped(std::move(out), std::move(*p));
    if (std::optional<PlanProblem> p = TakeEngine(ws, plan))
        return Stopped(std::move(out), std::move(*p));
    plan.Politeness = Politeness(ws, choice);
    plan.IgnoreCoolDown = choice.IgnoreCoolDown;
    out.Plan = std::move(plan);
    return out;
}

PlanOutcome PlanTicked(const PlanWorkspace& ws, const PlanChoice& choice) {
    PlanOutcome out;
    if (!IsOnline())
        return Stopped(std::move(out), Said(PlanCheck::Offline, Gbk(kOffline)));
    if (!AnyTicked(choice.EngineTicked))
        return Stopped(std::move(out), Said(PlanCheck::NoEngine, Gbk(kNoEngine)));
    if (choice.NeedsNode && !AnyNodeTicked(choice.Nodes))
        return Stopped(std::move(out), Said(PlanCheck::NoNode, Gbk(kNoNode)));
    if (!ws.Ready || !ws.Engines)
        return Stopped(std::move(out), Said(PlanCheck::NotReady, std::string()));
    if (std::optional<PlanProblem> p = WriteCheck(ws.AppDir))
        return Stopped(std::move(out), std::move(*p));
    CollectionPlan plan;
    if (std::optional<PlanProblem> p = TakeEngine(ws, plan))
        return Stopped(std::move(out), std::move(*p));
    if (const std::string problem = NodeNameProblem(choice.Nodes); !problem.empty())
        return Stopped(std::move(out), Said(PlanCheck::NodeName, problem));
    if (std::optional<PlanProblem> p = TakeProxy(ws, plan, out.ProxyWarning))
        return Stopped(std::move(out), std::move(*p));
    plan.AppDir = ws.AppDir;
    plan.Engines = *ws.Engines;
    plan.EngineTicked = choice.EngineTicked;
    plan.Nodes = choice.Nodes;
    plan.Politeness = Politeness(ws, choice);
    plan.IgnoreCoolDown = choice.IgnoreCoolDown;
    out.Plan = std::move(plan);
    return out;
}

} // namespace

PlanOutcome PlanCollection(const PlanWorkspace& workspace, const PlanChoice& choice) {
    return choice.ByName ? PlanByName(workspace, choice) : PlanTicked(workspace, choice);
}

std::vector<RunNode> SiteListNodes(XmlDocument& doc, const std::filesystem::path& workspace,
                                   std::vector<std::string>* warnings) {
    SiteList siteList(doc, workspace);
    std::vector<std::pair<std::string, std::vector<std::string>>> tree;
    for (SiteEntry& s : siteList.Read(warnings))
        tree.emplace_back(std::move(s.Name), std::move(s.Keywords));
    return RunNodesOf(tree);
}

void TickByName(const NamedChoice& choice, const std::vector<TSEO>& engines, std::vector<bool>& engineTicked,
                std::vector<RunNode>& nodes) {
    engineTicked.assign(engines.size(), choice.AllEngines);
    for (const std::string& n : choice.Engines) {
        bool found = false;
        for (size_t i = 0; i < engines.size(); ++i)
            if (engines[i].Name == n)
                engineTicked[i] = found = true;
        if (!found)
            throw EMorvane(Gbk("没有这个搜索引擎: ") + n);
    }
    for (RunNode& n : nodes)
        n.Ticked = (n.Level == 1 && choice.AllSites) || (n.Level == 2 && choice.AllKeywords);
    for (const std::string& site : choice.Sites) {
        bool found = false;
        for (RunNode& n : nodes)
            if (n.Level == 1 && n.Text == site)
                n.Ticked = found = true;
        if (!found)
            throw EMorvane(Gbk("没有这个站点: ") + ShowControlChars(site));
    }
    for (const auto& [site, keyword] : choice.Keywords) {
        bool found = false;
        for (RunNode& n : nodes)
            if (n.Level == 2 && n.SiteText == site && n.Text == keyword)
                n.Ticked = found = true;
        if (!found)
            throw EMorvane(Gbk("没有这个关键字: ") + ShowControlChars(site) + " " + ShowControlChars(keyword));
    }
    if (choice.OnlyShard)
        for (RunNode& n : nodes)
            if (n.Ticked && !InShard(n.SiteText, *choice.OnlyShard))
                n.Ticked = false;
    if (const std::string problem = NodeNameProblem(nodes); !problem.empty())
        throw EMorvane(problem);
}

std::shared_ptr<CollectionRun> StartPlanned(const CollectionPlan& plan, const RunHooks& hooks) {
    RunContext ctx;
    ctx.Engines = &plan.Engines;
    ctx.EngineTicked = plan.EngineTicked;
    ctx.AppDir = plan.AppDir;
    ctx.Proxy = plan.Proxy.get();
    ctx.Pool = plan.Pool;
    ctx.Poster = hooks.Poster;
    ctx.Status = hooks.Status;
    ctx.Fetcher = hooks.Fetcher;
    ctx.Pause = hooks.Pause;
    ctx.StatusDelayMs = hooks.StatusDelayMs;
    ctx.OnDone = hooks.OnDone;
    ctx.OnJournalWarning = hooks.OnJournalWarning;
    ctx.Politeness = plan.Politeness;
    ctx.IgnoreCoolDown = plan.IgnoreCoolDown;
    ctx.Engine = plan.Engine;
    return StartCollection(ctx, plan.Nodes, hooks.RunClock);
}

} // namespace morvane
