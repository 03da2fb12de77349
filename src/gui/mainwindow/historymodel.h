#pragma once
// The history grid's cells: column 0 the row number, column 1 the stamp, then one column
// per engine. Without history it holds one empty row.
#include "data/historyview.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <string>

namespace morvane::gui {

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The text as shown, with counts ungrouped ("1234", not "1,234"): what a copy puts on
    // the clipboard, which a spreadsheet of any locale reads as the number.
    static constexpr int PlainTextRole = Qt::UserRole + 1;

    // "No.", "日期" and one header per engine.
    void SetHeaders(const QStringList& headers);
    void SetTable(HistoryTable table);
    // Whether the values are a keyword's ranks, of which 0 reads "未找到" (counts show
    // their thousands grouped). Takes effect with the next SetTable.
    void SetRanks(bool ranks) { m_ranks = ranks; }
    bool Ranks() const { return m_ranks; }
    // The header row and one empty row.
    void Clear();
    const HistoryTable& Table() const { return m_table; }
    // A cell's text as the file holds it (GBK).
    std::string Cell(int column, int row) const;
    // Why an empty cell of a run is empty: the reason its query failed or was skipped (GBK),
    // or a null reason when it did not run (an engine not ticked) or nothing is known. Given
    // the run's stamp and the engine's index.
    struct MissingCell {
        const std::string* Reason = nullptr;
        bool Skipped = false; // not asked: its engine cooled down
    };
    using FailureLookup = std::function<MissingCell(const std::string& stamp, size_t engine)>;
    void SetFailureLookup(FailureLookup lookup);
    // The tooltip of a rank cell that holds a value (empty for none), given the run's
    // stamp and the engine's index.
    using RankTipLookup = std::function<QString(const std::string& stamp, size_t engine)>;
    void SetRankTipLookup(RankTipLookup lookup) { m_rankTip = std::move(lookup); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers{QStringLiteral("No."), QStringLiteral("日期")};
    HistoryTable m_table;
    FailureLookup m_failure;
    RankTipLookup m_rankTip;
    bool m_ranks = false;
};

} // namespace morvane::gui
