/*
 * Drives a collection from the button press to its last query, on the window's thread. A run is
 * planned from the owner's ticks and workspace, confirmed when engines are cooling down, and
 * started with hooks that bring each ended query back here. Those ends are counted against the
 * run's total, which feeds the progress text, the alert job after the last one and a throttled
 * reload of the shown view. Separately, a timer polls the journal for the failures panel.
 * Background work reaches the controller through a shared poster that is detached first on
 * destruction, so it may outlive the controller.
 */
#include "gui/mainwindow/runcontroller.h"

#include "data/cooldown.h"
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "query/engine.h"
#include "query/alerts.h"
#include "query/plan.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <ctime>
#include <mutex>

namespace morvane::gui {

// Hands worker notifications to the window's thread; once the controller is gone they
// are dropped, so a worker that outlives the window touches nothing of it.
class WindowPoster : public IMainThreadPoster {
public:
    // The receiver is tested and used under one lock, so once Detach has returned no later post
    // can reach it. Calls already queued are discarded by Qt when the receiver is destroyed.
    explicit WindowPoster(QObject* receiver) : m_receiver(receiver) {}
    void Post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_receiver)
            QMetaObject::invokeMethod(m_receiver, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
    }
    void PostDelayed(int ms, std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With the receiver as context the call runs in its thread, and is dropped if the receiver
        // dies before the delay is over.
        if (m_receiver)
            QTimer::singleShot(ms, m_receiver, [fn = std::move(fn)] { Guarded(fn); });
    }
    void Detach() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_receiver = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject* m_receiver;
};

namespace {

// The workers' messages, on the main thread, as the controller's signal.
class SignalSink : public IStatusSink {
public:
    explicit SignalSink(RunController* run) : m_run(run) {}
    void SetStatusText(const std::string& gbk) override {
        if (m_run)
            emit m_run->StatusTextChanged(Q(gbk));
    }

private:
    // Becomes null when the controller is destroyed, so a run that still holds the sink has its
    // messages dropped. The test holds only on the controller's own thread.
    QPointer<RunController> m_run;
};

} // namespace

RunController::RunController(Owner& owner, QWidget* window) : QObject(window), m_owner(owner), m_window(window) {
    m_actGet = new QAction(window->style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("数据采集"), this);
    m_actStop = new QAction(window->style()->standardIcon(QStyle::SP_BrowserStop), QStringLiteral("停止采集"), this);
    m_actStop->setEnabled(false);
    connect(m_actGet, &QAction::triggered, this, [this] { Guarded([this] { actGetExecute(); }); });
    connect(m_actStop, &QAction::triggered, this, [this] { Guarded([this] { actStopExecute(); }); });

    m_poster = std::make_shared<WindowPoster>(this);
    m_status = std::make_shared<SignalSink>(this);
    // Single-shot, and QueryEndedFor does not restart it while it runs; the two together limit
    // reloads to one per 500 ms.
    m_liveReload = new QTimer(this);
    m_liveReload->setSingleShot(true);
    m_liveReload->setInterval(500);
    connect(m_liveReload, &QTimer::timeout, this, [this] { Guarded([this] { m_owner.ReloadView(); }); });
    m_journalTimer = new QTimer(this);
    m_journalTimer->setInterval(2000);
    connect(m_journalTimer, &QTimer::timeout, this, [this] { ShowFailures(); });
    m_timer1 = new QTimer(this);
    m_timer1->setInterval(10000);
    connect(m_timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
}

RunController::~RunController() {
    // Detach comes before the joins: a job that finishes now has its post dropped instead of
    // queued to a dying object. Posting never waits for this thread, so joining here cannot
    // deadlock, though it does wait for jobs still at work.
    m_poster->Detach();
    for (AlertJob& job : m_alertJobs)
        job.Thread.join();
}

void RunController::actGetExecute() {
    PlanWorkspace workspace;
    workspace.AppDir = AppDir();
    workspace.Ready = m_owner.WorkspaceReady();
    workspace.Engines = &m_owner.Catalogue();
    workspace.Proxy = &m_owner.Proxy();
    workspace.Engine = RunEngine;
    PlanChoice choice;
    choice.EngineTicked = m_owner.TickedEngines();
    choice.Nodes = m_owner.RunNodes();
    PlanOutcome planned = PlanCollection(workspace, choice);
    // Each branch of the switch returns, so the code below may rely on a plan being there. A
    // workspace that is not ready ends the request without a message.
    if (planned.Problem) {
        const PlanProblem& p = *planned.Problem;
        switch (p.Check) {
        case PlanCheck::NotReady:
            return;
        case PlanCheck::NoEngine:
        case PlanCheck::NoNode:
            MessageBox::Show(m_window, MessageBox::Kind::Information, Q(p.Message));
            return;
        case PlanCheck::EngineStart:
            MessageBox::Show(m_window, MessageBox::Kind::Error, Q(WithFullStop(p.Message)));
            return;
        case PlanCheck::NodeName:
            MessageBox::Show(m_window, MessageBox::Kind::Error, Q(p.Message + Gbk("！")));
            return;
        default:
            MessageBox::Show(m_window, MessageBox::Kind::Error, Q(p.Message));
            return;
        }
    }
    // Engines that blocked an earlier run are skipped unless the user asks for them anyway.
    const std::string cooling = CoolingTicked(*planned.Plan);
    // No is the default and does not cancel: the run starts all the same, only without
    // IgnoreCoolDown being set.
    if (!cooling.empty() &&
        MessageBox::Show(m_window, MessageBox::Kind::Confirmation,
                         Q(Gbk("以下搜索引擎被拦截，冷却中：") + cooling + Gbk("。仍然采集吗？")),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
        planned.Plan->IgnoreCoolDown = true;
    RunHooks hooks;
    hooks.Poster = m_poster;
    hooks.Status = m_status;
    hooks.Fetcher = Fetcher;
    hooks.Pause = PagePause;
    hooks.StatusDelayMs = StatusDelayMs;
    hooks.RunClock = RunClock;
    // The hooks can outlive the controller, so the callback holds a guarded pointer instead of
    // this.
    QPointer<RunController> self(this);
    hooks.OnDone = [self](const TSEObj& w) {
        if (self) {
            // Only ends of the current run are counted; those of an earlier run still refresh the
            // progress and the view. With 3 queries the third end makes 3 == 3, so the summary and
            // the alerts are handled once.
            if (w.Run() == self->m_currentRun && ++self->m_runEnded == self->m_runStarted) {
                Guarded([&] { self->m_currentRun->RetrySummary(); }); // what the journal did not take at the end
                Guarded([&] { self->TakeAlerts(self->m_currentRun->Number()); });
            }
            self->ShowProgress();
            Guarded([&] { self->QueryEndedFor(w.FileName()); });
        }
    };
    m_timer1->start();
    m_runEnded = 0;
    m_currentRun = StartPlanned(*planned.Plan, hooks);
    m_runStarted = static_cast<int>(m_currentRun->Total());
    ShowProgress();
}

std::string RunController::CoolingTicked(const CollectionPlan& plan) const {
    std::vector<EngineCoolDown> entries;
    try {
        entries = LoadCoolDowns(DataDir(AppDir()));
    } catch (const EMorvane&) {
        return {}; // the run reads the file again and tells why it could not
    }
    const std::time_t now = std::time(nullptr);
    std::string names;
    // Bounded by both lists: an engine without a tick entry counts as not ticked.
    for (size_t i = 0; i < plan.Engines.size() && i < plan.EngineTicked.size(); ++i) {
        if (!plan.EngineTicked[i])
            continue;
        const EngineCoolDown* e = FindCoolDown(entries, plan.Engines[i].Target);
        // A cool-down that ends in this very second is already over.
        if (!e || e->Until <= now)
            continue;
        if (!names.empty())
            names += Gbk("、");
        names += plan.Engines[i].Name + Gbk("（至") + CoolDownUntilText(e->Until) + Gbk("）");
    }
    return names;
}

void RunController::TakeAlerts(int64_t run) {
    // Clears finished jobs before adding one. Done is stored as the thread's last step, so these
    // joins return almost at once; joining a job still at work would freeze the window. A thread
    // must be joined before it is erased, as destroying a joinable one ends the process.
    std::erase_if(m_alertJobs, [](AlertJob& job) {
        if (!job.Done->load())
            return false;
        job.Thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The directory and the poster are copied in, and this is used only inside the posted call, so
    // the thread itself never touches the controller.
    std::thread thread([this, appDir = AppDir(), run, poster = m_poster, done] {
        std::vector<std::string> warnings;
        std::vector<AlertHit> hits;
        try {
            hits = TakeRunAlerts(appDir, run, true, &warnings);
        } catch (const std::exception& e) {
            warnings.push_back(e.what()); // nothing of it may end the process
        }
        // Told only while the controller lives: the poster drops it after.
        poster->Post([this, count = static_cast<int>(hits.size()), warnings] {
            if (!warnings.empty())
                emit StatusTextChanged(Q(warnings.front()));
            // Sent after a failure too, with a count of 0 since hits stayed empty, so listeners
            // always hear that the job ended.
            emit AlertsTaken(count);
        });
        done->store(true);
    });
    m_alertJobs.push_back({std::move(thread), std::move(done)});
}

void RunController::actStopExecute() { (RunEngine ? *RunEngine : TransferEngine::Instance()).StopAll(); }

void RunController::ShowProgress() {
    m_actStop->setEnabled(RunningWorkers() > 0);
    // Nothing runs any more: the failures are read again at once instead of at the next poll, and
    // RunsEnded goes out before the final progress text.
    if (RunningWorkers() == 0) {
        ShowFailures();
        emit RunsEnded();
    }
    if (m_runStarted == 0) {
        emit ProgressChanged(QString());
        return;
    }
    const int done = std::min(m_runEnded, m_runStarted);
    QString text = QStringLiteral("%1/%2").arg(done).arg(m_runStarted);
    // A run that a stop ended counts what it did apart from what the stop ended (and from
    // the skipped, which panel 2 counts).
    if (m_currentRun && done == m_runStarted && m_currentRun->Stopped() > 0)
        text = QStringLiteral("已停止：%1/%2，停止 %3")
                   .arg(m_currentRun->Written() + m_currentRun->Failed())
                   .arg(m_runStarted)
                   .arg(m_currentRun->Stopped());
    // Workers beyond what the current run still has open belong to earlier runs. With 10 started,
    // 4 done and 8 running, 8 - (10 - 4) = 2, shown as "4/10 +2".
    const int earlier = RunningWorkers() - (m_runStarted - done);
    if (earlier > 0)
        text += QStringLiteral(" +%1").arg(earlier);
    emit ProgressChanged(text);
}

// The timer repeats by itself; stopping it here leaves one reload, 10 seconds after the latest
// start.
void RunController::Timer1Timer() {
    m_timer1->stop();
    m_owner.ReloadView();
}

void RunController::StartWatchingJournal() {
    // Read now, since the timer's first tick comes only after its full interval.
    ShowFailures();
    m_journalTimer->start();
}

// The journal is read only as far as it has grown; a journal that cannot be read says so,
// and why in its hint.
void RunController::ShowFailures() {
    if (!m_owner.WorkspaceReady())
        return;
    // Sent before the journal is read, so the cool-downs are refreshed even when that read fails,
    // and on each poll whether or not the journal grew.
    emit CoolDownsChanged();
    try {
        m_journalIndex.Refresh(JournalFile(DataDir(AppDir())));
    } catch (const EMorvane& e) {
        emit FailuresChanged(QStringLiteral("运行日志无法读取"), Q(e.what()));
        return;
    }
    const JournalRun* run = m_journalIndex.LatestRun();
    // Queries that a stop ended are in the list, but they did not fail.
    const size_t failed = run ? run->Failures.size() - static_cast<size_t>(run->Stopped) : 0;
    const int64_t skipped = run ? run->Skipped : 0;
    QString text;
    if (failed)
        text = QStringLiteral("失败 %1").arg(failed);
    if (skipped)
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("跳过 %1").arg(skipped);
    // Sent even when both counts are zero, as the empty text is what clears the panel. The hint
    // reads run only when failed is nonzero, which implies a run.
    emit FailuresChanged(text,
                         failed ? QStringLiteral("第%1次采集(%2)有%3个查询失败，点击查看")
                                      .arg(run->Run)
                                      .arg(Q(run->Stamp))
                                      .arg(failed)
                                : QString());
}

void RunController::ShowFailureList() {
    ShowFailures();
    const JournalRun* run = m_journalIndex.LatestRun();
    if (!run || run->Failures.empty())
        return;
    QDialog dlg(m_window);
    dlg.setObjectName(QStringLiteral("dlgFailures"));
    dlg.setWindowTitle(QStringLiteral("失败的查询 - %1").arg(Q(run->Stamp)));
    auto* table = new QTableWidget(0, 3, &dlg);
    table->setObjectName(QStringLiteral("tblFailures"));
    table->setHorizontalHeaderLabels({QStringLiteral("搜索引擎"), QStringLiteral("节点"), QStringLiteral("原因")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A copy, because exec() below runs an event loop in which the journal timer goes on
    // refreshing the index, and run may not survive that.
    auto failures = std::make_shared<const std::vector<JournalEntry>>(run->Failures);
    const int64_t stopped = run->Stopped;
    auto fill = [table, failures, stopped](bool hideStopped) {
        // The row count must match the rows filled below, so Stopped has to equal the number of
        // entries IsStoppedEntry accepts.
        table->setRowCount(static_cast<int>(failures->size() - static_cast<size_t>(hideStopped ? stopped : 0)));
        int i = 0;
        for (const JournalEntry& f : *failures) {
            if (hideStopped && IsStoppedEntry(f))
                continue;
            std::string node = f.Name;
            // Cuts the file extension for display: "abc.dat" becomes "abc", while a bare ".dat" is
            // kept so that the cell is not empty.
            if (node.size() > 4 && node.compare(node.size() - 4, 4, ".dat") == 0)
                node.resize(node.size() - 4);
            table->setItem(i, 0, new QTableWidgetItem(Q(f.Engine)));
            table->setItem(i, 1, new QTableWidgetItem(Q(node)));
            auto* reason = new QTableWidgetItem(Q(f.Value));
            reason->setToolTip(Q(f.Value));
            // The table owns its items and deletes those it replaces, so fill can run again on
            // each toggle.
            table->setItem(i++, 2, reason);
        }
    };
    auto* layout = new QVBoxLayout(&dlg);
    // The queries a stop ended can be hidden; they are, at first, when others failed.
    if (stopped > 0) {
        auto* hide = new QCheckBox(QStringLiteral("隐藏已停止的查询（%1个）").arg(stopped), &dlg);
        hide->setObjectName(QStringLiteral("cbHideStopped"));
        // Set before the connect, so the first fill is the explicit one below and happens once.
        // With 5 entries all stopped the box starts unticked, as hiding them would leave an empty
        // list.
        hide->setChecked(stopped < static_cast<int64_t>(failures->size()));
        connect(hide, &QCheckBox::toggled, table, [fill](bool on) { fill(on); });
        layout->addWidget(hide);
        fill(hide->isChecked());
    } else {
        fill(false);
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
    layout->addWidget(table);
    dlg.resize(720, 360);
    dlg.exec();
}

// A query that wrote to (or failed for) the shown file brings its value into view
// without the node being selected again: at most twice a second, and once more when
// every query has ended.
void RunController::QueryEndedFor(const std::string& fileName) {
    const std::filesystem::path shown = m_owner.ShownFile();
    if (shown.empty())
        return;
    // The last query of all reloads the view in any case, after the same short delay, so
    // the end of the run is shown first.
    if ((RunningWorkers() == 0 || std::filesystem::path(fileName) == shown) && !m_liveReload->isActive())
        m_liveReload->start();
}

} // namespace morvane::gui
