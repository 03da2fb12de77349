/*
 * Puts the main window together and carries data and control between the site tree, engine list,
 * history, overview and run controller, which call back through Owner interfaces or signals. The
 * constructor builds the widgets and restores the size; FormCreate must follow, as it makes the
 * XML document, sets m_workspaceReady and loads engines, sites and saved choices. Several handlers
 * return early until that flag is set. Run controller signals drive the status bar, cool-down
 * marks and overview, while SeenFile stamps spare reading unchanged files again. Closing stops a
 * run if the user agrees, then saves the state.
 */
#include "gui/mainwindow/tfmmain.h"

#include "data/cooldown.h"
#include "data/demoworkspace.h"
#include "data/proxy.h"
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/dialogs/taboutbox.h"
#include "gui/dialogs/tdlgschedule.h"
#include "gui/dialogs/tdlgset.h"
#include "gui/import/tdlgimp.h"
#include "gui/submit/tdlgsubmit.h"
#include "gui/wizard/tdlgse.h"
#include "io/ioerror.h"
#include "platform/online.h"
#include "platform/paths.h"
#include "query/journal.h"
#include "query/worker.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <set>

namespace morvane::gui {

namespace {

// A click on the failures panel opens their list.
class FailurePanelClick : public QObject {
public:
    FailurePanelClick(RunController* run, QObject* parent) : QObject(parent), m_run(run) {}
    // Returning true on the release keeps it from the label. Other events go to the base filter,
    // which lets them through, so painting and tool tips of the watched panel work as before.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            Guarded([this] { m_run->ShowFailureList(); });
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Borrowed: the filter calls it but does not delete it.
    RunController* m_run;
};

} // namespace

// Hands out a reference to one function-local static, so assigning to the result replaces the
// check for later calls. Hence the double call in FormCreate: the first pair of brackets fetches
// the function, the second runs it.
std::function<bool()>& TfmMain::XmlComponentCheck() {
    static std::function<bool()> check = XmlComponentAvailable;
    return check;
}

// The order matters. The run controller and the panes come first because BuildCommands gives the
// engine pane its check action and BuildToolBar takes two actions from the run controller.
// RestoreGeometry comes last because a splitter's saved state applies to the widgets already in
// it.
TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Morvane"));
    // The package's drawing, built into the program (the installed theme's copy is the desktop's).
    setWindowIcon(QIcon(QStringLiteral(":/icons/io.github.morvane.Morvane.png")));
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    // The Owner bases are private, so this conversion compiles only inside the class: outside code
    // cannot use the window as an owner.
    m_run = new RunController(static_cast<RunController::Owner&>(*this), this);
    m_tree = new SiteTreePane(static_cast<SiteTreePane::Owner&>(*this));
    m_engines = new EnginePane;
    m_history = new HistoryPane(static_cast<HistoryPane::Owner&>(*this));
    m_overview = new OverviewPane(static_cast<OverviewPane::Owner&>(*this));
    BuildCommands();
    BuildToolBar();

    auto* left = m_left = new QSplitter(Qt::Vertical);
    left->setObjectName(QStringLiteral("LeftSplitter"));
    left->addWidget(m_tree);
    left->addWidget(m_engines);
    left->setSizes({260, 200});
    auto* panes = m_panes = new QSplitter(Qt::Horizontal);
    panes->setObjectName(QStringLiteral("PanesSplitter"));
    panes->addWidget(left);
    m_views = new QStackedWidget;
    m_views->setObjectName(QStringLiteral("Views"));
    m_views->addWidget(m_history);
    m_views->addWidget(m_overview);
    panes->addWidget(m_views);
    // Only the right side stretches: a wider window gives its new room to the grid and chart, and
    // the left column keeps its width.
    panes->setStretchFactor(1, 1);
    // 195 + 610 = 805, the default window width set further down.
    panes->setSizes({195, 610});
    // The panes' least widths are their own, not their longest texts': a long site and
    // keyword in the title or the grid never widen the window.
    left->setMinimumWidth(150);
    m_history->setMinimumWidth(300);
    m_overview->setMinimumWidth(300);
    setCentralWidget(panes);
    BuildFirstStart();
    // Choosing a node in the tree, or clicking the chosen one, brings the grid and chart back.
    connect(m_tree->rztSite(), &QTreeWidget::currentItemChanged, this, [this] { ShowHistory(); });
    // Clicking the node that is already current changes no current item, so the connection above
    // stays silent and the node is shown from here. When the click did change the node, that
    // connection has already left the overview by now, and the test keeps the node from being
    // shown twice.
    connect(m_tree->rztSite(), &QTreeWidget::itemClicked, this, [this] {
        if (OverviewShown()) {
            ShowHistory();
            Guarded([this] { ShowCurrentNode(); });
        }
    });

    BuildStatusBar();
    // The size of a first start. RestoreGeometry replaces it when a saved geometry exists.
    resize(805, 620);
    RestoreGeometry();
}

// The body runs before the members are destroyed, so the shared pointer is cleared while m_domDoc
// still exists. Child widgets are deleted later, by the base class, when the document is already
// gone: their destructors must not use it.
TfmMain::~TfmMain() { AppEvents::SetDomDoc(nullptr); }

// The window's own commands; each dialog is made afresh and waited for, nothing is read back.
void TfmMain::BuildCommands() {
    auto command = [this](const char* caption, QStyle::StandardPixmap icon, std::function<void()> handler) {
        // The window is the action's parent and deletes it. The handlers capture the window
        // itself, which therefore outlives them.
        auto* a = new QAction(style()->standardIcon(icon), QString::fromUtf8(caption), this);
        connect(a, &QAction::triggered, this, [handler = std::move(handler)] { Guarded(handler); });
        return a;
    };
    m_actImp = command("导入数据", QStyle::SP_DialogOpenButton, [this] {
        TdlgImp dlgImp(this, this);
        dlgImp.exec();
    });
    // The import is not offered: nothing enables it.
    m_actImp->setEnabled(false);
    m_actSet = command("代理设置", QStyle::SP_ComputerIcon, [this] {
        TdlgSet dlgSet(this);
        dlgSet.exec();
    });
    m_actClose = command("退出程序", QStyle::SP_DialogCloseButton, [this] { close(); });
    m_actAbout = command("关于Morvane", QStyle::SP_MessageBoxInformation, [this] {
        TAboutBox aboutBox(this);
        aboutBox.exec();
    });
    m_actReg = command("引擎配置", QStyle::SP_FileDialogContentsView, [this] {
        TdlgSE dlgSE(m_engines->Engines(), this);
        if (dlgSE.exec() != QDialog::Accepted)
            return;
        MessageBox::Show(this, MessageBox::Kind::Information,
                         QStringLiteral("搜索引擎“") + Q(dlgSE.Engine.Name) + QStringLiteral("”已保存"));
        // With workers still running this only notes that a reload is due; the RunsEnded handler
        // carries it out.
        ReloadEngines();
    });
    m_actCheck = command("引擎体检…", QStyle::SP_DialogApplyButton, [this] { CheckEngines(); });
    m_actCheck->setObjectName(QStringLiteral("actCheckEngines"));
    m_engines->SetCheckAction(m_actCheck);
    m_actSchedule = command("定时采集…", QStyle::SP_BrowserReload, [this] {
        // The arguments are those ticked at this moment; ticks changed later do not reach the open
        // dialog.
        TdlgSchedule dlgSchedule(AppDir(), TickedCollectArgs(), this);
        dlgSchedule.exec();
    });
    m_actAlerts = command("提醒记录", QStyle::SP_MessageBoxWarning, [this] {
        // A QPointer turns null when its dialog is deleted, so a new one is made then. Otherwise
        // the existing dialog is loaded again and brought to the front.
        if (!m_alertsDialog)
            m_alertsDialog = new TdlgAlerts(
                DataDir(AppDir()), [this](const std::string& site, const std::string& keyword) {
                    return SelectNode(site, keyword);
                }, this);
        m_alertsDialog->Reload(true);
        m_alertsDialog->show();
        m_alertsDialog->raise();
    });
    m_actOverview = command("排名总览", QStyle::SP_FileDialogDetailedView, [this] { ShowOverview(); });
    m_actOverview->setObjectName(QStringLiteral("actOverview"));
    m_actSubmit = command("网站提交", QStyle::SP_ArrowUp, [this] {
        TdlgSubmit dlgSubmit(this, m_tree->SiteIcon());
        dlgSubmit.exec();
    });
}

void TfmMain::BuildToolBar() {
    m_toolBar = addToolBar(QStringLiteral("ToolBar1"));
    m_toolBar->setObjectName(QStringLiteral("ToolBar1"));
    m_toolBar->setMovable(false);
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolBar->addSeparator();
    // Buttons appear in this order. The pointers are copied as they are now, so BuildCommands has
    // to run first or the list would hold nulls.
    for (QAction* a : {m_run->actGet(), m_actSchedule, m_run->actStop(), m_actOverview, m_actImp, m_actReg, m_actCheck,
                       m_actAlerts, m_actSubmit, m_actSet})
        m_toolBar->addAction(a);
    m_toolBar->addSeparator();
    for (QAction* a : {m_actAbout, m_actClose})
        m_toolBar->addAction(a);
}

void TfmMain::BuildStatusBar() {
    // The status bar's own stretch after them takes the room they leave.
    for (StatusPanel*& panel : m_statusPanel) {
        // The loop variable is a reference to the array's pointer, so this fills m_statusPanel
        // itself. The connections below need the panels to exist.
        panel = new StatusPanel;
        statusBar()->addWidget(panel);
    }
    m_statusPanel[0]->setText(QStringLiteral("在线状态"));
    connect(m_run, &RunController::StatusTextChanged, m_statusPanel[0], &QLabel::setText);
    connect(m_run, &RunController::ProgressChanged, m_statusPanel[1], &QLabel::setText);
    connect(m_run, &RunController::FailuresChanged, this, [this](const QString& text, const QString& tip) {
        m_statusPanel[2]->setText(text);
        m_statusPanel[2]->setToolTip(tip);
    });
    connect(m_run, &RunController::CoolDownsChanged, this, [this] { ShowCoolDowns(); });
    connect(m_run, &RunController::RunsEnded, this, [this] {
        // The reload that was put off comes before the overview is built, so the overview is built
        // after the engine list has changed. If workers are running again, ReloadEngines sets the
        // flag anew and waits for the next end.
        if (m_reloadEngines)
            Guarded([this] { ReloadEngines(); });
        // The open overview takes in the runs that ended.
        if (OverviewShown()) {
            // The stamp is taken before the rebuild. A line added to the journal while the
            // overview is being built then makes the next comparison differ and brings another
            // rebuild; a stamp taken afterwards would hide that line.
            m_journalSeen = Seen(JournalFile(DataDir(AppDir())));
            m_overview->Rebuild();
        }
    });
    // A run of another program (a collect in a terminal) grows the journal, which the run
    // controller reads every two seconds: the open overview is built again after it while
    // no run of the window goes (whose end rebuilds it anyway).
    connect(m_run, &RunController::FailuresChanged, this, [this] {
        // A hidden overview can be left out of date, since ShowOverview builds it anew and takes a
        // fresh stamp.
        if (!OverviewShown() || RunningWorkers() > 0)
            return;
        const SeenFile now = Seen(JournalFile(DataDir(AppDir())));
        if (now == m_journalSeen)
            return;
        m_journalSeen = now;
        m_overview->Rebuild();
    });
    connect(m_engines, &EnginePane::ClearCoolDownRequested, this, [this](int i) { Guarded([&] { ClearCoolDown(i); }); });
    // The chart draws the ticked engines: a tick changed draws it again.
    connect(m_engines->clbEng(), &QListWidget::itemChanged, this, [this, ticks = std::vector<bool>()]() mutable {
        // itemChanged comes for any change to an item, not just its tick. The lambda keeps the
        // last ticks in its own mutable copy and compares: from {true, false} to {true, false}
        // nothing is drawn, from {true, false} to {true, true} the chart is.
        std::vector<bool> now = m_engines->Ticked();
        if (now == ticks)
            return;
        ticks = std::move(now);
        // The new ticks are remembered even when nothing can be drawn yet, before the workspace is
        // ready or while no file is shown.
        if (m_workspaceReady && !m_history->ShownFile().empty())
            Guarded([this] { m_history->DrawChart(m_history->ChartEngine()); });
    });
    // Panel 2: the failures of the most recent run, whichever program ran it; a click lists them.
    m_statusPanel[2]->installEventFilter(new FailurePanelClick(m_run, this));
    m_statusPanel[2]->setCursor(Qt::PointingHandCursor);
}

// ---- cool-downs ----

TfmMain::SeenFile TfmMain::Seen(const fs::path& file) {
    SeenFile seen;
    std::error_code ec;
    // On failure file_size returns the largest uintmax_t, not 0. A missing file's stamp therefore
    // differs from a fresh SeenFile, so the first look after a reset reads even then, while two
    // looks at a missing file compare equal and read nothing.
    seen.Size = fs::file_size(file, ec);
    if (ec)
        return seen;
    seen.Time = fs::last_write_time(file, ec);
    seen.Exists = !ec;
    return seen;
}

void TfmMain::ShowCoolDowns() {
    if (!m_workspaceReady)
        return;
    const fs::path data = DataDir(AppDir());
    // Both stamps are taken before anything is read: a file that changes during its reading
    // differs from the kept stamp and is read again next time.
    const SeenFile coolDownNow = Seen(CoolDownFile(data));
    const SeenFile checksNow = Seen(EngineLogFile(data));
    try {
        if (!(coolDownNow == m_coolDownSeen)) {
            m_coolDowns = LoadCoolDowns(data);
            // Stored only once the load has succeeded. If LoadCoolDowns throws, the old stamp
            // stays and the next call tries again.
            m_coolDownSeen = coolDownNow;
        }
        if (!(checksNow == m_checksSeen)) {
            m_checks = LastEngineChecks(data);
            m_checksSeen = checksNow;
        }
    } catch (const EMorvane&) {
        // An unreadable state file or check log is told by the run or the check that reads
        // it; the marks stay as they were.
        return;
    }
    // Shown again each time: a cool-down ends with the clock, and a list loaded anew has no marks.
    m_engines->ShowCoolDowns(m_coolDowns, std::time(nullptr), m_checks);
}

void TfmMain::ClearCoolDown(int i) {
    const std::vector<TSEO>& engines = m_engines->Engines();
    // The index comes from the list widget's signal, so it is checked against the present
    // catalogue before use.
    if (i < 0 || static_cast<size_t>(i) >= engines.size())
        return;
    // Cool-down entries are matched by the engine's target, not by its place in the list.
    const std::string target = engines[static_cast<size_t>(i)].Target;
    ChangeCoolDowns(DataDir(AppDir()), [&](std::vector<EngineCoolDown>& entries) { return RemoveCoolDown(entries, target); });
    ShowCoolDowns();
}

// ---- the health check ----

void TfmMain::CheckEngines() {
    // One check at a time: replacing m_check below would destroy a job still at work.
    if (Checking())
        return;
    std::vector<bool> ticked = m_engines->Ticked();
    // With no tick at all the whole list is checked: {false, false, false} becomes {true, true,
    // true}. A single tick leaves the vector as it is.
    if (std::find(ticked.begin(), ticked.end(), true) == ticked.end())
        ticked.assign(ticked.size(), true);
    EngineCheckPlan plan = PlanEngineCheck(m_engines->Engines(), ticked, m_tree->RunNodes(), m_workspaceReady,
                                           m_run->RunEngine);
    // A plan without a setup has nothing to run. It may give a problem to show; without one the
    // method ends quietly.
    if (!plan.Setup) {
        if (!plan.Problem.empty())
            MessageBox::Show(this, MessageBox::Kind::Error, Q(plan.Problem));
        return;
    }
    if (m_checkDialog)
        m_checkDialog->close();
    // The dialog takes the engines from the plan here because the plan is moved into the job
    // below.
    auto* dlg = new TdlgCheck(plan.Setup->Engines, AppDir(), this);
    m_checkDialog = dlg;
    dlg->show();
    // Done before the job is made, because CheckEnded enables the action again and must have the
    // last word.
    m_actCheck->setEnabled(false);
    // The job that ended before goes now; the new one lives until the next, or the window.
    m_check.reset();
    // The old job has to be reset first: assigning over it would construct the new job while the
    // old one still existed.
    m_check = std::make_unique<EngineCheckJob>(
        std::move(plan), [this](const EngineCheckResult& result) { CheckEnded(result); }, false);
}

void TfmMain::CheckEnded(const EngineCheckResult& result) {
    m_actCheck->setEnabled(true);
    // The check may have cooled an engine, and it has kept its lines in data/engines.log.
    m_coolDownSeen = SeenFile();
    // A fresh stamp equals no result of Seen, so ShowCoolDowns reads both files whatever their
    // size and time.
    m_checksSeen = SeenFile();
    ShowCoolDowns();
    if (!result.Error.empty()) {
        // The user may have closed the dialog during the check, which leaves this pointer null.
        // The message box tells the error in either case.
        if (m_checkDialog)
            m_checkDialog->ShowError(result.Error);
        MessageBox::Show(this, MessageBox::Kind::Error, Q(result.Error));
        return;
    }
    if (m_checkDialog)
        m_checkDialog->ShowOutcome(result.Outcome, result.LogWarning);
    if (!result.LogWarning.empty())
        MessageBox::Show(this, MessageBox::Kind::Warning, Q(result.LogWarning));
}

// ---- what is kept between starts ----

namespace {

// The group of one workspace's choices: its path, with "/" and the like escaped.
QString WorkspaceGroup() {
    // Made absolute and normal so that different spellings of one path share a group: /data/./ws
    // gives Workspace_%2Fdata%2Fws. The slashes are escaped because QSettings would take them as
    // nested groups. Symbolic links are not resolved, so a link and its target keep separate
    // choices.
    const fs::path ws = fs::absolute(AppDir()).lexically_normal();
    return QStringLiteral("Workspace_") + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(ws.string())));
}

void WriteNames(QSettings& settings, const QString& array, const std::vector<std::pair<std::string, std::string>>& names) {
    settings.beginWriteArray(array, static_cast<int>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        settings.setArrayIndex(static_cast<int>(i));
        // Kept as raw bytes: the names are GBK, and storing them as text would need a conversion
        // each way.
        settings.setValue(QStringLiteral("first"), QByteArray::fromStdString(names[i].first));
        // An empty second name is left out; ReadNames gets an empty byte array for the absent key,
        // so the pair comes back the same.
        if (!names[i].second.empty())
            settings.setValue(QStringLiteral("second"), QByteArray::fromStdString(names[i].second));
    }
    settings.endArray();
}

std::vector<std::pair<std::string, std::string>> ReadNames(QSettings& settings, const QString& array) {
    std::vector<std::pair<std::string, std::string>> names;
    // An array that was not written has size 0 and gives an empty list.
    const int n = settings.beginReadArray(array);
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        names.emplace_back(settings.value(QStringLiteral("first")).toByteArray().toStdString(),
                           settings.value(QStringLiteral("second")).toByteArray().toStdString());
    }
    settings.endArray();
    return names;
}

} // namespace

fs::path TfmMain::StateFile() { return UserConfigDir() / "morvane" / "window.ini"; }

void TfmMain::RestoreGeometry() {
    QSettings settings(QString::fromStdString(StateFile().string()), QSettings::IniFormat);
    // With nothing saved the byte array is empty and restoreGeometry changes nothing, so the
    // default size stays. The splitters behave the same.
    restoreGeometry(settings.value(QStringLiteral("Window/Geometry")).toByteArray());
    m_left->restoreState(settings.value(QStringLiteral("Window/LeftSplitter")).toByteArray());
    m_panes->restoreState(settings.value(QStringLiteral("Window/PanesSplitter")).toByteArray());
    BoundToScreen();
    // Taken after the bounding, so that showEvent can tell whether the window was resized between
    // here and its first show.
    m_openedSize = size();
}

void TfmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_openedSize.isValid() && size() == m_openedSize)
        BoundToScreen();
    // An invalid size marks the first show as done; later shows leave the window where the user
    // put it.
    m_openedSize = QSize();
}

void TfmMain::BoundToScreen() {
    // Never larger than the screen's available area (a smaller screen, a larger scale
    // factor), and on it.
    QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on)
        return;
    const QRect room = on->availableGeometry();
    // What the frame adds around the contents. Before the first show this is usually zero, which
    // is why showEvent bounds the window a second time. With 1280 x 720 available and a frame
    // adding 2 x 30, the contents may take 1278 x 690.
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize most = (room.size() - frame).expandedTo(QSize(1, 1));
    // A maximized or full-screen window gets its size from the window system and is left alone.
    if (isMaximized() || isFullScreen())
        return;
    resize(size().boundedTo(most));
    QRect at = frameGeometry();
    if (!room.contains(at)) {
        // Right and bottom are pulled in first, left and top last, so the top-left corner wins if
        // the window still does not fit. Example: with room from 0 to 1279, a frame 805 wide at
        // 600 ends at 1404; moving its right edge to 1279 puts the left edge at 475.
        at.moveRight(std::min(at.right(), room.right()));
        at.moveBottom(std::min(at.bottom(), room.bottom()));
        at.moveLeft(std::max(at.left(), room.left()));
        at.moveTop(std::max(at.top(), room.top()));
        move(at.topLeft());
    }
}

void TfmMain::RestoreChoices() {
    QSettings settings(QString::fromStdString(StateFile().string()), QSettings::IniFormat);
    settings.beginGroup(WorkspaceGroup());
    // SaveState writes this key even when no engine is chosen, so its presence shows that choices
    // were saved. An empty set of ticks is thus told apart from a workspace without saved choices.
    if (!settings.contains(QStringLiteral("ChosenEngine"))) {
        settings.endGroup();
        return; // nothing kept for this workspace yet
    }
    std::vector<std::string> engines;
    for (const auto& e : ReadNames(settings, QStringLiteral("Engines")))
        engines.push_back(e.first);
    m_engines->TickTargets(engines);
    std::set<std::string> sites;
    for (const auto& s : ReadNames(settings, QStringLiteral("Sites")))
        sites.insert(s.first);
    const auto keywords = ReadNames(settings, QStringLiteral("Keywords"));
    // Keywords are kept as pairs of site and keyword, since the same keyword can stand under
    // several sites.
    m_tree->SetTicks(sites, {keywords.begin(), keywords.end()});
    const std::string chosen = settings.value(QStringLiteral("ChosenEngine")).toByteArray().toStdString();
    settings.endGroup();
    if (!chosen.empty())
        m_history->ChooseEngine(chosen);
}

void TfmMain::SaveState() {
    std::error_code ec;
    fs::create_directories(StateFile().parent_path(), ec);
    QSettings settings(QString::fromStdString(StateFile().string()), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Window/Geometry"), saveGeometry());
    settings.setValue(QStringLiteral("Window/LeftSplitter"), m_left->saveState());
    settings.setValue(QStringLiteral("Window/PanesSplitter"), m_panes->saveState());
    // A workspace whose files did not load keeps the choices of its last good start.
    if (m_workspaceReady && m_tree->Root() && m_engines->clbEng()->count() > 0) {
        settings.beginGroup(WorkspaceGroup());
        std::vector<std::pair<std::string, std::string>> engines, sites, keywords;
        for (const std::string& t : m_engines->TickedTargets())
            engines.emplace_back(t, std::string());
        for (const RunNode& n : m_tree->RunNodes()) {
            if (!n.Ticked)
                continue;
            if (n.Level == 1)
                sites.emplace_back(n.Text, std::string());
            else
                keywords.emplace_back(n.SiteText, n.Text);
        }
        // An empty key removes everything in the current group. Without this, going from five
        // ticked sites to three would leave the entries of the last two in the file.
        settings.remove(QString());
        WriteNames(settings, QStringLiteral("Engines"), engines);
        WriteNames(settings, QStringLiteral("Sites"), sites);
        WriteNames(settings, QStringLiteral("Keywords"), keywords);
        settings.setValue(QStringLiteral("ChosenEngine"), QByteArray::fromStdString(m_history->ChosenEngineTarget()));
        settings.endGroup();
    }
    settings.sync();
}

void TfmMain::closeEvent(QCloseEvent* event) {
    if (RunningWorkers() > 0) {
        if (MessageBox::Show(this, MessageBox::Kind::Confirmation, QStringLiteral("采集尚未结束，停止并退出吗？"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            // Ignoring the event keeps the window open. The state has not been written yet, so a
            // refused close saves nothing.
            event->ignore();
            return;
        }
        Guarded([this] { m_run->actStopExecute(); });
    }
    SaveState();
    QMainWindow::closeEvent(event);
}

// ---- start-up ----

void TfmMain::FormCreate() {
    // On failure the document stays null and m_workspaceReady false, so the methods that test the
    // flag do nothing, and the journal is not watched.
    if (!XmlComponentCheck()()) {
        MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("文件msxml4.dll未注册，请从微软网站安装！"),
                         QMessageBox::Abort, QMessageBox::Abort);
        m_tree->DetachNewSiteButton();
        m_actReg->setEnabled(false);
        return;
    }
    m_domDoc = std::make_unique<XmlDocument>();
    AppEvents::SetDomDoc(m_domDoc.get());
    m_tree->SetDocument(m_domDoc.get());
    (void)AppProxy();
    // Set before loading because ShowCoolDowns, called from LoadWorkspace, returns at once without
    // it. It also stays set when loading fails, so ReloadEngines can still read a catalogue mended
    // later.
    m_workspaceReady = true;
    Guarded([this] {
        LoadWorkspace();
        m_history->InitGrid();
        // The ticks and the chosen engine refer to loaded items, so this has to follow
        // LoadWorkspace.
        RestoreChoices();
        ShowFirstStart();
        if (const std::string warning = LoadProxy(AppProxy(), SettingsFile(AppDir())); !warning.empty())
            MessageBox::Show(this, MessageBox::Kind::Warning, Q(warning), QMessageBox::Ok, QMessageBox::Ok);
        if (!IsOnline())
            m_statusPanel[0]->setText(QStringLiteral("离线状态"));
    });
    // Outside the guarded block, so the journal is watched even when loading ended with an error.
    m_run->StartWatchingJournal();
}

// ---- first start ----

std::filesystem::path TfmMain::DemoWorkspace() { return InstalledDemo(ExecutableDir()); }

void TfmMain::BuildFirstStart() {
    m_firstStart = new FirstStartPanel;
    m_firstStart->hide();
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_firstStart);
    // takeCentralWidget releases the splitter without deleting it; setting a new central widget
    // directly would delete the old one. The stretch of 1 gives the panes all the height the band
    // does not need.
    column->addWidget(takeCentralWidget(), 1);
    setCentralWidget(central);
    // Goes through the action, so the band's button does nothing while the action is disabled.
    // BuildCommands must have made it by now.
    connect(m_firstStart, &FirstStartPanel::NewEngineRequested, m_actReg, &QAction::trigger);
    connect(m_firstStart, &FirstStartPanel::LoadDemoRequested, this, [this] { Guarded([this] { LoadDemo(); }); });
    connect(m_firstStart, &FirstStartPanel::HelpRequested, this, [this] {
        MessageBox::Show(this, MessageBox::Kind::Information, FirstStartPanel::HelpText());
    });
}

// Shown while a catalogue that loaded holds no engine.
void TfmMain::ShowFirstStart() { m_firstStart->setVisible(m_workspaceReady && m_engines->Engines().empty()); }

void TfmMain::LoadDemo() {
    const fs::path demo = DemoWorkspace();
    const QString question = QStringLiteral("将演示工作区（%1）的搜索引擎和站点载入当前工作区（%2），确定吗？")
                                 .arg(Q(PathText(demo)), Q(PathText(AppDir())));
    if (MessageBox::Show(this, MessageBox::Kind::Confirmation, question, QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No) != QMessageBox::Yes)
        return;
    // Reached only after a Yes; the question's default answer is No. An error here leaves the
    // engine list and tree on screen untouched, as they are reloaded afterwards.
    LoadDemoWorkspace(*m_domDoc, AppDir(), demo);
    // The engines and the tree as the files have them now.
    m_tree->rztSite()->clear();
    LoadWorkspace();
    m_history->InitGrid();
    ShowFirstStart();
    MessageBox::Show(this, MessageBox::Kind::Information,
                     QStringLiteral("演示引擎和站点已载入。演示搜索引擎在本机运行：在终端中用“morvane-cli demo”"
                                    "启动它，然后勾选引擎和站点，点“数据采集”。"));
}

void TfmMain::LoadWorkspace() {
    std::vector<TSEO> engines;
    std::vector<std::string> warnings;
    try {
        // Engines are added to the vector as they are read, so after an exception it still holds
        // those before the bad one. Both handlers give them to the pane with false and throw on,
        // which skips the sites.
        ReadCatalogue(*m_domDoc, AppDir() / "se.xml", engines, &warnings);
    } catch (const EConvertError&) {
        // The engines read before the bad one are listed in the chart menu only.
        m_history->AddEngineMenuItems(engines);
        m_engines->SetEngines(std::move(engines), false);
        throw;
    } catch (...) {
        m_engines->SetEngines(std::move(engines), false);
        throw;
    }
    // The menu is filled first because the next statement moves the engines away.
    m_history->AddEngineMenuItems(engines);
    m_engines->SetEngines(std::move(engines), true);
    ShowCoolDowns();
    m_tree->LoadSites(&warnings);
    // Elements the readers could not list, and files whose changes could not be saved.
    if (!warnings.empty()) {
        std::string text;
        // The line break goes before each warning but the first: "a" and "b" give "a", a break,
        // then "b".
        for (const std::string& w : warnings)
            text += (text.empty() ? "" : "\n") + w;
        MessageBox::Show(this, MessageBox::Kind::Warning, Q(text), QMessageBox::Ok, QMessageBox::Ok);
    }
}

void TfmMain::ReloadEngines() {
    if (!m_workspaceReady)
        return;
    if (RunningWorkers() > 0) {
        m_reloadEngines = true;
        m_statusPanel[0]->setText(QStringLiteral("采集结束后重新载入搜索引擎列表"));
        return;
    }
    // Cleared before reading, so a catalogue that fails to load is not tried again at the end of
    // every later run.
    m_reloadEngines = false;
    std::vector<TSEO> engines;
    std::vector<std::string> warnings;
    // A catalogue that cannot be read now leaves the list as it was.
    ReadCatalogue(*m_domDoc, AppDir() / "se.xml", engines, &warnings);
    // Ticks are carried over by target, because places can shift: with B ticked second and a new
    // list of A, C, B, the third row is ticked. They must be collected before SetEngines replaces
    // the old list.
    std::vector<std::string> tickedTargets;
    const std::vector<bool> ticked = m_engines->Ticked();
    for (size_t i = 0; i < ticked.size() && i < m_engines->Engines().size(); ++i)
        if (ticked[i])
            tickedTargets.push_back(m_engines->Engines()[i].Target);
    // Emptied first, since the new engines' items would otherwise join the old ones.
    m_history->pmChart()->clear();
    m_history->AddEngineMenuItems(engines);
    m_engines->SetEngines(std::move(engines), true);
    for (int i = 0; i < m_engines->clbEng()->count(); ++i)
        if (std::find(tickedTargets.begin(), tickedTargets.end(), m_engines->Engines()[static_cast<size_t>(i)].Target) !=
            tickedTargets.end())
            m_engines->clbEng()->item(i)->setCheckState(Qt::Checked);
    ShowCoolDowns();
    // The grid is set up for the new engines before the current node is shown in it.
    m_history->InitGrid();
    ShowCurrentNode();
    if (!warnings.empty()) {
        std::string text;
        for (const std::string& w : warnings)
            text += (text.empty() ? "" : "\n") + w;
        MessageBox::Show(this, MessageBox::Kind::Warning, Q(text), QMessageBox::Ok, QMessageBox::Ok);
    }
}

// ---- the overview ----

bool TfmMain::OverviewShown() const { return m_views->currentWidget() == m_overview; }

void TfmMain::ShowOverview() {
    if (!m_workspaceReady)
        return;
    m_views->setCurrentWidget(m_overview);
    m_journalSeen = Seen(JournalFile(DataDir(AppDir())));
    m_overview->Rebuild();
}

void TfmMain::ShowHistory() { m_views->setCurrentWidget(m_history); }

void TfmMain::OpenNode(const std::string& site, const std::string& keyword) {
    // An unknown node leaves the overview on screen.
    if (!SelectNode(site, keyword))
        return;
    // The node may have been the current one already: no change of node shows it.
    if (OverviewShown()) {
        ShowHistory();
        ShowCurrentNode();
    }
}

// ---- what the panes ask of the window ----

void TfmMain::ShowNode(const NodeRef& node) {
    if (m_workspaceReady)
        m_history->ShowNode(node);
}

NodeRef TfmMain::CurrentNode() const { return SiteTreePane::Ref(m_tree->rztSite()->currentItem()); }

std::vector<std::string> TfmMain::EngineNames() const { return m_engines->EngineNames(); }

// Calls the tree's handler directly: setting the current item to itself would send no signal.
void TfmMain::ShowCurrentNode() { m_tree->rztSiteChange(m_tree->rztSite()->currentItem()); }

const JournalIndex& TfmMain::RefreshedJournal() {
    m_run->ShowFailures();
    return m_run->Journal();
}

std::vector<RunNode> TfmMain::RunNodes() const { return m_tree->RunNodes(); }

const std::vector<TSEO>& TfmMain::Catalogue() const { return m_engines->Engines(); }

std::vector<bool> TfmMain::TickedEngines() const { return m_engines->Ticked(); }

const TProxy& TfmMain::Proxy() const { return AppProxy(); }

bool TfmMain::SelectNode(const std::string& site, const std::string& keyword) {
    QTreeWidgetItem* root = m_tree->Root();
    // A missing root ends the loop at once, and the result is false.
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* s = root->child(i);
        if (SiteTreePane::NodeText(s) != site)
            continue;
        if (keyword.empty()) {
            m_tree->rztSite()->setCurrentItem(s);
            return true;
        }
        // If this site lacks the keyword, the search goes on to later sites, so a second site of
        // the same name is looked at too.
        for (int k = 0; k < s->childCount(); ++k) {
            if (SiteTreePane::NodeText(s->child(k)) == keyword) {
                m_tree->rztSite()->setCurrentItem(s->child(k));
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> TfmMain::TickedCollectArgs() const {
    std::vector<std::string> args;
    const std::vector<TSEO>& engines = m_engines->Engines();
    const std::vector<bool> ticked = m_engines->Ticked();
    // Example: engine E, site S and keyword K under S, all ticked, give --engine E --site S
    // --keyword S K. A keyword takes two values because it is identified together with its site.
    for (size_t i = 0; i < engines.size() && i < ticked.size(); ++i)
        if (ticked[i])
            args.insert(args.end(), {"--engine", GbkToUtf8(engines[i].Name)});
    for (const RunNode& n : m_tree->RunNodes()) {
        if (!n.Ticked)
            continue;
        if (n.Level == 1)
            args.insert(args.end(), {"--site", GbkToUtf8(n.Text)});
        else if (n.Level == 2)
            args.insert(args.end(), {"--keyword", GbkToUtf8(n.SiteText), GbkToUtf8(n.Text)});
    }
    return args;
}

std::filesystem::path TfmMain::WorkspaceDir() const { return AppDir(); }

std::filesystem::path TfmMain::ShownFile() const { return m_history->ShownFile(); }

void TfmMain::ReloadView() { ShowCurrentNode(); }

} // namespace morvane::gui
