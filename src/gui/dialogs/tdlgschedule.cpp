/*
 * Lists the workspace's scheduled collections and adds or removes them through the platform
 * schedule calls. The dialog keeps no list of its own: after an add or a remove it calls
 * FormCreate, which asks ListSchedules again, so the rows show what is really there. Adding turns
 * the two radio groups into a ScheduleRequest, and removing goes by the name shown in the selected
 * row. Text from the schedule calls is UTF-8 and passes through U.
 */
#include "gui/dialogs/tdlgschedule.h"

#include "gui/common/appevents.h"
#include "gui/common/messagebox.h"
#include "platform/schedule.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane::gui {
namespace {

QString U(const std::string& utf8) { return QString::fromStdString(utf8); }

// Matches the argument list against AllArgs as a whole, order included, and gives the friendly
// caption on a match; otherwise the options are quoted one by one and joined with spaces, as on a
// command line.
QString WhatText(const std::vector<std::string>& args) {
    if (args == TdlgSchedule::AllArgs())
        return QStringLiteral("全部引擎、站点和关键词");
    std::string s;
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + ShellQuote(a);
    return U(s);
}

} // namespace

// Also the pattern WhatText compares with, so after a change here, schedules holding the former
// list would be shown as plain options.
std::vector<std::string> TdlgSchedule::AllArgs() { return {"--all-engines", "--all-sites", "--all-keywords"}; }

// Needs one option from both sets: --engine with a name alone gives false, and adding --site with
// a site gives true. It looks for the option words and does not check the values after them.
bool TdlgSchedule::ChoosesSomething(const std::vector<std::string>& args) {
    auto has = [&](std::initializer_list<const char*> options) {
        return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
            return std::find(options.begin(), options.end(), a) != options.end();
        });
    };
    return has({"--engine", "--all-engines"}) && has({"--site", "--keyword", "--all-sites", "--all-keywords"});
}

TdlgSchedule::TdlgSchedule(std::filesystem::path workspace, std::vector<std::string> tickedArgs, QWidget* parent)
    : QDialog(parent), m_workspace(std::move(workspace)), m_ticked(std::move(tickedArgs)) {
    setWindowTitle(QStringLiteral("定时采集"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    lvSchedules = new QTreeWidget(this);
    lvSchedules->setHeaderLabels(
        {QStringLiteral("名称"), QStringLiteral("时间"), QStringLiteral("下次运行"), QStringLiteral("采集内容")});
    lvSchedules->setRootIsDecorated(false);
    lvSchedules->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSchedules->setMinimumWidth(560);
    lvSchedules->header()->setStretchLastSection(true);

    rbDaily = new QRadioButton(QStringLiteral("每天"), this);
    teDaily = new QTimeEdit(QTime(8, 0), this);
    teDaily->setDisplayFormat(QStringLiteral("HH:mm"));
    rbEvery = new QRadioButton(QStringLiteral("每隔"), this);
    seHours = new QSpinBox(this);
    seHours->setRange(1, 24);
    seHours->setValue(6);
    seHours->setSuffix(QStringLiteral(" 小时"));
    rbDaily->setChecked(true);
    // The four radio buttons end up under one parent, where Qt would let only one of them be
    // checked; the two groups keep the time choice and the content choice independent.
    auto* whenGroup = new QButtonGroup(this);
    whenGroup->addButton(rbDaily);
    whenGroup->addButton(rbEvery);

    rbAll = new QRadioButton(QStringLiteral("全部引擎、站点和关键词"), this);
    rbTicked = new QRadioButton(QStringLiteral("窗口中勾选的引擎和站点、关键词"), this);
    auto* whatGroup = new QButtonGroup(this);
    whatGroup->addButton(rbAll);
    whatGroup->addButton(rbTicked);
    rbAll->setChecked(true);
    // rbAll is already checked, so with rbTicked disabled btnAddClick falls back to AllArgs.
    if (!ChoosesSomething(m_ticked)) {
        rbTicked->setEnabled(false);
        rbTicked->setToolTip(QStringLiteral("请先在窗口中勾选搜索引擎和站点或关键词"));
    }

    memNotes = new QPlainTextEdit(this);
    memNotes->setReadOnly(true);
    memNotes->setMaximumBlockCount(200);
    memNotes->setFixedHeight(100);

    btnAdd = new QPushButton(QStringLiteral("添加"), this);
    btnRemove = new QPushButton(QStringLiteral("删除"), this);
    btnClose = new QPushButton(QStringLiteral("关闭"), this);
    btnClose->setDefault(true);
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
    connect(btnRemove, &QPushButton::clicked, this, [this] { Guarded([this] { btnRemoveClick(); }); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

    auto* when = new QGridLayout;
    when->addWidget(rbDaily, 0, 0);
    when->addWidget(teDaily, 0, 1);
    when->addWidget(rbEvery, 1, 0);
    when->addWidget(seHours, 1, 1);
    when->setColumnStretch(2, 1);
    auto* what = new QVBoxLayout;
    what->addWidget(rbAll);
    what->addWidget(rbTicked);
    auto* addBox = new QGroupBox(QStringLiteral("添加定时采集"), this);
    auto* addLayout = new QHBoxLayout(addBox);
    addLayout->addLayout(when);
    addLayout->addSpacing(16);
    addLayout->addLayout(what);
    addLayout->addStretch(1);
    addLayout->addWidget(btnAdd, 0, Qt::AlignBottom);

    auto* listButtons = new QHBoxLayout;
    listButtons->addWidget(btnRemove);
    listButtons->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("本工作目录的定时采集："), this));
    layout->addWidget(lvSchedules, 1);
    layout->addLayout(listButtons);
    layout->addWidget(addBox);
    layout->addWidget(memNotes);
    layout->addLayout(buttons);

    // Runs last because it fills lvSchedules and switches btnRemove, which must exist by then.
    Guarded([this] { FormCreate(); });
}

// Clearing deletes the old items and the selection with them, so a caller must not keep an item
// pointer across this call and has to select again if it wants a row marked.
void TdlgSchedule::FormCreate() {
    lvSchedules->clear();
    for (const ScheduleInfo& s : ListSchedules(m_workspace)) {
        auto* item = new QTreeWidgetItem(lvSchedules);
        item->setText(0, U(s.Name));
        // A schedule whose time could not be put as a ScheduleTime has no When and shows its
        // Calendar text as it stands.
        item->setText(1, s.When ? U(ScheduleTimeChinese(*s.When)) : U(s.Calendar));
        item->setText(2, U(s.NextRun));
        item->setText(3, WhatText(s.CollectArgs));
        item->setToolTip(3, item->text(3));
    }
    // Wide enough for a name, a time and a date with its zone even before there are any.
    const int least[] = {110, 90, 200};
    // The last column is left out since it stretches. A name 60 pixels wide still gets 110, and
    // one of 180 keeps 180.
    for (int c = 0; c < 3; ++c) {
        lvSchedules->resizeColumnToContents(c);
        lvSchedules->setColumnWidth(c, std::max(lvSchedules->columnWidth(c), least[c]));
    }
    btnRemove->setEnabled(lvSchedules->topLevelItemCount() > 0);
}

void TdlgSchedule::btnAddClick() {
    ScheduleRequest r;
    if (rbDaily->isChecked()) {
        r.When.kind = ScheduleTime::Kind::Daily;
        r.When.Hour = teDaily->time().hour();
        r.When.Minute = teDaily->time().minute();
    } else {
        r.When.kind = ScheduleTime::Kind::Every;
        r.When.Hours = seHours->value();
    }
    r.Cli = ScheduledCliPath();
    r.Workspace = m_workspace;
    r.CollectArgs = rbTicked->isChecked() ? m_ticked : AllArgs();
    // The notes are shown whether or not the schedule was installed, so a failure reported in the
    // outcome is explained in memNotes too.
    const ScheduleOutcome o = AddSchedule(r);
    QStringList notes;
    for (const std::string& line : ScheduleNotes(o))
        notes << U(line);
    memNotes->setPlainText(notes.join('\n'));
    FormCreate();
    // The rebuilt list has lost its selection; the new row is found by the name in the outcome,
    // since the request carries none.
    if (o.Installed)
        for (int i = 0; i < lvSchedules->topLevelItemCount(); ++i)
            if (lvSchedules->topLevelItem(i)->text(0) == U(o.Name))
                lvSchedules->setCurrentItem(lvSchedules->topLevelItem(i));
}

void TdlgSchedule::btnRemoveClick() {
    QTreeWidgetItem* item = lvSchedules->currentItem();
    if (!item) {
        MessageBox::Show(this, MessageBox::Kind::Information, QStringLiteral("请先选择要删除的定时采集！"));
        return;
    }
    // Copied out before the list is rebuilt, as FormCreate deletes the item. It is the same text
    // that column 0 got from the schedule's name, so it can be handed back as the key.
    const QString name = item->text(0);
    // No is the default button, so pressing Enter at once does not delete.
    if (MessageBox::Show(this, MessageBox::Kind::Confirmation,
                         QStringLiteral("确定要删除定时采集“%1”吗？").arg(name), QMessageBox::Yes | QMessageBox::No,
                         QMessageBox::No) != QMessageBox::Yes)
        return;
    // If this throws, the message and the refresh below are skipped and the list stays as shown.
    RemoveSchedule(m_workspace, name.toStdString());
    memNotes->setPlainText(QStringLiteral("已删除定时采集 %1。").arg(name));
    FormCreate();
}

} // namespace morvane::gui
