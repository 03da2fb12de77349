#pragma once
// Collection runs started from the window: 数据采集 and 停止采集, the progress of the
// current run, the failures of the most recent run in the journal, and the view reloaded
// as the queries for it end; after each run its alerts logged and shown on the desktop.
#include "data/catalogue.h"
#include "query/journalindex.h"
#include "query/run.h"

#include <QObject>

#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QTimer;
class QWidget;

namespace morvane {
struct CollectionPlan;
class TProxy;
class TransferEngine;
}

namespace morvane::gui {

class WindowPoster;

class RunController : public QObject {
    Q_OBJECT
public:
    // What a run asks of the window around it.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The tree's sites and keywords with their ticks, in tree order.
        virtual std::vector<RunNode> RunNodes() const = 0;
        // The catalogue's engines, and item i: whether listed engine i is ticked.
        virtual const std::vector<TSEO>& Catalogue() const = 0;
        virtual std::vector<bool> TickedEngines() const = 0;
        // The workspace is set: runs may write to it.
        virtual bool WorkspaceReady() const = 0;
        // The proxy settings every fetch of a run reads, kept for as long as runs go.
        virtual const TProxy& Proxy() const = 0;
        // The history file the view shows (empty when none).
        virtual std::filesystem::path ShownFile() const = 0;
        // The current node's view read again.
        virtual void ReloadView() = 0;
    };

    // window: the parent of the messages and of the failure list.
    RunController(Owner& owner, QWidget* window);
    ~RunController() override;

    void actGetExecute();
    void actStopExecute();
    void Timer1Timer();
    // The failures of the most recent run in the journal (FailuresChanged), and their list.
    void ShowFailures();
    void ShowFailureList();
    void QueryEndedFor(const std::string& fileName);
    // The failures panel follows the journal from now on.
    void StartWatchingJournal();
    const JournalIndex& Journal() const { return m_journalIndex; }

    QAction* actGet() const { return m_actGet; }
    QAction* actStop() const { return m_actStop; }
    QTimer* Timer1() const { return m_timer1; }

    // Not part of the window's description: how a collection run fetches, pauses, stamps
    // and waits, so tests need not sleep.
    PageFetcher Fetcher;
    std::function<void(int)> PagePause;
    Clock RunClock;
    int StatusDelayMs = 2000;
    // The engine runs go to (the process's own when null).
    TransferEngine* RunEngine = nullptr;

signals:
    // The workers' messages (the status panel), the run's progress ("done/total", "+N"
    // for queries of earlier runs still going), the latest run's failures and their hint.
    void StatusTextChanged(const QString& text);
    void ProgressChanged(const QString& text);
    void FailuresChanged(const QString& text, const QString& tip);
    // The engines' cool-downs may have changed (a run ended, or the journal grew).
    void CoolDownsChanged();
    // The last query of the runs going has ended: none goes now.
    void RunsEnded();
    // A run's alerts are in data/alerts.log (count of them) and, when any, on the desktop.
    void AlertsTaken(int count);

private:
    void ShowProgress();
    // The ticked engines of the plan that cool down now: "NAME（至MM-DD HH:MM）", joined
    // by "、" (GBK); empty when none does.
    std::string CoolingTicked(const CollectionPlan& plan) const;
    // The run's alerts found, logged and notified off the main thread (the notification
    // may wait for the desktop a few seconds); AlertsTaken follows.
    void TakeAlerts(int64_t run);

    Owner& m_owner;
    QWidget* m_window;
    QAction* m_actGet = nullptr;
    QAction* m_actStop = nullptr;
    QTimer* m_timer1 = nullptr;
    std::shared_ptr<WindowPoster> m_poster;
    std::shared_ptr<IStatusSink> m_status;
    int m_runStarted = 0;
    int m_runEnded = 0;
    std::shared_ptr<CollectionRun> m_currentRun;
    JournalIndex m_journalIndex;
    QTimer* m_journalTimer = nullptr;
    QTimer* m_liveReload = nullptr;
    // The alerts' jobs, joined by the destructor (and once done, when the next starts).
    struct AlertJob {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::vector<AlertJob> m_alertJobs;
};

} // namespace morvane::gui
