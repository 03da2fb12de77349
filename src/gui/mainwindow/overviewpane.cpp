/*
 * Works out the ranking overview on a worker thread and shows it as a summary per site above two
 * sortable, filterable tables, one of keyword ranks and one of counts. A rebuild posts its Result
 * back to the pane's own thread, where Show fills both models, refreshes the filter choices and
 * applies the filters. Besides the usual roles the models answer three of their own: a group, a
 * sort key and the trend's points; the proxy sorts by the first two and the delegate draws the
 * third. The rank rows are shared state: the count table's filter reads them, and the site summary
 * is made from those that pass the filter.
 */
#include "gui/mainwindow/overviewpane.h"

#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>
#include <utility>

namespace morvane::gui {

namespace {

// A change as the change columns show it: ↑3, ↓2, 新进, 跌出, 失败, "-" for no move,
// nothing when there is nothing to compare with.
QString ChangeText(const OverviewChange& c) {
    if (c.What == OverviewChange::Kind::Same)
        return QStringLiteral("-");
    return Q(OverviewChangeText(c));
}

// Rises above drops, 新进 above every rise and 跌出 below every drop; a failed run and
// nothing to compare with are groups of their own, after them.
int ChangeGroup(const OverviewChange& c) {
    switch (c.What) {
    case OverviewChange::Kind::Failed:
        return 2;
    case OverviewChange::Kind::None:
        return 3;
    default:
        return 0;
    }
}

// The key within group 0, where greater is better: 新进 gives 1e18, a rise of 3 gives 3, no move 0,
// a drop of 2 gives -2 and 跌出 -1e18. The sign of By is dropped, so the direction comes from What
// alone. Failed and None also give 0, but ChangeGroup has already set them apart.
double ChangeKey(const OverviewChange& c) {
    switch (c.What) {
    case OverviewChange::Kind::New:
        return 1e18;
    case OverviewChange::Kind::Out:
        return -1e18;
    case OverviewChange::Kind::Up:
        return static_cast<double>(c.By < 0 ? -c.By : c.By);
    case OverviewChange::Kind::Down:
        return -static_cast<double>(c.By < 0 ? -c.By : c.By);
    default:
        return 0;
    }
}

// An invalid QVariant leaves the view's own text colour, so unmoved and uncompared cells look like
// any other.
QVariant ChangeColour(const OverviewChange& c) {
    switch (c.What) {
    case OverviewChange::Kind::Up:
    case OverviewChange::Kind::New:
        return QColor(0, 128, 0);
    case OverviewChange::Kind::Down:
    case OverviewChange::Kind::Out:
    case OverviewChange::Kind::Failed:
        return QColor(192, 0, 0);
    default:
        return QVariant();
    }
}

// Found, not found, failed, unmeasured: the order the value columns keep in either direction.
int StateGroup(OverviewState s) {
    // There is no default label, so a compiler that checks enum switches can point out a state
    // added later. None leaves the switch and shares the last return.
    switch (s) {
    case OverviewState::Found:
        return 0;
    case OverviewState::NotFound:
        return 1;
    case OverviewState::Failed:
        return 2;
    case OverviewState::None:
        break;
    }
    return 3;
}

// The page is added only when it is known: rank 12 on page 2 reads "12（第2页）", with page 0 just
// "12". An unmeasured row gives an empty cell, which keeps it apart from 未找到.
QString RankText(const OverviewRankRow& r) {
    switch (r.State) {
    case OverviewState::Found:
        return r.Page > 0 ? QStringLiteral("%1（第%2页）").arg(r.Rank).arg(r.Page) : QString::number(r.Rank);
    case OverviewState::NotFound:
        return QStringLiteral("未找到");
    case OverviewState::Failed:
        return r.Skipped ? QStringLiteral("跳过") : QStringLiteral("失败");
    case OverviewState::None:
        break;
    }
    return QString();
}

QString CountText(const OverviewCountRow& r) {
    switch (r.State) {
    case OverviewState::Found:
        return QString::number(r.Value);
    case OverviewState::NotFound:
        return QStringLiteral("未找到");
    case OverviewState::Failed:
        return r.Skipped ? QStringLiteral("跳过") : QStringLiteral("失败");
    case OverviewState::None:
        break;
    }
    return QString();
}

QVariant Right() { return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter); }

// The change columns' roles, shared by both tables.
QVariant ChangeData(const OverviewChange& c, int role) {
    switch (role) {
    case Qt::DisplayRole:
        return ChangeText(c);
    case kGroupRole:
        return ChangeGroup(c);
    case kSortRole:
        return ChangeKey(c);
    case Qt::ForegroundRole:
        return ChangeColour(c);
    case Qt::TextAlignmentRole:
        return Right();
    default:
        return QVariant();
    }
}

// The names must stand in column order, since section indexes them directly. A section outside the
// list gets no caption instead of reading past its end.
QVariant Header(int section, Qt::Orientation orientation, int role, std::initializer_list<const char*> names) {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(names.size()))
        return QVariant();
    return QString::fromUtf8(names.begin()[section]);
}

} // namespace

// ---- the rank table ----

void RankModel::SetRows(std::vector<OverviewRankRow> rows) {
    // The rows may change only between the begin and end calls: they tell the proxy and the view
    // to drop the indexes and mappings they hold for the old rows.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int RankModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int RankModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns; }

QVariant RankModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return Header(section, orientation, role,
                  {"站点", "关键字", "搜索引擎", "排名", "变化", "7天", "30天", "最佳", "最佳日期", "趋势", "着陆页"});
}

QVariant RankModel::data(const QModelIndex& index, int role) const {
    // An index holds only a row number, so it is checked against the rows held now before it is
    // used to address the vector.
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return QVariant();
    const OverviewRankRow& r = m_rows[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case Site:
    case Keyword:
    case Engine:
    case Landing: {
        // All arms are lvalues of one type, so text refers to the row's own string and nothing is
        // copied for each cell and role asked.
        const std::string& text = index.column() == Site      ? r.Site
                                  : index.column() == Keyword ? r.Keyword
                                  : index.column() == Engine  ? r.Engine
                                                              : r.Landing;
        if (role == Qt::DisplayRole || role == kSortRole)
            return Q(text);
        // Rows without a landing page form group 1, which keeps the blanks below the filled ones
        // in both sort directions.
        if (role == kGroupRole)
            return index.column() == Landing && text.empty() ? 1 : 0;
        // Tags have no column, so the keyword's tooltip and the filter box are where they count:
        // tags a and b give "标签：a,b". The prefix is turned into GBK first because the tags are GBK
        // and the joined string goes through Q once.
        if (role == Qt::ToolTipRole && index.column() == Keyword && !r.Tags.empty()) {
            std::string tags;
            for (const std::string& t : r.Tags)
                tags += (tags.empty() ? "" : ",") + t;
            return Q(Gbk("标签：") + tags);
        }
        if (role == Qt::ToolTipRole && index.column() == Landing && !text.empty())
            return Q(text);
        return QVariant();
    }
    case Rank:
        switch (role) {
        case Qt::DisplayRole:
            return RankText(r);
        case kGroupRole:
            return StateGroup(r.State);
        case kSortRole:
            // The rank orders only rows of the same state; between states kGroupRole has decided
            // before this key is read.
            return r.Rank;
        case Qt::ToolTipRole:
            return r.State == OverviewState::Failed ? QVariant(Q(r.Reason)) : QVariant();
        case Qt::ForegroundRole:
            return r.State == OverviewState::Failed ? QVariant(QColor(192, 0, 0)) : QVariant();
        case Qt::TextAlignmentRole:
            return Right();
        }
        return QVariant();
    case Change:
        return ChangeData(r.Change, role);
    case Change7:
        return ChangeData(r.Change7, role);
    case Change30:
        return ChangeData(r.Change30, role);
    case Best:
    case BestDate:
        // A keyword that was never ranked has no positive BestRank: it sorts into the last group,
        // and its cell stays blank because the display branch below is skipped.
        if (role == kGroupRole)
            return r.BestRank > 0 ? 0 : 1;
        if (role == kSortRole)
            return index.column() == Best ? QVariant(r.BestRank) : QVariant(Q(r.BestStamp));
        // The first ten characters are the day, as in 2026-12-01. Sorting and the tooltip use the
        // whole stamp, so whatever follows the day still decides the order.
        if (role == Qt::DisplayRole && r.BestRank > 0)
            return index.column() == Best ? QVariant(r.BestRank) : QVariant(Q(r.BestStamp.substr(0, 10)));
        if (role == Qt::ToolTipRole && index.column() == BestDate)
            return Q(r.BestStamp);
        if (role == Qt::TextAlignmentRole && index.column() == Best)
            return Right();
        return QVariant();
    case Trend:
        // The points travel as a QVariantList, so one delegate can draw the trend of either model
        // without knowing its row type.
        if (role == kTrendRole) {
            QVariantList points;
            points.reserve(static_cast<qsizetype>(r.Trend.size()));
            for (int32_t p : r.Trend)
                points.push_back(p);
            return points;
        }
        if (role == kGroupRole)
            return r.Trend.empty() ? 1 : 0;
        // By how far the rank went over the runs drawn: up first.
        if (role == kSortRole) {
            // The first and last found ranks are taken, and entries that are not above 0 are
            // passed over at both ends: 0, 12, 0, 5 gives 12 - 5 = 7, a rise. If the search from
            // the front finds nothing, neither does the one from the back, so testing first alone
            // protects both dereferences.
            auto first = std::find_if(r.Trend.begin(), r.Trend.end(), [](int32_t v) { return v > 0; });
            auto last = std::find_if(r.Trend.rbegin(), r.Trend.rend(), [](int32_t v) { return v > 0; });
            return first == r.Trend.end() ? 0 : *first - *last;
        }
        return QVariant();
    }
    return QVariant();
}

// ---- the count table ----

void CountModel::SetRows(std::vector<OverviewCountRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CountModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CountModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Columns; }

QVariant CountModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return Header(section, orientation, role, {"站点", "搜索引擎", "类别", "数量", "变化", "7天", "30天", "趋势"});
}

QVariant CountModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return QVariant();
    const OverviewCountRow& r = m_rows[static_cast<size_t>(index.row())];
    switch (index.column()) {
    case Site:
    case Engine:
    case What: {
        const QString text = index.column() == Site     ? Q(r.Site)
                             : index.column() == Engine ? Q(r.Engine)
                             : r.Links                  ? QStringLiteral("外部链接")
                                                        : QStringLiteral("网页收录");
        if (role == Qt::DisplayRole || role == kSortRole)
            return text;
        // These three cells always have a text, so there are no blanks to keep at the end.
        if (role == kGroupRole)
            return 0;
        return QVariant();
    }
    case Value:
        switch (role) {
        case Qt::DisplayRole:
            return CountText(r);
        case kGroupRole:
            return StateGroup(r.State);
        case kSortRole:
            return static_cast<qlonglong>(r.Value);
        case Qt::ToolTipRole:
            return r.State == OverviewState::Failed ? QVariant(Q(r.Reason)) : QVariant();
        case Qt::TextAlignmentRole:
            return Right();
        }
        return QVariant();
    case Change:
        return ChangeData(r.Change, role);
    case Change7:
        return ChangeData(r.Change7, role);
    case Change30:
        return ChangeData(r.Change30, role);
    case Trend:
        if (role == kTrendRole) {
            QVariantList points;
            points.reserve(static_cast<qsizetype>(r.Trend.size()));
            // int64_t is long on some platforms, a type QVariant has no constructor for, hence the
            // cast to qlonglong.
            for (int64_t p : r.Trend)
                points.push_back(static_cast<qlonglong>(p));
            return points;
        }
        if (role == kGroupRole)
            return r.Trend.empty() ? 1 : 0;
        // Last less first: 100, 120, 150 gives 50. The order of the subtraction is the reverse of
        // the rank table's, because a greater count is a gain while a greater rank is a loss. The
        // emptiness test comes first since front and back need an element.
        if (role == kSortRole)
            return r.Trend.empty() ? 0.0 : static_cast<double>(r.Trend.back() - r.Trend.front());
        return QVariant();
    }
    return QVariant();
}

// ---- sorting and filters ----

void OverviewRows::SetFilter(OverviewFilter filter) {
    // Invalidating makes the proxy ask filterAcceptsRow about the source rows again; without it
    // the old selection of rows would stay.
    m_filter = std::move(filter);
    invalidateFilter();
}

bool OverviewRows::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // For example, with a found row (group 0) and a not-found one (group 1) in descending order,
    // the found row goes first if lessThan(not found, found) holds: gl is 1, gr is 0, and gl > gr
    // is true. Ascending asks lessThan(found, not found), and 0 < 1 gives the same order.
    const int gl = left.data(kGroupRole).toInt();
    const int gr = right.data(kGroupRole).toInt();
    // Not found, failed and unmeasured stay after the found ones whichever way the column
    // sorts: the view asks lessThan(right, left) for a descending order.
    if (gl != gr)
        return sortOrder() == Qt::AscendingOrder ? gl < gr : gl > gr;
    // Only the left key's type is looked at: both cells are of the same column, and a column's
    // keys are either all strings or all numbers. A new column has to keep to that.
    const QVariant l = left.data(kSortRole);
    const QVariant r = right.data(kSortRole);
    if (l.typeId() == QMetaType::QString)
        return QString::localeAwareCompare(l.toString(), r.toString()) < 0;
    return l.toDouble() < r.toDouble();
}

// The source model's type decides which rows are read. Count rows are matched with the rank rows
// at hand as well, so after new rank rows the count table has to be filtered again, even if its
// own rows are the same.
bool OverviewRows::filterAcceptsRow(int row, const QModelIndex&) const {
    if (const auto* ranks = dynamic_cast<const RankModel*>(sourceModel()))
        return MatchesOverviewFilter(ranks->Rows()[static_cast<size_t>(row)], m_filter);
    if (const auto* counts = dynamic_cast<const CountModel*>(sourceModel()))
        return MatchesOverviewFilter(counts->Rows()[static_cast<size_t>(row)], m_filter, m_ranks->Rows());
    return true;
}

// ---- the trend ----

void TrendDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index); // the background and the selection
    const QVariantList points = index.data(kTrendRole).toList();
    if (points.isEmpty())
        return;
    const QRectF box = QRectF(option.rect).adjusted(3, 3, -3, -3);
    double lo = 0, hi = 0;
    bool any = false;
    // In a rank trend a value of 0 or less is a run without a rank and must not stretch the scale;
    // in a count trend 0 is a value like any other. The first value accepted seeds both lo and hi.
    for (const QVariant& p : points) {
        const double v = p.toDouble();
        if (v <= 0 && m_ranks)
            continue;
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    }
    // With the scale running from 1 to at least 10, ranks 3 and 4 lie at 2/9 and 3/9 of the
    // height. The floor of 10 also gives a usable scale when no run had a rank.
    if (m_ranks) {
        lo = 1;
        hi = std::max(hi, 10.0); // a rank of 3 and one of 4 are not a cliff
    }
    // Equal values would make the span 0 and a single point would make the step divide by 0; a
    // span of 1 and a step of 0 stand in for those cases.
    const double span = hi > lo ? hi - lo : 1;
    const double step = points.size() > 1 ? box.width() / static_cast<double>(points.size() - 1) : 0;
    // Rank 1 at the top; a count's greatest at the top.
    auto y = [&](double v) {
        const double f = (v - lo) / span;
        return m_ranks ? box.top() + box.height() * f : box.bottom() - box.height() * f;
    };
    // The view paints its other cells with the same painter, so the hint and pens set here have to
    // be undone before returning.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool selected = option.state & QStyle::State_Selected;
    QPainterPath path;
    bool open = false;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const double v = points[i].toDouble();
        const double x = box.left() + step * static_cast<double>(i);
        // A run without a rank becomes a red dot on the bottom edge and breaks the line: the next
        // found rank starts with moveTo, so no stroke suggests ranks for the gap. The dot still
        // uses up its step, which keeps the runs evenly spaced.
        if (m_ranks && v <= 0) {
            painter->setPen(QPen(QColor(192, 0, 0), 2));
            painter->drawPoint(QPointF(x, box.bottom()));
            open = false;
            continue;
        }
        if (open)
            path.lineTo(x, y(v));
        else
            path.moveTo(x, y(v));
        open = true;
    }
    // On a selected row the line takes the highlighted text's colour, to stand out from the
    // selection's background.
    QPen line(selected ? option.palette.highlightedText().color() : QColor(0, 90, 200));
    line.setWidthF(1.2);
    painter->setPen(line);
    painter->drawPath(path);
    painter->restore();
}

// ---- the pane ----

namespace {

// The table is made without a parent and gets one when it is added to the tabs; setModel does not
// take ownership, so the model needs an owner of its own.
QTableView* MakeTable(const QString& name, QAbstractItemModel* model) {
    auto* t = new QTableView;
    t->setObjectName(name);
    t->setModel(model);
    // Switching sorting on sorts at once by the header's current section, so the indicator is
    // cleared after this call, not before it.
    t->setSortingEnabled(true);
    // The core's order (site.xml's sites and keywords) until a column is clicked.
    t->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->setWordWrap(false);
    t->verticalHeader()->hide();
    // Thousands of rows: no row or column measured by its contents.
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(20);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Item 0 is the entry that filters nothing. ApplyFilters reads index 0 as no choice, and
// FillChoices keeps that item when it replaces the rest. The width follows the minimum of 8
// characters, so a long site name cannot widen the filter row.
QComboBox* MakeChoice(const QString& name, const QString& all) {
    auto* c = new QComboBox;
    c->setObjectName(name);
    c->addItem(all);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(8);
    return c;
}

// "5（+1）": a bucket's count and how it moved since the previous run.
QString BucketText(int64_t now, int64_t before) {
    // A fall brings its own minus sign, so only a rise needs one added: 3 after 5 gives "3（-2）",
    // and 3 after 3 just "3".
    const int64_t by = now - before;
    if (by == 0)
        return QString::number(now);
    return QStringLiteral("%1（%2%3）").arg(now).arg(by > 0 ? QStringLiteral("+") : QString()).arg(by);
}

} // namespace

// What one build hands from the worker to the pane. Show looks at Error first and uses Built only
// when it is empty.
struct OverviewPane::Result {
    Overview Built;
    std::vector<std::string> Warnings; // of reading the workspace's files (GBK)
    std::string Error;                 // nothing was built: why (GBK)
};

OverviewPane::OverviewPane(Owner& owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_lblState = new QLabel;
    m_lblState->setObjectName(QStringLiteral("lblOverviewState"));
    column->addWidget(m_lblState);

    m_tblSites = new QTableWidget(0, 5);
    m_tblSites->setObjectName(QStringLiteral("tblOverviewSites"));
    m_tblSites->setHorizontalHeaderLabels({QStringLiteral("站点"), QStringLiteral("前3"), QStringLiteral("前10"),
                                           QStringLiteral("前30"), QStringLiteral("未找到")});
    m_tblSites->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tblSites->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tblSites->verticalHeader()->hide();
    m_tblSites->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tblSites->verticalHeader()->setDefaultSectionSize(20);
    m_tblSites->horizontalHeader()->setStretchLastSection(true);
    m_tblSites->setColumnWidth(0, 180);
    m_tblSites->setMaximumHeight(130);
    column->addWidget(m_tblSites);

    auto* filters = new QHBoxLayout;
    m_cbSite = MakeChoice(QStringLiteral("cbOverviewSite"), QStringLiteral("全部站点"));
    m_cbEngine = MakeChoice(QStringLiteral("cbOverviewEngine"), QStringLiteral("全部引擎"));
    m_cbTag = MakeChoice(QStringLiteral("cbOverviewTag"), QStringLiteral("全部标签"));
    // In the order of OverviewBucket, "全部" first.
    m_cbBucket = MakeChoice(QStringLiteral("cbOverviewBucket"), QStringLiteral("全部排名"));
    // Each entry carries its enum value as item data, so ApplyFilters need not turn the shown text
    // back into a bucket. MakeChoice adds the first entry without data, which is why it is set
    // separately below.
    for (OverviewBucket b : {OverviewBucket::Top3, OverviewBucket::Top10, OverviewBucket::Top11To30,
                             OverviewBucket::NotInTop, OverviewBucket::Failed})
        m_cbBucket->addItem(Q(OverviewBucketText(b)), static_cast<int>(b));
    m_cbBucket->setItemData(0, static_cast<int>(OverviewBucket::All));
    m_edFilter = new QLineEdit;
    m_edFilter->setObjectName(QStringLiteral("edOverviewFilter"));
    m_edFilter->setPlaceholderText(QStringLiteral("筛选站点、关键字或标签"));
    m_edFilter->setClearButtonEnabled(true);
    // Connected only after the boxes have their first entries: adding an entry to an empty box
    // changes its index, and ApplyFilters needs the models and proxies that are created further
    // down.
    for (QComboBox* c : {m_cbSite, m_cbEngine, m_cbTag, m_cbBucket}) {
        filters->addWidget(c);
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { ApplyFilters(); }); });
    }
    filters->addWidget(m_edFilter, 1);
    connect(m_edFilter, &QLineEdit::textChanged, this, [this] { Guarded([this] { ApplyFilters(); }); });
    column->addLayout(filters);

    // Both proxies are given the rank model, the second because count rows are matched against the
    // rank rows too. Models and proxies are children of the pane and go with it.
    m_ranks = new RankModel(this);
    m_rankRows = new OverviewRows(m_ranks, this);
    m_rankRows->setSourceModel(m_ranks);
    m_counts = new CountModel(this);
    m_countRows = new OverviewRows(m_ranks, this);
    m_countRows->setSourceModel(m_counts);
    m_tblRanks = MakeTable(QStringLiteral("tblOverviewRanks"), m_rankRows);
    // The flag selects the rank scale, with 1 at the top and gaps for missed runs; the count table
    // passes false. The view does not own a column's delegate, so the table is made its parent.
    m_tblRanks->setItemDelegateForColumn(RankModel::Trend, new TrendDelegate(true, m_tblRanks));
    // Widths given, not measured: the numbers are short, the trend wants room.
    const std::pair<int, int> rankWidths[] = {{RankModel::Site, 120},   {RankModel::Keyword, 120},
                                              {RankModel::Engine, 80},  {RankModel::Rank, 90},
                                              {RankModel::Change, 50},  {RankModel::Change7, 50},
                                              {RankModel::Change30, 50}, {RankModel::Best, 45},
                                              {RankModel::BestDate, 85}, {RankModel::Trend, 100}};
    // The landing page has no width here: as the last column it stretches over what is left.
    for (const auto& [column, width] : rankWidths)
        m_tblRanks->setColumnWidth(column, width);
    m_tblCounts = MakeTable(QStringLiteral("tblOverviewCounts"), m_countRows);
    m_tblCounts->setItemDelegateForColumn(CountModel::Trend, new TrendDelegate(false, m_tblCounts));
    const std::pair<int, int> countWidths[] = {{CountModel::Site, 120},   {CountModel::Engine, 80},
                                               {CountModel::What, 70},    {CountModel::Value, 90},
                                               {CountModel::Change, 70},  {CountModel::Change7, 70},
                                               {CountModel::Change30, 70}, {CountModel::Trend, 100}};
    for (const auto& [column, width] : countWidths)
        m_tblCounts->setColumnWidth(column, width);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("tabOverview"));
    m_tabs->addTab(m_tblRanks, QStringLiteral("关键字排名"));
    m_tabs->addTab(m_tblCounts, QStringLiteral("收录与链接"));
    column->addWidget(m_tabs, 1);

    connect(m_tblRanks, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
        // The clicked row is a position in the sorted and filtered table, so it has to be mapped
        // back before it can index the model's rows.
        const QModelIndex source = m_rankRows->mapToSource(at);
        if (!source.isValid())
            return;
        // The row is copied, not referenced, so its strings stay valid even if the model gets new
        // rows while OpenNode runs.
        const OverviewRankRow r = m_ranks->Rows()[static_cast<size_t>(source.row())];
        Guarded([&] { m_owner.OpenNode(r.Site, r.Keyword); });
    });
    connect(m_tblCounts, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
        const QModelIndex source = m_countRows->mapToSource(at);
        if (!source.isValid())
            return;
        const std::string site = m_counts->Rows()[static_cast<size_t>(source.row())].Site;
        // A count belongs to a whole site, so the keyword passed is empty.
        Guarded([&] { m_owner.OpenNode(site, std::string()); });
    });
    connect(m_tblSites, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // This table has no model of the pane's behind it, so the site's name is read from the
        // first cell and turned back into GBK.
        if (QTableWidgetItem* item = m_tblSites->item(row, 0))
            Guarded([&] { m_owner.OpenNode(G(item->text()), std::string()); });
    });
}

OverviewPane::~OverviewPane() {
    // The worker uses this and the cache, so it must end before the members go; destroying a
    // thread that is still joinable would also end the program. Closing the pane during a build
    // therefore waits for that build.
    if (m_worker.joinable())
        m_worker.join();
}

void OverviewPane::Rebuild() {
    // One build runs at a time, and requests made meanwhile fold into one: three calls during a
    // build lead to a single further one. That is enough, since it reads the workspace's files
    // anew after all three.
    if (m_building) {
        m_again = true;
        return;
    }
    StartBuild();
}

void OverviewPane::StartBuild() {
    // A finished thread stays joinable until it is joined, and assigning a new one over it would
    // end the program.
    if (m_worker.joinable())
        m_worker.join(); // the one before, which has posted its result and ends
    // The cache lives as long as the pane and serves build after build. It has no lock here: the
    // worker alone uses it, and the join above means there is never a second worker.
    if (!m_cache)
        m_cache = std::make_unique<OverviewCache>();
    m_building = true;
    // The waiting text appears only until the first result; during later builds the line keeps the
    // last outcome. Failed builds count in m_builds too.
    m_lblState->setText(m_builds == 0 ? QStringLiteral("正在生成排名总览…") : m_lblState->text());
    // The pane waits for the worker before it goes, so the worker may post to it.
    m_worker = std::thread([this, cache = m_cache.get(), appDir = AppDir()] {
        auto result = std::make_shared<Result>();
        // An exception that leaves a thread's function ends the program, so each one is turned
        // into the Error text that Show displays.
        try {
            const OverviewInput input = ReadOverviewInput(appDir, &result->Warnings);
            result->Built = cache->Build(input);
        } catch (const std::exception& e) {
            result->Error = e.what();
        } catch (...) {
            result->Error = Gbk("排名总览无法生成");
        }
        // The queued call runs Show in the pane's thread, the one place where widgets and models
        // may be touched. Sharing the result by pointer spares copying the whole overview along
        // with the lambda.
        QMetaObject::invokeMethod(this, [this, result] { Guarded([&] { Show(std::move(*result)); }); },
                                  Qt::QueuedConnection);
    });
}

void OverviewPane::ApplyFilters() {
    OverviewFilter f;
    // An index of 0, or -1 for none, gives an empty name; names go back to GBK, the encoding of
    // the rows.
    auto chosen = [](QComboBox* c) { return c->currentIndex() > 0 ? G(c->currentText()) : std::string(); };
    f.Site = chosen(m_cbSite);
    f.Engine = chosen(m_cbEngine);
    f.Tag = chosen(m_cbTag);
    f.Bucket = static_cast<OverviewBucket>(m_cbBucket->currentData().toInt());
    f.Text = G(m_edFilter->text().trimmed());
    // ShowSites reads the rank proxy, so it may run only after the new filter is set there.
    m_rankRows->SetFilter(f);
    m_countRows->SetFilter(f);
    ShowSites();
}

void OverviewPane::ShowSites() {
    std::vector<OverviewRankRow> shown;
    shown.reserve(static_cast<size_t>(m_rankRows->rowCount()));
    // Equal counts mean the filter dropped nothing, so the model's rows can be summarised directly
    // without copying each one.
    const bool all = m_rankRows->rowCount() == m_ranks->rowCount();
    const std::vector<OverviewRankRow>& rows = m_ranks->Rows();
    const std::vector<OverviewSiteSummary> sites = [&] {
        if (all)
            return SummariseSites(rows);
        for (int i = 0; i < m_rankRows->rowCount(); ++i)
            shown.push_back(rows[static_cast<size_t>(m_rankRows->mapToSource(m_rankRows->index(i, 0)).row())]);
        return SummariseSites(shown);
    }();
    // Painting is held back until all cells are set. Existing items are reused, setRowCount drops
    // surplus rows with their items, and only rows new to the table need items made.
    m_tblSites->setUpdatesEnabled(false);
    m_tblSites->setRowCount(static_cast<int>(sites.size()));
    for (size_t i = 0; i < sites.size(); ++i) {
        const OverviewSiteSummary& s = sites[i];
        const int row = static_cast<int>(i);
        const QString cells[5] = {Q(s.Site), BucketText(s.Now.Top3, s.Before.Top3),
                                  BucketText(s.Now.Top10, s.Before.Top10), BucketText(s.Now.Top30, s.Before.Top30),
                                  BucketText(s.Now.NotFound, s.Before.NotFound)};
        for (int c = 0; c < 5; ++c) {
            if (QTableWidgetItem* item = m_tblSites->item(row, c))
                item->setText(cells[c]);
            else
                m_tblSites->setItem(row, c, new QTableWidgetItem(cells[c]));
        }
    }
    m_tblSites->setUpdatesEnabled(true);
}

// The choices of the site, engine and tag filters from what the overview holds; a choice
// still there stays chosen.
void OverviewPane::FillChoices() {
    std::vector<std::string> sites, engines;
    std::set<std::string> tags, seenSites, seenEngines;
    for (const OverviewRankRow& r : m_ranks->Rows()) {
        // insert reports true only for a name not seen before, so sites and engines keep the order
        // in which they first appear: b, a, b gives b, a. The tags come sorted out of their set
        // instead.
        if (seenSites.insert(r.Site).second)
            sites.push_back(r.Site);
        if (seenEngines.insert(r.Engine).second)
            engines.push_back(r.Engine);
        tags.insert(r.Tags.begin(), r.Tags.end());
    }
    // Counts are gone through as well, since a site or engine may have counts but no keyword
    // ranks.
    for (const OverviewCountRow& c : m_counts->Rows()) {
        if (seenSites.insert(c.Site).second)
            sites.push_back(c.Site);
        if (seenEngines.insert(c.Engine).second)
            engines.push_back(c.Engine);
    }
    auto refill = [](QComboBox* box, const std::vector<std::string>& names) {
        const QString was = box->currentIndex() > 0 ? box->currentText() : QString();
        // Without the blocker each removal and addition would run ApplyFilters on a half-filled
        // box. The caller has to apply the filters itself afterwards, as Show does.
        const QSignalBlocker quiet(box);
        QStringList items;
        items.reserve(static_cast<qsizetype>(names.size()));
        for (const std::string& n : names)
            items.push_back(Q(n));
        while (box->count() > 1)
            box->removeItem(box->count() - 1);
        box->addItems(items);
        // findText gives -1 for a name that is gone, and the box then falls back to its first
        // entry.
        const int at = was.isEmpty() ? 0 : box->findText(was);
        box->setCurrentIndex(at < 0 ? 0 : at);
    };
    refill(m_cbSite, sites);
    refill(m_cbEngine, engines);
    refill(m_cbTag, {tags.begin(), tags.end()});
}

void OverviewPane::Show(Result result) {
    // Cleared before anything that could throw, so a failure further down does not leave every
    // later Rebuild waiting for a build that has ended.
    m_building = false;
    ++m_builds;
    // After a failed build the tables keep the rows of the last good one; only the state line and
    // its tooltip change.
    if (!result.Error.empty()) {
        m_lblState->setText(QStringLiteral("排名总览无法生成：") + Q(result.Error));
        m_lblState->setToolTip(Q(result.Error));
    } else {
        // Both models are filled before FillChoices collects names from them, and the filters come
        // last: a choice may have fallen back to its first entry silently, and the count filter
        // needs the new rank rows.
        m_ranks->SetRows(std::move(result.Built.Ranks));
        m_counts->SetRows(std::move(result.Built.Counts));
        FillChoices();
        ApplyFilters();
        std::vector<std::string> warnings = std::move(result.Warnings);
        warnings.insert(warnings.end(), result.Built.Warnings.begin(), result.Built.Warnings.end());
        // The sites are counted from the filter box, less its 全部站点 entry, so sites that have only
        // counts are included. The keyword figure is the model's, whatever the filter hides.
        QString state = QStringLiteral("%1个关键字排名，%2个站点").arg(m_ranks->rowCount()).arg(m_cbSite->count() - 1);
        std::string tip;
        for (const std::string& w : warnings)
            tip += (tip.empty() ? "" : "\n") + w;
        if (!warnings.empty())
            state += QStringLiteral("；%1条警告（指向此处查看）").arg(warnings.size());
        m_lblState->setText(state);
        // Set even when there are no warnings: the empty text then clears the tooltip of an
        // earlier error.
        m_lblState->setToolTip(Q(tip));
    }
    // Emitted after a failed build too, so a listener learns that a build has ended, not that it
    // succeeded.
    emit Built();
    if (m_again) {
        // Cleared before the new build starts, so that a request made during that build can set it
        // again.
        m_again = false;
        StartBuild();
    }
}

} // namespace morvane::gui
