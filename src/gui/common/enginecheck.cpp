/*
 * Turns the window's choices into a check setup through PlanCollection, runs the check on a worker
 * thread and hands its result to the main thread. A job needs a plan whose Setup is set, because
 * its constructor dereferences it unchecked. The worker fills a shared result, clears its running
 * flag, then queues the result on the job's thread. Destroying a job stops its engine's transfers
 * and joins the worker before the members that worker uses are destroyed.
 */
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
    // The bound is the shorter of the two lists. Ticks {true, false, true} over three engines pass
    // on the first and the third.
    for (size_t i = 0; i < plan.Engines.size() && i < plan.EngineTicked.size(); ++i)
        if (plan.EngineTicked[i])
            setup.Engines.push_back(plan.Engines[i]);
    setup.Fallback = FirstProbe(nodes);
    // The setup holds a bare pointer to these settings, and the plan that shares them dies on
    // return, so out must hold a share too.
    out.Proxy = plan.Proxy;
    setup.Proxy = plan.Proxy.get();
    setup.Pool = plan.Pool;
    setup.Politeness = plan.Politeness;
    setup.Engine = plan.Engine;
    out.Setup = std::move(setup);
    return out;
}

// Joins without asking the work to stop, so it waits for as long as the work lasts. Destroying a
// std::thread that is still joinable would terminate the program.
WorkerThread::~WorkerThread() {
    if (m_thread.joinable())
        m_thread.join();
}

void WorkerThread::Start(std::function<void()> work, std::function<void()> ended) {
    // Set before the thread exists, so Running() is already true when Start returns and fast work
    // cannot have its false overwritten.
    m_running = true;
    m_thread = std::thread([this, work = std::move(work), ended = std::move(ended)] {
        work();
        {
            // Cleared under the mutex so that StopAndJoin cannot test the flag, miss the
            // notification and sleep out its full wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
        }
        m_ended.notify_all();
        ended();
    });
}

bool WorkerThread::Running() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

void WorkerThread::StopAndJoin(const std::function<void()>& stop) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_running) {
            // The lock is dropped around stop, or the worker could not clear the flag while stop
            // runs. Work that needs about 120 ms to end is asked at roughly 0, 50 and 100 ms.
            lock.unlock();
            stop();
            lock.lock();
            m_ended.wait_for(lock, std::chrono::milliseconds(50), [this] { return !m_running; });
        }
    }
    // The flag falls before ended runs, so only the join guarantees that ended has returned as
    // well.
    if (m_thread.joinable())
        m_thread.join();
}

namespace {

// Hands result to done on the job's (the main) thread, unless the job is gone by then.
template <class Job, class Result>
void PostResult(Job* job, const QPointer<Job>& self, const std::function<void(const Result&)>& done,
                std::shared_ptr<Result> result) {
    // Called on the worker while the job still exists, as its destructor joins first. The queued
    // call holds its own share of the result, so the outcome outlives the thread.
    QMetaObject::invokeMethod(
        job,
        [self, done, result] {
            if (self)
                Guarded([&] { done(*result); });
        },
        Qt::QueuedConnection);
}

} // namespace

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
    auto result = std::make_shared<EngineCheckResult>();
    m_worker.Start(
        [this, keepLog, result] {
            try {
                result->Outcome = CheckEngines(*m_plan.Setup);
            } catch (const std::exception& e) {
                result->Error = e.what();
            }
            // A check that threw is not logged. A failed log write goes into LogWarning, leaving
            // Error empty and the outcome intact.
            if (keepLog && result->Error.empty()) {
                try {
                    AppendEngineLog(DataDir(m_plan.Setup->AppDir), result->Outcome.Engines);
                } catch (const std::exception& e) {
                    result->LogWarning = Gbk("体检记录未能写入：") + e.what();
                }
            }
        },
        [this, self, done = std::move(done), result] { PostResult(this, self, done, result); });
}

EngineCheckJob::~EngineCheckJob() {
    // The worker must be joined before Shutdown, since CheckEngines may still be using the engine
    // until then.
    m_worker.StopAndJoin([this] { m_plan.Setup->Engine->StopAll(); });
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
    // An engine is checked only when the plan ticks it and the proxy serves its target. If none
    // passes both tests, the plan returns a Problem and no Setup.
    for (size_t i = 0; i < plan.Engines.size() && i < plan.EngineTicked.size(); ++i)
        if (plan.EngineTicked[i] && proxy.Serves(plan.Engines[i].Target))
            setup.Engines.push_back(plan.Engines[i]);
    if (setup.Engines.empty()) {
        out.Problem = Gbk("这个代理不服务任何搜索引擎");
        return out;
    }
    setup.Fallback.Site = FirstProbe(plan.Nodes).Site;
    setup.Politeness = plan.Politeness;
    out.Setup = std::move(setup);
    return out;
}

ProxyCheckJob::ProxyCheckJob(ProxyCheckPlan plan, Done done, QObject* parent)
    : QObject(parent), m_plan(std::move(plan)), m_engine(std::make_unique<TransferEngine>(64, 1)) {
    m_plan.Setup->Engine = m_engine.get();
    QPointer<ProxyCheckJob> self(this);
    auto result = std::make_shared<ProxyCheckResult>();
    m_worker.Start(
        [this, result] {
            try {
                result->Outcome = CheckProxies(*m_plan.Setup);
            } catch (const std::exception& e) {
                result->Error = e.what();
            }
        },
        [this, self, done = std::move(done), result] { PostResult(this, self, done, result); });
}

// Same order as in EngineCheckJob: repeat StopAll until the check ends, join, then shut the engine
// down.
ProxyCheckJob::~ProxyCheckJob() {
    m_worker.StopAndJoin([this] { m_engine->StopAll(); });
    m_engine->Shutdown();
}

} // namespace morvane::gui
