#pragma once
// The main window: the site and keyword tree, the engine list, the history grid and
// chart, the tool bar with the program's commands and the status bar.
#include "data/catalogue.h"
#include "data/historyview.h"
#include "query/journalindex.h"
#include "query/run.h"

#include <QMainWindow>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QRadioButton;
class QTableView;
class QTimer;
class QToolButton;
class QChart;
class QChartView;
class QLineSeries;
class QCategoryAxis;
class QScatterSeries;
class QXYSeries;
class QValueAxis;

namespace morvane {
class XmlDocument;
class TProxy;
}

namespace morvane::gui {

class HistoryModel;
class TfmMain;
class WindowPoster;

// The proxy settings of the run, read by every fetch.
TProxy& AppProxy();

// The site tree: in-place edits pass through the window's editing and edited handlers.
class SiteTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit SiteTree(TfmMain* owner);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    TfmMain* m_owner;
};

class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfmMain(QWidget* parent = nullptr);
    ~TfmMain() override;

    // The start-up sequence; an error ends it and is shown.
    void FormCreate();

    // The check that the XML component is usable; tests replace it.
    static std::function<bool()>& XmlComponentCheck();

    // Tree levels: 0 the root, 1 a site, 2 a keyword.
    static int Level(const QTreeWidgetItem* node);
    QTreeWidgetItem* CurrentNode() const;
    QTreeWidgetItem* Root() const;

    // Commands and handlers.
    void actNewSiteExecute();
    void actNewKeyExecute();
    void actEditExecute();
    void actDelExecute();
    bool rztSiteEditing(QTreeWidgetItem* node);
    void rztSiteEdited(QTreeWidgetItem* node, std::string& text);
    void rztSiteStateChange(QTreeWidgetItem* node, Qt::CheckState state);
    void rztSiteChange(QTreeWidgetItem* node);
    bool IsValidNodeText(QTreeWidgetItem* node, const std::string& text) const;
    bool SiblingExists(QTreeWidgetItem* node, const std::string& text) const;
    void pmTreePopup(QTreeWidgetItem* node);
    void InitGrid();
    void LoadHistory(const std::filesystem::path& file);
    void DrawChart(int engine);
    // The hint of point index of a chart series (empty for none), as hovering shows it.
    QString ChartPointTip(const QXYSeries* series, int index) const;
    void rbSiteClick();
    void rbLinkClick();
    void SeSetClick(QAction* item);
    void actGetExecute();
    void actStopExecute();
    // Panel 2: the failures of the most recent run in the journal, and their list.
    void ShowFailures();
    void ShowFailureList();
    void ShowGridFailures();
    void UpdateGridActions();
    std::vector<std::string> SelectedStamps() const;
    void QueryEndedFor(const std::string& fileName);
    void Timer1Timer();
    void cbAllSeClick();
    void actDelRowExecute();
    void actCopyExecute();
    void actGCExecute();
    void actExportExecute();

    // The text of a node in the program's code page.
    static std::string NodeText(const QTreeWidgetItem* node);

    // Controls, under their names.
    QAction* actNewSite = nullptr;
    QAction* actNewKey = nullptr;
    QAction* actDel = nullptr;
    QAction* actEdit = nullptr;
    QAction* actImp = nullptr;
    QAction* actSet = nullptr;
    QAction* actClose = nullptr;
    QAction* actGet = nullptr;
    QAction* actStop = nullptr;
    QAction* actAbout = nullptr;
    QAction* actReg = nullptr;
    QAction* actDelRow = nullptr;
    QAction* actCopy = nullptr;
    QAction* actGC = nullptr;
    QAction* actExport = nullptr;
    QAction* actSubmit = nullptr;
    QToolButton* sbNewSite = nullptr;
    QToolButton* sbNewKey = nullptr;
    QToolButton* sbEdit = nullptr;
    QToolButton* sbDel = nullptr;
    SiteTree* rztSite = nullptr;
    QCheckBox* cbAllSe = nullptr;
    QListWidget* clbEng = nullptr;
    QLabel* pnTitle = nullptr;
    QRadioButton* rbSite = nullptr;
    QRadioButton* rbLink = nullptr;
    QTableView* grid = nullptr;
    HistoryModel* gridModel = nullptr;
    QChartView* chart = nullptr;
    QLineSeries* seLines = nullptr;
    QMenu* pmTree = nullptr;
    QMenu* pmGrid = nullptr;
    QMenu* pmChart = nullptr;
    QLabel* statusPanel[4] = {nullptr, nullptr, nullptr, nullptr};
    QTimer* Timer1 = nullptr;

    // State of the window.
    std::vector<TSEO> EngineList;
    int ChartEngine = 0;
    std::string OldNodeText;
    // The chart's title as its lines.
    std::vector<std::string> ChartTitleLines;

    // Not part of the window's description: how a collection run fetches, pauses, stamps
    // and waits, so tests need not sleep.
    PageFetcher Fetcher;
    std::function<void(int)> PagePause;
    Clock RunClock;
    int StatusDelayMs = 2000;
    // The engine runs go to (the process's own when null).
    TransferEngine* RunEngine = nullptr;

    const XmlDocument* DomDoc() const { return m_domDoc.get(); }
    // The main document, for dialogs that change the site list (null when start-up
    // stopped before it was made).
    XmlDocument* DomDocument() { return m_domDoc.get(); }
    // A site node appended as the root's last child (the import's sites); null without a tree.
    QTreeWidgetItem* AddSiteNode(const std::string& site);

private:
    void BuildActions();
    void BuildLayout();
    void LoadWorkspace();
    void AddEngineMenuItems();
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& text, int level);
    std::filesystem::path NodeHistoryFile(QTreeWidgetItem* node, bool& named) const;
    void ClearGridRows();
    void ShowProgress();
    void RewriteShownHistory(const std::function<void(const std::filesystem::path&, const std::string&)>& rewrite);
    void StartEdit(QTreeWidgetItem* node);

    std::unique_ptr<XmlDocument> m_domDoc;
    bool m_workspaceReady = false; // the workspace directory is set: data commands may run
    std::shared_ptr<WindowPoster> m_poster;
    std::shared_ptr<IStatusSink> m_status;
    QChart* m_chart = nullptr;
    QCategoryAxis* m_axisX = nullptr;
    QValueAxis* m_axisLeft = nullptr;
    QValueAxis* m_axisRight = nullptr;
    // A rank line's later stretches (seLines holds the first) and its not-found marks.
    std::vector<QLineSeries*> m_stretches;
    QScatterSeries* m_notFound = nullptr;
    std::vector<std::pair<const QXYSeries*, std::vector<QString>>> m_pointTips;
    // The runs of the drawn curve, kept to label the time axis again when its width changes.
    std::vector<ChartPoint> m_chartPoints;
    size_t m_timeLabelCount = 0;
    void LabelTimeAxis();
    void AttachChartSeries(QXYSeries* series);
    void ShowPointTip(QXYSeries* series, const QPointF& at, bool entered);
    QTreeWidgetItem* m_popupNode = nullptr;
    bool m_inStateChange = false;
    int m_runStarted = 0;
    int m_runEnded = 0;
    std::shared_ptr<CollectionRun> m_currentRun;
    JournalIndex m_journalIndex;
    QTimer* m_journalTimer = nullptr;
    QTimer* m_liveReload = nullptr;
    std::filesystem::path m_shownFile;
    QIcon m_siteIcon, m_keywordIcon, m_rootIcon;

    friend class SiteTree;
    friend class TreeEditDelegate;
};

} // namespace morvane::gui
