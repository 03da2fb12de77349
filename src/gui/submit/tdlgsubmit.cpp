/*
 * Shows the entries of one catalogue category in a table and opens the address of the clicked row
 * in an embedded web view. Picking a category refills the table from the catalogue file. A
 * finished left click in the table becomes a signal, whose handler reads the selected row and
 * navigates. The view's load signals keep a flag, so that a new click can stop a load still under
 * way. The constructor fills the list last, when the widgets it needs exist.
 */
#include "gui/submit/tdlgsubmit.h"

#include "data/workspace.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "submit/submit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace morvane::gui {

// A press beside the rows drops the selection and the current cell and skips the base handler, so
// the release that follows finds nothing selected.
void TListView::mousePressEvent(QMouseEvent* event) {
    if (!indexAt(event->position().toPoint()).isValid()) {
        clearSelection();
        setCurrentIndex(QModelIndex());
        return;
    }
    QTableWidget::mousePressEvent(event);
}

void TListView::mouseReleaseEvent(QMouseEvent* event) {
    // The base class finishes with the release first, so listClicked's receivers read a settled
    // selection.
    QTableWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit listClicked();
}

TdlgSubmit::TdlgSubmit(QWidget* parent, const QIcon& entryIcon) : QDialog(parent) {
    m_entryIcon = entryIcon.isNull() ? style()->standardIcon(QStyle::SP_DriveNetIcon) : entryIcon;
    setWindowTitle(QStringLiteral("网站提交"));
    setSizeGripEnabled(true);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    cbbType = new QComboBox;
    cbbType->setEditable(false);
    // Filled before currentIndexChanged is connected: the first item added moves the index from -1
    // to 0, which would otherwise load the list too early.
    for (const std::string& category : SubmitCategories())
        cbbType->addItem(Q(category));
    leftLayout->addWidget(cbbType);

    lvURL = new TListView(0, 2);
    lvURL->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("URL")});
    lvURL->setColumnWidth(0, 150);
    lvURL->setColumnWidth(1, 500);
    lvURL->setShowGrid(true);
    lvURL->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvURL->setSelectionMode(QAbstractItemView::SingleSelection);
    lvURL->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvURL->verticalHeader()->hide();
    // One line a row, as in a list view.
    lvURL->setWordWrap(false);
    lvURL->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvURL->verticalHeader()->setDefaultSectionSize(lvURL->fontMetrics().height() + 6);
    lvURL->horizontalHeader()->setHighlightSections(false);
    leftLayout->addWidget(lvURL);

    wbSite = new QWebEngineView;
    connect(wbSite, &QWebEngineView::loadStarted, this, [this] { m_loading = true; });
    connect(wbSite, &QWebEngineView::loadFinished, this, [this] { m_loading = false; });

    Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->addWidget(left);
    Splitter1->addWidget(wbSite);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({185, 757 - 185});

    BitBtn1 = new QPushButton(QStringLiteral("关闭"));
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Splitter1, 1);
    layout->addLayout(buttons);
    resize(757, 545);

    connect(cbbType, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { cbbTypeChange(); }); });
    connect(lvURL, &TListView::listClicked, this, [this] { Guarded([this] { lvURLClick(); }); });
    FormCreate();
}

void TdlgSubmit::FormCreate() {
    // Without the blocker, a change of index here would load the category a second time.
    const QSignalBlocker quiet(cbbType);
    cbbType->setCurrentIndex(0);
    // A catalogue that cannot be read is reported, and the dialog opens with an empty list.
    Guarded([this] { cbbTypeChange(); });
}

void TdlgSubmit::cbbTypeChange() {
    // The old rows go before the file is read, so if reading throws, the list is empty and does
    // not show another category's entries.
    lvURL->setRowCount(0);
    lvURL->setUpdatesEnabled(false);
    // Turns repainting back on when the scope ends, also by an exception; otherwise the table
    // would stay frozen.
    struct Repaint {
        QWidget* w;
        ~Repaint() { w->setUpdatesEnabled(true); }
    } repaint{lvURL};
    const std::vector<SubmitEntry> entries = ListSubmitCategory(SubmitFile(AppDir()), G(cbbType->currentText()));
    lvURL->setRowCount(static_cast<int>(entries.size()));
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const SubmitEntry& e = entries[static_cast<size_t>(row)];
        auto* name = new QTableWidgetItem(m_entryIcon, Q(e.Name));
        lvURL->setItem(row, 0, name);
        lvURL->setItem(row, 1, new QTableWidgetItem(Q(e.Url)));
    }
    lvURL->clearSelection();
    lvURL->setCurrentIndex(QModelIndex());
}

void TdlgSubmit::lvURLClick() {
    // A selected row yields an item for each filled column, and the first is enough to find the
    // row. With nothing selected, the title and the page stay as they are.
    const QList<QTableWidgetItem*> selected = lvURL->selectedItems();
    if (selected.isEmpty())
        return;
    const QTableWidgetItem* urlItem = lvURL->item(selected.first()->row(), 1);
    const QString url = urlItem ? urlItem->text() : QString();
    setWindowTitle(QStringLiteral("网站提交 - ") + url);
    if (Busy())
        wbSite->stop();
    wbSite->setUrl(QUrl::fromUserInput(url));
}

} // namespace morvane::gui
