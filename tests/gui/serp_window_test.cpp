// The 结果页 tab of a keyword node and what the stored result lists add to the grid and
// the chart: the run's list with its marks and movement, the hosts above the site, a
// competitor added from the list (competitors.ini, then a dashed line in the chart), the
// link that ranked in a rank cell's tooltip, the best rank in the chart's title, and the
// CSV with the competitors' columns. Four runs of Google and one of 百度, written by the
// program's own list writer, with the history lines those runs wrote.
#include "data/competitors.h"
#include "data/demoworkspace.h"
#include "data/history.h"
#include "data/historyview.h"
#include "data/workspace.h"
#include "gui/common/filedialog.h"
#include "gui/common/gbk.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/historypane.h"
#include "gui/mainwindow/serppane.h"
#include "gui/mainwindow/tfmmain.h"
#include "query/resultlist.h"
#include "query/run.h"
#include "query/worker.h"
#include "support/catalogue.h"
#include "support/demoengine.h"
#include "support/tempdir.h"
#include "windowfixture.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace morvane::gui {
namespace {

using test::G;
using test::ReadAll;

const std::string S1 = "2026-12-01_10:00:00", S2 = "2026-12-02_10:00:00", S3 = "2026-12-03_10:00:00",
                  S4 = "2026-12-04_10:00:00";

// One page's lines as a run appends them.
std::string Page(const std::string& stamp, const std::string& engine, int page, const std::vector<std::string>& links) {
    return ResultPageLines(stamp, engine, page, links) + "\r\n";
}

class SerpWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteEngines(test::EngineXml("Google") + test::EngineXml(G("百度")));
        WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword></Site>");
        // The site at 7, then 4 (the rival down from 1 to 3, a new link, one in capitals
        // and a repeat in capitals on page 2 left out), then 2 without the rival, then 2
        // with it back at 1.
        m_lists = Page(S1, "Google", 1,
                       {"http://www.rival.com/1", "http://b.org/1", "http://c.net/1", "http://d.com/1", "http://e.com/1",
                        "http://f.com/1", "http://www.a.com/p", "http://g.com/1"}) +
                  Page(S1, G("百度"), 1, {"http://www.a.com/p"}) +
                  Page(S2, "Google", 1,
                       {"http://b.org/1", "http://c.net/1", "http://www.rival.com/1", "http://www.a.com/p",
                        "http://new.com/1"}) +
                  Page(S2, "Google", 2, {"http://D.COM/1", "http://B.ORG/1"}) +
                  Page(S3, "Google", 1, {"http://b.org/1", "http://www.a.com/p", "http://c.net/1"}) +
                  Page(S4, "Google", 1, {"http://www.rival.com/1", "http://www.a.com/p"});
        m_ws.Write("data/" + ResultListName("k1"), m_lists);
        m_ws.Write("data/" + KeywordHistoryName("a.com", "k1"),
                   S1 + "|Google|7|1\r\n" + S1 + "|" + G("百度") + "|1|1\r\n" + S2 + "|Google|4|1\r\n" + S3 +
                       "|Google|2|1\r\n" + S4 + "|Google|2|1\r\n");
    }
    void ShowKeyword(size_t runs = 4) {
        Start();
        ASSERT_TRUE(Boxes().empty());
        m_w->Tree().rztSite()->setCurrentItem(Site(0)->child(0));
        ASSERT_EQ(History().gridModel()->Table().Stamps.size(), runs);
    }
    HistoryPane& History() { return m_w->History(); }
    SerpPane& Serp() { return *m_w->History().serp(); }
    // The grid's row of a run (newest first) made the current one, as a click does.
    void ChooseRun(const std::string& stamp) {
        const auto& stamps = History().gridModel()->Table().Stamps;
        const int row = static_cast<int>(std::find(stamps.begin(), stamps.end(), stamp) - stamps.begin());
        History().grid()->setCurrentIndex(History().gridModel()->index(row, 2));
    }
    std::vector<std::string> Column(QTableWidget* table, int column) {
        std::vector<std::string> out;
        for (int r = 0; r < table->rowCount(); ++r)
            out.push_back(table->item(r, column)->text().toStdString());
        return out;
    }
    // The action of a row's pop-up whose data names it ("加入对手", "移除对手"); null when absent.
    QAction* RowAction(QTableWidget* table, int row, const QString& what) {
        for (QAction* a : Serp().RowMenu(table, row)->actions())
            if (a->data().toString() == what)
                return a;
        return nullptr;
    }
    std::vector<std::pair<double, double>> Points(QLineSeries* line) {
        std::vector<std::pair<double, double>> out;
        for (const QPointF& p : line->points())
            out.emplace_back(p.x(), p.y());
        return out;
    }

    std::string m_lists;
};

TEST_F(SerpWindowTest, TheTabListsTheChosenRunWithMarksMovementAndHostsAbove) {
    ShowKeyword();
    EXPECT_TRUE(History().chartTabs()->isTabEnabled(1));
    EXPECT_EQ(History().chartTabs()->tabText(1), "结果页");
    // No run chosen: Google's newest, the rival new since the run before, the site where it was.
    ASSERT_FALSE(Serp().ShowsEmpty());
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColHost), (std::vector<std::string>{"www.rival.com", "www.a.com"}));
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMove), (std::vector<std::string>{"新", ""}));
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMark), (std::vector<std::string>{"", "本站"}));

    ChooseRun(S2);
    const std::vector<std::string> ranks = Column(Serp().list(), SerpPane::ColRank);
    EXPECT_EQ(ranks, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColPage), (std::vector<std::string>{"1", "1", "1", "1", "1", "2"}));
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColLink),
              (std::vector<std::string>{"http://b.org/1", "http://c.net/1", "http://www.rival.com/1", "http://www.a.com/p",
                                        "http://new.com/1", "http://D.COM/1"}));
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColHost),
              (std::vector<std::string>{"b.org", "c.net", "www.rival.com", "www.a.com", "new.com", "d.com"}));
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMove), (std::vector<std::string>{"↑1", "↑1", "↓2", "↑3", "新", "↓2"}));
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMark), (std::vector<std::string>{"", "", "", "本站", "", ""}));
    // The site's row stands out; the others do not.
    EXPECT_NE(Serp().list()->item(3, SerpPane::ColLink)->background(), Serp().list()->item(2, SerpPane::ColLink)->background());
    EXPECT_TRUE(Serp().list()->item(3, SerpPane::ColLink)->font().bold());
    // Each host above the site in that run has been above it in both runs so far.
    EXPECT_EQ(Column(Serp().above(), 0), (std::vector<std::string>{"b.org", "c.net", "www.rival.com"}));
    EXPECT_EQ(Column(Serp().above(), 1), (std::vector<std::string>{"2", "2", "2"}));
    // The site's own row offers no 加入对手.
    EXPECT_EQ(RowAction(Serp().list(), 3, "加入对手"), nullptr);

    // 百度 stored no list in that run: the empty state says so.
    History().ChooseChartEngine(1);
    EXPECT_TRUE(Serp().ShowsEmpty());
    EXPECT_TRUE(Serp().emptyText()->text().contains("未保存")) << Serp().emptyText()->text().toStdString();
    ChooseRun(S1);
    EXPECT_FALSE(Serp().ShowsEmpty());
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMark), (std::vector<std::string>{"本站"}));
    // Choosing runs and engines read the file once.
    EXPECT_EQ(Serp().Reads(), 1);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SerpWindowTest, ACompetitorAddedFromTheListGetsADashedLineOfEveryStoredRun) {
    ShowKeyword();
    EXPECT_TRUE(History().CompetitorHosts().empty());
    ChooseRun(S2);
    QAction* add = RowAction(Serp().list(), 2, "加入对手");
    ASSERT_NE(add, nullptr);
    add->trigger();
    EXPECT_EQ(ReadCompetitors(m_ws.path(), "a.com"), std::vector<std::string>{"www.rival.com"});
    EXPECT_NE(ReadAll(m_ws / "competitors.ini").find("www.rival.com"), std::string::npos);
    // Marked in the list, and in the hosts above.
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMark), (std::vector<std::string>{"", "", "对手", "本站", "", ""}));
    EXPECT_EQ(Serp().above()->item(2, 0)->background(), Serp().list()->item(2, SerpPane::ColLink)->background());

    // Its ranks of every stored run at once, with a gap at the run it was not in.
    ASSERT_EQ(History().CompetitorHosts(), std::vector<std::string>{"www.rival.com"});
    const std::vector<QLineSeries*> lines = History().CompetitorLines("www.rival.com");
    ASSERT_EQ(lines.size(), 2u);
    int64_t t1 = 0, t2 = 0, t4 = 0;
    ASSERT_TRUE(ParseStampDateTime("2026-12-01 10:00:00", t1));
    ASSERT_TRUE(ParseStampDateTime("2026-12-02 10:00:00", t2));
    ASSERT_TRUE(ParseStampDateTime("2026-12-04 10:00:00", t4));
    EXPECT_EQ(Points(lines[0]), (std::vector<std::pair<double, double>>{{double(t1), 1}, {double(t2), 3}}));
    EXPECT_EQ(Points(lines[1]), (std::vector<std::pair<double, double>>{{double(t4), 1}}));
    for (QLineSeries* line : lines) {
        EXPECT_EQ(line->name(), "www.rival.com");
        EXPECT_EQ(line->pen().style(), Qt::DashLine);
    }
    // The site's own line stays solid.
    EXPECT_EQ(History().EngineLine(0)->pen().style(), Qt::SolidLine);
    // 百度 chosen: its runs never held the rival: only the legend's entry, no point.
    History().ChooseChartEngine(1);
    ASSERT_EQ(History().CompetitorLines("www.rival.com").size(), 1u);
    EXPECT_EQ(History().CompetitorLines("www.rival.com")[0]->count(), 0);
    History().ChooseChartEngine(0);
    EXPECT_EQ(Serp().Reads(), 1);

    // 移除对手 on its row: out of competitors.ini, the list and the chart.
    ChooseRun(S2);
    QAction* remove = RowAction(Serp().list(), 2, "移除对手");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(RowAction(Serp().list(), 2, "加入对手"), nullptr);
    remove->trigger();
    EXPECT_TRUE(ReadCompetitors(m_ws.path(), "a.com").empty());
    EXPECT_TRUE(History().CompetitorHosts().empty());
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMark), (std::vector<std::string>{"", "", "", "本站", "", ""}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SerpWindowTest, ANewRunsListIsReadAgainOnlyWhenTheFileChanged) {
    AddCompetitors(m_ws.path(), "a.com", {"c.net"});
    ShowKeyword();
    EXPECT_EQ(Serp().Reads(), 1);
    History().ShowNode(NodeRef{NodeRef::Kind::Keyword, "a.com", "k1"});
    EXPECT_EQ(Serp().Reads(), 1);
    // A fifth run appends its list and its history line, as a run does.
    const std::string s5 = "2026-12-05_10:00:00";
    m_ws.Write("data/" + ResultListName("k1"), m_lists + Page(s5, "Google", 1, {"http://c.net/1", "http://www.a.com/p"}));
    m_ws.Write("data/" + KeywordHistoryName("a.com", "k1"),
               ReadAll(m_ws / "data" / KeywordHistoryName("a.com", "k1")) + s5 + "|Google|2|1\r\n");
    History().ShowNode(NodeRef{NodeRef::Kind::Keyword, "a.com", "k1"});
    EXPECT_EQ(Serp().Reads(), 2);
    EXPECT_EQ(Column(Serp().list(), SerpPane::ColMark), (std::vector<std::string>{"对手", "本站"}));
    // 3, 2, 3, then not in the fourth run, then 1.
    const std::vector<QLineSeries*> lines = History().CompetitorLines("c.net");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->count(), 3);
    EXPECT_EQ(lines[1]->count(), 1);
}

TEST_F(SerpWindowTest, AListThatCannotBeReadShowsInTheTabAndTheChartStillDraws) {
    AddCompetitors(m_ws.path(), "a.com", {"www.rival.com"});
    std::filesystem::remove(m_ws / "data" / ResultListName("k1"));
    std::filesystem::create_directory(m_ws / "data" / ResultListName("k1"));
    ShowKeyword();
    EXPECT_TRUE(Serp().ShowsEmpty());
    EXPECT_TRUE(Serp().emptyText()->text().startsWith("无法读取结果页记录")) << Serp().emptyText()->text().toStdString();
    EXPECT_EQ(History().EngineLine(0)->count(), 4);
    EXPECT_EQ(History().CompetitorLines("www.rival.com").size(), 1u); // its legend entry alone
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SerpWindowTest, RankCellsNameTheirLinkAndTheTitleTheBestRank) {
    // A run before the lists were kept: its cell has no tooltip, the next run's change
    // counts from it.
    const std::string s0 = "2026-11-30_10:00:00";
    const std::filesystem::path history = m_ws / "data" / KeywordHistoryName("a.com", "k1");
    m_ws.Write("data/" + KeywordHistoryName("a.com", "k1"), s0 + "|Google|9|1\r\n" + ReadAll(history));
    ShowKeyword(5);
    HistoryModel* model = History().gridModel();
    auto tip = [&](const std::string& stamp, int engine) {
        const auto& stamps = model->Table().Stamps;
        const int row = static_cast<int>(std::find(stamps.begin(), stamps.end(), stamp) - stamps.begin());
        return model->data(model->index(row, 2 + engine), Qt::ToolTipRole).toString().toStdString();
    };
    EXPECT_EQ(tip(S2, 0), "排名链接：http://www.a.com/p\n较上次：↑3（7→4）");
    EXPECT_EQ(tip(S4, 0), "排名链接：http://www.a.com/p\n较上次：不变");
    EXPECT_EQ(tip(S1, 0), "排名链接：http://www.a.com/p\n较上次：↑2（9→7）");
    EXPECT_EQ(tip(s0, 0), "");
    EXPECT_EQ(tip(S1, 1), "排名链接：http://www.a.com/p");
    // A cell of no query has no tooltip.
    EXPECT_EQ(tip(S2, 1), "");

    // The best rank, 2, first reached on Dec 3.
    EXPECT_EQ(History().ChartBestRank(), G("最佳排名：2（2026-12-03）"));
    EXPECT_EQ(History().chartBestRank()->text(), "最佳排名：2（2026-12-03）");
    EXPECT_FALSE(History().chartBestRank()->isHidden());
    History().ChooseChartEngine(1);
    EXPECT_EQ(History().ChartBestRank(), G("最佳排名：1（2026-12-01）"));

    // A site node has no result list: the tab is off and the title has no rank.
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    EXPECT_FALSE(History().chartTabs()->isTabEnabled(1));
    EXPECT_TRUE(History().ChartBestRank().empty());
    EXPECT_TRUE(History().chartBestRank()->isHidden());
    EXPECT_FALSE(History().actExportCompetitors()->isEnabled());
}

TEST_F(SerpWindowTest, TheCsvWithCompetitorsAddsTheirColumnsPerEngine) {
    AddCompetitors(m_ws.path(), "a.com", {"www.rival.com"});
    ShowKeyword();
    test::TempDir out;
    QAction* action = nullptr;
    for (QAction* a : History().pmGrid()->actions())
        if (a == History().actExportCompetitors())
            action = a;
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    FileDialog::setNextFileName(QString::fromStdString((out / "k1.csv").string()));
    action->trigger();
    EXPECT_EQ(ReadAll(out / "k1.csv"), "\xEF\xBB\xBFNo.,日期,Google,百度,Google www.rival.com,百度 www.rival.com\r\n"
                                       "1,2026-12-04 10:00:00,2,,1,\r\n"
                                       "2,2026-12-03 10:00:00,2,,未找到,\r\n"
                                       "3,2026-12-02 10:00:00,4,,3,\r\n"
                                       "4,2026-12-01 10:00:00,7,1,1,未找到\r\n");
    // The plain export keeps the engines' columns alone.
    FileDialog::setNextFileName(QString::fromStdString((out / "plain.csv").string()));
    History().actExportExecute();
    EXPECT_EQ(ReadAll(out / "plain.csv").find("rival"), std::string::npos);
    EXPECT_TRUE(Boxes().empty());
}

// The demo brought into a workspace as 载入演示 does, its engines on the demo engine's
// port, after two runs of 演示搜索 for 足球: the list of the newest run with the demo's
// competitor marked above the site, and the competitor's line in the chart.
class DemoSerpTest : public WindowTest {
protected:
    test::DemoEngineProcess m_demo;
    test::TempDir m_demoDir;
};

TEST_F(DemoSerpTest, TwoRunsShowTheListAndTheCompetitorsLine) {
    for (const char* name : {"se.xml", "site.xml", "competitors.ini"}) {
        std::string text = ReadAll(std::filesystem::path(MORVANE_SOURCE_DIR) / "demo" / "workspace" / name);
        for (size_t at; (at = text.find("127.0.0.1:18480")) != std::string::npos;)
            text.replace(at, 15, "127.0.0.1:" + std::to_string(m_demo.Port()));
        m_demoDir.Write(name, text);
    }
    WriteEngines("");
    WriteSites("");
    {
        XmlDocument doc;
        LoadDemoWorkspace(doc, m_ws.path(), m_demoDir.path());
    }
    Start();
    ASSERT_TRUE(Boxes().empty());
    m_w->Run().PagePause = [](int) {};
    m_w->Run().StatusDelayMs = 0;
    QListWidget* engines = m_w->Engines().clbEng();
    ASSERT_EQ(engines->item(0)->text(), "演示搜索");
    engines->item(0)->setCheckState(Qt::Checked);
    QTreeWidgetItem* football = Site(0)->child(0);
    ASSERT_EQ(football->text(0), "足球");
    m_w->Tree().rztSite()->setCurrentItem(football);
    football->setCheckState(0, Qt::Checked);
    HistoryPane& h = m_w->History();
    std::string first;
    for (int run = 0; run < 2; ++run) {
        // A run's stamp is its second: the second run waits for the next one.
        if (run == 1)
            ASSERT_TRUE(QTest::qWaitFor([&] { return FormatStamp(std::chrono::system_clock::now()) != first; }, 5000));
        m_w->Run().actGet()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return h.gridModel()->Table().Stamps.size() == size_t(run + 1); }, 10000));
        first = h.gridModel()->Table().Stamps.front();
    }
    EXPECT_EQ(h.gridModel()->Cell(2, 0), "3");
    SerpPane& serp = *h.serp();
    ASSERT_FALSE(serp.ShowsEmpty()) << serp.emptyText()->text().toStdString();
    ASSERT_EQ(serp.list()->rowCount(), 10);
    EXPECT_EQ(serp.list()->item(0, SerpPane::ColHost)->text(), "www.site1.com");
    EXPECT_EQ(serp.list()->item(0, SerpPane::ColMark)->text(), "对手");
    EXPECT_EQ(serp.list()->item(2, SerpPane::ColMark)->text(), "本站");
    EXPECT_EQ(serp.above()->rowCount(), 2);
    const std::vector<QLineSeries*> lines = h.CompetitorLines("www.site1.com");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0]->count(), 2);
    EXPECT_EQ(lines[0]->at(1).y(), 1);
}

} // namespace
} // namespace morvane::gui
