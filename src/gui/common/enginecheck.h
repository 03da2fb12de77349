#pragma once
// The engine health check started from the window: planned as the window plans a run
// (the workspace, the network, the proxy settings, the transfer engine), run on a worker
// thread, and its outcome handed to the main thread. The check of one proxy of the pool
// (the settings dialog's 测试) goes the same way, on a transfer engine of its own.
#include "data/catalogue.h"
#include "data/proxypool.h"
#include "query/healthcheck.h"
#include "query/run.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvane {
class TProxy;
class TransferEngine;
}

namespace morvane::gui {

// Work on a thread of its own. Its owner ends it with StopAndJoin, which asks the work to
// stop until it has ended (a request handed to an engine just as it stops still goes out
// after the stop) and then waits for the thread.
class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    // Runs work, then marks the work ended, then runs ended (which posts the result: by
    // then Running() is false).
    void Start(std::function<void()> work, std::function<void()> ended);
    bool Running() const;
    void StopAndJoin(const std::function<void()>& stop);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_running = false;
    std::thread m_thread;
};

struct EngineCheckPlan {
    // Set when the check can start.
    std::optional<HealthCheckSetup> Setup;
    // Why it cannot (GBK; empty when there is nothing to say, or it can start).
    std::string Problem;
    // The proxy settings the setup points to, kept for as long as the check goes.
    std::shared_ptr<const TProxy> Proxy;
};

// The check of the ticked engines among engines (item i of ticked: engine i), asked with
// the first site of nodes and its first keyword when the engine has no probe of its own.
// engine: the transfer engine to run on (the process's own when null).
EngineCheckPlan PlanEngineCheck(const std::vector<TSEO>& engines, const std::vector<bool>& ticked,
                                const std::vector<RunNode>& nodes, bool workspaceReady, TransferEngine* engine);

// What a check gave: the outcome, or the error that kept it from checking (GBK), and what
// keeping it in data/engines.log had to say.
struct EngineCheckResult {
    HealthCheckOutcome Outcome;
    std::string Error;
    std::string LogWarning;
};

// One check on a worker thread, started at once. Done runs on the main thread when the
// check has ended, unless the job is gone by then.
class EngineCheckJob : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const EngineCheckResult& result)>;
    // ownEngine: the check runs on a transfer engine of its own, which a stop at the job's
    // end leaves every other request alone with (the wizard's); otherwise on the plan's,
    // and each check is kept in data/engines.log.
    EngineCheckJob(EngineCheckPlan plan, Done done, bool ownEngine, QObject* parent = nullptr);
    // A check still going is stopped (the transfers of its engine end at once) and waited for.
    ~EngineCheckJob() override;

    bool Running() const { return m_worker.Running(); }

private:
    EngineCheckPlan m_plan;
    std::unique_ptr<TransferEngine> m_ownEngine;
    WorkerThread m_worker;
};

// The check of one proxy (asked whether it is active or not) for every engine of se.xml
// it serves, with the first site of site.xml when an engine has no probe site of its own;
// planned as the command line plans it (the workspace, its files, the network).
struct ProxyCheckPlan {
    std::optional<ProxyCheckSetup> Setup;
    std::string Problem; // GBK
};
ProxyCheckPlan PlanProxyCheck(const PoolProxy& proxy);

struct ProxyCheckResult {
    ProxyCheckOutcome Outcome;
    std::string Error; // GBK
};

// One proxy check on a worker thread and a transfer engine of its own, started at once.
// Done runs on the main thread when the check has ended, unless the job is gone by then.
class ProxyCheckJob : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const ProxyCheckResult& result)>;
    ProxyCheckJob(ProxyCheckPlan plan, Done done, QObject* parent = nullptr);
    // A check still going is stopped (its transfers end at once) and waited for.
    ~ProxyCheckJob() override;

    bool Running() const { return m_worker.Running(); }

private:
    ProxyCheckPlan m_plan;
    std::unique_ptr<TransferEngine> m_engine;
    WorkerThread m_worker;
};

} // namespace morvane::gui
