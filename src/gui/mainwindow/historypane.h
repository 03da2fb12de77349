#pragma once
// The history of the chosen node: its title, the site or link choice, the grid of runs
// with its maintenance commands, and the chart of one engine's values.
#include "data/historyview.h"
#include "gui/mainwindow/historygrid.h"
#include "gui/mainwindow/noderef.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QCategoryAxis;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QMenu;
class QPointF;
class QRadioButton;
class QScatterSeries;
class QValueAxis;
class QXYSeries;

namespace morvane {
class JournalIndex;
struct TSEO;
}

namespace morvane::gui {

class HistoryModel;

class HistoryPane : public QWidget {
    Q_OBJECT
public:
    // A line of more points than this is drawn without a mark on each point, and more
    // not-found marks than that go without their "未找到" labels.
    static constexpr qsizetype kMarkedPoints = 200;
    static constexpr size_t kLabelledNotFound = 50;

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
    };

    HistoryPane(Owner& owner, QWidget* parent = nullptr);

    // The title, grid and chart of a site or keyword node.
    void ShowNode(const NodeRef& node);
    // The history file shown (empty when none).
    const std::filesystem::path& ShownFile() const { return m_shownFile; }
    // One 显示…曲线 item per engine in the chart's menu, the first checked.
    void AddEngineMenuItems(const std::vector<TSEO>& engines);

    void InitGrid();
    void LoadHistory(const std::filesystem::path& file);
    void DrawChart(int engine);
    // The hint of point index of a chart series (empty for none), as hovering shows it.
    QString ChartPointTip(const QXYSeries* series, int index) const;
    void rbSiteClick();
    void rbLinkClick();
    void SeSetClick(QAction* item);
    void ShowGridFailures();
    void UpdateGridActions();
    std::vector<std::string> SelectedStamps() const;
    void actDelRowExecute();
    void actCopyExecute();
    void actGCExecute();
    void actExportExecute();

    // The engine the chart draws, and the chart's title as its lines.
    int ChartEngine() const { return m_chartEngine; }
    // The chosen engine by its Target (empty without engines), and the choice of one by it
    // (a Target not in the menu changes nothing).
    std::string ChosenEngineTarget() const;
    void ChooseEngine(const std::string& target);
    const std::vector<std::string>& ChartTitleLines() const { return m_chartTitleLines; }

    // Controls, under their names.
    QLabel* pnTitle() const { return m_pnTitle; }
    QRadioButton* rbSite() const { return m_rbSite; }
    QRadioButton* rbLink() const { return m_rbLink; }
    HistoryGrid* grid() const { return m_grid; }
    HistoryModel* gridModel() const { return m_gridModel; }
    QChartView* chart() const { return m_chartView; }
    QLineSeries* seLines() const { return m_seLines; }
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
    void ClearChartLines();
    void LabelTimeAxis();
    void AttachChartSeries(QXYSeries* series);
    void ShowPointTip(QXYSeries* series, const QPointF& at, bool entered);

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
    std::filesystem::path m_shownFile;

    QChartView* m_chartView = nullptr;
    QChart* m_chart = nullptr;
    QCategoryAxis* m_axisX = nullptr;
    QValueAxis* m_axisLeft = nullptr;
    QValueAxis* m_axisRight = nullptr;
    QLineSeries* m_seLines = nullptr;
    // A rank line's later stretches (m_seLines holds the first) and its not-found marks.
    std::vector<QLineSeries*> m_stretches;
    QScatterSeries* m_notFound = nullptr;
    std::vector<std::pair<const QXYSeries*, std::vector<QString>>> m_pointTips;
    // The runs of the drawn curve, kept to label the time axis again when its width changes.
    std::vector<ChartPoint> m_chartPoints;
    size_t m_timeLabelCount = 0;
    int m_chartEngine = 0;
    std::vector<std::string> m_chartTitleLines;
};

} // namespace morvane::gui
