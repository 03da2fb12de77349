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

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;
using test::TempDir;
using test::TestServer;

class WindowCollectTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBox::setAnswerAll(true);
        MessageBox::clearShown();
        SetOnlineSource([] { return true; });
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
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine("Google", "1230") +
                               engine(G("百度"), "4560") + "</SearchEngines>");
        ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>k"
                             "</keyword></Site></WebSites>");
        SetAppDir(ws.path());
        w = std::make_unique<TfmMain>();
        w->FormCreate();
        w->Run().PagePause = [](int) {};
        w->Run().StatusDelayMs = 300;
        w->Run().Timer1()->setInterval(60000);
    }
    void TearDown() override {
        w.reset();
        SetOnlineSource({});
    }
    TestServer server;
    TempDir ws;
    std::unique_ptr<TfmMain> w;
};

TEST_F(WindowCollectTest, AWholeRunFromTheWindow) {
    QTreeWidgetItem* site = w->Tree().Root()->child(0);
    site->setCheckState(0, Qt::Checked);
    site->child(0)->setCheckState(0, Qt::Checked);
    w->Engines().cbAllSe()->click();
    w->Tree().rztSite()->setCurrentItem(site);
    w->Run().actGet()->trigger();
    EXPECT_TRUE(w->Run().Timer1()->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 10000));
    EXPECT_EQ(w->statusPanel(0)->text(), "查询全部结束");
    EXPECT_EQ(w->statusPanel(1)->text(), "6/6");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->statusPanel(0)->text() == "在线状态"; }, 5000));
    // When the run's timer fires (here brought forward), the current node's view is reloaded
    // once and the timer stops.
    EXPECT_TRUE(w->Run().Timer1()->isActive());
    w->Run().Timer1()->setInterval(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Run().Timer1()->isActive(); }, 5000));
    EXPECT_EQ(w->History().gridModel()->rowCount(), 1);
    EXPECT_EQ(w->History().gridModel()->Cell(2, 0), "1230");
    EXPECT_EQ(w->History().gridModel()->Cell(3, 0), "4560");
    auto k = ReadHistoryLines(ws / "data" / "K_a.com_k.dat");
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].substr(0, 19), w->History().gridModel()->Cell(1, 0));
    EXPECT_NE(k[0].find("|4|1"), std::string::npos);
    EXPECT_TRUE(MessageBox::shown().empty());
}

TEST_F(WindowCollectTest, ATickedHandEditedNameWithAControlCharacterStopsTheRunBeforeItStarts) {
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>k"
                         "</keyword><keyword>k&#13;2</keyword></Site></WebSites>");
    w.reset();
    MessageBox::clearShown();
    w = std::make_unique<TfmMain>();
    w->FormCreate();
    ASSERT_EQ(MessageBox::shown().size(), 1u); // said at start
    MessageBox::clearShown();
    QTreeWidgetItem* site = w->Tree().Root()->child(0);
    site->child(1)->setCheckState(0, Qt::Checked);
    w->Engines().cbAllSe()->click();
    w->Run().actGet()->trigger();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, "站点“a.com”的关键字“k\\r2”含有控制字符（换行、回车、制表符等），"
                                           "不能采集：请在站点树中改名，或改正 site.xml！");
    EXPECT_FALSE(w->Run().Timer1()->isActive());
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "runs.log"));

    // Unticked, it is no obstacle to the rest.
    site->child(1)->setCheckState(0, Qt::Unchecked);
    site->child(0)->setCheckState(0, Qt::Checked);
    MessageBox::clearShown();
    w->Run().actGet()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 10000));
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(ReadHistoryLines(ws / "data" / "K_a.com_k.dat").size(), 2u);
}

TEST_F(WindowCollectTest, ClosingTheWindowWhileWorkersRunDropsTheirNotifications) {
    server.SetLatencyMs(300);
    w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    w->Engines().cbAllSe()->click();
    w->Run().actGet()->trigger();
    EXPECT_GT(RunningWorkers(), 0);
    w.reset();
    // The workers finish after the window is gone; nothing of it is touched.
    auto lines = [&] {
        std::error_code ec;
        return std::filesystem::exists(ws / "data" / "S_a.com.dat", ec)
                   ? ReadHistoryLines(ws / "data" / "S_a.com.dat").size()
                   : size_t{0};
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines() == 2; }, 5000));
    RunningWorkers() = 0;
}

TEST_F(WindowCollectTest, StopEndsTheQueriesOfEveryRunAndTheProgressCountsBoth) {
    // Every query of these engines waits for an answer that never comes.
    w.reset();
    auto silent = [&](const std::string& name) {
        return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
               server.Url("/silent?s={$SITE}") + "</url><regexpr>x</regexpr></site><link><url>" +
               server.Url("/silent?l={$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
               server.Url("/silent?k={$KEYWORD}") + "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
    };
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + silent("A") + silent("B") +
                           "</SearchEngines>");
    w = std::make_unique<TfmMain>();
    w->FormCreate();
    w->Run().StatusDelayMs = 300;
    w->Run().Timer1()->setInterval(60000);
    EXPECT_FALSE(w->Run().actStop()->isEnabled());
    w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    w->Engines().cbAllSe()->click();
    w->Run().actGet()->trigger();
    EXPECT_EQ(RunningWorkers(), 4);
    EXPECT_TRUE(w->Run().actStop()->isEnabled());
    // A second run while the first still waits: it counts its own, the first's are "+4".
    w->Run().actGet()->trigger();
    EXPECT_EQ(RunningWorkers(), 8);
    EXPECT_EQ(w->statusPanel(1)->text(), "0/4 +4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestCount() == 8; }, 5000));

    w->Run().actStop()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 5000));
    EXPECT_EQ(w->statusPanel(0)->text(), "查询全部结束");
    EXPECT_EQ(w->statusPanel(1)->text(), "4/4");
    EXPECT_FALSE(w->Run().actStop()->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(ws / "data" / "S_a.com.dat"));
    auto runs = ReadJournalRuns(JournalFile(ws / "data"));
    ASSERT_EQ(runs.size(), 2u);
    for (const JournalRun& r : runs) {
        EXPECT_TRUE(r.HasSummary);
        ASSERT_EQ(r.Failures.size(), 4u);
        for (const JournalEntry& f : r.Failures)
            EXPECT_EQ(f.Value, G("已停止"));
    }
    // The window goes on: a new run after the stop starts and is stopped in turn.
    w->Run().actGet()->trigger();
    EXPECT_EQ(RunningWorkers(), 4);
    w->Run().actStop()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 5000));
}

} // namespace
} // namespace morvane::gui
