#pragma once
// "排名总览": every site × keyword × engine on one table with its rank and how it moved,
// the sites' keywords in the top 3 / 10 / 30 above it, and the index-page and link counts
// on a second page. The overview is built on a worker thread, its cache kept from one
// build to the next; the window asks for a build, and one asked for while another goes
// is made once after it.
#include "query/overview.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QTableView;
class QTableWidget;

namespace morvane::gui {

// The roles the tables sort and draw by: the value a column sorts by within its group
// (found ones first, then not found, failed, unmeasured), and a row's trend.
inline constexpr int kSortRole = Qt::UserRole + 1;
inline constexpr int kGroupRole = Qt::UserRole + 2;
inline constexpr int kTrendRole = Qt::UserRole + 3;

class RankModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Site, Keyword, Engine, Rank, Change, Change7, Change30, Best, BestDate, Trend, Landing, Columns };

    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<OverviewRankRow> rows);
    const std::vector<OverviewRankRow>& Rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<OverviewRankRow> m_rows;
};

// The index-page and link counts: a row per site, engine and kind of count.
class CountModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Site, Engine, What, Value, Change, Change7, Change30, Trend, Columns };

    using QAbstractTableModel::QAbstractTableModel;
    void SetRows(std::vector<OverviewCountRow> rows);
    const std::vector<OverviewCountRow>& Rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<OverviewCountRow> m_rows;
};

// Sorts by kSortRole within kGroupRole, the groups after the found ones in either order,
// and keeps the rows the overview's filter passes (a count row by the rank rows too).
class OverviewRows : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit OverviewRows(const RankModel* ranks, QObject* parent = nullptr)
        : QSortFilterProxyModel(parent), m_ranks(ranks) {}
    void SetFilter(OverviewFilter filter);
    const OverviewFilter& Filter() const { return m_filter; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    const RankModel* m_ranks;
    OverviewFilter m_filter;
};

// The trend column: the last runs as a small line, rank 1 (or the greatest count) at the
// top; a run that did not find the site is a mark on the bottom edge.
class TrendDelegate : public QStyledItemDelegate {
public:
    // ranks: smaller is better (rank rows); else greater is (counts).
    TrendDelegate(bool ranks, QObject* parent) : QStyledItemDelegate(parent), m_ranks(ranks) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_ranks;
};

class OverviewPane : public QWidget {
    Q_OBJECT
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        // A row was double-clicked: its node is to be opened in the tree (GBK; keyword
        // empty for a site's counts).
        virtual void OpenNode(const std::string& site, const std::string& keyword) = 0;
    };

    explicit OverviewPane(Owner& owner, QWidget* parent = nullptr);
    // Waits for a build that goes: it touches nothing of the pane, but the cache is the pane's.
    ~OverviewPane() override;

    // Builds the overview of the workspace (AppDir()) as its files stand now, off the main
    // thread; asked while a build goes, once more after it.
    void Rebuild();
    bool Building() const { return m_building; }
    // Builds done and shown since the pane was made.
    int Builds() const { return m_builds; }

    QTabWidget* tabs() const { return m_tabs; }
    QTableWidget* tblSites() const { return m_tblSites; }
    QTableView* tblRanks() const { return m_tblRanks; }
    QTableView* tblCounts() const { return m_tblCounts; }
    RankModel* rankModel() const { return m_ranks; }
    CountModel* countModel() const { return m_counts; }
    QComboBox* cbSite() const { return m_cbSite; }
    QComboBox* cbEngine() const { return m_cbEngine; }
    QComboBox* cbTag() const { return m_cbTag; }
    QComboBox* cbBucket() const { return m_cbBucket; }
    QLineEdit* edFilter() const { return m_edFilter; }
    QLabel* lblState() const { return m_lblState; }

signals:
    // A build's result is on the tables.
    void Built();

private:
    struct Result;
    void StartBuild();
    void Show(Result result);
    void FillChoices();
    void ApplyFilters();
    // The sites' counts over the rank rows the filters let through.
    void ShowSites();

    Owner& m_owner;
    std::unique_ptr<OverviewCache> m_cache; // the worker's while a build goes
    std::thread m_worker;
    bool m_building = false;
    bool m_again = false;
    int m_builds = 0;
    QTabWidget* m_tabs = nullptr;
    QTableWidget* m_tblSites = nullptr;
    QTableView* m_tblRanks = nullptr;
    QTableView* m_tblCounts = nullptr;
    RankModel* m_ranks = nullptr;
    CountModel* m_counts = nullptr;
    OverviewRows* m_rankRows = nullptr;
    OverviewRows* m_countRows = nullptr;
    QComboBox* m_cbSite = nullptr;
    QComboBox* m_cbEngine = nullptr;
    QComboBox* m_cbTag = nullptr;
    QComboBox* m_cbBucket = nullptr;
    QLineEdit* m_edFilter = nullptr;
    QLabel* m_lblState = nullptr;
};

} // namespace morvane::gui
