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
#include "xml/xmldocument.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <ctime>

namespace morvane::gui {

namespace {

// A click on the failures panel opens their list.
class FailurePanelClick : public QObject {
public:
    FailurePanelClick(RunController* run, QObject* parent) : QObject(parent), m_run(run) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            Guarded([this] { m_run->ShowFailureList(); });
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    RunController* m_run;
};

} // namespace

std::function<bool()>& TfmMain::XmlComponentCheck() {
    static std::function<bool()> check = XmlComponentAvailable;
    return check;
}

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Morvane"));
    // The package's drawing, built into the program (the installed theme's copy is the desktop's).
    setWindowIcon(QIcon(QStringLiteral(":/icons/io.github.morvane.Morvane.png")));
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    m_run = new RunController(static_cast<RunController::Owner&>(*this), this);
    m_tree = new SiteTreePane(static_cast<SiteTreePane::Owner&>(*this));
    m_engines = new EnginePane;
    m_history = new HistoryPane(static_cast<HistoryPane::Owner&>(*this));
    BuildCommands();
    BuildToolBar();

    auto* left = new QSplitter(Qt::Vertical);
    left->addWidget(m_tree);
    left->addWidget(m_engines);
    left->setSizes({260, 200});
    auto* panes = new QSplitter(Qt::Horizontal);
    panes->addWidget(left);
    panes->addWidget(m_history);
    panes->setStretchFactor(1, 1);
    panes->setSizes({195, 610});
    setCentralWidget(panes);
    BuildFirstStart();

    BuildStatusBar();
    resize(805, 620);
}

TfmMain::~TfmMain() { AppEvents::SetDomDoc(nullptr); }

// The window's own commands; each dialog is made afresh and waited for, nothing is read back.
void TfmMain::BuildCommands() {
    auto command = [this](const char* caption, QStyle::StandardPixmap icon, std::function<void()> handler) {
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
        dlgSE.exec();
    });
    m_actSchedule = command("定时采集…", QStyle::SP_BrowserReload, [this] {
        TdlgSchedule dlgSchedule(AppDir(), TickedCollectArgs(), this);
        dlgSchedule.exec();
    });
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
    for (QAction* a : {m_run->actGet(), m_actSchedule, m_run->actStop(), m_actImp, m_actReg, m_actSubmit, m_actSet})
        m_toolBar->addAction(a);
    m_toolBar->addSeparator();
    for (QAction* a : {m_actAbout, m_actClose})
        m_toolBar->addAction(a);
}

void TfmMain::BuildStatusBar() {
    // The status bar's own stretch after them takes the room they leave.
    for (StatusPanel*& panel : m_statusPanel) {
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
    connect(m_engines, &EnginePane::ClearCoolDownRequested, this, [this](int i) { Guarded([&] { ClearCoolDown(i); }); });
    // Panel 2: the failures of the most recent run, whichever program ran it; a click lists them.
    m_statusPanel[2]->installEventFilter(new FailurePanelClick(m_run, this));
    m_statusPanel[2]->setCursor(Qt::PointingHandCursor);
}

// ---- cool-downs ----

TfmMain::SeenFile TfmMain::Seen(const fs::path& file) {
    SeenFile seen;
    std::error_code ec;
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
    const SeenFile coolDownNow = Seen(CoolDownFile(data));
    const SeenFile checksNow = Seen(EngineLogFile(data));
    try {
        if (!(coolDownNow == m_coolDownSeen)) {
            m_coolDowns = LoadCoolDowns(data);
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
    if (i < 0 || static_cast<size_t>(i) >= engines.size())
        return;
    const std::string target = engines[static_cast<size_t>(i)].Target;
    ChangeCoolDowns(DataDir(AppDir()), [&](std::vector<EngineCoolDown>& entries) { return RemoveCoolDown(entries, target); });
    ShowCoolDowns();
}

// ---- start-up ----

void TfmMain::FormCreate() {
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
    m_workspaceReady = true;
    Guarded([this] {
        LoadWorkspace();
        m_history->InitGrid();
        ShowFirstStart();
        if (const std::string warning = LoadProxy(AppProxy(), SettingsFile(AppDir())); !warning.empty())
            MessageBox::Show(this, MessageBox::Kind::Warning, Q(warning), QMessageBox::Ok, QMessageBox::Ok);
        if (!IsOnline())
            m_statusPanel[0]->setText(QStringLiteral("离线状态"));
    });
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
    column->addWidget(takeCentralWidget(), 1);
    setCentralWidget(central);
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
    m_history->AddEngineMenuItems(engines);
    m_engines->SetEngines(std::move(engines), true);
    ShowCoolDowns();
    m_tree->LoadSites(&warnings);
    // Elements the readers could not list, and files whose changes could not be saved.
    if (!warnings.empty()) {
        std::string text;
        for (const std::string& w : warnings)
            text += (text.empty() ? "" : "\n") + w;
        MessageBox::Show(this, MessageBox::Kind::Warning, Q(text), QMessageBox::Ok, QMessageBox::Ok);
    }
}

// ---- what the panes ask of the window ----

void TfmMain::ShowNode(const NodeRef& node) {
    if (m_workspaceReady)
        m_history->ShowNode(node);
}

NodeRef TfmMain::CurrentNode() const { return SiteTreePane::Ref(m_tree->rztSite()->currentItem()); }

std::vector<std::string> TfmMain::EngineNames() const { return m_engines->EngineNames(); }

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
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* s = root->child(i);
        if (SiteTreePane::NodeText(s) != site)
            continue;
        if (keyword.empty()) {
            m_tree->rztSite()->setCurrentItem(s);
            return true;
        }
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
