/*
 * Drives whole collection runs from the window: sites, keywords and engines are ticked, the get
 * action is triggered, and the outcome is read from the status panels, the history grid, the data
 * files, the journal and the message boxes. The engines' URLs lead to a local test server, so each
 * answer is known beforehand. Queries go on in workers while QTest::qWaitFor keeps the event loop
 * turning, and RunningWorkers() back at 0 marks the end. Pauses and timers are settings of the
 * window object, so they can be changed only after Start() and are lost when m_w is reset.
 */
#include "data/history.h"
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "query/journal.h"
#include "query/worker.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;
using test::TestServer;

// Two engines, one site and one keyword. A ticked site costs two queries an engine (site and
// link), a ticked keyword one more; the totals below follow from that: 2 x 2 = 4 for the site
// alone, 2 x 3 = 6 with its keyword.
class WindowCollectTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // n ends the engine's Target and is also the count its site query asks of the server, so
        // 1230 and 4560 tell the two engines apart in the grid. Both link queries ask for 7, which
        // would show up if link and site counts were mixed. The URLs stand inside XML, hence
        // &amp;.
        auto engine = [&](const std::string& name, const std::string& n) {
            return "<Serach Target=\"t" + n + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
                   server.Url("/gbk/count?n=" + n + "&amp;s={$SITE}") + "</url><regexpr>" +
                   G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                   server.Url("/gbk/count?n=7&amp;s={$SITE}") + "</url><regexpr>" + G("约+[\\d\\,\\.]+篇") +
                   "</regexpr></link><keyword><url>" +
                   server.Url("/gbk/results?host=a.com&amp;rank=4&amp;pn={$COUNT}") +
                   "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
                   "<page>3</page></keyword></Serach>";
        };
        WriteEngines(engine("Google", "1230") + engine(G("百度"), "4560"));
        WriteSites("<Site Target=\"a.com\"><keyword>k</keyword></Site>");
        Start();
        m_w->Run().PagePause = [](int) {};
        m_w->Run().StatusDelayMs = 300;
        // A minute is longer than the waits of any test here, so the timer does not fire until a
        // test shortens it.
        m_w->Run().Timer1()->setInterval(60000);
    }
    TestServer server;
};

TEST_F(WindowCollectTest, AWholeRunFromTheWindow) {
    QTreeWidgetItem* site = m_w->Tree().Root()->child(0);
    site->setCheckState(0, Qt::Checked);
    site->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    // The timer reloads the view of the current node, so the site must be current for its counts
    // to reach the grid.
    m_w->Tree().rztSite()->setCurrentItem(site);
    m_w->Run().actGet()->trigger();
    EXPECT_TRUE(m_w->Run().Timer1()->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 10000));
    EXPECT_EQ(m_w->statusPanel(0)->text(), "查询全部结束");
    EXPECT_EQ(m_w->statusPanel(1)->text(), "6/6");
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_w->statusPanel(0)->text() == "在线状态"; }, 5000));
    // When the run's timer fires (here brought forward), the current node's view is reloaded
    // once and the timer stops.
    EXPECT_TRUE(m_w->Run().Timer1()->isActive());
    // QTimer::setInterval restarts a running timer with the new interval, so the minute set in
    // SetUp no longer has to pass.
    m_w->Run().Timer1()->setInterval(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_w->Run().Timer1()->isActive(); }, 5000));
    EXPECT_EQ(m_w->History().gridModel()->rowCount(), 1);
    // Cell takes the column first, then the row: the engines' columns come after the number and
    // the date.
    EXPECT_EQ(m_w->History().gridModel()->Cell(2, 0), "1230");
    EXPECT_EQ(m_w->History().gridModel()->Cell(3, 0), "4560");
    auto k = ReadHistoryLines(m_ws / "data" / "K_a.com_k.dat");
    ASSERT_EQ(k.size(), 2u);
    // The first 19 characters are the time stamp, in the form 2026-01-01_06:00:00. The keyword's
    // file and the site's row must carry the same one, as both come from one run.
    EXPECT_EQ(k[0].substr(0, 19), m_w->History().gridModel()->Cell(1, 0));
    EXPECT_NE(k[0].find("|4|1"), std::string::npos);
    EXPECT_TRUE(MessageBox::shown().empty());
}

TEST_F(WindowCollectTest, ATickedHandEditedNameWithAControlCharacterStopsTheRunBeforeItStarts) {
    // The carriage return is written as &#13; because an XML parser turns a raw one into a line
    // feed.
    m_ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>k"
                         "</keyword><keyword>k&#13;2</keyword></Site></WebSites>");
    m_w.reset();
    MessageBox::clearShown();
    Start();
    ASSERT_EQ(MessageBox::shown().size(), 1u); // said at start
    MessageBox::clearShown();
    QTreeWidgetItem* site = m_w->Tree().Root()->child(0);
    site->child(1)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "站点“a.com”的关键字“k\\r2”含有控制字符（换行、回车、制表符等），"
                                           "不能采集：请在站点树中改名，或改正 site.xml！");
    EXPECT_FALSE(m_w->Run().Timer1()->isActive());
    // The refusal comes before any query is sent and before the journal is begun, so a refused run
    // leaves no trace.
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data" / "runs.log"));

    // Unticked, it is no obstacle to the rest.
    site->child(1)->setCheckState(0, Qt::Unchecked);
    site->child(0)->setCheckState(0, Qt::Checked);
    MessageBox::clearShown();
    m_w->Run().actGet()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 10000));
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(ReadHistoryLines(m_ws / "data" / "K_a.com_k.dat").size(), 2u);
}

TEST_F(WindowCollectTest, ClosingTheWindowWhileWorkersRunDropsTheirNotifications) {
    // The delay keeps the queries unanswered long enough for the window to be destroyed under
    // them.
    server.SetLatencyMs(300);
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    EXPECT_GT(RunningWorkers(), 0);
    m_w.reset();
    // The workers finish after the window is gone; nothing of it is touched.
    auto lines = [&] {
        std::error_code ec;
        return std::filesystem::exists(m_ws / "data" / "S_a.com.dat", ec)
                   ? ReadHistoryLines(m_ws / "data" / "S_a.com.dat").size()
                   : size_t{0};
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines() == 2; }, 5000));
    // The counter does not belong to the window and outlives it. It is zeroed by hand because
    // other tests compare it with exact numbers.
    RunningWorkers() = 0;
}

TEST_F(WindowCollectTest, StopEndsTheQueriesOfEveryRunAndTheProgressCountsBoth) {
    // Every query of these engines waits for an answer that never comes.
    m_w.reset();
    auto silent = [&](const std::string& name) {
        return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
               server.Url("/silent?s={$SITE}") + "</url><regexpr>x</regexpr></site><link><url>" +
               server.Url("/silent?l={$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
               server.Url("/silent?k={$KEYWORD}") + "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
    };
    m_ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + silent("A") + silent("B") +
                           "</SearchEngines>");
    Start();
    m_w->Run().StatusDelayMs = 300;
    m_w->Run().Timer1()->setInterval(60000);
    EXPECT_FALSE(m_w->Run().actStop()->isEnabled());
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    EXPECT_EQ(RunningWorkers(), 4);
    EXPECT_TRUE(m_w->Run().actStop()->isEnabled());
    // A second run while the first still waits: it counts its own, the first's are "+4".
    m_w->Run().actGet()->trigger();
    EXPECT_EQ(RunningWorkers(), 8);
    EXPECT_EQ(m_w->statusPanel(1)->text(), "0/4 +4");
    // Waits until all 8 queries have reached the server, so that the stop meets them while they
    // wait for an answer, not before they are sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestCount() == 8; }, 5000));

    m_w->Run().actStop()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 5000));
    EXPECT_EQ(m_w->statusPanel(0)->text(), "查询全部结束");
    // What the stop ended is counted apart: not "4/4", and no failure.
    EXPECT_EQ(m_w->statusPanel(1)->text(), "已停止：0/4，停止 4");
    EXPECT_EQ(m_w->statusPanel(2)->text(), "");
    EXPECT_FALSE(m_w->Run().actStop()->isEnabled());
    // A stopped query adds nothing to the history, not even an empty line.
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data" / "S_a.com.dat"));
    auto runs = ReadJournalRuns(JournalFile(m_ws / "data"));
    ASSERT_EQ(runs.size(), 2u);
    // One stop closes both runs properly: each has its summary, and its 4 stopped queries stand
    // among the journal's failures although the window does not count them as such.
    for (const JournalRun& r : runs) {
        EXPECT_TRUE(r.HasSummary);
        ASSERT_EQ(r.Failures.size(), 4u);
        for (const JournalEntry& f : r.Failures)
            EXPECT_EQ(f.Value, G("已停止"));
    }
    // The window goes on: a new run after the stop starts and is stopped in turn.
    m_w->Run().actGet()->trigger();
    EXPECT_EQ(RunningWorkers(), 4);
    m_w->Run().actStop()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 5000));
}

} // namespace
} // namespace morvane::gui
