#include "gui/common/enginecheck.h"

#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/appproxy.h"
#include "query/engine.h"
#include "query/plan.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <QMetaObject>
#include <QPointer>

#include <chrono>

namespace morvane::gui {

EngineCheckPlan PlanEngineCheck(const std::vector<TSEO>& engines, const std::vector<bool>& ticked,
                                const std::vector<RunNode>& nodes, bool workspaceReady, TransferEngine* engine) {
    EngineCheckPlan out;
    PlanWorkspace workspace;
    workspace.AppDir = AppDir();
    workspace.Ready = workspaceReady;
    workspace.Engines = &engines;
    workspace.Proxy = &AppProxy();
    workspace.Engine = engine;
    PlanChoice choice;
    choice.EngineTicked = ticked;
    // The probe's names are asked for, not collected: none is ticked.
    choice.Nodes = nodes;
    for (RunNode& n : choice.Nodes)
        n.Ticked = false;
    choice.NeedsNode = false;
    PlanOutcome planned = PlanCollection(workspace, choice);
    if (planned.Problem) {
        out.Problem = planned.Problem->Message;
        return out;
    }
    const CollectionPlan& plan = *planned.Plan;
    HealthCheckSetup setup;
    setup.AppDir = plan.AppDir;
    for (size_t i = 0; i < plan.Engines.size() && i < plan.EngineTicked.size(); ++i)
        if (plan.EngineTicked[i])
            setup.Engines.push_back(plan.Engines[i]);
    for (const RunNode& n : nodes) {
        if (n.Level == 1 && setup.Fallback.Site.empty())
            setup.Fallback.Site = n.Text;
        else if (n.Level == 2 && n.SiteText == setup.Fallback.Site && setup.Fallback.Keyword.empty())
            setup.Fallback.Keyword = n.Text;
    }
    out.Proxy = plan.Proxy;
    setup.Proxy = plan.Proxy.get();
    setup.Pool = plan.Pool;
    setup.Politeness = plan.Politeness;
    setup.Engine = plan.Engine;
    out.Setup = std::move(setup);
    return out;
}

EngineCheckJob::EngineCheckJob(EngineCheckPlan plan, Done done, bool ownEngine, QObject* parent)
    : QObject(parent), m_plan(std::move(plan)) {
    HealthCheckSetup& setup = *m_plan.Setup;
    if (ownEngine) {
        m_ownEngine = std::make_unique<TransferEngine>(64, 1);
        setup.Engine = m_ownEngine.get();
    } else if (!setup.Engine) {
        setup.Engine = &TransferEngine::Instance();
    }
    const bool keepLog = !ownEngine;
    // The thread reads the plan, which the job keeps until the thread has ended; what it
    // posts goes to the job, and is dropped with it.
    QPointer<EngineCheckJob> self(this);
    m_thread = std::thread([this, self, keepLog, done = std::move(done)] {
        EngineCheckResult result;
        try {
            result.Outcome = CheckEngines(*m_plan.Setup);
        } catch (const std::exception& e) {
            result.Error = e.what();
        }
        if (keepLog && result.Error.empty()) {
            try {
                AppendEngineLog(DataDir(m_plan.Setup->AppDir), result.Outcome.Engines);
            } catch (const std::exception& e) {
                result.LogWarning = Gbk("体检记录未能写入：") + e.what();
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
        }
        m_ended.notify_all();
        QMetaObject::invokeMethod(
            this,
            [self, done, result = std::move(result)] {
                if (self)
                    Guarded([&] { done(result); });
            },
            Qt::QueuedConnection);
    });
}

EngineCheckJob::~EngineCheckJob() {
    // A request handed to the engine just as it stops (a page 2 after its pause) goes out
    // after the stop: stopped again until the check has ended.
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_running) {
            lock.unlock();
            m_plan.Setup->Engine->StopAll();
            lock.lock();
            m_ended.wait_for(lock, std::chrono::milliseconds(50), [this] { return !m_running; });
        }
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_ownEngine)
        m_ownEngine->Shutdown();
}

ProxyCheckPlan PlanProxyCheck(const PoolProxy& proxy) {
    ProxyCheckPlan out;
    XmlDocument doc;
    PlanWorkspace workspace;
    workspace.AppDir = AppDir();
    workspace.Doc = &doc;
    workspace.Proxy = &AppProxy();
    // The job's own engine is set when it starts; the plan needs one that runs.
    workspace.Engine = &TransferEngine::Instance();
    PlanChoice choice;
    NamedChoice named;
    named.AllEngines = true;
    choice.ByName = std::move(named);
    choice.NeedsNode = false;
    PlanOutcome planned = PlanCollection(workspace, choice);
    if (planned.Problem) {
        out.Problem = planned.Problem->Message;
        return out;
    }
    const CollectionPlan& plan = *planned.Plan;
    ProxyCheckSetup setup;
    setup.AppDir = plan.AppDir;
    setup.Proxies = {proxy};
    for (size_t i = 0; i < plan.Engines.size() && i < plan.EngineTicked.size(); ++i)
        if (plan.EngineTicked[i] && proxy.Serves(plan.Engines[i].Target))
            setup.Engines.push_back(plan.Engines[i]);
    if (setup.Engines.empty()) {
        out.Problem = Gbk("这个代理不服务任何搜索引擎");
        return out;
    }
    for (const RunNode& n : plan.Nodes)
        if (n.Level == 1) {
            setup.Fallback.Site = n.Text;
            break;
        }
    setup.Politeness = plan.Politeness;
    out.Setup = std::move(setup);
    return out;
}

ProxyCheckJob::ProxyCheckJob(ProxyCheckPlan plan, Done done, QObject* parent)
    : QObject(parent), m_plan(std::move(plan)), m_engine(std::make_unique<TransferEngine>(64, 1)) {
    m_plan.Setup->Engine = m_engine.get();
    QPointer<ProxyCheckJob> self(this);
    m_thread = std::thread([this, self, done = std::move(done)] {
        ProxyCheckResult result;
        try {
            result.Outcome = CheckProxies(*m_plan.Setup);
        } catch (const std::exception& e) {
            result.Error = e.what();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
        }
        m_ended.notify_all();
        QMetaObject::invokeMethod(
            this,
            [self, done, result = std::move(result)] {
                if (self)
                    Guarded([&] { done(result); });
            },
            Qt::QueuedConnection);
    });
}

ProxyCheckJob::~ProxyCheckJob() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_running) {
            lock.unlock();
            m_engine->StopAll();
            lock.lock();
            m_ended.wait_for(lock, std::chrono::milliseconds(50), [this] { return !m_running; });
        }
    }
    if (m_thread.joinable())
        m_thread.join();
    m_engine->Shutdown();
}

} // namespace morvane::gui
