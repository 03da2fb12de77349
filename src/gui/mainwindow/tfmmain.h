#pragma once
// The main window: the site tree and the engine list on the left, the history on the
// right, the tool bar with the program's commands and the status bar. The panes know
// nothing of each other; the window answers what each asks of it.
#include "gui/common/appproxy.h"
#include "gui/common/enginecheck.h"
#include "gui/dialogs/tdlgalerts.h"
#include "gui/dialogs/tdlgcheck.h"
#include "gui/import/tdlgimp.h"
#include "gui/mainwindow/enginepane.h"
#include "gui/mainwindow/firststartpanel.h"
#include "gui/mainwindow/historypane.h"
#include "gui/mainwindow/overviewpane.h"
#include "gui/mainwindow/runcontroller.h"
#include "gui/mainwindow/sitetreepane.h"
#include "gui/mainwindow/statuspanel.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCloseEvent;
class QShowEvent;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace morvane {
class XmlDocument;
}

namespace morvane::gui {

// The window is the site list the import dialog adds to.
class TfmMain : public QMainWindow,
                public TdlgImp::SiteList,
                private SiteTreePane::Owner,
                private HistoryPane::Owner,
                private OverviewPane::Owner,
                private RunController::Owner {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // The start-up sequence; an error ends it and is shown.
    void FormCreate();

    // The check that the XML component is usable; tests replace it.
    static std::function<bool()>& XmlComponentCheck();

    // The installed demo workspace that 载入演示 copies from.
    static std::filesystem::path DemoWorkspace();
    // The band shown above the panes while the catalogue has no engine.
    FirstStartPanel* FirstStart() const { return m_firstStart; }

    const XmlDocument* DomDoc() const { return m_domDoc.get(); }

    // TdlgImp::SiteList: AppDir(), the main document (null when start-up stopped before
    // it was made), and a site node appended as the root's last child (none without a tree).
    std::filesystem::path WorkspaceDir() const override;
    XmlDocument* SiteDocument() override { return m_domDoc.get(); }
    void AddSite(const std::string& site) override { m_tree->AddSiteNode(site); }

    // Makes the site (keyword empty) or the site's keyword the current node, as a click on
    // it does; false when the tree has no such node. GBK names.
    bool SelectNode(const std::string& site, const std::string& keyword);

    // The panes.
    SiteTreePane& Tree() const { return *m_tree; }
    EnginePane& Engines() const { return *m_engines; }
    HistoryPane& History() const { return *m_history; }
    RunController& Run() const { return *m_run; }
    // "排名总览" in place of the grid and chart; choosing a node in the tree brings them back.
    OverviewPane& Overview() const { return *m_overview; }
    bool OverviewShown() const;

    // The window's own commands, under their names.
    QAction* actImp() const { return m_actImp; }
    QAction* actReg() const { return m_actReg; }
    QAction* actSchedule() const { return m_actSchedule; }
    // "引擎体检…": the ticked engines (all when none is) checked off the main thread, the
    // result shown in a dialog that stays open beside the window.
    QAction* actCheck() const { return m_actCheck; }
    QAction* actOverview() const { return m_actOverview; }
    // The dialog of the latest check while it is open, and whether that check goes on.
    TdlgCheck* CheckDialog() const { return m_checkDialog; }
    bool Checking() const { return m_check && m_check->Running(); }
    // "提醒记录": the list of data/alerts.log beside the window (one at a time).
    QAction* actAlerts() const { return m_actAlerts; }
    TdlgAlerts* AlertsDialog() const { return m_alertsDialog; }
    // The engine list read again from se.xml (after the wizard saved), keeping the ticks
    // of the engines still there; while a run goes, once the runs have ended, since a run
    // holds the catalogue and the grid's columns follow the engines' order.
    void ReloadEngines();
    bool EnginesReloadWaiting() const { return m_reloadEngines; }
    // The collect options of what is ticked (engines, sites, keywords), as "定时采集…"
    // offers them: UTF-8, as on morvane-cli's command line.
    std::vector<std::string> TickedCollectArgs() const;
    // Panel 0 the workers' messages and the online state, 1 the run's progress, 2 the
    // latest run's failures (a click lists them), 3 unused; each as wide as its text.
    StatusPanel* statusPanel(int i) const { return m_statusPanel[i]; }

    // The file the window keeps its size, place, splitters and, for each workspace, its
    // ticks and chosen engine in between starts: under the user's configuration directory,
    // never in the workspace (the demo's and a real one share one user).
    static std::filesystem::path StateFile();
    QSplitter* LeftSplitter() const { return m_left; }
    QSplitter* PanesSplitter() const { return m_panes; }

protected:
    // During a run, asks whether to stop it and quit; the window's state is kept.
    void closeEvent(QCloseEvent* event) override;
    // Shown for the first time at the size it opened with, the window's frame is known:
    // it is put within the screen again, frame and all.
    void showEvent(QShowEvent* event) override;

private:
    void BuildCommands();
    void BuildToolBar();
    void BuildStatusBar();
    void LoadWorkspace();
    // Size, place and splitters as last closed, within the screen's available area.
    void RestoreGeometry();
    void BoundToScreen();
    // The workspace's ticks and chosen engine as last closed.
    void RestoreChoices();
    void SaveState();
    // The first-start band around the panes, and its three commands.
    void BuildFirstStart();
    void ShowFirstStart();
    void LoadDemo();
    // The engine list's cool-down marks from data/engines.state.
    void ShowCoolDowns();
    // "解除冷却" of listed engine i: its entry leaves data/engines.state.
    void ClearCoolDown(int i);
    void CheckEngines();
    void CheckEnded(const EngineCheckResult& result);

    // SiteTreePane::Owner
    void ShowNode(const NodeRef& node) override;
    // HistoryPane::Owner
    NodeRef CurrentNode() const override;
    std::vector<std::string> EngineNames() const override;
    void ShowCurrentNode() override;
    const JournalIndex& RefreshedJournal() override;
    bool WorkspaceReady() const override { return m_workspaceReady; }
    // OverviewPane::Owner
    void OpenNode(const std::string& site, const std::string& keyword) override;
    // The overview in place of the grid and chart (built anew), and back.
    void ShowOverview();
    void ShowHistory();
    // RunController::Owner
    std::vector<RunNode> RunNodes() const override;
    const std::vector<TSEO>& Catalogue() const override;
    std::vector<bool> TickedEngines() const override;
    const TProxy& Proxy() const override;
    std::filesystem::path ShownFile() const override;
    void ReloadView() override;

    std::unique_ptr<XmlDocument> m_domDoc;
    bool m_workspaceReady = false; // the workspace directory is set: data commands may run
    // data/engines.state and data/engines.log as last read for the engine list, read again
    // only when one of them changes (the list is shown every two seconds).
    struct SeenFile {
        bool Exists = false;
        std::uintmax_t Size = 0;
        std::filesystem::file_time_type Time{};
        bool operator==(const SeenFile&) const = default;
    };
    static SeenFile Seen(const std::filesystem::path& file);
    SeenFile m_coolDownSeen, m_checksSeen;
    std::vector<EngineCoolDown> m_coolDowns;
    std::vector<EngineHealth> m_checks;
    RunController* m_run = nullptr;
    SiteTreePane* m_tree = nullptr;
    EnginePane* m_engines = nullptr;
    HistoryPane* m_history = nullptr;
    OverviewPane* m_overview = nullptr;
    QStackedWidget* m_views = nullptr; // the history, or the overview
    SeenFile m_journalSeen;            // the run journal as the overview was last built after it
    QToolBar* m_toolBar = nullptr;
    QSplitter* m_left = nullptr;
    QSplitter* m_panes = nullptr;
    QSize m_openedSize; // as RestoreGeometry left it, until the first show
    QAction* m_actImp = nullptr;
    QAction* m_actSet = nullptr;
    QAction* m_actClose = nullptr;
    QAction* m_actAbout = nullptr;
    QAction* m_actReg = nullptr;
    QAction* m_actSubmit = nullptr;
    QAction* m_actSchedule = nullptr;
    QAction* m_actCheck = nullptr;
    QAction* m_actOverview = nullptr;
    std::unique_ptr<EngineCheckJob> m_check;
    QPointer<TdlgCheck> m_checkDialog;
    QAction* m_actAlerts = nullptr;
    QPointer<TdlgAlerts> m_alertsDialog;
    bool m_reloadEngines = false;
    StatusPanel* m_statusPanel[4] = {nullptr, nullptr, nullptr, nullptr};
    FirstStartPanel* m_firstStart = nullptr;
};

} // namespace morvane::gui
