/*
 * Builds and drives the pane with a node's history: the grid of runs, the chart and the result
 * list. ShowNode finds the history file, LoadHistory and SetGridTable fill the grid's model, and
 * DrawChart then reads that same table back to make the series, axes and labels, so the table has
 * to be set first. The time range goes the other way: ApplyChartRange filters the grid's rows by
 * what the chart shows. Chosen engine, hidden engines and range outlast a redraw, while series and
 * their hints are made anew.
 */
#include "gui/mainwindow/historypane.h"

#include "data/catalogue.h"
#include "data/chartaxes.h"
#include "data/export.h"
#include "data/history.h"
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/filedialog.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historygrid.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/serppane.h"
#include "io/atomicsave.h"
#include "query/journalindex.h"
#include "query/serp.h"
#include "text/codepage.h"
#include "text/textutil.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QCursor>
#include <QFontMetrics>
#include <QGraphicsSimpleTextItem>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScatterSeries>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <optional>

namespace morvane::gui {

HistoryPane::HistoryPane(Owner& owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    auto* split = new QSplitter(Qt::Vertical);
    // The grid comes first because BuildChart connects to its header.
    split->addWidget(BuildGrid());
    // The chart and, for a keyword, the result list of the grid's run beside it.
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("chartTabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(BuildChart(), QStringLiteral("曲线"));
    m_serp = new SerpPane;
    m_tabs->addTab(m_serp, QStringLiteral("结果页"));
    m_tabs->setTabEnabled(1, false);
    // A full redraw is needed, since the competitors' ranks also count towards the span of the
    // value axis.
    m_serp->CompetitorsChanged = [this] { DrawChart(m_chartEngine); };
    split->addWidget(m_tabs);
    split->setSizes({240, 260});
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(split);
}

QWidget* HistoryPane::BuildGrid() {
    auto* top = new QWidget;
    auto* topBox = new QVBoxLayout(top);
    topBox->setContentsMargins(0, 0, 0, 0);
    topBox->setSpacing(0);
    auto* title = new QWidget;
    title->setFixedHeight(30);
    auto* th = new QHBoxLayout(title);
    th->setContentsMargins(4, 0, 4, 0);
    m_rbSite = new QRadioButton(QStringLiteral("网页收录"));
    m_rbLink = new QRadioButton(QStringLiteral("外部链接"));
    m_rbSite->setChecked(true);
    th->addWidget(m_rbSite);
    th->addWidget(m_rbLink);
    m_pnTitle = new QLabel;
    m_pnTitle->setAlignment(Qt::AlignCenter);
    m_pnTitle->setStyleSheet(QStringLiteral("color: blue;"));
    th->addWidget(m_pnTitle, 1);
    // clicked is not emitted by setChecked, so the handlers can uncheck the other button without
    // calling each other.
    connect(m_rbSite, &QRadioButton::clicked, this, [this] { Guarded([this] { rbSiteClick(); }); });
    connect(m_rbLink, &QRadioButton::clicked, this, [this] { Guarded([this] { rbLinkClick(); }); });
    topBox->addWidget(title);

    auto make = [this](const char* caption, QStyle::StandardPixmap icon) {
        return new QAction(style()->standardIcon(icon), QString::fromUtf8(caption), this);
    };
    m_actDelRow = make("删除当前行", QStyle::SP_DialogDiscardButton);
    // The Delete key in the grid deletes the chosen rows, with the same question.
    m_actDelRow->setShortcut(QKeySequence::Delete);
    m_actDelRow->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_actGC = make("清除垃圾数据", QStyle::SP_DialogResetButton);
    m_actExport = make("导出CSV…", QStyle::SP_DialogSaveButton);
    m_actExportCompetitors = make("导出CSV（含对手排名）…", QStyle::SP_DialogSaveButton);
    m_actExportCompetitors->setEnabled(false);
    connect(m_actDelRow, &QAction::triggered, this, [this] { Guarded([this] { actDelRowExecute(); }); });
    connect(m_actGC, &QAction::triggered, this, [this] { Guarded([this] { actGCExecute(); }); });
    connect(m_actExport, &QAction::triggered, this, [this] { Guarded([this] { actExportExecute(); }); });
    connect(m_actExportCompetitors, &QAction::triggered, this, [this] { Guarded([this] { actExportExecute(true); }); });

    m_gridModel = new HistoryModel(this);
    m_grid = new HistoryGrid;
    m_grid->setObjectName(QStringLiteral("grid"));
    // The selection model connected to below exists only from here on. Another setModel would make
    // a new one, and these connections would stay with the old.
    m_grid->setModel(m_gridModel);
    m_grid->verticalHeader()->setDefaultSectionSize(19);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pmGrid = new QMenu(this);
    m_pmGrid->addAction(m_actDelRow);
    m_pmGrid->addSeparator();
    m_pmGrid->addAction(m_actGC);
    m_pmGrid->addSeparator();
    m_pmGrid->addAction(m_actExport);
    m_pmGrid->addAction(m_actExportCompetitors);
    // Requests from the frozen columns arrive here too, already turned into the grid viewport's
    // coordinates.
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_pmGrid->exec(m_grid->viewport()->mapToGlobal(pos)); });
    // Deleting needs a chosen run: nothing is deleted unasked.
    m_actDelRow->setEnabled(false);
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateGridActions(); });
    // A reset clears the selection without emitting selectionChanged, so the delete action has to
    // be brought up to date separately.
    connect(m_gridModel, &QAbstractItemModel::modelReset, this, [this] { UpdateGridActions(); });
    // The 结果页 tab follows the grid's current run.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        // The result pane is made after the grid, hence the test.
        if (m_serp)
            Guarded([this] { ShowSerpRun(); });
    });
    m_gridModel->SetRankTipLookup([this](const std::string& stamp, size_t engine) { return RankCellTip(stamp, engine); });
    m_actCopy = new QAction(QStringLiteral("复制"), m_grid);
    m_actCopy->setShortcut(QKeySequence::Copy);
    m_actCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut limited to a widget and its children works only on a widget that holds the
    // action, so both actions are added to the grid itself. The frozen view is a child of the
    // grid.
    m_grid->addAction(m_actCopy);
    m_grid->addAction(m_actDelRow);
    connect(m_actCopy, &QAction::triggered, this, [this] { Guarded([this] { actCopyExecute(); }); });
    topBox->addWidget(m_grid);
    return top;
}

namespace {

// The engines' colours, by their place in the catalogue, so a series keeps its colour
// whatever else is drawn.
QColor EngineColor(int engine) {
    static const QColor colors[] = {QColor(0x20, 0x6f, 0xc4), QColor(0xd9, 0x5f, 0x02), QColor(0x1b, 0x9e, 0x77),
                                    QColor(0xc2, 0x1f, 0x5b), QColor(0x75, 0x70, 0xb3), QColor(0x8c, 0x6d, 0x1f),
                                    QColor(0x66, 0x66, 0x66), QColor(0x00, 0x99, 0xaa)};
    // Eight colours, then over again: engine 8 has the colour of engine 0.
    return colors[static_cast<size_t>(engine) % std::size(colors)];
}

// The pointer within this many pixels of a point shows its hint.
constexpr double kTipReach = 8;
// The time axis's labels while the chart has no size yet.
constexpr size_t kUnlaidTimeLabels = 12;

// The competitors' colours, in the order competitors.ini lists them.
QColor CompetitorColor(size_t k) {
    static const QColor colors[] = {QColor(0x8e, 0x44, 0xad), QColor(0x27, 0xae, 0x60), QColor(0xe6, 0x7e, 0x22),
                                    QColor(0x2c, 0x3e, 0x50), QColor(0xc0, 0x39, 0x2b), QColor(0x16, 0xa0, 0x85)};
    // Six colours, then over again: the seventh competitor has the first one's colour.
    return colors[k % std::size(colors)];
}

// The rank of RankInRun's "rank|page".
size_t StoredRank(const ResultRun& run, std::string_view host) {
    // Takes the digits before the bar, so "3|1" gives 3. Callers read 0 as not in the stored
    // pages. Text without a leading number makes stoul throw.
    const std::string r = RankInRun(run, host);
    return static_cast<size_t>(std::stoul(r.substr(0, r.find('|'))));
}

// A rank cell as a number: 0 for not found, -1 for a cell that is no rank.
int64_t CellRank(const std::string& cell) {
    if (cell.empty())
        return -1;
    if (IsNotFoundRank(cell))
        return 0;
    int64_t v = 0;
    for (char c : cell) {
        // The limit is tested before the multiplication: a value of at most 1,000,000,000 takes
        // one more digit and stays far within 64 bits. Anything but digits makes the cell no rank.
        if (c < '0' || c > '9' || v > 1'000'000'000)
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

} // namespace

QWidget* HistoryPane::BuildChart() {
    m_chart = new QChart;
    m_chart->legend()->setAlignment(Qt::AlignBottom);
    m_chart->legend()->show();
    // The time axis is labelled at the runs themselves: a date-time axis would space its
    // ticks evenly between instants that are no runs. The value axes are labelled where
    // their labels have room, a rank axis at 1 and at its not-found row.
    m_axisX = new QCategoryAxis;
    m_axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    auto* left = new QCategoryAxis;
    auto* right = new QCategoryAxis;
    m_axisLeft = left;
    m_axisRight = right;
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    m_chart->addAxis(m_axisLeft, Qt::AlignLeft);
    m_chart->addAxis(m_axisRight, Qt::AlignRight);
    for (QCategoryAxis* axis : {left, right})
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // A layout can ask for value labels before the first DrawChart, and LabelValueAxes divides by
    // the plan's span, so a plan has to be there from the start.
    m_valuePlan = CountAxis(0, 0);
    for (QValueAxis* axis : {m_axisLeft, m_axisRight})
        axis->setRange(m_valuePlan.Min, m_valuePlan.Max);
    m_axisX->setRange(0, 1);
    // What seLines returns while the chosen engine has no line in the chart.
    m_noLine = new QLineSeries(this);
    m_noData = new QGraphicsSimpleTextItem(QStringLiteral("暂无数据"), m_chart);
    m_noData->setBrush(Qt::gray);
    m_noData->setZValue(10);
    // After the layout, not inside it: the labels are part of what it lays out.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] {
        LabelTimeAxis();
        LabelValueAxes();
    }, Qt::QueuedConnection);
    m_chartView = new QChartView(m_chart);
    m_chartView->setObjectName(QStringLiteral("chart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setToolTip(QStringLiteral("鼠标右键切换其他搜索引擎；滚轮缩放，拖动平移"));
    m_chartView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without tracking, moves arrive only while a button is held, and the hints of points need
    // them all.
    m_chartView->viewport()->setMouseTracking(true);
    m_chartView->viewport()->installEventFilter(this);
    m_pmChart = new QMenu(this);
    connect(m_chartView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!m_pmChart->isEmpty())
            m_pmChart->exec(m_chartView->viewport()->mapToGlobal(pos));
    });
    // A click on an engine's column header picks it.
    connect(m_grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // Engine columns start after the number and the stamp: column 2 is engine 0.
        if (column >= 2)
            Guarded([this, column] { ChooseChartEngine(column - 2); });
    });

    // Above the chart: its title, cut to the width with the whole in its tooltip, and the ranges.
    auto* bar = new QWidget;
    auto* barBox = new QHBoxLayout(bar);
    barBox->setContentsMargins(4, 2, 4, 0);
    m_chartTitle = new QLabel;
    m_chartTitle->setObjectName(QStringLiteral("chartTitle"));
    m_chartTitle->setMinimumWidth(40);
    // The title's own length must not count in the layout, or a long one would widen the pane;
    // ElideChartTitle cuts the text to whatever width is given.
    m_chartTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_chartTitle->installEventFilter(this);
    barBox->addWidget(m_chartTitle, 1);
    // After the title, never cut: a long keyword does not hide it.
    m_bestRankLabel = new QLabel;
    m_bestRankLabel->setObjectName(QStringLiteral("chartBestRank"));
    m_bestRankLabel->setVisible(false);
    barBox->addWidget(m_bestRankLabel);
    m_rangeGroup = new QButtonGroup(this);
    const char* captions[] = {"7天", "30天", "90天", "1年", "全部"};
    // Captions and kRangeDays belong together by position, and the position is also the button's
    // id. A value of 0 is the whole range, which is down at the start.
    for (size_t i = 0; i < std::size(kRangeDays); ++i) {
        auto* button = new QPushButton(QString::fromUtf8(captions[i]));
        button->setCheckable(true);
        button->setChecked(kRangeDays[i] == 0);
        button->setFlat(true);
        m_rangeGroup->addButton(button, static_cast<int>(i));
        barBox->addWidget(button);
    }
    connect(m_rangeGroup, &QButtonGroup::idClicked, this,
            [this](int id) { Guarded([this, id] { SetChartRangeDays(kRangeDays[id]); }); });
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    boxLayout->addWidget(bar);
    boxLayout->addWidget(m_chartView, 1);
    return box;
}

QAbstractButton* HistoryPane::rangeButton(int i) const { return m_rangeGroup->button(i); }

void HistoryPane::AddEngineMenuItems(const std::vector<TSEO>& engines) {
    // Clearing the menu deletes its old actions along with their connections. Menu and target list
    // are filled in one loop, so an item's data, its target and the engine index are the same
    // number.
    m_pmChart->clear();
    m_engineTargets.clear();
    for (size_t i = 0; i < engines.size(); ++i) {
        QAction* item = m_pmChart->addAction(Q(Gbk("显示") + engines[i].Name + Gbk("曲线")));
        item->setCheckable(true);
        item->setData(static_cast<int>(i));
        item->setChecked(static_cast<int>(i) == m_chartEngine);
        connect(item, &QAction::triggered, this, [this, item] { Guarded([this, item] { SeSetClick(item); }); });
        m_engineTargets.push_back(engines[i].Target);
    }
}

std::string HistoryPane::ChosenEngineTarget() const {
    // Gives empty text when no engine is chosen or the index lies past the list, so callers need
    // no check of their own.
    return m_chartEngine >= 0 && static_cast<size_t>(m_chartEngine) < m_engineTargets.size()
               ? m_engineTargets[static_cast<size_t>(m_chartEngine)]
               : std::string();
}

void HistoryPane::ChooseEngine(const std::string& target) {
    // The first matching target is chosen and drawn. An unknown target leaves the chart as it is.
    for (size_t i = 0; i < m_engineTargets.size(); ++i)
        if (SameTextAscii(m_engineTargets[i], target)) {
            ChooseChartEngine(static_cast<int>(i));
            return;
        }
}

void HistoryPane::InitGrid() {
    QStringList headers{QStringLiteral("No."), QStringLiteral("日期")};
    // The order of the engine names fixes the columns: everywhere in this pane, the engine index
    // is the column less 2.
    for (const std::string& name : m_owner.EngineNames())
        headers << Q(name);
    m_gridModel->SetHeaders(headers);
    // "No." wide enough for six digits: a long history never shows "2…".
    m_grid->setColumnWidth(0, m_grid->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 12);
    m_grid->setColumnWidth(1, 150);
}

std::filesystem::path HistoryPane::NodeHistoryFile(const NodeRef& node, bool& named) const {
    named = false;
    std::string bare;
    // A site has two history files, and the radio buttons decide which one is meant, so the same
    // node can give different paths. Other kinds of node have none and leave named false.
    switch (node.Type) {
    case NodeRef::Kind::Site:
        bare = m_rbSite->isChecked() ? SiteHistoryName(node.Site) : LinkHistoryName(node.Site);
        break;
    case NodeRef::Kind::Keyword: bare = KeywordHistoryName(node.Site, node.Keyword); break;
    default: return {};
    }
    // Set before the path is made. If DataFilePath throws, named is already true and the caller
    // has to put it back, as ShowNode does.
    named = true;
    return DataFilePath(DataDir(), bare);
}

void HistoryPane::ShowNode(const NodeRef& node) {
    if (node.Type == NodeRef::Kind::Site)
        m_pnTitle->setText(Q("[" + node.Site + (m_rbSite->isChecked() ? Gbk("]的网页收录量") : Gbk("]的网站外链数"))));
    else
        m_pnTitle->setText(Q("[" + node.Site + Gbk("]中[") + node.Keyword + Gbk("]的关键字排名")));
    std::filesystem::path file;
    bool named = false;
    try {
        file = NodeHistoryFile(node, named);
    } catch (const EInOutError&) {
        named = false; // a name no file can have: there is no history to show
    }
    // An empty path marks a node without a history file, and the failure lookup, the journal's
    // runs and the export all test for it. The path is kept even if the file is not on disk yet,
    // because the journal may still know runs for it.
    m_shownFile = named ? file : std::filesystem::path();
    m_actExportCompetitors->setEnabled(node.Type == NodeRef::Kind::Keyword);
    // Another node's engine columns start at the left; the same node shown again (a run's
    // reload) stays where the user scrolled.
    if (node.Type != m_gridNode.Type || node.Site != m_gridNode.Site || node.Keyword != m_gridNode.Keyword)
        m_grid->horizontalScrollBar()->setValue(0);
    m_gridNode = node;
    // Reads m_shownFile, so it has to follow the assignment above.
    ShowGridFailures();
    std::error_code ec;
    // With an error code exists does not throw; a failed check counts as no file.
    if (named && std::filesystem::exists(file, ec)) {
        LoadHistory(file);
    } else {
        // Even the empty table goes through SetGridTable, which adds the runs that only the
        // journal has.
        SetGridTable(HistoryTable{});
    }
    // A node without history gets its own empty chart, not the last one's.
    DrawChart(m_chartEngine);
}

// Empty cells of the shown file's runs whose query failed say why, from the journal.
void HistoryPane::ShowGridFailures() {
    const JournalIndex& journal = m_owner.RefreshedJournal();
    if (m_shownFile.empty()) {
        m_gridModel->SetFailureLookup({});
        return;
    }
    const std::string bareName = Utf8ToGbk(m_shownFile.filename().string());
    // The lookup refers to the owner's journal without copying it, so the journal must outlive the
    // lookup or its replacement. Engine names and file name are copied in, which ties the answers
    // to the file shown now.
    m_gridModel->SetFailureLookup([&journal, bareName, engines = m_owner.EngineNames()](
                                      const std::string& stamp, size_t engine) -> HistoryModel::MissingCell {
        if (engine >= engines.size())
            return {};
        return {journal.FailureReason(stamp, engines[engine], bareName),
                journal.Skipped(stamp, engines[engine], bareName)};
    });
}

void HistoryPane::LoadHistory(const std::filesystem::path& file) {
    // A table left without rows by a failure (the file unreadable, a line without fields)
    // keeps the grid as it is; one failing later shows the rows it has.
    HistoryTable table;
    try {
        // The table is filled through the reference, so the rows read before an exception are
        // still at hand in the handler.
        if (!LoadHistoryTable(file, m_owner.EngineNames(), table)) {
            SetGridTable(HistoryTable{});
            return;
        }
    } catch (...) {
        if (!table.Stamps.empty())
            SetGridTable(std::move(table));
        // The same exception goes on to the caller, whose later steps are skipped: ShowNode does
        // not get to DrawChart then.
        throw;
    }
    SetGridTable(std::move(table));
}

void HistoryPane::SetGridTable(HistoryTable table) {
    // The rank flag resets nothing by itself. Set before SetTable, it is in place when the views
    // read the new cells.
    m_gridModel->SetRanks(m_owner.CurrentNode().Type == NodeRef::Kind::Keyword);
    // Runs known to the journal but missing from the file become rows too, so the grid can hold
    // more runs than the file has lines.
    if (!m_shownFile.empty())
        AddJournalRuns(table, m_owner.RefreshedJournal().MissingRuns(Utf8ToGbk(m_shownFile.filename().string())),
                       m_owner.EngineNames().size());
    m_gridModel->SetTable(std::move(table));
}

void HistoryPane::ClearChartLines() {
    for (EngineSeries& e : m_series) {
        for (QLineSeries* s : e.Lines) {
            // Removing a series hands its ownership back from the chart, so it has to be deleted
            // here.
            m_chart->removeSeries(s);
            delete s;
        }
        m_chart->removeSeries(e.NotFound);
        delete e.NotFound;
    }
    m_series.clear();
    for (auto& [host, lines] : m_competitorLines)
        for (QLineSeries* s : lines) {
            m_chart->removeSeries(s);
            delete s;
        }
    m_competitorLines.clear();
    // The hints are keyed by series pointer and must go together with the series, or ShowPointTip
    // would walk over deleted objects.
    m_pointTips.clear();
    m_chartPoints.clear();
}

std::vector<int> HistoryPane::ChartEngines() const {
    std::vector<int> out;
    for (const EngineSeries& e : m_series)
        out.push_back(e.Engine);
    return out;
}

bool HistoryPane::EngineHidden(int engine) const {
    return std::find(m_hidden.begin(), m_hidden.end(), engine) != m_hidden.end();
}

QLineSeries* HistoryPane::EngineLine(int engine) const {
    for (const EngineSeries& e : m_series)
        if (e.Engine == engine)
            return e.Lines.front();
    return nullptr;
}

QScatterSeries* HistoryPane::EngineNotFound(int engine) const {
    for (const EngineSeries& e : m_series)
        if (e.Engine == engine)
            return e.NotFound;
    return nullptr;
}

QLineSeries* HistoryPane::seLines() const {
    // The result is not null even when the chosen engine is not drawn.
    QLineSeries* line = EngineLine(m_chartEngine);
    return line ? line : m_noLine;
}

void HistoryPane::DrawChart(int engine) {
    // Rebuilds the whole chart from the table in the grid's model: title and best rank, the
    // engines to draw, their points, the competitors, the value plan, the series, and last the
    // axes and the range. The plan has to wait for all points, and the series need the plan to
    // place their not-found marks.
    const std::vector<std::string> engines = m_owner.EngineNames();
    m_chartEngine = engine;
    ClearChartLines();
    const NodeRef node = m_owner.CurrentNode();
    // Keyword nodes show ranks: rank 1 at the top, and "not found" is no place on the line.
    const bool rank = node.Type == NodeRef::Kind::Keyword;
    std::string title;
    if (node.Type == NodeRef::Kind::Site || node.Type == NodeRef::Kind::Keyword)
        title = "[" + node.Text() + "]" +
                Gbk(rank ? "的关键字排名历史曲线" : m_rbSite->isChecked() ? "的网页收录历史曲线" : "的外部链接历史曲线");
    m_chartTitleLines = title.empty() ? std::vector<std::string>{} : std::vector<std::string>{title};
    // The best rank and the first run that reached it (the rows come newest first).
    m_bestRank.clear();
    if (rank && engine >= 0) {
        const HistoryTable& t = m_gridModel->Table();
        int64_t best = 0;
        std::string when;
        for (size_t r = 0; r < t.Stamps.size(); ++r) {
            const std::vector<std::string>& row = t.Values[r];
            const int64_t v = static_cast<size_t>(engine) < row.size() ? CellRank(row[static_cast<size_t>(engine)]) : -1;
            // Equal ranks replace the date because the loop runs from new to old: ranks 5, 3, 3
            // end with the last row's date, the first time 3 was reached. Cells that are not found
            // (0) or no rank (-1) do not count.
            if (v > 0 && (best == 0 || v <= best)) {
                best = v;
                when = t.Stamps[r].substr(0, 10);
            }
        }
        if (best > 0)
            m_bestRank = Gbk("最佳排名：") + std::to_string(best) + Gbk("（") + when + Gbk("）");
    }
    m_bestRankLabel->setText(Q(m_bestRank));
    m_bestRankLabel->setVisible(!m_bestRank.empty());
    m_chartTitleText = Q(title);
    m_chartTitle->setToolTip(m_chartTitleText);
    ElideChartTitle();
    // A new file shows all its runs again after a zoom; a range button's days stay.
    if (m_chartFile != m_shownFile && m_rangeDays < 0)
        m_rangeDays = 0;
    m_chartFile = m_shownFile;

    // Which engines: the ticked ones, else every one with values; the chosen one when it has values.
    const HistoryTable& table = m_gridModel->Table();
    // True if some run has a non-empty cell for the engine; a stored zero counts as a value.
    auto hasValues = [&](size_t e) {
        for (const std::vector<std::string>& row : table.Values)
            if (e < row.size() && !row[e].empty())
                return true;
        return false;
    };
    const std::vector<bool> ticked = m_owner.TickedEngines();
    std::vector<int> drawn;
    bool anyTicked = false;
    for (size_t e = 0; e < engines.size(); ++e)
        anyTicked = anyTicked || (e < ticked.size() && ticked[e]);
    for (size_t e = 0; e < engines.size(); ++e) {
        const bool chosen = static_cast<int>(e) == engine;
        // With engines 0 and 1 ticked and engine 3 chosen, all three are drawn if 3 has values. A
        // ticked engine is drawn even without values, so it keeps its legend entry. The list of
        // ticks may be shorter than the list of engines.
        if ((anyTicked ? e < ticked.size() && ticked[e] : hasValues(e)) || (chosen && hasValues(e)))
            drawn.push_back(static_cast<int>(e));
    }

    std::vector<std::vector<ChartPoint>> points(drawn.size());
    // The first bad value ends the reading of points, but its exception is held back until the
    // chart is complete and is thrown on at the very end. Engines after the failed one are drawn
    // without points.
    std::exception_ptr failure;
    for (size_t k = 0; k < drawn.size() && !failure; ++k) {
        try {
            BuildChartPoints(table, static_cast<size_t>(drawn[k]), points[k]);
        } catch (...) {
            failure = std::current_exception(); // the points before the bad value are drawn
        }
    }

    // Starting from 0 keeps zero within the span handed to CountAxis, whatever the counts are.
    int64_t lo = 0, hi = 0, worst = 0;
    bool notFound = false;
    for (const std::vector<ChartPoint>& ps : points)
        for (const ChartPoint& p : ps) {
            lo = std::min(lo, p.Value);
            hi = std::max(hi, p.Value);
            worst = std::max(worst, p.Value);
            // For ranks, a value of 0 or less is a run in which the site was not found; it asks
            // the rank axis for its extra row.
            notFound = notFound || p.Value <= 0;
            m_chartPoints.push_back(p);
        }

    // The competitors' ranks in the chosen engine's runs, from the stored lists: a run
    // that stored no list, or whose stored pages did not hold the competitor, has no point.
    m_tabs->setTabEnabled(1, rank);
    // The result tab has just been disabled for a node without ranks, so the chart comes to the
    // front.
    if (!rank && m_tabs->currentIndex() == 1)
        m_tabs->setCurrentIndex(0);
    // Has to come before the competitors and stored runs are read below, since they belong to the
    // node set here.
    m_serp->SetNode(node);
    std::vector<std::pair<std::string, std::vector<std::vector<ChartPoint>>>> rivals;
    const std::string chosenName = ChartEngineName();
    if (rank && !chosenName.empty() && !m_serp->Competitors().empty()) {
        const std::vector<ResultRun>& runs = m_serp->Runs();
        // Stamps with the year first sort by time as text, so the map yields the runs from old to
        // new although the grid's rows come newest first. Runs in the table go in without a stored
        // list, and the next loop fills in the lists that exist.
        std::map<std::string, std::optional<size_t>> engineRuns; // stamp -> its stored run
        for (size_t r = 0; r < table.Stamps.size(); ++r)
            if (static_cast<size_t>(engine) < table.Values[r].size() && !table.Values[r][static_cast<size_t>(engine)].empty())
                engineRuns.emplace(table.Stamps[r], std::nullopt);
        for (size_t i = 0; i < runs.size(); ++i)
            if (SameTextAscii(runs[i].Engine, chosenName))
                engineRuns[runs[i].Stamp] = i;
        for (const std::string& host : m_serp->Competitors()) {
            // One open stretch to begin with. A run without a rank closes it, unless it is still
            // empty, so several gaps in a row make one break: ranks 4, 6, none, none, 9 give the
            // stretches 4, 6 and 9.
            std::vector<std::vector<ChartPoint>> stretches(1);
            for (const auto& [stamp, run] : engineRuns) {
                ChartPoint p;
                p.Label = ReplaceAll(stamp, "_", " ");
                const size_t r = run ? StoredRank(runs[*run], host) : 0;
                if (r == 0 || !ParseStampDateTime(p.Label, p.MSecsSinceEpoch)) {
                    if (!stretches.back().empty())
                        stretches.emplace_back();
                    continue;
                }
                p.Value = static_cast<int64_t>(r);
                worst = std::max(worst, p.Value);
                stretches.back().push_back(std::move(p));
            }
            // Only the last stretch can be empty here. A competitor without any rank ends up with
            // no stretches and still gets a legend entry below.
            if (stretches.back().empty())
                stretches.pop_back();
            rivals.emplace_back(host, std::move(stretches));
        }
    }
    // Comes after the competitors, whose ranks may be worse than all of the engines' and have to
    // fit on the axis.
    m_valuePlan = rank ? RankAxis(worst, notFound) : CountAxis(lo, hi);

    for (size_t k = 0; k < drawn.size(); ++k) {
        const int e = drawn[k];
        const std::string& engineName = engines[static_cast<size_t>(e)];
        const std::vector<ChartPoint>& ps = points[k];
        EngineSeries series;
        series.Engine = e;
        // Turns the points picked by index into one series. The hint at position i belongs to the
        // series' point i, which ChartPointTip relies on. Marks are placed on the plan's not-found
        // row instead of at their value.
        auto fill = [&](QXYSeries* s, const std::vector<size_t>& at, bool marks) {
            QList<QPointF> xy;
            std::vector<QString> tips;
            xy.reserve(static_cast<qsizetype>(at.size()));
            for (size_t i : at) {
                const ChartPoint& p = ps[i];
                xy.append(QPointF(static_cast<double>(p.MSecsSinceEpoch),
                                  marks ? m_valuePlan.NotFoundAt : static_cast<double>(p.Value)));
                tips.push_back(Q(PointTip(p, engineName, rank)));
            }
            // Replacing all points at once makes the chart update once, not for every point.
            s->replace(xy);
            // Marks tell the runs apart while there are few; thousands of them would only
            // cover the line, and painting them is what a long history spends its time on.
            // A lone point (a run between two not found) stays marked: it has no line.
            if (!marks)
                s->setPointsVisible(xy.size() <= kMarkedPoints || xy.size() == 1);
            m_pointTips.emplace_back(s, std::move(tips));
        };
        auto newLine = [&] {
            auto* line = new QLineSeries;
            line->setName(Q(engineName));
            line->setMarkerSize(5);
            line->setColor(EngineColor(e));
            AttachChartSeries(line);
            series.Lines.push_back(line);
            return line;
        };
        if (rank) {
            // Splits the runs into index lists: unbroken stretches with a rank, and runs without
            // one. A line series joins all its points, so a gap needs a separate series for each
            // stretch.
            const RankLine line = SplitRankLine(ps);
            for (const std::vector<size_t>& stretch : line.Stretches)
                fill(newLine(), stretch, false);
            if (series.Lines.empty())
                newLine(); // the legend's entry of an engine never found
            series.NotFound = new QScatterSeries;
            fill(series.NotFound, line.NotFound, true);
        } else {
            // Counts have no gaps to show: every point goes into one line, zeros included.
            std::vector<size_t> all(ps.size());
            for (size_t i = 0; i < ps.size(); ++i)
                all[i] = i;
            fill(newLine(), all, false);
            // Left without points, but made all the same: clearing, marking and looking up series
            // use this pointer without testing it.
            series.NotFound = new QScatterSeries;
        }
        // On the not-found row, in the engine's colour; the row's label names them all.
        series.NotFound->setName(QStringLiteral("未找到"));
        series.NotFound->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
        series.NotFound->setMarkerSize(9);
        series.NotFound->setColor(EngineColor(e).lighter(130));
        series.NotFound->setBorderColor(EngineColor(e));
        AttachChartSeries(series.NotFound);
        m_series.push_back(std::move(series));
    }

    // Dashed, under the competitor's host, one legend entry each.
    for (size_t k = 0; k < rivals.size(); ++k) {
        const auto& [host, stretches] = rivals[k];
        std::vector<QLineSeries*> lines;
        // Inside the lambda, host is the converted text for the legend; outside it stays the
        // stored text, which PointTip takes.
        auto newLine = [&, k, host = Q(host)] {
            auto* line = new QLineSeries;
            line->setName(host);
            line->setMarkerSize(4);
            QPen pen(CompetitorColor(k));
            pen.setWidthF(1.5);
            pen.setStyle(Qt::DashLine);
            line->setPen(pen);
            AttachChartSeries(line);
            lines.push_back(line);
            return line;
        };
        for (const std::vector<ChartPoint>& stretch : stretches) {
            QLineSeries* line = newLine();
            QList<QPointF> xy;
            std::vector<QString> tips;
            xy.reserve(static_cast<qsizetype>(stretch.size()));
            for (const ChartPoint& p : stretch) {
                xy.append(QPointF(static_cast<double>(p.MSecsSinceEpoch), static_cast<double>(p.Value)));
                tips.push_back(Q(PointTip(p, host, true)));
            }
            line->replace(xy);
            line->setPointsVisible(xy.size() <= kMarkedPoints || xy.size() == 1);
            m_pointTips.emplace_back(line, std::move(tips));
        }
        if (lines.empty())
            newLine(); // the legend's entry of a competitor never in the stored pages
        // A series has markers in the legend only after it was added to the chart, so this follows
        // the making of all lines.
        for (size_t i = 0; i < lines.size(); ++i)
            for (QLegendMarker* marker : m_chart->legend()->markers(lines[i]))
                marker->setVisible(i == 0);
        m_competitorLines.emplace_back(host, std::move(lines));
    }

    for (QValueAxis* axis : {m_axisLeft, m_axisRight}) {
        // Reversed for ranks, so that 1 is at the top. Both axes get the same plan, and the right
        // one repeats the left.
        axis->setReverse(rank);
        axis->setRange(m_valuePlan.Min, m_valuePlan.Max);
    }
    m_noData->setVisible(m_chartPoints.empty());
    // The range of every run, and the last run, from which the range buttons count.
    const TimeScale full = TimeAxis(m_chartPoints, 2);
    m_fullFrom = full.Min;
    m_fullTo = full.Max;
    m_lastRun = m_chartPoints.empty() ? 0 : full.Labels.back().MSecsSinceEpoch;
    MarkChosenEngine();
    // Needs the limits and the last run set just above.
    ApplyChartRange();
    LabelValueAxes();
    ShowSerpRun();
    // Thrown only now, with the chart complete and the controls matching it, so the caller can
    // report the bad value.
    if (failure)
        std::rethrow_exception(failure);
}

std::string HistoryPane::ChartEngineName() const {
    const std::vector<std::string> engines = m_owner.EngineNames();
    return m_chartEngine >= 0 && static_cast<size_t>(m_chartEngine) < engines.size()
               ? engines[static_cast<size_t>(m_chartEngine)]
               : std::string();
}

void HistoryPane::ShowSerpRun() {
    // Follows the current row, which need not be the selected one. Without a current row, or on
    // the placeholder row, the stamp is empty.
    const QModelIndex at = m_grid->currentIndex();
    m_serp->ShowRun(at.isValid() ? m_gridModel->Cell(1, at.row()) : std::string(), ChartEngineName());
}

std::vector<std::string> HistoryPane::CompetitorHosts() const {
    std::vector<std::string> hosts;
    for (const auto& [host, lines] : m_competitorLines)
        hosts.push_back(host);
    return hosts;
}

std::vector<QLineSeries*> HistoryPane::CompetitorLines(const std::string& host) const {
    for (const auto& [h, lines] : m_competitorLines)
        if (h == host)
            return lines;
    return {};
}

QString HistoryPane::RankCellTip(const std::string& stamp, size_t engine) const {
    const NodeRef node = m_owner.CurrentNode();
    const std::vector<std::string> engines = m_owner.EngineNames();
    if (node.Type != NodeRef::Kind::Keyword || engine >= engines.size())
        return QString();
    const std::optional<size_t> run = m_serp->FindRun(stamp, engines[engine]);
    // Without a stored list for this run there is no tooltip at all, not even the change since the
    // last run.
    if (!run)
        return QString();
    QStringList lines;
    {
        const std::vector<ResultRun>& runs = m_serp->Runs();
        const size_t r = StoredRank(runs[*run], node.Site);
        if (r == 0) {
            lines << QStringLiteral("保存的%1页结果中没有本站的链接").arg(runs[*run].Pages.size());
        } else {
            const std::vector<SerpLink> links = SerpLinks(runs, *run, node.Site, {});
            // Ranks count from 1, so rank 3 is links[2]; the test keeps a rank beyond the list
            // from reading past its end.
            if (r <= links.size())
                lines << QStringLiteral("排名链接：%1").arg(Q(links[r - 1].Link));
        }
    }
    // The change since the engine's previous run in the grid (the rows come newest first).
    const HistoryTable& t = m_gridModel->Table();
    const auto row = std::find(t.Stamps.begin(), t.Stamps.end(), stamp);
    if (row != t.Stamps.end()) {
        const auto at = static_cast<size_t>(row - t.Stamps.begin());
        auto rankAt = [&](size_t r) { return engine < t.Values[r].size() ? CellRank(t.Values[r][engine]) : -1; };
        const int64_t now = rankAt(at);
        int64_t before = -1;
        // Goes on to older rows past cells that hold no rank (-1), but stops at 0, because not
        // found is a result too. With 4 now, then an empty cell, then 9, the comparison is with 9
        // and the line reads ↑5（9→4）.
        for (size_t r = at + 1; r < t.Stamps.size() && before < 0; ++r)
            before = rankAt(r);
        if (now >= 0 && before >= 0) {
            // Equality is tested first, so two runs in a row that are both not found read as
            // unchanged and not as a new entry.
            if (now == before)
                lines << QStringLiteral("较上次：不变");
            else if (before == 0)
                lines << QStringLiteral("较上次：新进入（上次未找到）");
            else if (now == 0)
                lines << QStringLiteral("较上次：未找到（上次第%1名）").arg(before);
            else
                lines << QStringLiteral("较上次：%1%2（%3→%4）")
                             .arg(now < before ? QStringLiteral("↑") : QStringLiteral("↓"))
                             .arg(std::abs(now - before))
                             .arg(before)
                             .arg(now);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The chosen engine bold, in the legend too; a hidden series keeps its entry, greyed.
void HistoryPane::MarkChosenEngine() {
    // Changes only pens, visibility and markers, so it can be run again after a legend click
    // without rebuilding any points.
    for (QAction* a : m_pmChart->actions())
        a->setChecked(a->data().toInt() == m_chartEngine);
    for (const EngineSeries& e : m_series) {
        const bool chosen = e.Engine == m_chartEngine;
        const bool hidden = EngineHidden(e.Engine);
        for (QLineSeries* line : e.Lines) {
            QPen pen = line->pen();
            pen.setWidthF(chosen ? 3.5 : 1.5);
            pen.setColor(EngineColor(e.Engine));
            line->setPen(pen);
            line->setVisible(!hidden);
        }
        e.NotFound->setVisible(!hidden);
        for (QLegendMarker* marker : m_chart->legend()->markers(e.NotFound))
            marker->setVisible(false);
        // Has to come after the lines' setVisible: the legend hides a marker along with its
        // series, and the entry of a hidden engine must come back so that it can be clicked again.
        for (size_t i = 0; i < e.Lines.size(); ++i)
            for (QLegendMarker* marker : m_chart->legend()->markers(e.Lines[i])) {
                // One entry an engine, the first stretch's.
                marker->setVisible(i == 0);
                if (i != 0)
                    continue;
                QFont font = marker->font();
                font.setBold(chosen);
                marker->setFont(font);
                marker->setLabelBrush(hidden ? QBrush(Qt::lightGray) : QBrush(Qt::black));
                // This runs repeatedly over the same markers. Without the disconnect one click
                // would call LegendClick several times, and a second call would undo the first.
                marker->disconnect(this);
                const int engine = e.Engine;
                connect(marker, &QLegendMarker::clicked, this,
                        [this, engine] { Guarded([this, engine] { LegendClick(engine); }); });
            }
    }
}

void HistoryPane::ChooseChartEngine(int engine) {
    // An engine picked on purpose is shown again, even if it had been hidden from the legend
    // before.
    m_hidden.erase(std::remove(m_hidden.begin(), m_hidden.end(), engine), m_hidden.end());
    DrawChart(engine);
}

void HistoryPane::LegendClick(int engine) {
    // A click on another engine's entry chooses that engine. Only a click on the one already
    // chosen hides it or brings it back, and that needs no redraw.
    if (engine != m_chartEngine) {
        ChooseChartEngine(engine);
        return;
    }
    if (EngineHidden(engine))
        m_hidden.erase(std::remove(m_hidden.begin(), m_hidden.end(), engine), m_hidden.end());
    else
        m_hidden.push_back(engine);
    MarkChosenEngine();
}

void HistoryPane::SetChartRangeDays(int days) {
    m_rangeDays = days;
    ApplyChartRange();
}

void HistoryPane::SetChartRange(int64_t from, int64_t to) {
    // An empty or reversed range is ignored, and the view stays as it was.
    if (to <= from)
        return;
    // Within the runs' range, at least a minute wide.
    const int64_t span = std::clamp<int64_t>(to - from, 60 * 1000, std::max<int64_t>(m_fullTo - m_fullFrom, 60 * 1000));
    // The start gives way and the width stays: with runs from 0 to 100 and a span of 20, a start
    // of 95 becomes 80.
    from = std::clamp(from, m_fullFrom, std::max(m_fullFrom, m_fullTo - span));
    // Marks a range of the user's own, which ApplyChartRange then takes as it stands.
    m_rangeDays = -1;
    m_viewFrom = from;
    m_viewTo = from + span;
    ApplyChartRange();
}

void HistoryPane::ApplyChartRange() {
    if (m_rangeDays >= 0) {
        m_viewFrom = m_fullFrom;
        m_viewTo = m_fullTo;
        if (m_rangeDays > 0 && !m_chartPoints.empty())
            m_viewFrom = m_lastRun - int64_t{m_rangeDays} * 24 * 3600 * 1000;
    }
    // After a zoom or a pan no button is down.
    m_rangeGroup->setExclusive(false);
    for (QAbstractButton* button : m_rangeGroup->buttons())
        button->setChecked(m_rangeDays >= 0 && kRangeDays[m_rangeGroup->id(button)] == m_rangeDays);
    m_rangeGroup->setExclusive(true);
    // The grid shows just the runs of the chart's range. For the whole range, or a chart without
    // points, the filter is lifted so that no row disappears.
    if (m_rangeDays == 0 || m_chartPoints.empty())
        m_grid->ShowAllStamps();
    else
        m_grid->SetStampRange(m_viewFrom, m_viewTo);
    LabelTimeAxis();
}

void HistoryPane::LabelTimeAxis() {
    // The loop runs over a copy of the labels, so removing them from the axis does not disturb it.
    for (const QString& label : m_axisX->categoriesLabels())
        m_axisX->remove(label);
    const QRectF plot = m_chart->plotArea();
    m_noData->setPos(plot.center() - m_noData->boundingRect().center());
    if (m_chartPoints.empty()) {
        // No runs: no labels, and the axis keeps its span.
        m_axisX->setTitleText(QString());
        return;
    }
    // Every run in the range is a candidate; those that have room are drawn.
    std::vector<ChartPoint> shown;
    for (const ChartPoint& p : m_chartPoints)
        if (p.MSecsSinceEpoch >= m_viewFrom && p.MSecsSinceEpoch <= m_viewTo)
            shown.push_back(p);
    // No limit on the number of labels: all runs in view get a text here, and the choice is made
    // below by pixels.
    const TimeScale times = TimeAxis(shown, std::numeric_limits<size_t>::max());
    const QFontMetrics metrics(m_axisX->labelsFont());
    const double width = std::max(1.0, plot.width());
    const double span = static_cast<double>(m_viewTo - m_viewFrom);
    std::vector<LabelSpan> spans;
    int widest = 1;
    for (const TimeLabel& label : times.Labels) {
        const int w = metrics.horizontalAdvance(Q(label.Text));
        widest = std::max(widest, w);
        // A label's place in pixels: a run 2 days into a range of 10 on a plot 500 wide is at 100.
        spans.push_back({static_cast<double>(label.MSecsSinceEpoch - m_viewFrom) / span * width, static_cast<double>(w)});
    }
    std::vector<size_t> kept(spans.size());
    for (size_t i = 0; i < kept.size(); ++i)
        kept[i] = i;
    if (plot.width() > 0) {
        kept = SpacedLabels(spans, metrics.averageCharWidth() * 2);
    } else if (kept.size() > kUnlaidTimeLabels) {
        // Before the first layout there are no pixels to go by, and the layout asks again:
        // a few labels, evenly, since the axis spends time on each of tens of thousands.
        std::vector<size_t> fewer;
        for (size_t i = 0; i < kUnlaidTimeLabels; ++i)
            fewer.push_back(i * (kept.size() - 1) / (kUnlaidTimeLabels - 1));
        kept = std::move(fewer);
    }
    // The axis also gives each of its k labels no more than a k+1-th of its width and cuts
    // a longer label short: fewer labels then, evenly.
    const double slot = widest + metrics.averageCharWidth() * 2;
    // A narrow chart may have room for one whole label only.
    const auto fit = static_cast<size_t>(std::max(1.0, std::floor(width / slot) - 1));
    if (plot.width() > 0 && kept.size() > fit) {
        std::vector<size_t> fewer;
        for (size_t i = 0; i < fit; ++i)
            fewer.push_back(kept[fit == 1 ? kept.size() - 1 : (i * (kept.size() - 1) + (fit - 1) / 2) / (fit - 1)]);
        kept = std::move(fewer);
    }
    // Runs of one day carry their times; the day stands once under them.
    m_axisX->setTitleText(Q(times.Day));
    // Set before the labels are added, as the first category begins at this value.
    m_axisX->setStartValue(static_cast<double>(m_viewFrom));
    // QCategoryAxis wants each label's text to be unique and each value greater than the one
    // before it.
    for (size_t i : kept)
        m_axisX->append(Q(times.Labels[i].Text), static_cast<double>(times.Labels[i].MSecsSinceEpoch));
    m_axisX->setRange(static_cast<double>(m_viewFrom), static_cast<double>(m_viewTo));
}

void HistoryPane::LabelValueAxes() {
    const QRectF plot = m_chart->plotArea();
    const double height = std::max(1.0, plot.height());
    const double span = m_valuePlan.Max - m_valuePlan.Min;
    for (QValueAxis* axis : {m_axisLeft, m_axisRight}) {
        // Held as plain value axes, but BuildChart makes both as category axes, which the cast
        // relies on.
        auto* categories = static_cast<QCategoryAxis*>(axis);
        const QFontMetrics metrics(axis->labelsFont());
        std::vector<LabelSpan> spans;
        for (const AxisLabel& label : m_valuePlan.Labels)
            spans.push_back({(label.Value - m_valuePlan.Min) / span * height, static_cast<double>(metrics.height())});
        // Before the first layout there are no pixels to go by: every label.
        std::vector<size_t> kept(spans.size());
        for (size_t i = 0; i < kept.size(); ++i)
            kept[i] = i;
        if (plot.height() > 0)
            kept = SpacedLabels(spans, 2);
        QStringList texts;
        std::vector<double> values;
        for (size_t i : kept) {
            texts << Q(m_valuePlan.Labels[i].Text);
            values.push_back(m_valuePlan.Labels[i].Value);
        }
        // The same labels mean nothing changes: a new layout asks again.
        if (categories->categoriesLabels() == texts && categories->startValue() == m_valuePlan.Min) {
            bool same = true;
            // The texts alone are not enough, since the same text could now stand at another
            // value.
            for (qsizetype i = 0; i < texts.size() && same; ++i)
                same = categories->endValue(texts[i]) == values[static_cast<size_t>(i)];
            if (same)
                continue;
        }
        for (const QString& label : categories->categoriesLabels())
            categories->remove(label);
        categories->setStartValue(m_valuePlan.Min);
        for (qsizetype i = 0; i < texts.size(); ++i)
            categories->append(texts[i], values[static_cast<size_t>(i)]);
        categories->setRange(m_valuePlan.Min, m_valuePlan.Max);
    }
}

void HistoryPane::ElideChartTitle() {
    // The cut is made from the full title each time, so widening the pane brings the hidden part
    // back.
    const int width = std::max(0, m_chartTitle->contentsRect().width());
    m_chartTitle->setText(m_chartTitle->fontMetrics().elidedText(m_chartTitleText, Qt::ElideRight, width));
}

void HistoryPane::AttachChartSeries(QXYSeries* series) {
    // The series must be in the chart before axes can be attached, and from here on the chart owns
    // it. With both value axes attached, the left and right scales hold for every series.
    m_chart->addSeries(series);
    series->attachAxis(m_axisX);
    series->attachAxis(m_axisLeft);
    series->attachAxis(m_axisRight);
}

QString HistoryPane::ChartPointTip(const QXYSeries* series, int index) const {
    // An unknown series or an index outside its hints gives empty text.
    for (const auto& [s, tips] : m_pointTips)
        if (s == series)
            return index >= 0 && static_cast<size_t>(index) < tips.size() ? tips[static_cast<size_t>(index)] : QString();
    return QString();
}

void HistoryPane::ShowPointTip(const QPoint& at) {
    // The position goes from the view to the scene and on to the chart, the coordinates in which
    // the points are measured below.
    const QPointF scene = m_chartView->mapToScene(at);
    const QPointF inChart = m_chart->mapFromScene(scene);
    const QXYSeries* best = nullptr;
    int bestIndex = -1;
    // Starting from the reach itself, a point farther away can't win. At equal distance the later
    // one does, which belongs to a series added later.
    double bestDistance = kTipReach;
    for (const auto& [s, tips] : m_pointTips) {
        if (!s->isVisible())
            continue;
        // mapToPosition takes a non-const series; nothing is changed through it.
        auto* series = const_cast<QXYSeries*>(s);
        const QList<QPointF> points = series->points();
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QPointF p = m_chart->mapToPosition(points[i], series);
            const double d = std::hypot(p.x() - inChart.x(), p.y() - inChart.y());
            if (d <= bestDistance) {
                bestDistance = d;
                best = s;
                bestIndex = static_cast<int>(i);
            }
        }
    }
    if (!best) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(m_chartView->viewport()->mapToGlobal(at), ChartPointTip(best, bestIndex), m_chartView->viewport());
}

bool HistoryPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_chartTitle) {
        if (event->type() == QEvent::Resize)
            ElideChartTitle();
        return QWidget::eventFilter(watched, event);
    }
    if (watched != m_chartView->viewport())
        return QWidget::eventFilter(watched, event);
    const QRectF plot = m_chart->plotArea();
    auto chartX = [&](const QPointF& at) { return m_chart->mapFromScene(m_chartView->mapToScene(at.toPoint())).x(); };
    // The time under an x position, the reverse of how LabelTimeAxis places labels. It divides by
    // the plot's width, so callers have to make sure there is one.
    auto valueAt = [&](double x) {
        return static_cast<double>(m_viewFrom) + (x - plot.left()) / plot.width() * static_cast<double>(m_viewTo - m_viewFrom);
    };
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (m_chartPoints.empty() || plot.width() <= 0 || wheel->angleDelta().y() == 0)
            break;
        // Around the time under the pointer: a notch in shows four fifths of the range.
        const double at = valueAt(chartX(wheel->position()));
        // One notch is 120 units, and finer devices give fractions of it. Zooming in on 0 to 100
        // around 50 gives 10 to 90; a notch out multiplies the range by 1.25.
        const double factor = std::pow(0.8, wheel->angleDelta().y() / 120.0);
        const double from = at - (at - static_cast<double>(m_viewFrom)) * factor;
        const double to = at + (static_cast<double>(m_viewTo) - at) * factor;
        // Zooming out to the full range or beyond goes back to the button for all runs, so new
        // runs are not cut off by a range left over from zooming.
        if (to - from >= static_cast<double>(m_fullTo - m_fullFrom))
            SetChartRangeDays(0);
        else
            SetChartRange(static_cast<int64_t>(std::llround(from)), static_cast<int64_t>(std::llround(to)));
        // Handled here, so the view does not scroll as well.
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF inChart = m_chart->mapFromScene(m_chartView->mapToScene(mouse->position().toPoint()));
        if (mouse->button() == Qt::LeftButton && plot.contains(inChart) && !m_chartPoints.empty()) {
            m_dragging = true;
            m_dragX = inChart.x();
            // Each move is measured from the range at the press, not from the last move, so
            // rounding does not add up over a long drag.
            m_dragFrom = m_viewFrom;
            m_dragTo = m_viewTo;
        }
        break;
    }
    case QEvent::MouseButtonRelease: m_dragging = false; break;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_dragging && (mouse->buttons() & Qt::LeftButton) && plot.width() > 0) {
            // Dragging 50 pixels to the right on a plot 500 wide moves a 10-day range back by one
            // day, so the lines follow the pointer.
            const double moved = (chartX(mouse->position()) - m_dragX) / plot.width() *
                                 static_cast<double>(m_dragTo - m_dragFrom);
            const auto shift = static_cast<int64_t>(std::llround(moved));
            if (shift != 0)
                SetChartRange(m_dragFrom - shift, m_dragTo - shift);
            // No hint is shown while dragging.
            return true;
        }
        ShowPointTip(mouse->position().toPoint());
        break;
    }
    case QEvent::ToolTip:
        // Over a point its hint stays; elsewhere the view's own.
        if (QToolTip::isVisible() && QToolTip::text() != m_chartView->toolTip())
            return true;
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}
void HistoryPane::rbSiteClick() {
    m_rbLink->setChecked(false);
    // Which file is read depends on the button, so the owner is asked to show the node again from
    // the start.
    m_owner.ShowCurrentNode();
}

void HistoryPane::rbLinkClick() {
    m_rbSite->setChecked(false);
    m_owner.ShowCurrentNode();
}

void HistoryPane::SeSetClick(QAction* item) { ChooseChartEngine(item->data().toInt()); }

// ---- maintenance ----

void HistoryPane::RewriteShownHistory(
    const std::function<void(const std::filesystem::path&, const std::string&)>& rewrite) {
    // The current row's stamp, or the first row's when there is none. It is empty when the grid
    // holds only its placeholder row, and then there is nothing to rewrite.
    const std::string stamp = m_gridModel->Cell(1, m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : 0);
    if (stamp.empty() || !m_owner.WorkspaceReady())
        return;
    bool named = false;
    std::filesystem::path file = NodeHistoryFile(m_owner.CurrentNode(), named);
    if (!named)
        throw EInOutError("Cannot open file: no history file for this node", ENOENT);
    std::error_code missing;
    if (!std::filesystem::exists(file, missing))
        return; // the rows are runs of the journal alone: no line to remove
    // The callback may change the file, remove it or do nothing after a refusal, so its existence
    // is checked again before the reload.
    rewrite(file, stamp);
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        LoadHistory(file);
    else
        m_gridModel->Clear();
    // Every mark is drawn again from what the file holds now.
    DrawChart(m_chartEngine);
}

void HistoryPane::UpdateGridActions() {
    const bool chosen = m_grid->selectionModel() && !SelectedStamps().empty();
    m_actDelRow->setEnabled(chosen);
}

// The runs of the selected rows, in the grid's order.
std::vector<std::string> HistoryPane::SelectedStamps() const {
    std::vector<std::string> stamps;
    if (!m_grid->selectionModel())
        return stamps;
    QModelIndexList rows = m_grid->selectionModel()->selectedRows();
    // The selection model promises no order, and the confirmation names the first stamp, so the
    // rows are sorted by position.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& r : rows) {
        std::string stamp = m_gridModel->Cell(1, r.row());
        // Rows can share a stamp. Deleting works by stamp, so each is listed once and the number
        // in the question counts runs, not rows.
        if (!stamp.empty() && std::find(stamps.begin(), stamps.end(), stamp) == stamps.end())
            stamps.push_back(std::move(stamp));
    }
    return stamps;
}

// Every selected run goes, after the user has confirmed with its stamp in view.
void HistoryPane::actDelRowExecute() {
    // Collected before the question is asked, so what is deleted is what the question was about.
    const std::vector<std::string> stamps = SelectedStamps();
    if (stamps.empty() || !m_owner.WorkspaceReady())
        return;
    std::error_code missing;
    if (!m_shownFile.empty() && !std::filesystem::exists(m_shownFile, missing))
        return; // the rows are runs of the journal alone: no line to delete
    // One run is shown by its stamp alone, several by the first stamp and the number of runs.
    const QString what = stamps.size() == 1
                             ? QStringLiteral("[%1]").arg(Q(stamps[0]))
                             : QStringLiteral("[%1]等%2次").arg(Q(stamps[0])).arg(stamps.size());
    // No is the default button, so pressing Enter without reading deletes nothing.
    if (MessageBox::Show(window(), MessageBox::Kind::Confirmation, QStringLiteral("确定要删除%1采集的数据吗？").arg(what),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    bool named = false;
    std::filesystem::path file = NodeHistoryFile(m_owner.CurrentNode(), named);
    if (!named)
        throw EInOutError("Cannot open file: no history file for this node", ENOENT);
    for (const std::string& stamp : stamps)
        DeleteStampLines(file, stamp);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        // The grid is loaded first, because DrawChart takes its points from the grid's table.
        LoadHistory(file);
        DrawChart(m_chartEngine);
    }
}

// The selected cells as tab-separated text, rows in the grid's order.
void HistoryPane::actCopyExecute() {
    if (!m_grid->selectionModel())
        return;
    QModelIndexList cells = m_grid->selectionModel()->selectedIndexes();
    if (cells.isEmpty())
        return;
    // Brings the cells into reading order, by row and then by column; the loop below depends on it
    // to see where a row ends.
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    int row = cells.front().row();
    bool first = true;
    for (const QModelIndex& c : cells) {
        // A new row number ends the line. Clearing the tab by way of first keeps a separator from
        // standing at the start of a row.
        if (c.row() != row) {
            text += QLatin1Char('\n');
            row = c.row();
            first = true;
        }
        if (!first)
            text += QLatin1Char('\t');
        // Counts are copied without grouping, while wording such as 未找到 is copied as shown.
        text += m_gridModel->data(c, HistoryModel::PlainTextRole).toString();
        first = false;
    }
    QGuiApplication::clipboard()->setText(text + QLatin1Char('\n'));
}

// The lines to remove are counted first, by the removal's own rule; 否 leaves the file as it is.
void HistoryPane::actGCExecute() {
    // The stamp is not used, as this concerns the whole file. After a refusal the file is read
    // again unchanged.
    RewriteShownHistory([this](const std::filesystem::path& file, const std::string&) {
        const size_t count = CountZeroValueLines(file);
        if (MessageBox::Show(window(), MessageBox::Kind::Confirmation,
                             QStringLiteral("将删除%1条数值为0的记录（网页收录或外部链接为0、关键字未找到排名），确定吗？")
                                 .arg(count),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        RemoveZeroValueLines(file);
    });
}

// The grid's table as it stands, not the file: what the user sees is what is written.
void HistoryPane::actExportExecute(bool competitors) {
    QString proposed = m_pnTitle->text();
    // The title holds the site's name, which may contain slashes; in a proposed file name they
    // would be read as folders.
    proposed.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString name = FileDialog::getSaveFileName(
        window(), QStringLiteral("导出CSV"), (proposed.isEmpty() ? QStringLiteral("history") : proposed) + ".csv",
        QStringLiteral("CSV文件(*.csv)"));
    if (name.isEmpty())
        return;
    HistoryCells cells;
    cells.Ranks = m_gridModel->Ranks();
    const std::vector<std::string> engines = m_owner.EngineNames();
    if (!m_shownFile.empty()) {
        const JournalIndex& journal = m_owner.RefreshedJournal();
        // True for a query that failed but not for one that was skipped. The lambda refers to the
        // journal and to the local engine list, so cells must not be kept beyond this function.
        cells.Failed = [&journal, &engines, bare = Utf8ToGbk(m_shownFile.filename().string())](
                           const std::string& stamp, size_t engine) {
            return engine < engines.size() && journal.FailureReason(stamp, engines[engine], bare) &&
                   !journal.Skipped(stamp, engines[engine], bare);
        };
    }
    const NodeRef node = m_owner.CurrentNode();
    // Competitor columns are added only when asked for and only for a keyword, since the stored
    // result lists they draw on belong to a site and a keyword.
    const std::vector<ExtraColumn> extra = competitors && node.Type == NodeRef::Kind::Keyword
                                               ? CompetitorColumns(AppDir(), node.Site, node.Keyword, engines)
                                               : std::vector<ExtraColumn>();
    AtomicSave(std::filesystem::path(name.toStdString()), HistoryCsv(m_gridModel->Table(), engines, cells, extra));
}

} // namespace morvane::gui
