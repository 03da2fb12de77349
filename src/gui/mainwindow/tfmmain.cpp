#include "gui/mainwindow/tfmmain.h"

#include "data/chartaxes.h"
#include "data/collect.h"
#include "data/export.h"
#include "data/history.h"
#include "data/proxy.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/filedialog.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/dialogs/taboutbox.h"
#include "gui/dialogs/tdlgset.h"
#include "gui/import/tdlgimp.h"
#include "gui/submit/tdlgsubmit.h"
#include "gui/wizard/tdlgse.h"
#include "platform/online.h"
#include "query/engine.h"
#include "query/journalindex.h"
#include "regex/namerules.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <algorithm>
#include <QAction>
#include <QKeySequence>
#include <QItemSelectionModel>
#include <QGuiApplication>
#include <QClipboard>
#include <QEvent>
#include <QTableWidget>
#include <QDialog>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QChart>
#include <QChartView>
#include <QCategoryAxis>
#include <QCursor>
#include <QFontMetrics>
#include <QScatterSeries>
#include <QToolTip>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QMetaObject>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>

namespace morvane::gui {

TProxy& AppProxy() {
    static TProxy proxy;
    return proxy;
}

// Hands worker notifications to the window's thread; once the window is gone they are
// dropped, so a worker that outlives the window touches nothing of it.
class WindowPoster : public IMainThreadPoster {
public:
    explicit WindowPoster(QObject* receiver) : m_receiver(receiver) {}
    void Post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_receiver)
            QMetaObject::invokeMethod(m_receiver, [fn = std::move(fn)] { Guarded(fn); }, Qt::QueuedConnection);
    }
    void PostDelayed(int ms, std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_mutex);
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

// A click on the failures panel opens their list.
class FailurePanelClick : public QObject {
public:
    explicit FailurePanelClick(TfmMain* window) : QObject(window), m_window(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            Guarded([this] { m_window->ShowFailureList(); });
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TfmMain* m_window;
};

class PanelSink : public IStatusSink {
public:
    explicit PanelSink(QLabel* panel) : m_panel(panel) {}
    void SetStatusText(const std::string& gbk) override {
        if (m_panel)
            m_panel->setText(Q(gbk));
    }

private:
    QPointer<QLabel> m_panel;
};

const char* kNewSite = "New Site";
const char* kNewKeyword = "New Keyword";
constexpr int kCheckRole = Qt::UserRole + 1; // the check state last reported
// The name's own bytes: a name from site.xml that is not all GBK shows "?" for what it
// cannot show, and read back from the label it would become another name.
constexpr int kNameRole = Qt::UserRole + 2;

} // namespace

// In-place edits end here: an accepted text goes through the edited handler, which may
// replace it (a refused text restores the old one); a cancelled edit never arrives.
class TreeEditDelegate : public QStyledItemDelegate {
public:
    TreeEditDelegate(TfmMain* owner, QObject* parent) : QStyledItemDelegate(parent), m_owner(owner) {}
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line)
            return;
        QTreeWidgetItem* node = m_owner->rztSite->itemFromIndex(index);
        std::string text = G(line->text());
        bool done = false;
        Guarded([&] {
            m_owner->rztSiteEdited(node, text);
            done = true;
        });
        if (done) {
            model->setData(index, Q(text), Qt::EditRole);
            node->setData(0, kNameRole, QByteArray::fromStdString(text));
            node->setToolTip(0, Q(text));
            // The view follows the node: its title and grid from the new name's file.
            if (m_owner->rztSite->currentItem() == node)
                Guarded([&] { m_owner->rztSiteChange(node); });
        }
    }

private:
    TfmMain* m_owner;
};

SiteTree::SiteTree(TfmMain* owner) : QTreeWidget(owner), m_owner(owner) {}

bool SiteTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger == QAbstractItemView::NoEditTriggers || !index.isValid())
        return QTreeWidget::edit(index, trigger, event);
    QTreeWidgetItem* node = itemFromIndex(index);
    // Only the edit triggers the tree allows get here; the root's text is never edited.
    if (!(editTriggers() & trigger) && trigger != QAbstractItemView::AllEditTriggers)
        return QTreeWidget::edit(index, trigger, event);
    if (!m_owner->rztSiteEditing(node))
        return false;
    return QTreeWidget::edit(index, trigger, event);
}

std::function<bool()>& TfmMain::XmlComponentCheck() {
    static std::function<bool()> check = XmlComponentAvailable;
    return check;
}

TfmMain::TfmMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Morvane"));
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    m_rootIcon = style()->standardIcon(QStyle::SP_DirHomeIcon);
    m_siteIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    m_keywordIcon = style()->standardIcon(QStyle::SP_FileIcon);
    BuildActions();
    BuildLayout();
    m_poster = std::make_shared<WindowPoster>(this);
    m_status = std::make_shared<PanelSink>(statusPanel[0]);
    resize(805, 620);
}

TfmMain::~TfmMain() {
    m_poster->Detach();
    AppEvents::SetDomDoc(nullptr);
}

void TfmMain::BuildActions() {
    auto make = [this](const char* caption, QStyle::StandardPixmap icon) {
        auto* a = new QAction(style()->standardIcon(icon), QString::fromUtf8(caption), this);
        return a;
    };
    actNewSite = make("新增站点", QStyle::SP_FileDialogNewFolder);
    actNewKey = make("新增关键字", QStyle::SP_FileIcon);
    actDel = make("删除", QStyle::SP_TrashIcon);
    actEdit = make("编辑", QStyle::SP_FileDialogDetailedView);
    actImp = make("导入数据", QStyle::SP_DialogOpenButton);
    actSet = make("代理设置", QStyle::SP_ComputerIcon);
    actClose = make("退出程序", QStyle::SP_DialogCloseButton);
    actGet = make("数据采集", QStyle::SP_BrowserReload);
    actStop = make("停止采集", QStyle::SP_BrowserStop);
    actStop->setEnabled(false);
    actAbout = make("关于Morvane", QStyle::SP_MessageBoxInformation);
    actReg = make("引擎配置", QStyle::SP_FileDialogContentsView);
    actDelRow = make("删除当前行", QStyle::SP_DialogDiscardButton);
    actGC = make("清除垃圾数据", QStyle::SP_DialogResetButton);
    actSubmit = make("网站提交", QStyle::SP_ArrowUp);
    actExport = make("导出CSV…", QStyle::SP_DialogSaveButton);
    // The import is not offered: nothing enables it.
    actImp->setEnabled(false);

    connect(actNewSite, &QAction::triggered, this, [this] { Guarded([this] { actNewSiteExecute(); }); });
    connect(actNewKey, &QAction::triggered, this, [this] { Guarded([this] { actNewKeyExecute(); }); });
    connect(actDel, &QAction::triggered, this, [this] { Guarded([this] { actDelExecute(); }); });
    connect(actEdit, &QAction::triggered, this, [this] { Guarded([this] { actEditExecute(); }); });
    connect(actClose, &QAction::triggered, this, [this] { close(); });
    // Each command makes its dialog afresh and waits for it; nothing is read back.
    connect(actReg, &QAction::triggered, this, [this] {
        Guarded([this] {
            TdlgSE dlgSE(EngineList, this);
            dlgSE.exec();
        });
    });
    connect(actImp, &QAction::triggered, this, [this] {
        Guarded([this] {
            TdlgImp dlgImp(this, this);
            dlgImp.exec();
        });
    });
    connect(actSet, &QAction::triggered, this, [this] {
        Guarded([this] {
            TdlgSet dlgSet(this);
            dlgSet.exec();
        });
    });
    connect(actAbout, &QAction::triggered, this, [this] {
        Guarded([this] {
            TAboutBox aboutBox(this);
            aboutBox.exec();
        });
    });
    connect(actSubmit, &QAction::triggered, this, [this] {
        Guarded([this] {
            TdlgSubmit dlgSubmit(this, m_siteIcon);
            dlgSubmit.exec();
        });
    });
    connect(actGet, &QAction::triggered, this, [this] { Guarded([this] { actGetExecute(); }); });
    connect(actStop, &QAction::triggered, this, [this] { Guarded([this] { actStopExecute(); }); });
    connect(actDelRow, &QAction::triggered, this, [this] { Guarded([this] { actDelRowExecute(); }); });
    connect(actGC, &QAction::triggered, this, [this] { Guarded([this] { actGCExecute(); }); });
    connect(actExport, &QAction::triggered, this, [this] { Guarded([this] { actExportExecute(); }); });
}

void TfmMain::BuildLayout() {
    auto* tools = addToolBar(QStringLiteral("ToolBar1"));
    tools->setObjectName(QStringLiteral("ToolBar1"));
    tools->setMovable(false);
    tools->setIconSize(QSize(32, 32));
    tools->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tools->addSeparator();
    for (QAction* a : {actGet, actStop, actImp, actReg, actSubmit, actSet})
        tools->addAction(a);
    tools->addSeparator();
    tools->addAction(actAbout);
    tools->addAction(actClose);

    // Left pane: the tree and the engine list.
    auto* left = new QSplitter(Qt::Vertical);
    auto* treePane = new QWidget;
    auto* treeBox = new QVBoxLayout(treePane);
    treeBox->setContentsMargins(0, 0, 0, 0);
    treeBox->setSpacing(0);
    auto* header4 = new QWidget;
    header4->setFixedHeight(30);
    auto* h4 = new QHBoxLayout(header4);
    h4->setContentsMargins(0, 0, 2, 0);
    h4->addWidget(new QLabel(QStringLiteral("   站点和关键字")));
    h4->addStretch();
    auto speed = [&](QToolButton*& b, const char* hint, QAction* like) {
        b = new QToolButton;
        b->setAutoRaise(true);
        b->setIcon(like->icon());
        b->setToolTip(QString::fromUtf8(hint));
        h4->addWidget(b);
    };
    speed(sbNewSite, "增加站点", actNewSite);
    speed(sbNewKey, "增加关键字", actNewKey);
    speed(sbEdit, "编辑当前站点或关键字", actEdit);
    speed(sbDel, "删除当前站点或关键字", actDel);
    sbNewKey->setEnabled(false);
    sbEdit->setEnabled(false);
    sbDel->setEnabled(false);
    connect(sbNewSite, &QToolButton::clicked, this, [this] { Guarded([this] { actNewSiteExecute(); }); });
    connect(sbNewKey, &QToolButton::clicked, this, [this] { Guarded([this] { actNewKeyExecute(); }); });
    connect(sbEdit, &QToolButton::clicked, this, [this] { Guarded([this] { actEditExecute(); }); });
    connect(sbDel, &QToolButton::clicked, this, [this] { Guarded([this] { actDelExecute(); }); });
    treeBox->addWidget(header4);

    rztSite = new SiteTree(this);
    rztSite->setObjectName(QStringLiteral("rztSite"));
    rztSite->setHeaderHidden(true);
    rztSite->setIndentation(19);
    rztSite->setSelectionMode(QAbstractItemView::ExtendedSelection);
    rztSite->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    rztSite->setItemDelegate(new TreeEditDelegate(this, rztSite));
    rztSite->setContextMenuPolicy(Qt::CustomContextMenu);
    rztSite->setMinimumHeight(120);
    treeBox->addWidget(rztSite);
    connect(rztSite, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        if (cur)
            Guarded([this, cur] { rztSiteChange(cur); });
    });
    connect(rztSite, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        auto state = item->checkState(0);
        if (item->data(0, kCheckRole).toInt() == static_cast<int>(state))
            return;
        item->setData(0, kCheckRole, static_cast<int>(state));
        Guarded([this, item, state] { rztSiteStateChange(item, state); });
    });

    pmTree = new QMenu(this);
    pmTree->addAction(actNewSite);
    pmTree->addAction(actNewKey);
    pmTree->addAction(actEdit);
    pmTree->addSeparator();
    pmTree->addAction(actDel);
    connect(rztSite, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QTreeWidgetItem* under = rztSite->itemAt(pos);
        m_popupNode = under ? under : rztSite->currentItem();
        pmTreePopup(m_popupNode);
        pmTree->exec(rztSite->viewport()->mapToGlobal(pos));
        m_popupNode = nullptr;
    });

    auto* engPane = new QWidget;
    auto* engBox = new QVBoxLayout(engPane);
    engBox->setContentsMargins(0, 0, 0, 0);
    engBox->setSpacing(0);
    auto* header5 = new QWidget;
    header5->setFixedHeight(30);
    auto* h5 = new QHBoxLayout(header5);
    h5->setContentsMargins(0, 0, 4, 0);
    h5->addWidget(new QLabel(QStringLiteral("   搜索引擎")));
    h5->addStretch();
    cbAllSe = new QCheckBox(QStringLiteral("全选"));
    h5->addWidget(cbAllSe);
    connect(cbAllSe, &QCheckBox::clicked, this, [this] { Guarded([this] { cbAllSeClick(); }); });
    engBox->addWidget(header5);
    clbEng = new QListWidget;
    clbEng->setObjectName(QStringLiteral("clbEng"));
    engBox->addWidget(clbEng);
    left->addWidget(treePane);
    left->addWidget(engPane);
    left->setSizes({260, 200});

    // Right pane: title, grid and chart.
    auto* right = new QSplitter(Qt::Vertical);
    auto* top = new QWidget;
    auto* topBox = new QVBoxLayout(top);
    topBox->setContentsMargins(0, 0, 0, 0);
    topBox->setSpacing(0);
    auto* title = new QWidget;
    title->setFixedHeight(30);
    auto* th = new QHBoxLayout(title);
    th->setContentsMargins(4, 0, 4, 0);
    rbSite = new QRadioButton(QStringLiteral("网页收录"));
    rbLink = new QRadioButton(QStringLiteral("外部链接"));
    rbSite->setChecked(true);
    th->addWidget(rbSite);
    th->addWidget(rbLink);
    pnTitle = new QLabel;
    pnTitle->setAlignment(Qt::AlignCenter);
    pnTitle->setStyleSheet(QStringLiteral("color: blue;"));
    th->addWidget(pnTitle, 1);
    connect(rbSite, &QRadioButton::clicked, this, [this] { Guarded([this] { rbSiteClick(); }); });
    connect(rbLink, &QRadioButton::clicked, this, [this] { Guarded([this] { rbLinkClick(); }); });
    topBox->addWidget(title);

    gridModel = new HistoryModel(this);
    grid = new QTableView;
    grid->setObjectName(QStringLiteral("grid"));
    grid->setModel(gridModel);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(19);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    pmGrid = new QMenu(this);
    pmGrid->addAction(actDelRow);
    pmGrid->addSeparator();
    pmGrid->addAction(actGC);
    pmGrid->addSeparator();
    pmGrid->addAction(actExport);
    connect(grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmGrid->exec(grid->viewport()->mapToGlobal(pos)); });
    // Deleting needs a chosen run: nothing is deleted unasked.
    actDelRow->setEnabled(false);
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateGridActions(); });
    connect(gridModel, &QAbstractItemModel::modelReset, this, [this] { UpdateGridActions(); });
    actCopy = new QAction(QStringLiteral("复制"), grid);
    actCopy->setShortcut(QKeySequence::Copy);
    actCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    grid->addAction(actCopy);
    connect(actCopy, &QAction::triggered, this, [this] { Guarded([this] { actCopyExecute(); }); });
    topBox->addWidget(grid);

    m_chart = new QChart;
    m_chart->legend()->hide();
    // The time axis is labelled at the runs themselves: a date-time axis would space its
    // ticks evenly between instants that are no runs.
    m_axisX = new QCategoryAxis;
    m_axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_axisLeft = new QValueAxis;
    m_axisRight = new QValueAxis;
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisLeft, Qt::AlignLeft);
    m_chart->addAxis(m_axisRight, Qt::AlignRight);
    for (QValueAxis* axis : {m_axisLeft, m_axisRight}) {
        // Ticks at whole multiples of the step, so a label names exactly its line.
        axis->setLabelFormat(QStringLiteral("%.0f"));
        axis->setTickType(QValueAxis::TicksDynamic);
        axis->setTickAnchor(0);
        const ValueScale empty = CountScale(0, 0);
        axis->setRange(empty.Min, empty.Max);
        axis->setTickInterval(empty.Step);
    }
    m_axisX->setRange(0, 1);
    seLines = new QLineSeries;
    // Points are shown: a run between two not-found ones is a point without a line.
    seLines->setPointsVisible(true);
    seLines->setMarkerSize(5);
    AttachChartSeries(seLines);
    m_notFound = new QScatterSeries;
    m_notFound->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    m_notFound->setMarkerSize(9);
    m_notFound->setColor(Qt::gray);
    m_notFound->setBorderColor(Qt::darkGray);
    m_notFound->setPointLabelsFormat(QStringLiteral("未找到"));
    m_notFound->setPointLabelsVisible(true);
    m_notFound->setPointLabelsClipping(false);
    AttachChartSeries(m_notFound);
    // After the layout, not inside it: the labels are part of what it lays out.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { LabelTimeAxis(); }, Qt::QueuedConnection);
    chart = new QChartView(m_chart);
    chart->setObjectName(QStringLiteral("chart"));
    chart->setRenderHint(QPainter::Antialiasing);
    chart->setToolTip(QStringLiteral("鼠标右键切换其他搜索引擎"));
    chart->setContextMenuPolicy(Qt::CustomContextMenu);
    pmChart = new QMenu(this);
    connect(chart, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!pmChart->isEmpty())
            pmChart->exec(chart->viewport()->mapToGlobal(pos));
    });
    right->addWidget(top);
    right->addWidget(chart);
    right->setSizes({240, 260});

    auto* panes = new QSplitter(Qt::Horizontal);
    panes->addWidget(left);
    panes->addWidget(right);
    panes->setStretchFactor(1, 1);
    panes->setSizes({195, 610});
    setCentralWidget(panes);

    const int widths[4] = {300, 400, 50, 50};
    for (int i = 0; i < 4; ++i) {
        statusPanel[i] = new QLabel;
        statusPanel[i]->setMinimumWidth(widths[i]);
        statusBar()->addWidget(statusPanel[i], i == 1 ? 1 : 0);
    }
    statusPanel[0]->setText(QStringLiteral("在线状态"));
    // Panel 2: the failures of the most recent run, whichever program ran it; a click lists them.
    statusPanel[2]->installEventFilter(new FailurePanelClick(this));
    statusPanel[2]->setCursor(Qt::PointingHandCursor);
    m_liveReload = new QTimer(this);
    m_liveReload->setSingleShot(true);
    m_liveReload->setInterval(500);
    connect(m_liveReload, &QTimer::timeout, this, [this] { Guarded([this] { rztSiteChange(rztSite->currentItem()); }); });
    m_journalTimer = new QTimer(this);
    m_journalTimer->setInterval(2000);
    connect(m_journalTimer, &QTimer::timeout, this, [this] { ShowFailures(); });

    Timer1 = new QTimer(this);
    Timer1->setInterval(10000);
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
}

// ---- start-up ----

void TfmMain::FormCreate() {
    if (!XmlComponentCheck()()) {
        MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("文件msxml4.dll未注册，请从微软网站安装！"),
                         QMessageBox::Abort, QMessageBox::Abort);
        sbNewSite->disconnect(this);
        actReg->setEnabled(false);
        return;
    }
    m_domDoc = std::make_unique<XmlDocument>();
    AppEvents::SetDomDoc(m_domDoc.get());
    (void)AppProxy();
    m_workspaceReady = true;
    Guarded([this] {
        LoadWorkspace();
        InitGrid();
        if (QTreeWidgetItem* root = Root())
            rztSite->expandItem(root);
        if (const std::string warning = LoadProxy(AppProxy(), SettingsFile(AppDir())); !warning.empty())
            MessageBox::Show(this, MessageBox::Kind::Warning, Q(warning), QMessageBox::Ok, QMessageBox::Ok);
        if (!IsOnline())
            statusPanel[0]->setText(QStringLiteral("离线状态"));
    });
    ShowFailures();
    m_journalTimer->start();
}

// The journal is read only as far as it has grown; a journal that cannot be read shows nothing.
void TfmMain::ShowFailures() {
    if (!m_workspaceReady)
        return;
    try {
        m_journalIndex.Refresh(JournalFile(DataDir(AppDir())));
    } catch (const EMorvane&) {
        return;
    }
    const JournalRun* run = m_journalIndex.LatestRun();
    const size_t failed = run ? run->Failures.size() : 0;
    statusPanel[2]->setText(failed ? QStringLiteral("失败 %1").arg(failed) : QString());
    statusPanel[2]->setToolTip(failed ? QStringLiteral("第%1次采集(%2)有%3个查询失败，点击查看")
                                            .arg(run->Run)
                                            .arg(Q(run->Stamp))
                                            .arg(failed)
                                      : QString());
}

void TfmMain::ShowFailureList() {
    ShowFailures();
    const JournalRun* run = m_journalIndex.LatestRun();
    if (!run || run->Failures.empty())
        return;
    QDialog dlg(this);
    dlg.setObjectName(QStringLiteral("dlgFailures"));
    dlg.setWindowTitle(QStringLiteral("失败的查询 - %1").arg(Q(run->Stamp)));
    auto* table = new QTableWidget(static_cast<int>(run->Failures.size()), 3, &dlg);
    table->setObjectName(QStringLiteral("tblFailures"));
    table->setHorizontalHeaderLabels({QStringLiteral("搜索引擎"), QStringLiteral("节点"), QStringLiteral("原因")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < table->rowCount(); ++i) {
        const JournalEntry& f = run->Failures[static_cast<size_t>(i)];
        std::string node = f.Name;
        if (node.size() > 4 && node.compare(node.size() - 4, 4, ".dat") == 0)
            node.resize(node.size() - 4);
        table->setItem(i, 0, new QTableWidgetItem(Q(f.Engine)));
        table->setItem(i, 1, new QTableWidgetItem(Q(node)));
        auto* reason = new QTableWidgetItem(Q(f.Value));
        reason->setToolTip(Q(f.Value));
        table->setItem(i, 2, reason);
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(table);
    dlg.resize(720, 360);
    dlg.exec();
}

void TfmMain::LoadWorkspace() {
    EngineList.clear();
    try {
        ReadCatalogue(*m_domDoc, AppDir() / "se.xml", EngineList);
    } catch (const EConvertError&) {
        // The engines read before the bad one are listed in the chart menu only.
        AddEngineMenuItems();
        throw;
    }
    AddEngineMenuItems();
    for (const TSEO& e : EngineList) {
        auto* item = new QListWidgetItem(Q(e.Name), clbEng);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }

    SiteList sites(*m_domDoc, AppDir());
    std::vector<SiteEntry> entries = sites.Read();
    rztSite->blockSignals(true);
    QTreeWidgetItem* root = AddNode(nullptr, Gbk("全部站点"), 0);
    for (const SiteEntry& s : entries) {
        QTreeWidgetItem* site = AddNode(root, s.Name, 1);
        for (const std::string& k : s.Keywords)
            AddNode(site, k, 2);
    }
    rztSite->blockSignals(false);
}

void TfmMain::AddEngineMenuItems() {
    for (size_t i = 0; i < EngineList.size(); ++i) {
        QAction* item = pmChart->addAction(Q(Gbk("显示") + EngineList[i].Name + Gbk("曲线")));
        item->setCheckable(true);
        item->setData(static_cast<int>(i));
        item->setChecked(i == 0);
        connect(item, &QAction::triggered, this, [this, item] { Guarded([this, item] { SeSetClick(item); }); });
    }
}

QTreeWidgetItem* TfmMain::AddNode(QTreeWidgetItem* parent, const std::string& text, int level) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(rztSite);
    node->setText(0, Q(text));
    // A long name cut by the pane's width reads whole in its tip.
    node->setToolTip(0, Q(text));
    node->setData(0, kNameRole, QByteArray::fromStdString(text));
    node->setIcon(0, level == 0 ? m_rootIcon : level == 1 ? m_siteIcon : m_keywordIcon);
    Qt::ItemFlags flags = node->flags() | Qt::ItemIsUserCheckable;
    if (level > 0)
        flags |= Qt::ItemIsEditable;
    node->setFlags(flags);
    node->setData(0, kCheckRole, static_cast<int>(Qt::Unchecked));
    node->setCheckState(0, Qt::Unchecked);
    return node;
}

// ---- the tree ----

QTreeWidgetItem* TfmMain::AddSiteNode(const std::string& site) {
    QTreeWidgetItem* root = Root();
    return root ? AddNode(root, site, 1) : nullptr;
}

int TfmMain::Level(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

QTreeWidgetItem* TfmMain::CurrentNode() const { return m_popupNode ? m_popupNode : rztSite->currentItem(); }

QTreeWidgetItem* TfmMain::Root() const { return rztSite->topLevelItemCount() ? rztSite->topLevelItem(0) : nullptr; }

std::string TfmMain::NodeText(const QTreeWidgetItem* node) {
    if (!node)
        return std::string();
    std::string name = node->data(0, kNameRole).toByteArray().toStdString();
    return !name.empty() && Q(name) == node->text(0) ? name : G(node->text(0));
}

void TfmMain::StartEdit(QTreeWidgetItem* node) {
    rztSite->setCurrentItem(node);
    rztSite->scrollToItem(node);
    rztSite->editItem(node, 0);
}

void TfmMain::actNewSiteExecute() {
    QTreeWidgetItem* root = Root();
    if (!m_domDoc || !root)
        return;
    QTreeWidgetItem* node = AddNode(root, kNewSite, 1);
    rztSite->expandItem(root);
    StartEdit(node);
}

void TfmMain::actNewKeyExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) == 0)
        return;
    QTreeWidgetItem* site = Level(cur) == 1 ? cur : cur->parent();
    QTreeWidgetItem* node = AddNode(site, kNewKeyword, 2);
    rztSite->expandItem(site);
    StartEdit(node);
}

void TfmMain::actEditExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) == 0)
        return;
    StartEdit(cur);
}

void TfmMain::actDelExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) == 0)
        return;
    const std::string text = NodeText(cur);
    const bool site = Level(cur) == 1;
    const std::string question = site ? Gbk("是否删除站点“ ") + text + Gbk("” 及其关键字？")
                                      : Gbk("是否删除关键字“ ") + text + Gbk(" ”？");
    if (MessageBox::Show(this, MessageBox::Kind::Confirmation, Q(question), QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::Yes) != QMessageBox::Yes)
        return;
    SiteList sites(*m_domDoc, AppDir());
    if (site)
        sites.DeleteSite(text);
    else
        sites.DeleteKeyword(NodeText(cur->parent()), text);
    m_popupNode = nullptr;
    delete cur;
}

bool TfmMain::rztSiteEditing(QTreeWidgetItem* node) {
    if (!node || Level(node) == 0)
        return false;
    OldNodeText = NodeText(node);
    return true;
}

bool TfmMain::IsValidNodeText(QTreeWidgetItem* node, const std::string& text) const {
    switch (Level(node)) {
    case 1: return IsSiteName(text);
    case 2: return IsValidFileName(text);
    default: return false;
    }
}

bool TfmMain::SiblingExists(QTreeWidgetItem* node, const std::string& text) const {
    QTreeWidgetItem* parent = node->parent();
    auto sibling = [&](int i) { return parent ? parent->child(i) : rztSite->topLevelItem(i); };
    int count = parent ? parent->childCount() : rztSite->topLevelItemCount();
    int self = parent ? parent->indexOfChild(node) : rztSite->indexOfTopLevelItem(node);
    for (int i = self - 1; i >= 0; --i)
        if (NodeText(sibling(i)) == text)
            return true;
    for (int i = self + 1; i < count; ++i)
        if (NodeText(sibling(i)) == text)
            return true;
    return false;
}

void TfmMain::rztSiteEdited(QTreeWidgetItem* node, std::string& text) {
    if (!IsValidNodeText(node, text)) {
        MessageBox::Show(this, MessageBox::Kind::Error, Q("[" + text + Gbk("]不符合输入要求！")));
        text = OldNodeText;
        return;
    }
    if (SiblingExists(node, text)) {
        MessageBox::Show(this, MessageBox::Kind::Error, Q(Gbk("已经存在[") + text + Gbk("]！")));
        text = OldNodeText;
        return;
    }
    // A site takes its keywords' names into every one of their history files.
    std::vector<std::string> keywords;
    if (Level(node) == 1)
        for (int i = 0; i < node->childCount(); ++i)
            keywords.push_back(NodeText(node->child(i)));
    if (Level(node) == 1 ? !HistoryNamesFit(text, keywords) : !HistoryNamesFit(NodeText(node->parent()), {text})) {
        MessageBox::Show(this, MessageBox::Kind::Error, Q(NameTooLongText(text)));
        text = OldNodeText;
        return;
    }
    if (!m_domDoc)
        return;
    SiteList sites(*m_domDoc, AppDir());
    if (Level(node) == 1) {
        if (OldNodeText == kNewSite)
            sites.AddSite(text);
        else
            sites.RenameSite(OldNodeText, text);
        EnsureDataFile(SiteHistoryName(text));
        EnsureDataFile(LinkHistoryName(text));
    } else {
        const std::string site = NodeText(node->parent());
        if (OldNodeText == kNewKeyword)
            sites.AddKeyword(site, text);
        else
            sites.RenameKeyword(site, OldNodeText, text);
        EnsureDataFile(KeywordHistoryName(site, text));
    }
}

void TfmMain::rztSiteStateChange(QTreeWidgetItem* node, Qt::CheckState state) {
    if (Level(node) != 0 || m_inStateChange)
        return;
    m_inStateChange = true;
    for (int i = 0; i < node->childCount(); ++i)
        node->child(i)->setCheckState(0, state);
    m_inStateChange = false;
}

void TfmMain::pmTreePopup(QTreeWidgetItem* node) {
    const bool notRoot = node && Level(node) != 0;
    actNewKey->setEnabled(notRoot);
    actEdit->setEnabled(notRoot);
    actDel->setEnabled(notRoot);
}

// ---- history views ----

void TfmMain::InitGrid() {
    QStringList headers{QStringLiteral("No."), QStringLiteral("日期")};
    for (int i = 0; i < clbEng->count(); ++i)
        headers << clbEng->item(i)->text();
    gridModel->SetHeaders(headers);
    // "No." wide enough for six digits: a long history never shows "2…".
    grid->setColumnWidth(0, grid->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    grid->setColumnWidth(1, 150);
}

std::filesystem::path TfmMain::NodeHistoryFile(QTreeWidgetItem* node, bool& named) const {
    named = false;
    std::string bare;
    switch (Level(node)) {
    case 1: bare = rbSite->isChecked() ? SiteHistoryName(NodeText(node)) : LinkHistoryName(NodeText(node)); break;
    case 2: bare = KeywordHistoryName(NodeText(node->parent()), NodeText(node)); break;
    default: return {};
    }
    named = true;
    return DataFilePath(DataDir(), bare);
}

void TfmMain::ClearGridRows() { gridModel->Clear(); }

void TfmMain::rztSiteChange(QTreeWidgetItem* node) {
    const bool notRoot = node && Level(node) != 0;
    sbNewKey->setEnabled(notRoot);
    sbEdit->setEnabled(notRoot);
    sbDel->setEnabled(notRoot);
    if (!notRoot || !m_workspaceReady)
        return;
    const std::string text = NodeText(node);
    if (Level(node) == 1)
        pnTitle->setText(Q("[" + text + (rbSite->isChecked() ? Gbk("]的网页收录量") : Gbk("]的网站外链数"))));
    else
        pnTitle->setText(Q("[" + NodeText(node->parent()) + Gbk("]中[") + text + Gbk("]的关键字排名")));
    std::filesystem::path file;
    bool named = false;
    try {
        file = NodeHistoryFile(node, named);
    } catch (const EInOutError&) {
        named = false; // a name no file can have: there is no history to show
    }
    m_shownFile = named ? file : std::filesystem::path();
    ShowGridFailures();
    std::error_code ec;
    if (named && std::filesystem::exists(file, ec)) {
        LoadHistory(file);
        DrawChart(ChartEngine);
    } else {
        ClearGridRows();
    }
}

// Empty cells of the shown file's runs whose query failed say why, from the journal.
void TfmMain::ShowGridFailures() {
    ShowFailures();
    if (m_shownFile.empty()) {
        gridModel->SetFailureLookup({});
        return;
    }
    const std::string bareName = Utf8ToGbk(m_shownFile.filename().string());
    std::vector<std::string> engines;
    for (int i = 0; i < clbEng->count(); ++i)
        engines.push_back(G(clbEng->item(i)->text()));
    gridModel->SetFailureLookup([this, bareName, engines](const std::string& stamp, size_t engine) -> const std::string* {
        return engine < engines.size() ? m_journalIndex.FailureReason(stamp, engines[engine], bareName) : nullptr;
    });
}

// A query that wrote to (or failed for) the shown file brings its value into view
// without the node being selected again: at most twice a second, and once more when
// every query has ended.
void TfmMain::QueryEndedFor(const std::string& fileName) {
    if (m_shownFile.empty())
        return;
    // The last query of all reloads the view in any case, after the same short delay, so
    // the end of the run is shown first.
    if ((RunningWorkers() == 0 || std::filesystem::path(fileName) == m_shownFile) && !m_liveReload->isActive())
        m_liveReload->start();
}

void TfmMain::LoadHistory(const std::filesystem::path& file) {
    std::vector<std::string> names;
    for (int i = 0; i < clbEng->count(); ++i)
        names.push_back(G(clbEng->item(i)->text()));
    // A table left without rows by a failure (the file unreadable, a line without fields)
    // keeps the grid as it is; one failing later shows the rows it has.
    HistoryTable table;
    try {
        if (!LoadHistoryTable(file, names, table)) {
            ClearGridRows();
            return;
        }
    } catch (...) {
        if (!table.Stamps.empty())
            gridModel->SetTable(std::move(table));
        throw;
    }
    gridModel->SetTable(std::move(table));
}

void TfmMain::DrawChart(int engine) {
    if (engine < 0 || engine >= clbEng->count()) {
        // No engine to draw: an empty chart without a title.
        for (QLineSeries* s : m_stretches) {
            m_chart->removeSeries(s);
            delete s;
        }
        m_stretches.clear();
        m_pointTips.clear();
        seLines->clear();
        m_notFound->clear();
        ChartTitleLines.clear();
        m_chart->setTitle(QString());
        return;
    }
    const std::string title =
        "[" + NodeText(rztSite->currentItem()) + Gbk("]的[") + G(clbEng->item(engine)->text()) + Gbk("]历史曲线");
    ChartTitleLines = SplitCommaText(title);
    QStringList lines;
    for (const std::string& l : ChartTitleLines)
        lines << Q(l).toHtmlEscaped();
    m_chart->setTitle(lines.join(QStringLiteral("<br>")));
    for (QLineSeries* s : m_stretches) {
        m_chart->removeSeries(s);
        delete s;
    }
    m_stretches.clear();
    m_pointTips.clear();
    seLines->clear();
    m_notFound->clear();
    // Keyword nodes show ranks: rank 1 at the top, and "not found" is no place on the line.
    const bool rank = Level(rztSite->currentItem()) == 2;
    const std::string engineName = G(clbEng->item(engine)->text());
    std::vector<ChartPoint> points;
    auto plot = [&] {
        auto fill = [&](QXYSeries* series, const std::vector<size_t>& at, double fixedY) {
            QList<QPointF> xy;
            std::vector<QString> tips;
            xy.reserve(static_cast<qsizetype>(at.size()));
            for (size_t i : at) {
                const ChartPoint& p = points[i];
                xy.append(QPointF(static_cast<double>(p.MSecsSinceEpoch),
                                  std::isnan(fixedY) ? static_cast<double>(p.Value) : fixedY));
                tips.push_back(Q(PointTip(p, engineName, rank)));
            }
            series->replace(xy);
            m_pointTips.emplace_back(series, std::move(tips));
        };
        ValueScale scale;
        if (rank) {
            const RankLine line = SplitRankLine(points);
            scale = RankScale(WorstRank(points));
            for (size_t k = 0; k < line.Stretches.size(); ++k) {
                QLineSeries* series = seLines;
                if (k > 0) {
                    series = new QLineSeries;
                    series->setPointsVisible(true);
                    series->setMarkerSize(seLines->markerSize());
                    series->setColor(seLines->color());
                    AttachChartSeries(series);
                    m_stretches.push_back(series);
                }
                fill(series, line.Stretches[k], std::nan(""));
            }
            // On the bottom edge, past the worst rank.
            fill(m_notFound, line.NotFound, scale.Max);
        } else {
            std::vector<size_t> all(points.size());
            int64_t lo = 0, hi = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                all[i] = i;
                lo = std::min(lo, points[i].Value);
                hi = std::max(hi, points[i].Value);
            }
            fill(seLines, all, std::nan(""));
            scale = CountScale(lo, hi);
        }
        // Never a small step over a wide range, not even between two calls: an axis would
        // make a tick for every step. The two axes share the series, so a range set on one
        // reaches the other at once: both get the coarser step first.
        for (QValueAxis* axis : {m_axisLeft, m_axisRight}) {
            axis->setReverse(rank);
            axis->setTickInterval(std::max(axis->tickInterval(), scale.Step));
        }
        for (QValueAxis* axis : {m_axisLeft, m_axisRight})
            axis->setRange(scale.Min, scale.Max);
        for (QValueAxis* axis : {m_axisLeft, m_axisRight})
            axis->setTickInterval(scale.Step);
        m_chartPoints = points;
        m_timeLabelCount = 0;
        LabelTimeAxis();
    };
    try {
        BuildChartPoints(gridModel->Table(), static_cast<size_t>(engine), points);
    } catch (...) {
        plot();
        throw;
    }
    plot();
}

void TfmMain::LabelTimeAxis() {
    if (m_chartPoints.empty()) {
        // No runs: no labels, and the axis keeps its span.
        for (const QString& label : m_axisX->categoriesLabels())
            m_axisX->remove(label);
        m_timeLabelCount = 0;
        return;
    }
    // As many labels as fit side by side in the plot, up to the usual ten.
    TimeScale times = TimeAxis(m_chartPoints);
    const QFontMetrics metrics(m_axisX->labelsFont());
    int widest = 1;
    for (const TimeLabel& label : times.Labels)
        widest = std::max(widest, metrics.horizontalAdvance(Q(label.Text)));
    const double width = m_chart->plotArea().width();
    if (width > 0) {
        const auto fit = static_cast<size_t>(std::max(2.0, width / (widest + metrics.averageCharWidth() * 2)));
        if (fit < times.Labels.size())
            times = TimeAxis(m_chartPoints, fit);
    }
    // A new layout asks again; the same count means nothing changes.
    if (times.Labels.size() == m_timeLabelCount && m_axisX->min() == static_cast<double>(times.Min) &&
        m_axisX->max() == static_cast<double>(times.Max))
        return;
    m_timeLabelCount = times.Labels.size();
    for (const QString& label : m_axisX->categoriesLabels())
        m_axisX->remove(label);
    m_axisX->setStartValue(static_cast<double>(times.Min));
    for (const TimeLabel& label : times.Labels)
        m_axisX->append(Q(label.Text), static_cast<double>(label.MSecsSinceEpoch));
    m_axisX->setRange(static_cast<double>(times.Min), static_cast<double>(times.Max));
}

void TfmMain::AttachChartSeries(QXYSeries* series) {
    m_chart->addSeries(series);
    series->attachAxis(m_axisX);
    series->attachAxis(m_axisLeft);
    series->attachAxis(m_axisRight);
    connect(series, &QXYSeries::hovered, this,
            [this, series](const QPointF& at, bool entered) { ShowPointTip(series, at, entered); });
}

QString TfmMain::ChartPointTip(const QXYSeries* series, int index) const {
    for (const auto& [s, tips] : m_pointTips)
        if (s == series)
            return index >= 0 && static_cast<size_t>(index) < tips.size() ? tips[static_cast<size_t>(index)] : QString();
    return QString();
}

void TfmMain::ShowPointTip(QXYSeries* series, const QPointF& at, bool entered) {
    if (!entered || series->count() == 0) {
        QToolTip::hideText();
        return;
    }
    // A line reports where on it the mouse is: the hint is that of the nearest run.
    int nearest = 0;
    for (int i = 1; i < series->count(); ++i)
        if (std::abs(series->at(i).x() - at.x()) < std::abs(series->at(nearest).x() - at.x()))
            nearest = i;
    QToolTip::showText(QCursor::pos(), ChartPointTip(series, nearest), chart);
}

void TfmMain::rbSiteClick() {
    rbLink->setChecked(false);
    rztSiteChange(rztSite->currentItem());
}

void TfmMain::rbLinkClick() {
    rbSite->setChecked(false);
    rztSiteChange(rztSite->currentItem());
}

void TfmMain::SeSetClick(QAction* item) {
    for (QAction* a : pmChart->actions())
        a->setChecked(false);
    item->setChecked(true);
    ChartEngine = item->data().toInt();
    DrawChart(ChartEngine);
}

// ---- collection ----

void TfmMain::actGetExecute() {
    if (!IsOnline()) {
        MessageBox::Show(this, MessageBox::Kind::Error, QStringLiteral("系统没有联网，无法搜索数据！"));
        return;
    }
    std::vector<bool> ticked;
    bool any = false;
    for (int i = 0; i < clbEng->count(); ++i) {
        ticked.push_back(clbEng->item(i)->checkState() == Qt::Checked);
        any = any || ticked.back();
    }
    if (!any) {
        MessageBox::Show(this, MessageBox::Kind::Information, QStringLiteral("请至少选择一个搜索引擎！"));
        return;
    }
    if (!m_workspaceReady)
        return;
    std::vector<RunNode> nodes;
    if (QTreeWidgetItem* root = Root()) {
        for (int s = 0; s < root->childCount(); ++s) {
            QTreeWidgetItem* site = root->child(s);
            const std::string siteText = NodeText(site);
            nodes.push_back(RunNode{1, siteText, siteText, site->checkState(0) == Qt::Checked});
            for (int k = 0; k < site->childCount(); ++k) {
                QTreeWidgetItem* kw = site->child(k);
                nodes.push_back(RunNode{2, NodeText(kw), siteText, kw->checkState(0) == Qt::Checked});
            }
        }
    }
    RunContext ctx;
    ctx.Engines = &EngineList;
    ctx.EngineTicked = ticked;
    ctx.AppDir = AppDir();
    ctx.Proxy = &AppProxy();
    ctx.Poster = m_poster;
    ctx.Status = m_status;
    ctx.Fetcher = Fetcher;
    ctx.Pause = PagePause;
    ctx.StatusDelayMs = StatusDelayMs;
    ctx.Engine = RunEngine;
    // Politeness is the user's choice in the settings file; a file that cannot be read
    // leaves the defaults, which ask nothing of the engines.
    try {
        ctx.Politeness = LoadCollectSettings(SettingsFile(AppDir()));
    } catch (const EMorvane&) {
    }
    QPointer<TfmMain> self(this);
    ctx.OnDone = [self](const TSEObj& w) {
        if (self) {
            if (w.Run() == self->m_currentRun)
                ++self->m_runEnded;
            self->ShowProgress();
            Guarded([&] { self->QueryEndedFor(w.FileName()); });
        }
    };
    std::shared_ptr<CollectionRun> run;
    ctx.Started = &run;
    Timer1->start();
    m_runEnded = 0;
    m_runStarted = StartCollection(ctx, nodes, RunClock);
    m_currentRun = run;
    ShowProgress();
}

void TfmMain::actStopExecute() {
    (RunEngine ? *RunEngine : TransferEngine::Instance()).StopAll();
}

// The current run's "done/total", and "+N" for queries of earlier runs still going.
void TfmMain::ShowProgress() {
    actStop->setEnabled(RunningWorkers() > 0);
    if (RunningWorkers() == 0)
        ShowFailures();
    if (m_runStarted == 0) {
        statusPanel[1]->clear();
        return;
    }
    const int done = std::min(m_runEnded, m_runStarted);
    QString text = QStringLiteral("%1/%2").arg(done).arg(m_runStarted);
    const int earlier = RunningWorkers() - (m_runStarted - done);
    if (earlier > 0)
        text += QStringLiteral(" +%1").arg(earlier);
    statusPanel[1]->setText(text);
}

void TfmMain::Timer1Timer() {
    Timer1->stop();
    if (QTreeWidgetItem* cur = rztSite->currentItem())
        rztSiteChange(cur);
}

void TfmMain::cbAllSeClick() {
    const Qt::CheckState s = cbAllSe->isChecked() ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < clbEng->count(); ++i)
        clbEng->item(i)->setCheckState(s);
}

// ---- maintenance ----

// Both commands rewrite the file the view shows, for the stamp of the grid's current row,
// then show it again.
void TfmMain::RewriteShownHistory(const std::function<void(const std::filesystem::path&, const std::string&)>& rewrite) {
    const std::string stamp = gridModel->Cell(1, grid->currentIndex().isValid() ? grid->currentIndex().row() : 0);
    if (stamp.empty() || !m_workspaceReady)
        return;
    bool named = false;
    std::filesystem::path file = NodeHistoryFile(rztSite->currentItem(), named);
    if (!named)
        throw EInOutError("Cannot open file: no history file for this node", ENOENT);
    rewrite(file, stamp);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        LoadHistory(file);
        DrawChart(ChartEngine);
    }
}

void TfmMain::UpdateGridActions() {
    const bool chosen = grid->selectionModel() && !SelectedStamps().empty();
    actDelRow->setEnabled(chosen);
}

// The runs of the selected rows, in the grid's order.
std::vector<std::string> TfmMain::SelectedStamps() const {
    std::vector<std::string> stamps;
    if (!grid->selectionModel())
        return stamps;
    QModelIndexList rows = grid->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& r : rows) {
        std::string stamp = gridModel->Cell(1, r.row());
        if (!stamp.empty() && std::find(stamps.begin(), stamps.end(), stamp) == stamps.end())
            stamps.push_back(std::move(stamp));
    }
    return stamps;
}

// Every selected run goes, after the user has confirmed with its stamp in view.
void TfmMain::actDelRowExecute() {
    const std::vector<std::string> stamps = SelectedStamps();
    if (stamps.empty() || !m_workspaceReady)
        return;
    const QString what = stamps.size() == 1
                             ? QStringLiteral("[%1]").arg(Q(stamps[0]))
                             : QStringLiteral("[%1]等%2次").arg(Q(stamps[0])).arg(stamps.size());
    if (MessageBox::Show(this, MessageBox::Kind::Confirmation, QStringLiteral("确定要删除%1采集的数据吗？").arg(what),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    bool named = false;
    std::filesystem::path file = NodeHistoryFile(rztSite->currentItem(), named);
    if (!named)
        throw EInOutError("Cannot open file: no history file for this node", ENOENT);
    for (const std::string& stamp : stamps)
        DeleteStampLines(file, stamp);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        LoadHistory(file);
        DrawChart(ChartEngine);
    }
}

// The selected cells as tab-separated text, rows in the grid's order.
void TfmMain::actCopyExecute() {
    if (!grid->selectionModel())
        return;
    QModelIndexList cells = grid->selectionModel()->selectedIndexes();
    if (cells.isEmpty())
        return;
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    int row = cells.front().row();
    bool first = true;
    for (const QModelIndex& c : cells) {
        if (c.row() != row) {
            text += QLatin1Char('\n');
            row = c.row();
            first = true;
        }
        if (!first)
            text += QLatin1Char('\t');
        text += gridModel->data(c, Qt::DisplayRole).toString();
        first = false;
    }
    QGuiApplication::clipboard()->setText(text + QLatin1Char('\n'));
}

void TfmMain::actGCExecute() {
    RewriteShownHistory([](const std::filesystem::path& file, const std::string&) { RemoveZeroValueLines(file); });
}

// The grid's table as it stands, not the file: what the user sees is what is written.
void TfmMain::actExportExecute() {
    QString proposed = pnTitle->text();
    proposed.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString name = FileDialog::getSaveFileName(
        this, QStringLiteral("导出CSV"), (proposed.isEmpty() ? QStringLiteral("history") : proposed) + ".csv",
        QStringLiteral("CSV文件(*.csv)"));
    if (name.isEmpty())
        return;
    std::vector<std::string> names;
    for (int i = 0; i < clbEng->count(); ++i)
        names.push_back(G(clbEng->item(i)->text()));
    AtomicSave(std::filesystem::path(name.toStdString()), HistoryCsv(gridModel->Table(), names));
}

} // namespace morvane::gui
