/*
 * Shows the progress and result of a health check run by the caller, and edits the settings of the
 * chosen engine. Rows start as "体检中…" until the caller reports the end through ShowOutcome or
 * ShowError. Separately, choosing a row calls ShowSettings, which remembers it in m_row for
 * btnSaveClick. Table rows and m_engines share their index, so the table must not be sorted or the
 * list changed.
 */
#include "gui/dialogs/tdlgcheck.h"

#include "data/enginesettings.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace morvane::gui {
namespace {

// The reverse of Items: GBK texts joined by line breaks, with none after the last.
QString Lines(const std::vector<std::string>& items) {
    QStringList lines;
    for (const std::string& s : items)
        lines << Q(s);
    return lines.join(QLatin1Char('\n'));
}

// One item a line; blank lines are none.
std::vector<std::string> Items(const QPlainTextEdit* memo) {
    // Trimmed before the conversion to GBK, so whole characters are stripped and not bytes. " a ",
    // a blank line and "b" give two items, "a" and "b".
    std::vector<std::string> items;
    for (const QString& line : memo->toPlainText().split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            items.push_back(G(line.trimmed()));
    return items;
}

} // namespace

TdlgCheck::TdlgCheck(std::vector<TSEO> engines, std::filesystem::path appDir, QWidget* parent)
    : QDialog(parent), m_engines(std::move(engines)), m_appDir(std::move(appDir)) {
    setObjectName(QStringLiteral("dlgCheck"));
    setWindowTitle(QStringLiteral("引擎体检"));
    setModal(false);
    // Closing deletes the dialog, even during a check, so whoever reports the result must know
    // whether it still exists.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* box = new QVBoxLayout(this);
    lblState = new QLabel(QStringLiteral("正在体检%1个搜索引擎…").arg(m_engines.size()));
    box->addWidget(lblState);
    pbCheck = new QProgressBar;
    pbCheck->setRange(0, 0); // going, for as long as it takes
    box->addWidget(pbCheck);
    tblCheck = new QTableWidget(static_cast<int>(m_engines.size()), 4);
    tblCheck->setObjectName(QStringLiteral("tblCheck"));
    tblCheck->setHorizontalHeaderLabels(
        {QStringLiteral("搜索引擎"), QStringLiteral("状态"), QStringLiteral("原因"), QStringLiteral("时间")});
    tblCheck->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblCheck->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblCheck->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each cell gets an item now, because ShowOutcome and ShowError use item() without testing for
    // null.
    for (int i = 0; i < tblCheck->rowCount(); ++i) {
        tblCheck->setItem(i, 0, new QTableWidgetItem(Q(m_engines[static_cast<size_t>(i)].Name)));
        tblCheck->setItem(i, 1, new QTableWidgetItem(QStringLiteral("体检中…")));
        tblCheck->setItem(i, 2, new QTableWidgetItem);
        tblCheck->setItem(i, 3, new QTableWidgetItem);
    }
    tblCheck->horizontalHeader()->setStretchLastSection(false);
    // The reasons are the longest text and take the spare width.
    tblCheck->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    box->addWidget(tblCheck, 1);

    auto* group = new QGroupBox(QStringLiteral("引擎设置（engines.ini）"));
    auto* g = new QVBoxLayout(group);
    lblEngine = new QLabel;
    g->addWidget(lblEngine);
    auto* form = new QFormLayout;
    mmoMarkers = new QPlainTextEdit;
    mmoMarkers->setObjectName(QStringLiteral("mmoMarkers"));
    mmoMarkers->setFixedHeight(60);
    mmoNoResult = new QPlainTextEdit;
    mmoNoResult->setObjectName(QStringLiteral("mmoNoResult"));
    mmoNoResult->setFixedHeight(60);
    edtProbeSite = new QLineEdit;
    edtProbeKeyword = new QLineEdit;
    form->addRow(QStringLiteral("拦截标记（每行一个）"), mmoMarkers);
    form->addRow(QStringLiteral("无结果文字（每行一个）"), mmoNoResult);
    form->addRow(QStringLiteral("体检站点"), edtProbeSite);
    form->addRow(QStringLiteral("体检关键字"), edtProbeKeyword);
    g->addLayout(form);
    auto* buttons = new QHBoxLayout;
    lblSaved = new QLabel;
    buttons->addWidget(lblSaved, 1);
    btnSave = new QPushButton(QStringLiteral("保存设置"));
    buttons->addWidget(btnSave);
    auto* close = new QPushButton(QStringLiteral("关闭"));
    buttons->addWidget(close);
    g->addLayout(buttons);
    box->addWidget(group);
    connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // Connected before the first row is chosen below, since that choice is what fills the settings
    // fields.
    connect(tblCheck, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { Guarded([&] { ShowSettings(row); }); });
    // With no engines m_row stays -1, and btnSaveClick then returns at once.
    if (!m_engines.empty())
        tblCheck->setCurrentCell(0, 0);
    resize(760, 520);
}

void TdlgCheck::ShowOutcome(const HealthCheckOutcome& outcome, const std::string& warning) {
    m_checking = false;
    pbCheck->hide();
    int healthy = 0;
    for (const EngineHealth& h : outcome.Engines) {
        for (int i = 0; i < tblCheck->rowCount(); ++i) {
            // Results are matched by Target and not by position, so their order doesn't matter.
            // The loop doesn't stop at the first match: rows with the same Target are all filled.
            if (m_engines[static_cast<size_t>(i)].Target != h.Target)
                continue;
            const QString reasons = Q(ReasonsText(h));
            tblCheck->item(i, 1)->setText(Q(h.Status));
            tblCheck->item(i, 1)->setForeground(h.Healthy() ? Qt::darkGreen : Qt::red);
            tblCheck->item(i, 2)->setText(reasons);
            // The column may cut the text off; the tooltip has it in full.
            tblCheck->item(i, 2)->setToolTip(reasons);
            tblCheck->item(i, 3)->setText(Q(h.Stamp));
        }
        // Counted once for each result, not for each row, so that it fits the total used below.
        healthy += h.Healthy();
    }
    tblCheck->resizeColumnToContents(0);
    tblCheck->resizeColumnToContents(1);
    tblCheck->resizeColumnToContents(3);
    // Five results with three healthy read 3 normal and 2 abnormal.
    QString state = QStringLiteral("体检完成：%1个正常，%2个异常")
                        .arg(healthy)
                        .arg(static_cast<int>(outcome.Engines.size()) - healthy);
    // The caller's warning comes first, then the check's own, one a line. The line break is added
    // only when something precedes it, so an empty warning leaves no blank line.
    std::string said = warning;
    for (const std::string& w : outcome.Warnings)
        said += (said.empty() ? "" : "\n") + w;
    // Added after the arg calls, so a "%1" inside a warning stays plain text.
    if (!said.empty())
        state += QStringLiteral("\n") + Q(said);
    lblState->setText(state);
}

void TdlgCheck::ShowError(const std::string& error) {
    m_checking = false;
    pbCheck->hide();
    lblState->setText(QStringLiteral("体检未能进行：") + Q(error));
    // The check has ended without a result, so "体检中…" must not stay in the rows.
    for (int i = 0; i < tblCheck->rowCount(); ++i)
        tblCheck->item(i, 1)->setText(QString());
}

void TdlgCheck::ShowSettings(int row) {
    // Stored even when out of range, so btnSaveClick can't write to the engine chosen before.
    m_row = row;
    // A message about the previous engine must not stand beside this one; a reading error below is
    // written here afterwards.
    lblSaved->clear();
    const bool any = row >= 0 && static_cast<size_t>(row) < m_engines.size();
    btnSave->setEnabled(any);
    if (!any)
        return;
    const TSEO& e = m_engines[static_cast<size_t>(row)];
    lblEngine->setText(Q(e.Name) + QStringLiteral("（") + Q(e.Target) + QStringLiteral("）"));
    // Keeps its defaults if the reading fails, so the fields don't go on showing the previous
    // engine's values.
    EngineSettings s;
    try {
        // The file is read again at each choice of a row, so saved values show up, while edits not
        // saved are dropped on leaving the row.
        s = EngineSettingsTable(EngineSettingsFile(m_appDir)).For(e.Target);
    } catch (const EMorvane& err) {
        // Saving would wipe what could not be read.
        btnSave->setEnabled(false);
        lblSaved->setText(Q(err.what()));
    }
    mmoMarkers->setPlainText(Lines(s.Markers));
    mmoNoResult->setPlainText(Lines(s.NoResult));
    edtProbeSite->setText(Q(s.ProbeSite));
    edtProbeKeyword->setText(Q(s.ProbeKeyword));
}

void TdlgCheck::btnSaveClick() {
    if (m_row < 0 || static_cast<size_t>(m_row) >= m_engines.size())
        return;
    // Built from all four fields, changed or not, and saved under the engine's Target.
    EngineSettings s;
    s.Markers = Items(mmoMarkers);
    s.NoResult = Items(mmoNoResult);
    s.ProbeSite = G(edtProbeSite->text().trimmed());
    s.ProbeKeyword = G(edtProbeKeyword->text().trimmed());
    try {
        SaveEngineSettings(EngineSettingsFile(m_appDir), m_engines[static_cast<size_t>(m_row)].Target, s);
    } catch (const EMorvane& e) {
        // Otherwise the note of an earlier successful save would stand beside the failed one. The
        // fields keep their text, so the user can try again.
        lblSaved->clear();
        MessageBox::Show(this, MessageBox::Kind::Warning, QStringLiteral("引擎设置未能保存：") + Q(e.what()));
        return;
    }
    lblSaved->setText(QStringLiteral("已保存到engines.ini，下次采集或体检时生效"));
}

} // namespace morvane::gui
