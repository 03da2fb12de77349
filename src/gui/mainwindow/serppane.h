#pragma once
// The 结果页 tab of a keyword node: the result list a run stored (data/R_<keyword>.dat) for
// one engine, each link with its rank, page, host and movement since the engine's
// previous run, the site's row highlighted and the competitors' marked; beside it the
// hosts ranked above the site (谁排在我前面). A host's pop-up adds it to the site's
// competitors or removes it. The keyword's file is read once and again only when its
// size or modification time changed; the history pane asks the same lists for its chart.
#include "gui/mainwindow/noderef.h"
#include "query/serp.h"

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QStackedWidget;
class QTableWidget;

namespace morvane::gui {

class SerpPane : public QWidget {
    Q_OBJECT
public:
    // The list's columns.
    enum Column { ColRank, ColPage, ColLink, ColHost, ColMove, ColMark, ColCount };

    explicit SerpPane(QWidget* parent = nullptr);

    // The node whose stored lists are shown: a keyword's (its file read when it changed
    // since the last read) and its site's competitors; none for another node. A file that
    // cannot be read shows as the empty state with its error.
    void SetNode(const NodeRef& node);
    // The list of the run with this stamp for the engine (its GBK name); the engine's
    // newest stored run when stamp is empty. The empty state when none is stored.
    void ShowRun(const std::string& stamp, const std::string& engine);

    // The shown node's stored runs and its site's competitors.
    const std::vector<ResultRun>& Runs() const { return m_runs; }
    const std::vector<std::string>& Competitors() const { return m_competitors; }
    // The stored run of this stamp and engine (both ignoring ASCII case), if any.
    std::optional<size_t> FindRun(const std::string& stamp, const std::string& engine) const;
    // The run shown (none in the empty state) and its links as listed.
    std::optional<size_t> ShownRun() const { return m_shown; }
    const std::vector<SerpLink>& Links() const { return m_links; }
    const std::vector<HostAbove>& Above() const { return m_above; }
    // How many times the keyword's file was read: once per change of the file.
    int Reads() const { return m_reads; }

    // The pop-up of a row of the list or of the hosts above: 加入对手 on a host that is
    // no competitor (nor the site), 移除对手 on a competitor's. Rebuilt on each call.
    QMenu* RowMenu(QTableWidget* table, int row);
    // The site's competitors changed in competitors.ini, then this runs (the chart's lines
    // drawn again) and the shown list is marked again.
    std::function<void()> CompetitorsChanged;

    QTableWidget* list() const { return m_list; }
    QTableWidget* above() const { return m_aboveTable; }
    QLabel* caption() const { return m_caption; }
    QLabel* emptyText() const { return m_empty; }
    // Whether the empty state stands in place of the list.
    bool ShowsEmpty() const;

private:
    void ShowEmpty(const QString& text);
    void FillList();
    // The host of a row of table (GBK), "" when there is none.
    std::string RowHost(QTableWidget* table, int row) const;
    // The competitor the host is (its host without "www." the same, ignoring ASCII case), "" for none.
    std::string CompetitorOf(const std::string& host) const;
    void ChangeCompetitors(const std::string& host, bool add);

    NodeRef m_node;
    std::filesystem::path m_file;
    // What the file was when read: its size and modification time.
    bool m_read = false;
    bool m_exists = false;
    uintmax_t m_size = 0;
    std::filesystem::file_time_type m_time{};
    std::vector<ResultRun> m_runs;
    std::vector<std::string> m_competitors;
    QString m_error;
    int m_reads = 0;

    std::optional<size_t> m_shown;
    std::string m_stamp, m_engine;
    std::vector<SerpLink> m_links;
    std::vector<HostAbove> m_above;

    QStackedWidget* m_stack = nullptr;
    QLabel* m_caption = nullptr;
    QTableWidget* m_list = nullptr;
    QTableWidget* m_aboveTable = nullptr;
    QLabel* m_empty = nullptr;
    QMenu* m_menu = nullptr;
};

} // namespace morvane::gui
