/*
 * Freezes the first columns of a table by laying a second view over them, on the same model and
 * selection model. Signals carry column widths and row heights from the grid to the overlay, and
 * vertical scrolling both ways. PlaceFixedColumn fits the overlay to the grid's geometry whenever
 * the layout changes. After a model reset the hidden columns and the rows outside the stamp range
 * are worked out again.
 */
#include "gui/mainwindow/historygrid.h"

#include "data/historyview.h"

#include <QHeaderView>
#include <QScrollBar>

#include <algorithm>
#include <string>

namespace morvane::gui {

HistoryGrid::HistoryGrid(QWidget* parent) : QTableView(parent), m_fixed(new QTableView(this)) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sideways by pixels: by whole columns the column next to 日期 would be under it.
    setHorizontalScrollMode(ScrollPerPixel);
    verticalHeader()->hide();

    m_fixed->setObjectName(QStringLiteral("gridFixed"));
    m_fixed->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_fixed->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_fixed->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click in it gives the focus to the grid, where Ctrl+C is.
    m_fixed->setFocusPolicy(Qt::NoFocus);
    m_fixed->setFrameShape(QFrame::NoFrame);
    m_fixed->verticalHeader()->hide();
    m_fixed->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_fixed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_fixed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport and overlay are both children of the grid, so the stacking order decides which is
    // painted on top.
    viewport()->stackUnder(m_fixed);

    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column < kFrozenColumns) {
            m_fixed->setColumnWidth(column, size);
            PlaceFixedColumn();
        }
    });
    connect(verticalHeader(), &QHeaderView::sectionResized, this,
            [this](int row, int, int size) { m_fixed->setRowHeight(row, size); });
    // The two bars drive each other without looping, because a slider emits valueChanged only when
    // its value really changes.
    connect(m_fixed->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(), &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, m_fixed->verticalScrollBar(), &QAbstractSlider::setValue);
    // Its pop-up menu is the grid's, at the same place on the screen.
    m_fixed->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_fixed, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        emit customContextMenuRequested(viewport()->mapFromGlobal(m_fixed->viewport()->mapToGlobal(pos)));
    });
}

void HistoryGrid::setModel(QAbstractItemModel* model) {
    // The base call makes a new selection model. The overlay must get the model before that
    // selection, since a view takes only a selection model of its own model.
    QTableView::setModel(model);
    m_fixed->setModel(model);
    m_fixed->setSelectionModel(selectionModel());
    if (model) {
        // After the fixed view's own header has taken the new columns in.
        connect(model, &QAbstractItemModel::modelReset, this, &HistoryGrid::HideScrollingColumns);
        connect(model, &QAbstractItemModel::columnsInserted, this, &HistoryGrid::HideScrollingColumns);
        connect(model, &QAbstractItemModel::modelReset, this, &HistoryGrid::HideRowsOutsideRange);
        connect(model, &QAbstractItemModel::rowsInserted, this, &HistoryGrid::HideRowsOutsideRange);
    }
    // Setting a model emits no modelReset, so the first hiding of columns is done here.
    HideScrollingColumns();
}

void HistoryGrid::SetStampRange(int64_t from, int64_t to) {
    m_rangeFrom = from;
    m_rangeTo = to;
    HideRowsOutsideRange();
}

void HistoryGrid::HideRowsOutsideRange() {
    if (!model())
        return;
    // The widest possible range means no filter: every row is shown and no stamp is parsed.
    const bool all = m_rangeFrom == std::numeric_limits<int64_t>::min() && m_rangeTo == std::numeric_limits<int64_t>::max();
    for (int row = 0; row < model()->rowCount(); ++row) {
        bool hide = false;
        if (!all) {
            // The stamp as the file has it, "yyyy-mm-dd_hh:mm:ss".
            std::string stamp = model()->index(row, 1).data(Qt::DisplayRole).toString().toStdString();
            std::replace(stamp.begin(), stamp.end(), '_', ' ');
            int64_t at = 0;
            // Both bounds are inclusive, and a row whose stamp does not parse stays visible.
            hide = ParseStampDateTime(stamp, at) && (at < m_rangeFrom || at > m_rangeTo);
        }
        // Both views are changed together, so their rows stay level; rows already in the right
        // state are left alone.
        if (isRowHidden(row) != hide) {
            setRowHidden(row, hide);
            m_fixed->setRowHidden(row, hide);
        }
    }
}

void HistoryGrid::setSelectionModel(QItemSelectionModel* selectionModel) {
    QTableView::setSelectionModel(selectionModel);
    // setModel makes a selection model before the fixed view has the new model; setModel
    // hands it on once it has.
    if (selectionModel && m_fixed->model() == selectionModel->model())
        m_fixed->setSelectionModel(selectionModel);
}

void HistoryGrid::HideScrollingColumns() {
    if (!model())
        return;
    for (int column = kFrozenColumns; column < model()->columnCount(); ++column)
        m_fixed->setColumnHidden(column, true);
    for (int column = 0; column < kFrozenColumns; ++column) {
        m_fixed->setColumnHidden(column, false);
        m_fixed->setColumnWidth(column, columnWidth(column));
    }
    PlaceFixedColumn();
}

int HistoryGrid::FrozenWidth() const {
    int width = 0;
    for (int column = 0; column < kFrozenColumns; ++column)
        if (!model() || column < model()->columnCount())
            width += columnWidth(column);
    return width;
}

void HistoryGrid::PlaceFixedColumn() {
    // This runs on every geometry update, so sizes are set only where they differ.
    if (m_fixed->verticalHeader()->defaultSectionSize() != verticalHeader()->defaultSectionSize())
        m_fixed->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    // Rows line up only under headers of one height.
    const int headerHeight = horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0;
    if (m_fixed->horizontalHeader()->height() != headerHeight)
        m_fixed->horizontalHeader()->setFixedHeight(headerHeight);
    // The overlay starts at the frame's top edge and covers the header too: a header of 24 and a
    // viewport of 300 pixels make it 324 high.
    m_fixed->setGeometry(viewport()->x(), frameWidth(), FrozenWidth(), viewport()->height() + headerHeight);
}

void HistoryGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    PlaceFixedColumn();
}

void HistoryGrid::updateGeometries() {
    QTableView::updateGeometries();
    PlaceFixedColumn();
}

// A cell brought into view is not left under the frozen columns; they themselves only
// ever scroll up and down.
void HistoryGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Taken before the base call, which may scroll sideways even for a frozen column.
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    if (!index.isValid())
        return;
    if (index.column() < kFrozenColumns) {
        horizontalScrollBar()->setValue(sideways);
        return;
    }
    // The pixels of the cell that lie under the overlay. With a frozen width of 200 and the cell's
    // left edge at 150, the bar goes back by 50.
    const int hidden = FrozenWidth() - visualRect(index).left();
    if (hidden > 0)
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - hidden);
}

} // namespace morvane::gui
