#pragma once
// The history of the chosen node: its title, the site or link choice, the grid of runs
// with its maintenance commands, and the chart of the engines' values, one series each,
// over a range of dates; for a keyword, beside the chart, the 结果页 tab (SerpPane) of the
// run chosen in the grid, the competitors' rank lines in the chart, and the link that
// ranked in a rank cell's tooltip.
#include "data/chartaxes.h"
#include "data/historyview.h"
#include "gui/mainwindow/historygrid.h"
#include "gui/mainwindow/noderef.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QCategoryAxis;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QMenu;
class QGraphicsSimpleTextItem;
class QPoint;
class QPointF;
class QRadioButton;
class QScatterSeries;
class QTabWidget;
class QValueAxis;
class QXYSeries;

namespace morvane {
class JournalIndex;
struct TSEO;
}

namespace morvane::gui {

class HistoryModel;
class SerpPane;

class HistoryPane : public QWidget {
    Q_OBJECT
public:
    // A line of more points than this is drawn without a mark on each point.
    static constexpr qsizetype kMarkedPoints = 200;
    // The date ranges above the chart, in days back from the last run; 0 is all of it.
    static constexpr int kRangeDays[] = {7, 30, 90, 365, 0};

    // What the history view asks of the window around it.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The tree's current node.
        virtual NodeRef CurrentNode() const = 0;
        // The listed engines' names (GBK): the grid's columns.
        virtual std::vector<std::string> EngineNames() const = 0;
        // The current node shown again, as choosing it does.
        virtual void ShowCurrentNode() = 0;
        // The run journal, read up to where it has grown.
        virtual const JournalIndex& RefreshedJournal() = 0;
        // The workspace is set: commands that change files may run.
        virtual bool WorkspaceReady() const = 0;
        // Item i: whether listed engine i is ticked (the chart draws the ticked ones).
        virtual std::vector<bool> TickedEngines() const { return {}; }
    };

    HistoryPane(Owner& owner, QWidget* parent = nullptr);

    // The title, grid and chart of a site or keyword node.
    void ShowNode(const NodeRef& node);
    // The history file shown (empty when none).
    const std::filesystem::path& ShownFile() const { return m_shownFile; }
    // One 显示…曲线 item per engine in the chart's menu (in place of any before), the
    // chosen engine's checked.
    void AddEngineMenuItems(const std::vector<TSEO>& engines);

    void InitGrid();
    void LoadHistory(const std::filesystem::path& file);
    // The chart of the shown table with engine as the chosen one: a series for every ticked
    // engine (every engine with values when none is), the chosen engine's too when it has
    // values, over the chart's range.
    void DrawChart(int engine);
    // The hint of point index of a chart series (empty for none), as hovering shows it.
    QString ChartPointTip(const QXYSeries* series, int index) const;
    // The engine picked (its legend entry, its grid column, its menu item): drawn bold.
    void ChooseChartEngine(int engine);
    // A click on engine's legend entry: picks it, or hides or shows it once it is picked.
    void LegendClick(int engine);
    // The chosen engine's Target (GBK; empty without engines), and the engine of that
    // Target chosen (an unknown one changes nothing).
    std::string ChosenEngineTarget() const;
    void ChooseEngine(const std::string& target);
    // The time range shown: the last days back from the last run (0: all of it), or from
    // and to in msecs since the epoch; the grid shows the same runs.
    void SetChartRangeDays(int days);
    void SetChartRange(int64_t from, int64_t to);
    std::pair<int64_t, int64_t> ChartRange() const { return {m_viewFrom, m_viewTo}; }
    // The range of all the shown runs, with room on either side.
    std::pair<int64_t, int64_t> ChartFullRange() const { return {m_fullFrom, m_fullTo}; }
    void rbSiteClick();
    void rbLinkClick();
    void SeSetClick(QAction* item);
    void ShowGridFailures();
    void UpdateGridActions();
    std::vector<std::string> SelectedStamps() const;
    void actDelRowExecute();
    void actCopyExecute();
    void actGCExecute();
    // With competitors, the columns of the keyword's competitors after the engines'.
    void actExportExecute(bool competitors = false);

    // The chosen engine, and the chart's title as its lines.
    int ChartEngine() const { return m_chartEngine; }
    const std::vector<std::string>& ChartTitleLines() const { return m_chartTitleLines; }
    // What the title bar says after them for a keyword: the chosen engine's best rank and
    // the date of its first run at that rank ("最佳排名：3（2026-12-01）", GBK; empty for
    // none), in chartBestRank().
    const std::string& ChartBestRank() const { return m_bestRank; }
    // The competitors' rank lines of the chosen engine, by host (dashed, in stretches
    // between the runs where it was not in the stored pages; the first carries the legend
    // entry); none for a host not drawn.
    std::vector<std::string> CompetitorHosts() const;
    std::vector<QLineSeries*> CompetitorLines(const std::string& host) const;
    // The tooltip of a rank cell: the link that ranked in that run's stored list and the
    // change since the engine's previous run; empty when the run stored no list.
    QString RankCellTip(const std::string& stamp, size_t engine) const;
    // The engines drawn, in the catalogue's order, and whether engine's series is hidden.
    std::vector<int> ChartEngines() const;
    bool EngineHidden(int engine) const;
    // The first line of engine's series and its not-found marks (null when not drawn).
    QLineSeries* EngineLine(int engine) const;
    QScatterSeries* EngineNotFound(int engine) const;

    // Controls, under their names.
    QLabel* pnTitle() const { return m_pnTitle; }
    QRadioButton* rbSite() const { return m_rbSite; }
    QRadioButton* rbLink() const { return m_rbLink; }
    HistoryGrid* grid() const { return m_grid; }
    HistoryModel* gridModel() const { return m_gridModel; }
    QChartView* chart() const { return m_chartView; }
    QLabel* chartTitle() const { return m_chartTitle; }
    QLabel* chartBestRank() const { return m_bestRankLabel; }
    // The chart's tab and the 结果页 tab.
    QTabWidget* chartTabs() const { return m_tabs; }
    SerpPane* serp() const { return m_serp; }
    QAction* actExportCompetitors() const { return m_actExportCompetitors; }
    // The range buttons, as kRangeDays orders them.
    QAbstractButton* rangeButton(int i) const;
    // The chosen engine's first line (empty when it is not drawn).
    QLineSeries* seLines() const;
    QMenu* pmGrid() const { return m_pmGrid; }
    QMenu* pmChart() const { return m_pmChart; }
    QAction* actDelRow() const { return m_actDelRow; }
    QAction* actCopy() const { return m_actCopy; }

private:
    QWidget* BuildGrid();
    QWidget* BuildChart();
    std::filesystem::path NodeHistoryFile(const NodeRef& node, bool& named) const;
    // The file the view shows, rewritten for the stamp of the grid's current row, then shown again.
    void RewriteShownHistory(const std::function<void(const std::filesystem::path&, const std::string&)>& rewrite);
    // The grid shows table, with a row for each run that wrote no line in the shown file
    // but has queries of it in the run journal.
    void SetGridTable(HistoryTable table);
    void ClearChartLines();
    void LabelTimeAxis();
    void LabelValueAxes();
    void AttachChartSeries(QXYSeries* series);
    // The hint of the point nearest to the pointer at (in the chart view), if near enough.
    void ShowPointTip(const QPoint& at);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ApplyChartRange();
    void ElideChartTitle();
    void MarkChosenEngine();
    // The 结果页 tab shows the grid's current run (the newest without one) for the chosen engine.
    void ShowSerpRun();
    // The chosen engine's name (GBK; empty without engines).
    std::string ChartEngineName() const;

    Owner& m_owner;
    QLabel* m_pnTitle = nullptr;
    QRadioButton* m_rbSite = nullptr;
    QRadioButton* m_rbLink = nullptr;
    HistoryGrid* m_grid = nullptr;
    HistoryModel* m_gridModel = nullptr;
    QMenu* m_pmGrid = nullptr;
    QMenu* m_pmChart = nullptr;
    QAction* m_actDelRow = nullptr;
    QAction* m_actCopy = nullptr;
    QAction* m_actGC = nullptr;
    QAction* m_actExport = nullptr;
    QAction* m_actExportCompetitors = nullptr;
    QTabWidget* m_tabs = nullptr;
    SerpPane* m_serp = nullptr;
    std::filesystem::path m_shownFile;
    // The node whose file the grid shows: another one starts at the grid's left edge.
    NodeRef m_gridNode;

    QChartView* m_chartView = nullptr;
    QChart* m_chart = nullptr;
    QCategoryAxis* m_axisX = nullptr;
    QValueAxis* m_axisLeft = nullptr;
    QValueAxis* m_axisRight = nullptr;
    QLabel* m_chartTitle = nullptr;
    QLabel* m_bestRankLabel = nullptr;
    QString m_chartTitleText;
    QButtonGroup* m_rangeGroup = nullptr;
    QGraphicsSimpleTextItem* m_noData = nullptr;
    // An engine's series: its line (a rank line in stretches between not-found runs) and
    // its not-found marks.
    struct EngineSeries {
        int Engine = 0;
        std::vector<QLineSeries*> Lines;
        QScatterSeries* NotFound = nullptr;
    };
    std::vector<EngineSeries> m_series;
    // The competitors' lines of the chosen engine: its host and its stretches.
    std::vector<std::pair<std::string, std::vector<QLineSeries*>>> m_competitorLines;
    std::string m_bestRank;
    QLineSeries* m_noLine = nullptr; // what seLines gives when the chosen engine is not drawn
    std::vector<std::pair<const QXYSeries*, std::vector<QString>>> m_pointTips;
    // The runs of the drawn engines, kept to label the time axis again when its width or range changes.
    std::vector<ChartPoint> m_chartPoints;
    ValueAxisPlan m_valuePlan;
    int m_chartEngine = 0;
    std::vector<std::string> m_engineTargets;
    std::vector<int> m_hidden;
    std::vector<std::string> m_chartTitleLines;
    // The range: the days of a range button (-1 after a zoom or a pan) and the msecs shown.
    int m_rangeDays = 0;
    int64_t m_viewFrom = 0, m_viewTo = 1;
    int64_t m_fullFrom = 0, m_fullTo = 1;
    int64_t m_lastRun = 0;
    std::filesystem::path m_chartFile;
    // A drag on the plot: where it started and the range then.
    bool m_dragging = false;
    double m_dragX = 0;
    int64_t m_dragFrom = 0, m_dragTo = 0;
};

} // namespace morvane::gui
