/*
 * Serves the history table to Qt's views, with every cell's raw text read through Cell. On top of
 * that, data() puts the wording of missing cells and not-found ranks, the grouping of counts and
 * the tooltips, using lookups handed in from outside. Headers, table and failure lookup are
 * replaced inside a model reset, so the views read everything again.
 */
#include "gui/mainwindow/historymodel.h"

#include "gui/common/gbk.h"
#include "query/journal.h"

#include <QColor>

namespace morvane::gui {

void HistoryModel::SetHeaders(const QStringList& headers) {
    beginResetModel();
    m_headers = headers;
    endResetModel();
}

void HistoryModel::SetTable(HistoryTable table) {
    beginResetModel();
    m_table = std::move(table);
    endResetModel();
}

void HistoryModel::Clear() { SetTable(HistoryTable{}); }

std::string HistoryModel::Cell(int column, int row) const {
    // Rows are bounded by the stamps, so the placeholder row of an empty table reads as empty text
    // in every column.
    if (row < 0 || static_cast<size_t>(row) >= m_table.Stamps.size())
        return std::string();
    if (column == 0)
        return std::to_string(row + 1);
    if (column == 1)
        return m_table.Stamps[static_cast<size_t>(row)];
    const auto& values = m_table.Values[static_cast<size_t>(row)];
    size_t e = static_cast<size_t>(column - 2);
    // A row may hold fewer values than there are engines; the missing ones read as empty.
    return e < values.size() ? values[e] : std::string();
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    // An empty table still reports one row, so a row count of 1 does not prove that there is a
    // run.
    return m_table.Stamps.empty() ? 1 : static_cast<int>(m_table.Stamps.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

void HistoryModel::SetFailureLookup(FailureLookup lookup) {
    beginResetModel();
    m_failure = std::move(lookup);
    endResetModel();
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    // Plain text takes the display path and differs only in skipping the grouping of counts.
    const bool plain = role == PlainTextRole;
    if (plain)
        role = Qt::DisplayRole;
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ForegroundRole && role != Qt::ToolTipRole))
        return QVariant();
    std::string c = Cell(index.column(), index.row());
    // A query of a shown run that failed (or was stopped, or skipped) says so, in grey, with
    // its reason.
    if (c.empty() && index.column() >= 2 && m_failure) {
        // The lookup is asked by stamp and engine index, which is the column less 2. The
        // placeholder row has no stamp and is not looked up.
        const std::string stamp = Cell(1, index.row());
        const MissingCell missing =
            stamp.empty() ? MissingCell{} : m_failure(stamp, static_cast<size_t>(index.column() - 2));
        if (const std::string* reason = missing.Reason) {
            if (role == Qt::DisplayRole)
                return missing.Skipped          ? QStringLiteral("已跳过")
                       : IsStopReason(*reason) ? QStringLiteral("已停止")
                                               : QStringLiteral("失败");
            if (role == Qt::ForegroundRole)
                return QColor(Qt::gray);
            return Q(*reason);
        }
    }
    // Empty cells do not get here with a known reason, as their tooltip was returned above.
    if (role == Qt::ToolTipRole && m_ranks && m_rankTip && !c.empty() && index.column() >= 2) {
        const QString tip = m_rankTip(Cell(1, index.row()), static_cast<size_t>(index.column() - 2));
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    if (role != Qt::DisplayRole)
        return QVariant();
    if (c.empty())
        return QVariant(QString());
    if (index.column() >= 2) {
        if (m_ranks && IsNotFoundRank(c))
            return QStringLiteral("未找到");
        if (!m_ranks && !plain)
            return Q(GroupThousands(c));
    }
    return Q(c);
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return QVariant();
    return m_headers[section];
}

} // namespace morvane::gui
