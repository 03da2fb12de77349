#pragma once
// The history grid: a table of runs whose first column (No.) stays at the left while the
// engine columns scroll under it. The fixed column is a second view over the same model
// and selection, laid over the first column of the grid.
#include <QTableView>

#include <cstdint>
#include <limits>

namespace morvane::gui {

class HistoryGrid : public QTableView {
    Q_OBJECT
public:
    explicit HistoryGrid(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // Only the rows whose stamp (column 1) falls within [from, to], in msecs since the
    // epoch as the chart reads stamps; rows without a stamp stay. Kept for later tables.
    void SetStampRange(int64_t from, int64_t to);
    void ShowAllStamps() { SetStampRange(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()); }

    // The view of column 0 that does not scroll sideways.
    QTableView* FixedColumn() const { return m_fixed; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    // Only column 0 in the fixed view, whatever the model's columns became.
    void HideScrollingColumns();
    void PlaceFixedColumn();

    void HideRowsOutsideRange();

    QTableView* m_fixed;
    int64_t m_rangeFrom = std::numeric_limits<int64_t>::min();
    int64_t m_rangeTo = std::numeric_limits<int64_t>::max();
};

} // namespace morvane::gui
