// The dialog 定时采集: adding and removing schedules through the stand-in systemctl, the
// notes it shows, and its choice of what to collect.
#include "core/schedule/fakesystemd.h"
#include "gui/common/messagebox.h"
#include "gui/dialogs/tdlgschedule.h"
#include "platform/schedule.h"
#include "support/tempdir.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

// Drives the schedule dialog through its own widgets and checks the effect in several places: the
// systemctl calls recorded by the fake, the schedules ListSchedules finds for the workspace, and
// the rows, notes and message boxes the user sees. A test sets up the fake and any box answers,
// builds a dialog on the temporary workspace, sets the fields and clicks a button. Box answers and
// the record of shown boxes are static, so they outlast a dialog and a test; the fixture resets
// them. PrintTo stands outside the namespace because googletest finds it by the argument's type,
// and QString is a global class.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace morvane::gui {
namespace {

using test::FakeSystemd;
using test::TempDir;

// The space in "a b.com" and the non-ASCII words are there to force quoting: the row must show 'a
// b.com' and '二号' in quotes but --engine bare, while the stored arguments come back unquoted.
const std::vector<std::string> kTicked = {"--engine", "二号", "--site", "a b.com", "--keyword", "a b.com", "足球"};

class ScheduleDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset on both sides of a test, so that an automatic answer or a recorded box neither
        // arrives from an earlier test nor leaks into a later one.
        MessageBox::setAnswerAll(false);
        MessageBox::clearShown();
    }
    void TearDown() override {
        MessageBox::setAnswerAll(false);
        MessageBox::clearShown();
    }
    static std::vector<QString> Row(const TdlgSchedule& d, int i) {
        // topLevelItem gives null for an index out of range, so callers assert the row count
        // first.
        QTreeWidgetItem* item = d.lvSchedules->topLevelItem(i);
        return {item->text(0), item->text(1), item->text(2), item->text(3)};
    }
    // Compares whole command lines, so a changed flag or unit name counts as not called.
    bool Called(const std::vector<std::string>& calls, const std::string& call) const {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    // Both members outlive the dialogs, which are locals of the test bodies.
    FakeSystemd fake;
    TempDir ws;
};

TEST_F(ScheduleDialogTest, AddsBothKindsAndListsThem) {
    TdlgSchedule d(ws.path(), kTicked);
    EXPECT_EQ(d.windowTitle(), "定时采集");
    EXPECT_EQ(d.lvSchedules->topLevelItemCount(), 0);
    EXPECT_FALSE(d.btnRemove->isEnabled());
    EXPECT_TRUE(d.rbDaily->isChecked());
    EXPECT_TRUE(d.rbAll->isChecked());
    EXPECT_TRUE(d.rbTicked->isEnabled());

    // The time makes both the name and the calendar: 07:30 gives daily-0730 and "*-*-* 07:30:00".
    d.teDaily->setTime(QTime(7, 30));
    d.rbTicked->setChecked(true);
    d.btnAdd->click();
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_TRUE(Called(fake.TakeCalls(), "systemctl --user enable --now morvane-daily-0730.timer"));
    std::vector<ScheduleInfo> list = ListSchedules(ws.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].CollectArgs, kTicked);
    EXPECT_EQ(list[0].Calendar, "*-*-* 07:30:00");
    ASSERT_EQ(d.lvSchedules->topLevelItemCount(), 1);
    // The third column, the next run, is empty because the fake has been given no timer line yet.
    EXPECT_EQ(Row(d, 0), (std::vector<QString>{"daily-0730", "每天 07:30", "",
                                               "--engine '二号' --site 'a b.com' --keyword 'a b.com' '足球'"}));
    EXPECT_TRUE(d.btnRemove->isEnabled());
    // The notes the command line prints: here, that the user does not linger.
    EXPECT_TRUE(d.memNotes->toPlainText().contains("daily-0730"));
    EXPECT_TRUE(d.memNotes->toPlainText().contains("\nloginctl enable-linger ")) << d.memNotes->toPlainText().toStdString();

    // Set before the click, since adding refreshes the list: the date at the start of this line
    // becomes the next run of every-6h.
    fake.Timers("Mon 2026-12-21 12:00:00 UTC 3h left n/a n/a morvane-every-6h.timer morvane-every-6h.service\n");
    d.rbEvery->setChecked(true);
    d.seHours->setValue(6);
    d.rbAll->setChecked(true);
    d.btnAdd->click();
    EXPECT_TRUE(MessageBox::shown().empty());
    list = ListSchedules(ws.path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Name, "every-6h");
    EXPECT_EQ(list[1].CollectArgs, TdlgSchedule::AllArgs());
    ASSERT_EQ(d.lvSchedules->topLevelItemCount(), 2);
    EXPECT_EQ(Row(d, 1), (std::vector<QString>{"every-6h", "每 6 小时", "Mon 2026-12-21 12:00:00 UTC",
                                               "全部引擎、站点和关键词"}));
    EXPECT_EQ(d.lvSchedules->currentItem()->text(0), "every-6h");

    // A second dialog on the same workspace lists what the first added.
    TdlgSchedule again(ws.path(), {});
    EXPECT_EQ(again.lvSchedules->topLevelItemCount(), 2);
}

TEST_F(ScheduleDialogTest, RemovesTheChosenOneAfterConfirmation) {
    // The adds below keep the dialog's default time and hours, which is where the names daily-0800
    // and every-6h come from.
    TdlgSchedule d(ws.path(), {});
    d.btnAdd->click();
    d.rbEvery->setChecked(true);
    d.btnAdd->click();
    ASSERT_EQ(d.lvSchedules->topLevelItemCount(), 2);
    fake.TakeCalls();

    // Adding leaves the newest schedule current, so the daily one has to be chosen explicitly.
    d.lvSchedules->setCurrentItem(d.lvSchedules->topLevelItem(0));
    MessageBox::setNextAnswer(QMessageBox::No);
    d.btnRemove->click();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "确定要删除定时采集“daily-0800”吗？");
    EXPECT_EQ(ListSchedules(ws.path()).size(), 2u);
    EXPECT_FALSE(Called(fake.TakeCalls(), "systemctl --user disable --now morvane-daily-0800.timer"));

    MessageBox::setNextAnswer(QMessageBox::Yes);
    d.btnRemove->click();
    EXPECT_TRUE(Called(fake.TakeCalls(), "systemctl --user disable --now morvane-daily-0800.timer"));
    std::vector<ScheduleInfo> list = ListSchedules(ws.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "every-6h");
    ASSERT_EQ(d.lvSchedules->topLevelItemCount(), 1);
    EXPECT_EQ(d.lvSchedules->topLevelItem(0)->text(0), "every-6h");
    EXPECT_EQ(d.memNotes->toPlainText(), "已删除定时采集 daily-0800。");

    // Nothing chosen: it says so and removes nothing.
    d.lvSchedules->setCurrentItem(nullptr);
    // The earlier confirmations are still recorded; without this the count of one below would
    // fail.
    MessageBox::clearShown();
    MessageBox::setAnswerAll(true);
    d.btnRemove->click();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "请先选择要删除的定时采集！");
    EXPECT_EQ(ListSchedules(ws.path()).size(), 1u);
}

TEST_F(ScheduleDialogTest, TheTickedChoiceNeedsAnEngineAndANode) {
    // Neither half is enough: an engine without a site or keyword, a site without an engine, and
    // --all-engines alone all leave the choice disabled.
    for (const std::vector<std::string>& ticked :
         {std::vector<std::string>{}, {"--engine", "One"}, {"--site", "a.com"}, {"--all-engines"}}) {
        TdlgSchedule d(ws.path(), ticked);
        EXPECT_FALSE(d.rbTicked->isEnabled()) << ticked.size();
    }
    // A keyword under its site counts as a node, with no --site needed.
    TdlgSchedule d(ws.path(), {"--engine", "One", "--keyword", "a.com", "k"});
    EXPECT_TRUE(d.rbTicked->isEnabled());
}

TEST_F(ScheduleDialogTest, WithoutAUserSessionItShowsTheCrontabLine) {
    fake.NoSession();
    TdlgSchedule d(ws.path(), kTicked);
    d.rbEvery->setChecked(true);
    d.seHours->setValue(12);
    d.btnAdd->click();
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(d.lvSchedules->topLevelItemCount(), 0);
    // Without a session the add must stop before writing units, not merely fail to enable them.
    EXPECT_FALSE(std::filesystem::exists(fake.UnitDir()));
    // The same request built by hand: 12 hours, and AllArgs because the ticked choice, though
    // available, was not selected. The expected text comes from CrontabLine itself, so this checks
    // what the dialog passes on, not the line's format.
    ScheduleRequest r;
    r.When = ParseEvery("12h");
    r.Cli = ScheduledCliPath();
    r.Workspace = ws.path();
    r.CollectArgs = TdlgSchedule::AllArgs();
    EXPECT_TRUE(d.memNotes->toPlainText().endsWith("\n" + QString::fromStdString(CrontabLine(r))))
        << d.memNotes->toPlainText().toStdString();
}

TEST_F(ScheduleDialogTest, AFailingSystemctlIsShownAsAnError) {
    fake.FailEnable();
    MessageBox::setAnswerAll(true);
    TdlgSchedule d(ws.path(), {});
    d.btnAdd->click();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Error);
    EXPECT_TRUE(MessageBox::shown()[0].text.contains("Unit file is masked")) << MessageBox::shown()[0].text.toStdString();
    // A failed enable must leave neither a row nor a stored schedule behind.
    EXPECT_EQ(d.lvSchedules->topLevelItemCount(), 0);
    EXPECT_TRUE(ListSchedules(ws.path()).empty());
}

} // namespace
} // namespace morvane::gui
