/*
 * Lists the logged alerts in a table and keeps it in step with the log by polling. A timer calls
 * Reload, which compares the file's size and time with the last reading and rebuilds the table
 * only if one differs. Alerts and the table rows share their index, so OpenRow can go from a row
 * straight to its alert; whatever changes one must change the other.
 */
#include "gui/dialogs/tdlgalerts.h"

#include "gui/common/appevents.h"
#include "errors.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <system_error>

namespace morvane::gui {

namespace {

// Negative gives a dash, 0 means not found, and a positive rank is shown as its number.
QString RankText(int32_t rank) {
    if (rank < 0)
        return QStringLiteral("-");
    return rank == 0 ? QStringLiteral("未找到") : QString::number(rank);
}

} // namespace

TdlgAlerts::TdlgAlerts(std::filesystem::path dataDir,
                       std::function<bool(const std::string& site, const std::string& keyword)> open, QWidget* parent)
    : QDialog(parent), m_dataDir(std::move(dataDir)), m_open(std::move(open)) {
    setObjectName(QStringLiteral("dlgAlerts"));
    setWindowTitle(QStringLiteral("提醒记录"));
    // Closing destroys the object, so a pointer kept to it is dead afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    tblAlerts = new QTableWidget(0, 6, this);
    tblAlerts->setObjectName(QStringLiteral("tblAlerts"));
    tblAlerts->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("提醒"), QStringLiteral("站点"),
                                          QStringLiteral("关键字"), QStringLiteral("搜索引擎"),
                                          QStringLiteral("排名变化")});
    tblAlerts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblAlerts->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblAlerts->setSelectionMode(QAbstractItemView::SingleSelection);
    tblAlerts->verticalHeader()->hide();
    tblAlerts->horizontalHeader()->setStretchLastSection(true);
    connect(tblAlerts, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { Guarded([this, row] { OpenRow(row); }); });
    lblState = new QLabel(this);
    lblState->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblState);
    layout->addWidget(tblAlerts);
    resize(760, 380);
    // The log grows with every run, of this window or of morvane-cli.
    m_watch = new QTimer(this);
    m_watch->setInterval(2000);
    connect(m_watch, &QTimer::timeout, this, [this] { Guarded([this] { Reload(); }); });
    m_watch->start();
    // Fills the state line at once, even when there is no log yet.
    Reload(true);
}

void TdlgAlerts::Reload(bool always) {
    const std::filesystem::path file = AlertsFile(m_dataDir);
    // With an error code the call doesn't throw: a missing log counts as size 0 with a default
    // time, so it looks unchanged at each tick until it appears.
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    const uintmax_t now = ec ? 0 : size;
    const std::filesystem::file_time_type time =
        ec ? std::filesystem::file_time_type() : std::filesystem::last_write_time(file, ec);
    // Rebuilding replaces the table's items, so an unchanged log is left alone.
    if (!always && now == m_size && time == m_time)
        return;
    // Noted before reading: lines added during the reading make the next tick differ and are
    // picked up then. A log that can't be read is tried again once it changes.
    m_size = now;
    m_time = time;
    try {
        Alerts = ReadAlerts(m_dataDir);
    } catch (const EMorvane& e) {
        // Emptied along with the rows, so no row is left without an alert behind it.
        Alerts.clear();
        lblState->setText(QStringLiteral("提醒记录无法读取：") + Q(e.what()));
        tblAlerts->setRowCount(0);
        return;
    }
    lblState->setText(Alerts.empty() ? QStringLiteral("还没有提醒。采集后排名的变化符合“设置 - 提醒”中的规则时记在这里。")
                                     : QStringLiteral("共 %1 条提醒，最新的在前；双击打开该关键字。").arg(Alerts.size()));
    // The rows must exist before setItem fills them. The table owns the items and deletes those it
    // replaces.
    tblAlerts->setRowCount(static_cast<int>(Alerts.size()));
    for (size_t i = 0; i < Alerts.size(); ++i) {
        const AlertHit& h = Alerts[i];
        // A fall from 3 to 0 reads "3→未找到". Under the Engine rule a negative To reads "3→失败",
        // where other rules would show "3→-".
        const QString cells[] = {Q(h.Stamp),   Q(AlertRuleText(h.Rule, h.Places)), Q(h.Site), Q(h.Keyword),
                                 Q(h.Engine), h.Rule == AlertRule::Engine && h.To < 0
                                                  ? RankText(h.From) + QStringLiteral("→失败")
                                                  : RankText(h.From) + QStringLiteral("→") + RankText(h.To)};
        for (int c = 0; c < 6; ++c)
            tblAlerts->setItem(static_cast<int>(i), c, new QTableWidgetItem(cells[c]));
    }
    tblAlerts->resizeColumnsToContents();
}

void TdlgAlerts::OpenRow(int row) {
    // The row is checked against Alerts, and an empty m_open makes the double-click do nothing.
    if (row < 0 || row >= static_cast<int>(Alerts.size()) || !m_open)
        return;
    const AlertHit& h = Alerts[static_cast<size_t>(row)];
    if (!m_open(h.Site, h.Keyword))
        MessageBox::Show(this, MessageBox::Kind::Information,
                         QStringLiteral("站点列表中没有这个关键字：") + Q(h.Site) + QStringLiteral(" / ") + Q(h.Keyword));
}

} // namespace morvane::gui
