// The window and the engines' cool-downs: the engine list marks a cooling engine, a run
// asks once whether to collect from cooling engines all the same, "解除冷却" ends a
// cool-down, the status bar counts the skipped queries of the latest run, and their grid
// cells say 已跳过.
#include "data/cooldown.h"
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "query/healthcheck.h"
#include "query/journal.h"
#include "query/worker.h"
#include "support/testserver.h"
#include "text/codepage.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace morvane::gui {
namespace {

using test::G;
using test::TestServer;

// Fixture with two engines on one local test server, the first cooling for the next hour. Engine,
// site and cool-down files are written before Start(), so the window opens with the cool-down
// already in force. Each engine has a site count and a link count address, so one ticked site
// makes four count queries, two for each engine; the tests tell a skipped engine from an asked one
// by that number.
class WindowCoolDownTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The addresses sit inside XML, so their ampersands are written as &amp;. The site count
        // page is asked with n=1230 and the link count page with n=7, which keeps the two results
        // apart.
        auto engine = [&](const std::string& target, const std::string& name) {
            return "<Serach Target=\"" + target + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
                   server.Url("/gbk/count?n=1230&amp;s={$SITE}") + "</url><regexpr>" +
                   G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                   server.Url("/gbk/count?n=7&amp;s={$SITE}") + "</url><regexpr>" + G("约+[\\d\\,\\.]+篇") +
                   "</regexpr></link><keyword><url>" + server.Url("/gbk/results?host=a.com&amp;rank=4&amp;pn={$COUNT}") +
                   "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
        };
        // The order here is the order of the rows in the engine list: row 0 cools and row 1 does
        // not, and the tests address both by number.
        WriteEngines(engine("cool.example", G("冷引擎")) + engine("warm.example", "Warm"));
        WriteSites("<Site Target=\"a.com\"></Site>");
        // An ofstream creates no directories, so data must exist before the cool-down file is
        // opened in it.
        fs::create_directories(m_ws.path() / "data");
        // Kept in a member because the tests build the expected texts from this same moment; an
        // hour is far longer than a test runs.
        until = std::time(nullptr) + 3600;
        std::ofstream(CoolDownFile(m_ws.path() / "data"), std::ios::binary)
            << FormatCoolDowns({EngineCoolDown{"cool.example", until, 1}});
        Start();
        // The pause between pages returns at once, so a run costs no waiting time.
        m_w->Run().PagePause = [](int) {};
        m_w->Run().StatusDelayMs = 300;
        // A minute is longer than the 20 seconds RunAll waits, so this interval does not run out
        // during a run.
        m_w->Run().Timer1()->setInterval(60000);
    }

    // Ticks the site and both engines and starts a run; waits for its end.
    void RunAll() {
        m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
        m_w->Engines().cbAllSe()->click();
        // The question about cooling engines comes up inside this call, so a test sets the answer
        // before it calls RunAll.
        m_w->Run().actGet()->trigger();
        // The wait keeps the event loop going while the workers finish. A failed ASSERT here
        // leaves only this function; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 20000));
    }

    // Reads the journal back from disk and keeps the entries of single queries. Summary entries
    // and lines that do not parse are left out.
    std::vector<JournalEntry> QueryLines() {
        std::vector<JournalEntry> lines;
        std::ifstream in(JournalFile(m_ws.path() / "data"), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            // The file is opened in binary and split at the line feed, so the carriage return of a
            // CRLF ending is still there and has to be cut off before parsing.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            JournalEntry e;
            if (ParseJournalLine(line, e) && !e.Summary)
                lines.push_back(e);
        }
        return lines;
    }

    // Built with the fixture, before SetUp, which needs its addresses for the engine file.
    TestServer server;
    std::time_t until = 0;
};

TEST_F(WindowCoolDownTest, TheListMarksTheCoolingEngineOnly) {
    QListWidget* list = m_w->Engines().clbEng();
    ASSERT_EQ(list->count(), 2);
    const std::string untilText = CoolDownUntilText(until);
    // substr(6) drops the first six bytes of the text: the tooltip shows just the rest, while the
    // question before a run quotes it whole.
    EXPECT_EQ(list->item(0)->toolTip(), QStringLiteral("冷却中，至") + QString::fromStdString(untilText.substr(6)));
    EXPECT_FALSE(list->item(0)->icon().isNull());
    EXPECT_TRUE(m_w->Engines().Cooling(0));
    EXPECT_TRUE(list->item(1)->toolTip().isEmpty());
    EXPECT_TRUE(list->item(1)->icon().isNull());
    EXPECT_FALSE(m_w->Engines().Cooling(1));
}

TEST_F(WindowCoolDownTest, NoToTheQuestionSkipsTheCoolingEngineAndTheStatusBarCountsIt) {
    // Must be set before the run, because the box takes its answer while RunAll is still starting
    // the workers.
    MessageBox::setNextAnswer(QMessageBox::No);
    RunAll();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, QStringLiteral("以下搜索引擎被拦截，冷却中：冷引擎（至") +
                                   QString::fromStdString(CoolDownUntilText(until)) + QStringLiteral("）。仍然采集吗？"));
    EXPECT_EQ(Boxes()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // Only the warm engine's two counts reached the server.
    EXPECT_EQ(server.RequestCount(), 2u);
    // Adds one for each entry that is both skipped and of the cooling engine. A skipped query
    // still gets its journal line, so the site count and the link count make 2.
    size_t skipped = 0;
    for (const JournalEntry& e : QueryLines())
        skipped += e.Skipped && e.Engine == G("冷引擎");
    EXPECT_EQ(skipped, 2u);
    // Called directly, so the check of the panel does not depend on a timer.
    m_w->Run().ShowFailures();
    EXPECT_EQ(m_w->statusPanel(2)->text(), QStringLiteral("跳过 2"));
}

TEST_F(WindowCoolDownTest, ASkippedQuerysGreyCellReadsSkippedWithItsReason) {
    MessageBox::setNextAnswer(QMessageBox::No);
    RunAll();
    std::string reason;
    // Both counts of the cooling engine are skipped; the name picks the site count, which is the
    // one grid column 2 shows.
    for (const JournalEntry& e : QueryLines())
        if (e.Skipped && e.Name == "S_a.com.dat")
            reason = e.Value;
    ASSERT_FALSE(reason.empty());
    // The history grid follows the site chosen in the tree, so the site is selected before the
    // model is read.
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    auto* model = m_w->History().gridModel();
    ASSERT_EQ(model->rowCount(), 1);
    auto cell = [&](int column, int role) { return model->data(model->index(0, column), role); };
    EXPECT_EQ(cell(2, Qt::DisplayRole).toString(), QStringLiteral("已跳过")); // 冷引擎, not asked
    // The journal holds the reason in GBK and the tooltip in Unicode, hence the conversion before
    // comparing.
    EXPECT_EQ(cell(2, Qt::ToolTipRole).toString(), QString::fromStdString(GbkToUtf8(reason)));
    EXPECT_TRUE(cell(2, Qt::ToolTipRole).toString().startsWith(QStringLiteral("引擎冷却中")));
    EXPECT_EQ(cell(2, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    EXPECT_EQ(cell(3, Qt::DisplayRole).toString(), QStringLiteral("1,230")); // Warm answered
}

TEST_F(WindowCoolDownTest, YesToTheQuestionAsksTheCoolingEngineToo) {
    MessageBox::setNextAnswer(QMessageBox::Yes);
    RunAll();
    ASSERT_EQ(Boxes().size(), 1u);
    // Two engines with two counts each make 4. The site has no keyword, so the keyword addresses
    // are not asked.
    EXPECT_EQ(server.RequestCount(), 4u);
    for (const JournalEntry& e : QueryLines())
        EXPECT_FALSE(e.Skipped) << e.Engine;
}

TEST_F(WindowCoolDownTest, ClearingTheCoolDownEndsItInTheFileAndTheList) {
    // Raises the signal by hand for list row 0, the cooling engine, in place of the user's click.
    emit m_w->Engines().ClearCoolDownRequested(0);
    EXPECT_FALSE(m_w->Engines().Cooling(0));
    EXPECT_TRUE(m_w->Engines().clbEng()->item(0)->toolTip().isEmpty());
    EXPECT_TRUE(LoadCoolDowns(m_ws.path() / "data").empty());
    // With nothing cooling the run asks no question.
    RunAll();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(server.RequestCount(), 4u);
}

TEST_F(WindowCoolDownTest, TheListShowsEachEnginesLastHealthCheck) {
    // An odd line and a line without a Target are passed over; the later check of an
    // engine stands for it.
    std::ofstream(EngineLogFile(m_ws.path() / "data"), std::ios::binary)
        << "garbage\r\n"
        << "2026-12-20_09:00:00||" << G("正常") << "|\r\n"
        << "2026-12-20_09:00:00|warm.example|" << G("正常") << "|\r\n"
        << "2026-12-21_10:00:00|warm.example|" << G("计数无匹配") << "|" << G("计数查询：表达式没有匹配") << "\r\n"
        << "2026-12-21_10:00:00|cool.example|" << G("被拦截") << "|" << G("计数查询：被搜索引擎拦截：验证码") << "\r\n";
    // The log was written after the window had opened, so the list has to be refreshed before it
    // can show it.
    m_w->Run().ShowFailures();
    QListWidget* list = m_w->Engines().clbEng();
    const std::string untilText = CoolDownUntilText(until);
    // When an engine both cools and has a check, the cool-down comes first and the check follows
    // on new lines.
    EXPECT_EQ(list->item(0)->toolTip(), QStringLiteral("冷却中，至") + QString::fromStdString(untilText.substr(6)) +
                                            QStringLiteral("\n体检：被拦截（2026-12-21_10:00:00）\n计数查询：被搜索引擎拦截：验证码"));
    EXPECT_EQ(list->item(1)->toolTip(), QStringLiteral("体检：计数无匹配（2026-12-21_10:00:00）\n计数查询：表达式没有匹配"));
    // This icon comes from the failed check alone: the next line makes sure that a bad check does
    // not count as cooling.
    EXPECT_FALSE(list->item(1)->icon().isNull());
    EXPECT_FALSE(m_w->Engines().Cooling(1));
}

} // namespace
} // namespace morvane::gui
