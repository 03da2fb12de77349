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
#include "io/atomicsave.h"
#include "query/journalindex.h"
#include "text/codepage.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QRadioButton>
#include <QScatterSeries>
#include <QSplitter>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace morvane::gui {

HistoryPane::HistoryPane(Owner& owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(BuildGrid());
    split->addWidget(BuildChart());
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
    connect(m_rbSite, &QRadioButton::clicked, this, [this] { Guarded([this] { rbSiteClick(); }); });
    connect(m_rbLink, &QRadioButton::clicked, this, [this] { Guarded([this] { rbLinkClick(); }); });
    topBox->addWidget(title);

    auto make = [this](const char* caption, QStyle::StandardPixmap icon) {
        return new QAction(style()->standardIcon(icon), QString::fromUtf8(caption), this);
    };
    m_actDelRow = make("删除当前行", QStyle::SP_DialogDiscardButton);
    m_actGC = make("清除垃圾数据", QStyle::SP_DialogResetButton);
    m_actExport = make("导出CSV…", QStyle::SP_DialogSaveButton);
    connect(m_actDelRow, &QAction::triggered, this, [this] { Guarded([this] { actDelRowExecute(); }); });
    connect(m_actGC, &QAction::triggered, this, [this] { Guarded([this] { actGCExecute(); }); });
    connect(m_actExport, &QAction::triggered, this, [this] { Guarded([this] { actExportExecute(); }); });

    m_gridModel = new HistoryModel(this);
    m_grid = new HistoryGrid;
    m_grid->setObjectName(QStringLiteral("grid"));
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
    connect(m_grid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_pmGrid->exec(m_grid->viewport()->mapToGlobal(pos)); });
    // Deleting needs a chosen run: nothing is deleted unasked.
    m_actDelRow->setEnabled(false);
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateGridActions(); });
    connect(m_gridModel, &QAbstractItemModel::modelReset, this, [this] { UpdateGridActions(); });
    m_actCopy = new QAction(QStringLiteral("复制"), m_grid);
    m_actCopy->setShortcut(QKeySequence::Copy);
    m_actCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_grid->addAction(m_actCopy);
    connect(m_actCopy, &QAction::triggered, this, [this] { Guarded([this] { actCopyExecute(); }); });
    topBox->addWidget(m_grid);
    return top;
}

QWidget* HistoryPane::BuildChart() {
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
    m_seLines = new QLineSeries;
    // Points are shown: a run between two not-found ones is a point without a line.
    m_seLines->setPointsVisible(true);
    m_seLines->setMarkerSize(5);
    AttachChartSeries(m_seLines);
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
    m_chartView = new QChartView(m_chart);
    m_chartView->setObjectName(QStringLiteral("chart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setToolTip(QStringLiteral("鼠标右键切换其他搜索引擎"));
    m_chartView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_pmChart = new QMenu(this);
    connect(m_chartView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!m_pmChart->isEmpty())
            m_pmChart->exec(m_chartView->viewport()->mapToGlobal(pos));
    });
    return m_chartView;
}

void HistoryPane::AddEngineMenuItems(const std::vector<TSEO>& engines) {
    for (size_t i = 0; i < engines.size(); ++i) {
        QAction* item = m_pmChart->addAction(Q(Gbk("显示") + engines[i].Name + Gbk("曲线")));
        item->setCheckable(true);
        item->setData(static_cast<int>(i));
        item->setProperty("target", QByteArray::fromStdString(engines[i].Target));
        item->setChecked(i == 0);
        connect(item, &QAction::triggered, this, [this, item] { Guarded([this, item] { SeSetClick(item); }); });
    }
}

void HistoryPane::InitGrid() {
    QStringList headers{QStringLiteral("No."), QStringLiteral("日期")};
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
    switch (node.Type) {
    case NodeRef::Kind::Site:
        bare = m_rbSite->isChecked() ? SiteHistoryName(node.Site) : LinkHistoryName(node.Site);
        break;
    case NodeRef::Kind::Keyword: bare = KeywordHistoryName(node.Site, node.Keyword); break;
    default: return {};
    }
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
    m_shownFile = named ? file : std::filesystem::path();
    ShowGridFailures();
    std::error_code ec;
    if (named && std::filesystem::exists(file, ec)) {
        LoadHistory(file);
        DrawChart(m_chartEngine);
    } else {
        m_gridModel->Clear();
    }
}

// Empty cells of the shown file's runs whose query failed say why, from the journal.
void HistoryPane::ShowGridFailures() {
    const JournalIndex& journal = m_owner.RefreshedJournal();
    if (m_shownFile.empty()) {
        m_gridModel->SetFailureLookup({});
        return;
    }
    const std::string bareName = Utf8ToGbk(m_shownFile.filename().string());
    m_gridModel->SetFailureLookup([&journal, bareName, engines = m_owner.EngineNames()](
                                      const std::string& stamp, size_t engine) -> const std::string* {
        return engine < engines.size() ? journal.FailureReason(stamp, engines[engine], bareName) : nullptr;
    });
}

void HistoryPane::LoadHistory(const std::filesystem::path& file) {
    // A table left without rows by a failure (the file unreadable, a line without fields)
    // keeps the grid as it is; one failing later shows the rows it has.
    HistoryTable table;
    try {
        if (!LoadHistoryTable(file, m_owner.EngineNames(), table)) {
            m_gridModel->Clear();
            return;
        }
    } catch (...) {
        if (!table.Stamps.empty())
            m_gridModel->SetTable(std::move(table));
        throw;
    }
    m_gridModel->SetTable(std::move(table));
}

void HistoryPane::ClearChartLines() {
    for (QLineSeries* s : m_stretches) {
        m_chart->removeSeries(s);
        delete s;
    }
    m_stretches.clear();
    m_pointTips.clear();
    m_seLines->clear();
    m_notFound->clear();
}

void HistoryPane::DrawChart(int engine) {
    const std::vector<std::string> engines = m_owner.EngineNames();
    ClearChartLines();
    if (engine < 0 || static_cast<size_t>(engine) >= engines.size()) {
        // No engine to draw: an empty chart without a title.
        m_chartTitleLines.clear();
        m_chart->setTitle(QString());
        return;
    }
    const NodeRef node = m_owner.CurrentNode();
    const std::string& engineName = engines[static_cast<size_t>(engine)];
    const std::string title = "[" + node.Text() + Gbk("]的[") + engineName + Gbk("]历史曲线");
    m_chartTitleLines = SplitCommaText(title);
    QStringList lines;
    for (const std::string& l : m_chartTitleLines)
        lines << Q(l).toHtmlEscaped();
    m_chart->setTitle(lines.join(QStringLiteral("<br>")));
    // Keyword nodes show ranks: rank 1 at the top, and "not found" is no place on the line.
    const bool rank = node.Type == NodeRef::Kind::Keyword;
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
            // Marks tell the runs apart while there are few; thousands of them would only
            // cover the line, and painting them is what a long history spends its time on.
            // A lone point (a run between two not found) stays marked: it has no line.
            if (series != m_notFound)
                series->setPointsVisible(xy.size() <= kMarkedPoints || xy.size() == 1);
            else
                m_notFound->setPointLabelsVisible(static_cast<size_t>(xy.size()) <= kLabelledNotFound);
            m_pointTips.emplace_back(series, std::move(tips));
        };
        ValueScale scale;
        if (rank) {
            const RankLine line = SplitRankLine(points);
            scale = RankScale(WorstRank(points));
            for (size_t k = 0; k < line.Stretches.size(); ++k) {
                QLineSeries* series = m_seLines;
                if (k > 0) {
                    series = new QLineSeries;
                    series->setMarkerSize(m_seLines->markerSize());
                    series->setColor(m_seLines->color());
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
            fill(m_seLines, all, std::nan(""));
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
        BuildChartPoints(m_gridModel->Table(), static_cast<size_t>(engine), points);
    } catch (...) {
        plot();
        throw;
    }
    plot();
}

void HistoryPane::LabelTimeAxis() {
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
        // The axis gives each of its k labels a k+1-th of its width (the start counts as a
        // category) and cuts a longer label short.
        const double slot = widest + metrics.averageCharWidth() * 2;
        const auto fit = static_cast<size_t>(std::max(2.0, std::floor(width / slot) - 1));
        if (fit < times.Labels.size())
            times = TimeAxis(m_chartPoints, fit);
    }
    // Runs of one day carry their times; the day stands once under them.
    m_axisX->setTitleText(Q(times.Day));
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

void HistoryPane::AttachChartSeries(QXYSeries* series) {
    m_chart->addSeries(series);
    series->attachAxis(m_axisX);
    series->attachAxis(m_axisLeft);
    series->attachAxis(m_axisRight);
    connect(series, &QXYSeries::hovered, this,
            [this, series](const QPointF& at, bool entered) { ShowPointTip(series, at, entered); });
}

QString HistoryPane::ChartPointTip(const QXYSeries* series, int index) const {
    for (const auto& [s, tips] : m_pointTips)
        if (s == series)
            return index >= 0 && static_cast<size_t>(index) < tips.size() ? tips[static_cast<size_t>(index)] : QString();
    return QString();
}

void HistoryPane::ShowPointTip(QXYSeries* series, const QPointF& at, bool entered) {
    if (!entered || series->count() == 0) {
        QToolTip::hideText();
        return;
    }
    // A line reports where on it the mouse is: the hint is that of the nearest run.
    int nearest = 0;
    for (int i = 1; i < series->count(); ++i)
        if (std::abs(series->at(i).x() - at.x()) < std::abs(series->at(nearest).x() - at.x()))
            nearest = i;
    QToolTip::showText(QCursor::pos(), ChartPointTip(series, nearest), m_chartView);
}

void HistoryPane::rbSiteClick() {
    m_rbLink->setChecked(false);
    m_owner.ShowCurrentNode();
}

void HistoryPane::rbLinkClick() {
    m_rbSite->setChecked(false);
    m_owner.ShowCurrentNode();
}

void HistoryPane::SeSetClick(QAction* item) {
    for (QAction* a : m_pmChart->actions())
        a->setChecked(false);
    item->setChecked(true);
    m_chartEngine = item->data().toInt();
    DrawChart(m_chartEngine);
}

std::string HistoryPane::ChosenEngineTarget() const {
    for (QAction* a : m_pmChart->actions())
        if (a->data().toInt() == m_chartEngine)
            return a->property("target").toByteArray().toStdString();
    return std::string();
}

void HistoryPane::ChooseEngine(const std::string& target) {
    for (QAction* a : m_pmChart->actions())
        if (a->property("target").toByteArray().toStdString() == target) {
            SeSetClick(a);
            return;
        }
}

// ---- maintenance ----

void HistoryPane::RewriteShownHistory(
    const std::function<void(const std::filesystem::path&, const std::string&)>& rewrite) {
    const std::string stamp = m_gridModel->Cell(1, m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : 0);
    if (stamp.empty() || !m_owner.WorkspaceReady())
        return;
    bool named = false;
    std::filesystem::path file = NodeHistoryFile(m_owner.CurrentNode(), named);
    if (!named)
        throw EInOutError("Cannot open file: no history file for this node", ENOENT);
    rewrite(file, stamp);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        LoadHistory(file);
        DrawChart(m_chartEngine);
    }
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
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& r : rows) {
        std::string stamp = m_gridModel->Cell(1, r.row());
        if (!stamp.empty() && std::find(stamps.begin(), stamps.end(), stamp) == stamps.end())
            stamps.push_back(std::move(stamp));
    }
    return stamps;
}

// Every selected run goes, after the user has confirmed with its stamp in view.
void HistoryPane::actDelRowExecute() {
    const std::vector<std::string> stamps = SelectedStamps();
    if (stamps.empty() || !m_owner.WorkspaceReady())
        return;
    const QString what = stamps.size() == 1
                             ? QStringLiteral("[%1]").arg(Q(stamps[0]))
                             : QStringLiteral("[%1]等%2次").arg(Q(stamps[0])).arg(stamps.size());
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
        text += m_gridModel->data(c, Qt::DisplayRole).toString();
        first = false;
    }
    QGuiApplication::clipboard()->setText(text + QLatin1Char('\n'));
}

void HistoryPane::actGCExecute() {
    RewriteShownHistory([](const std::filesystem::path& file, const std::string&) { RemoveZeroValueLines(file); });
}

// The grid's table as it stands, not the file: what the user sees is what is written.
void HistoryPane::actExportExecute() {
    QString proposed = m_pnTitle->text();
    proposed.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString name = FileDialog::getSaveFileName(
        window(), QStringLiteral("导出CSV"), (proposed.isEmpty() ? QStringLiteral("history") : proposed) + ".csv",
        QStringLiteral("CSV文件(*.csv)"));
    if (name.isEmpty())
        return;
    AtomicSave(std::filesystem::path(name.toStdString()), HistoryCsv(m_gridModel->Table(), m_owner.EngineNames()));
}

} // namespace morvane::gui
