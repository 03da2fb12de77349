/*
 * Draws one stored result page of a keyword as two tables, the links and the hosts ranked above
 * the site. SetNode loads the keyword's runs and the competitors without drawing; ShowRun follows
 * it, picks a run from m_runs, derives m_links and m_above and has FillList put them in the
 * tables. Row n of a table is element n of its vector, which is how the pop-up finds its host.
 * With nothing to show, ShowEmpty clears vectors and tables together. A competitor changed from
 * the pop-up is saved, read back and drawn by repeating the last ShowRun.
 */
#include "gui/mainwindow/serppane.h"

#include "data/competitors.h"
#include "data/history.h"
#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "query/resultlist.h"
#include "text/textutil.h"

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>
#include <system_error>

namespace morvane::gui {
namespace {

// The site's row and the competitors' rows.
const QColor kSiteRow(0xff, 0xf1, 0xb8);
const QColor kCompetitorRow(0xfd, 0xe0, 0xdc);

// A host without a leading "www.", ASCII letters lowered: how a site or competitor is
// found inside a link.
std::string BareHost(std::string_view host) {
    std::string h = LowerAscii(std::string(host));
    if (h.rfind("www.", 0) == 0)
        h.erase(0, 4);
    return h;
}

// The item has no owner until setItem hands it to a table.
QTableWidgetItem* Cell(const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(align);
    return item;
}

// Has no parent yet: the splitter or layout it is put into takes it over. The custom menu policy
// is what makes the table emit the signal the constructor connects to.
QTableWidget* MakeTable(const QStringList& headers) {
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(19);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    table->setWordWrap(false);
    return table;
}

} // namespace

SerpPane::SerpPane(QWidget* parent) : QWidget(parent) {
    m_caption = new QLabel;
    m_caption->setObjectName(QStringLiteral("serpCaption"));
    m_caption->setContentsMargins(4, 2, 4, 2);

    // The captions stand in the order of enum Column, ColRank (0) to ColMark (5); a column added
    // to one must be added to the other and to the cells in FillList.
    m_list = MakeTable({QStringLiteral("排名"), QStringLiteral("页"), QStringLiteral("链接"), QStringLiteral("域名"),
                        QStringLiteral("变化"), QStringLiteral("标记")});
    m_list->setObjectName(QStringLiteral("serpList"));
    m_list->setColumnWidth(ColRank, 44);
    m_list->setColumnWidth(ColPage, 30);
    m_list->setColumnWidth(ColLink, 320);
    m_list->setColumnWidth(ColHost, 150);
    m_list->setColumnWidth(ColMove, 44);
    m_list->horizontalHeader()->setStretchLastSection(true);

    auto* aboveBox = new QWidget;
    auto* aboveLayout = new QVBoxLayout(aboveBox);
    aboveLayout->setContentsMargins(0, 0, 0, 0);
    aboveLayout->setSpacing(0);
    auto* aboveTitle = new QLabel(QStringLiteral("谁排在我前面"));
    aboveTitle->setContentsMargins(4, 2, 4, 2);
    aboveLayout->addWidget(aboveTitle);
    // These two columns have no enum: FillList writes the host to 0 and the run count to 1.
    m_aboveTable = MakeTable({QStringLiteral("域名"), QStringLiteral("连续次数")});
    m_aboveTable->setObjectName(QStringLiteral("serpAbove"));
    m_aboveTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_aboveTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_aboveTable->setToolTip(QStringLiteral("该次运行中排在本站之前的站点，及其连续排在本站之前的运行次数"));
    aboveLayout->addWidget(m_aboveTable);

    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(m_list);
    split->addWidget(aboveBox);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(m_caption);
    contentLayout->addWidget(split, 1);

    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("serpEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setStyleSheet(QStringLiteral("color: gray;"));

    // The order matters: ShowRun returns to the content by index 0, while the empty state is found
    // by its widget.
    m_stack = new QStackedWidget;
    m_stack->addWidget(content);
    m_stack->addWidget(m_empty);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_stack);

    m_menu = new QMenu(this);
    // Both tables share m_menu; the captured table tells RowMenu which vector the row belongs to.
    // The position is in viewport coordinates, so it is mapped from there.
    for (QTableWidget* table : {m_list, m_aboveTable})
        connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& pos) {
            const QModelIndex at = table->indexAt(pos);
            if (!at.isValid())
                return;
            QMenu* menu = RowMenu(table, at.row());
            if (!menu->isEmpty())
                menu->exec(table->viewport()->mapToGlobal(pos));
        });
    ShowEmpty(QStringLiteral("选择关键字查看其保存的结果页"));
}

bool SerpPane::ShowsEmpty() const { return m_stack->currentWidget() == m_empty; }

// Everything that describes a shown run goes at once, so no row or index outlives its data.
// m_stamp and m_engine stay, as ChangeCompetitors asks for the same run again.
void SerpPane::ShowEmpty(const QString& text) {
    m_shown.reset();
    m_links.clear();
    m_above.clear();
    m_list->setRowCount(0);
    m_aboveTable->setRowCount(0);
    m_empty->setText(text);
    m_stack->setCurrentWidget(m_empty);
}

void SerpPane::SetNode(const NodeRef& node) {
    // Compared with the node shown before, so this has to come ahead of the assignment to m_node.
    const bool sameKeyword = node.Type == NodeRef::Kind::Keyword && m_node.Type == NodeRef::Kind::Keyword &&
                             node.Site == m_node.Site && node.Keyword == m_node.Keyword;
    m_node = node;
    m_error.clear();
    m_competitors.clear();
    if (node.Type != NodeRef::Kind::Keyword) {
        // Leaving the keywords drops the cached runs: coming back to the same keyword reads its
        // file again.
        m_file.clear();
        m_read = false;
        m_runs.clear();
        return;
    }
    try {
        m_competitors = ReadCompetitors(AppDir(), node.Site);
        const std::filesystem::path file = DataFilePath(DataDir(), ResultListName(node.Keyword));
        // Size and time stay zero for a missing file; m_exists tells that case from an empty file.
        std::error_code ec;
        uintmax_t size = 0;
        std::filesystem::file_time_type time{};
        const bool exists = std::filesystem::exists(file, ec);
        if (exists) {
            size = std::filesystem::file_size(file, ec);
            if (!ec)
                time = std::filesystem::last_write_time(file, ec);
        }
        // Another keyword, a file that came, went or changed: read again.
        if (!sameKeyword || file != m_file || !m_read || exists != m_exists || size != m_size || time != m_time) {
            m_file = file;
            // Marked unread until the read succeeds, so a failed one is tried again by the next
            // SetNode. The size and time were taken before reading: a write during the read looks
            // like a change next time.
            m_read = false;
            m_runs.clear();
            if (exists)
                m_runs = ResultRunsOf(ReadResultList(file));
            // A missing file counts as read as well, with no runs, and leads to the "not saved"
            // text instead of an error.
            ++m_reads;
            m_read = true;
            m_exists = exists;
            m_size = size;
            m_time = time;
        }
    } catch (const std::exception& e) {
        // Reached for unreadable competitors too. The error is kept for ShowRun to show and is
        // cleared by the next SetNode.
        m_file.clear();
        m_read = false;
        m_runs.clear();
        m_error = QString::fromUtf8(GbkToUtf8(e.what()));
    }
}

std::optional<size_t> SerpPane::FindRun(const std::string& stamp, const std::string& engine) const {
    for (size_t i = 0; i < m_runs.size(); ++i)
        if (SameTextAscii(m_runs[i].Stamp, stamp) && SameTextAscii(m_runs[i].Engine, engine))
            return i;
    return std::nullopt;
}

void SerpPane::ShowRun(const std::string& stamp, const std::string& engine) {
    // Kept even when the empty state follows, for the repeat in ChangeCompetitors.
    m_stamp = stamp;
    m_engine = engine;
    if (m_node.Type != NodeRef::Kind::Keyword) {
        ShowEmpty(QStringLiteral("选择关键字查看其保存的结果页"));
        return;
    }
    if (!m_error.isEmpty()) {
        ShowEmpty(QStringLiteral("无法读取结果页记录：%1").arg(m_error));
        return;
    }
    // An index into m_runs, valid until SetNode replaces the runs.
    m_shown = stamp.empty() ? NewestRun(m_runs, engine) : FindRun(stamp, engine);
    if (!m_shown || engine.empty()) {
        ShowEmpty(stamp.empty() ? QStringLiteral("[%1]未保存结果页").arg(Q(engine))
                                : QStringLiteral("该次运行未保存[%1]的结果页").arg(Q(engine)));
        return;
    }
    // All runs are passed, not just the shown one, because movement and the count of consecutive
    // runs depend on earlier runs.
    m_links = SerpLinks(m_runs, *m_shown, m_node.Site, m_competitors);
    m_above = HostsAbove(m_runs, *m_shown, m_node.Site);
    const ResultRun& run = m_runs[*m_shown];
    m_caption->setText(Q(run.Engine + "  " + ReplaceAll(run.Stamp, "_", " ")) +
                       QStringLiteral("  共%1条，读了%2页").arg(m_links.size()).arg(run.Pages.size()));
    FillList();
    m_stack->setCurrentIndex(0);
}

void SerpPane::FillList() {
    // Repainting is held back while the rows are filled, then allowed again below.
    m_list->setUpdatesEnabled(false);
    m_list->setRowCount(static_cast<int>(m_links.size()));
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    for (size_t i = 0; i < m_links.size(); ++i) {
        const SerpLink& l = m_links[i];
        const int row = static_cast<int>(i);
        // Indexed by enum Column, so the order of these entries must follow it.
        QTableWidgetItem* cells[ColCount] = {
            Cell(QString::number(l.Rank), right),
            Cell(QString::number(l.Page), right),
            Cell(Q(l.Link)),
            Cell(Q(l.Host)),
            Cell(Q(LinkMoveText(l.Move)), Qt::AlignCenter),
            Cell(l.Site ? QStringLiteral("本站") : !l.Competitor.empty() ? QStringLiteral("对手") : QString()),
        };
        cells[ColLink]->setToolTip(Q(l.Link));
        if (l.Move.What == LinkMove::Kind::Up)
            cells[ColMove]->setForeground(QColor(0x1b, 0x8a, 0x3a));
        else if (l.Move.What == LinkMove::Kind::Down)
            cells[ColMove]->setForeground(QColor(0xc0, 0x20, 0x20));
        else if (l.Move.What == LinkMove::Kind::New)
            cells[ColMove]->setForeground(QColor(0x20, 0x6f, 0xc4));
        if (!l.Competitor.empty())
            cells[ColMark]->setToolTip(QStringLiteral("对手：%1").arg(Q(l.Competitor)));
        // A link that is both the site's and a competitor's gets the site's colour, as it gets the
        // site's mark above.
        for (int c = 0; c < ColCount; ++c) {
            if (l.Site || !l.Competitor.empty())
                cells[c]->setBackground(l.Site ? kSiteRow : kCompetitorRow);
            if (l.Site) {
                QFont font = m_list->font();
                font.setBold(true);
                cells[c]->setFont(font);
            }
            m_list->setItem(row, c, cells[c]);
        }
    }
    m_list->setUpdatesEnabled(true);
    m_aboveTable->setRowCount(static_cast<int>(m_above.size()));
    for (size_t i = 0; i < m_above.size(); ++i) {
        // These entries are matched by host here, unlike the links, which arrive with their
        // competitor filled in.
        const bool competitor = !CompetitorOf(m_above[i].Host).empty();
        QTableWidgetItem* host = Cell(Q(m_above[i].Host));
        QTableWidgetItem* runs = Cell(QString::number(m_above[i].Runs), right);
        if (competitor) {
            host->setBackground(kCompetitorRow);
            runs->setBackground(kCompetitorRow);
        }
        m_aboveTable->setItem(static_cast<int>(i), 0, host);
        m_aboveTable->setItem(static_cast<int>(i), 1, runs);
    }
}

std::string SerpPane::RowHost(QTableWidget* table, int row) const {
    // The sign is tested before the cast, since -1 as size_t would become a huge index. Any row
    // out of range gives "".
    if (table == m_list)
        return row >= 0 && static_cast<size_t>(row) < m_links.size() ? m_links[static_cast<size_t>(row)].Host
                                                                        : std::string();
    if (table == m_aboveTable)
        return row >= 0 && static_cast<size_t>(row) < m_above.size() ? m_above[static_cast<size_t>(row)].Host
                                                                        : std::string();
    return std::string();
}

std::string SerpPane::CompetitorOf(const std::string& host) const {
    const std::string bare = BareHost(host);
    for (const std::string& c : m_competitors)
        if (BareHost(c) == bare)
            return c;
    return std::string();
}

// Returns the shared m_menu, so actions from an earlier call are gone. An empty menu means there
// is nothing to offer.
QMenu* SerpPane::RowMenu(QTableWidget* table, int row) {
    m_menu->clear();
    const std::string host = RowHost(table, row);
    if (host.empty() || m_node.Type != NodeRef::Kind::Keyword)
        return m_menu;
    // Indexing m_links is in range here: RowHost returned a host, so the row exists. A link's own
    // competitor goes first, and the lookup by host serves the rest.
    const std::string competitor =
        table == m_list && !m_links[static_cast<size_t>(row)].Competitor.empty()
            ? m_links[static_cast<size_t>(row)].Competitor
            : CompetitorOf(host);
    if (!competitor.empty()) {
        QAction* remove = m_menu->addAction(QStringLiteral("移除对手 %1").arg(Q(competitor)));
        remove->setData(QStringLiteral("移除对手"));
        // The name is captured by value because ChangeCompetitors rebuilds m_links and
        // m_competitors while the command runs.
        connect(remove, &QAction::triggered, this,
                [this, competitor] { Guarded([this, competitor] { ChangeCompetitors(competitor, false); }); });
        return m_menu;
    }
    // The site itself is no competitor of its own.
    if (BareHost(host) == BareHost(m_node.Site))
        return m_menu;
    // The caption shows the form that will be saved, which may differ from the row's host.
    const std::string kept = CompetitorHost(host);
    if (kept.empty())
        return m_menu;
    QAction* add = m_menu->addAction(QStringLiteral("加入对手 %1").arg(Q(kept)));
    add->setData(QStringLiteral("加入对手"));
    connect(add, &QAction::triggered, this, [this, kept] { Guarded([this, kept] { ChangeCompetitors(kept, true); }); });
    return m_menu;
}

void SerpPane::ChangeCompetitors(const std::string& host, bool add) {
    if (m_node.Type != NodeRef::Kind::Keyword)
        return;
    if (add)
        AddCompetitors(AppDir(), m_node.Site, {host});
    else
        RemoveCompetitors(AppDir(), m_node.Site, {host});
    // Read back from the file before the callback, so that a handler calling Competitors() gets
    // the new list.
    m_competitors = ReadCompetitors(AppDir(), m_node.Site);
    if (CompetitorsChanged)
        CompetitorsChanged();
    // An empty m_stamp asks for the engine's newest run again, a set one for that very run.
    ShowRun(m_stamp, m_engine);
}

} // namespace morvane::gui
