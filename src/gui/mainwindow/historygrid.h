#pragma once
// The history grid: a table of runs whose first two columns (No. and 日期) stay at the left
// while the engine columns scroll under them. The fixed columns are a second view over the
// same model and selection, laid over the first columns of the grid.
#include <QTableView>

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

    QTableView* m_fixed;
};

} // namespace morvane::gui
