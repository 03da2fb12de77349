#pragma once
// The history grid: a table of runs whose first column (No.) stays at the left while the
// engine columns scroll under it. The fixed column is a second view over the same model
// and selection, laid over the first column of the grid.
#include <QTableView>

namespace morvane::gui {

class HistoryGrid : public QTableView {
    Q_OBJECT
public:
    explicit HistoryGrid(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void setSelectionModel(QItemSelectionModel* selectionModel) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // The view of column 0 that does not scroll sideways.
    QTableView* FixedColumn() const { return m_fixed; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    // Only column 0 in the fixed view, whatever the model's columns became.
    void HideScrollingColumns();
    void PlaceFixedColumn();

    QTableView* m_fixed;
};

} // namespace morvane::gui
