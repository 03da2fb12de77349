#pragma once
// The history grid: a table of runs whose first two columns (No. and 日期) stay at the left
// while the engine columns scroll under them. The fixed columns are a second view over the
// same model and selection, laid over the first columns of the grid.
#include <QTableView>

#include <cstdint>
#include <limits>

namespace morvane::gui {

class HistoryGrid : public QTableView {
    Q_OBJECT
public:
    // The columns that do not scroll sideways: the run's number and its stamp.
    static constexpr int kFrozenColumns = 2;

    explicit HistoryGrid(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // Only the rows whose stamp (column 1) falls within [from, to], in msecs since the
    // epoch as the chart reads stamps; rows without a stamp stay. Kept for later tables.
    void SetStampRange(int64_t from, int64_t to);
    void ShowAllStamps() { SetStampRange(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()); }

    // The view of the frozen columns, which does not scroll sideways.
    QTableView* FixedColumn() const { return m_fixed; }
    // The width the frozen columns take at the left.
    int FrozenWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    // Only the frozen columns in the fixed view, whatever the model's columns became.
    void HideScrollingColumns();
    void PlaceFixedColumn();

    void HideRowsOutsideRange();

    QTableView* m_fixed;
    int64_t m_rangeFrom = std::numeric_limits<int64_t>::min();
    int64_t m_rangeTo = std::numeric_limits<int64_t>::max();
};

} // namespace morvane::gui
