// 排名总览 in the window: over hand-written history files and journal lines, the rows and
// their changes, sorting, the filters and the double-click that opens a node; then live,
// the open overview following runs of the window and a run of another program.
#include "data/history.h"
#include "data/tags.h"
#include "data/workspace.h"
#include "gui/common/gbk.h"
#include "gui/mainwindow/overviewpane.h"
#include "gui/mainwindow/tfmmain.h"
#include "query/journal.h"
#include "query/worker.h"
#include "support/catalogue.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::gui {
namespace {

using test::G;
using test::TestServer;

const std::string kS1 = "2026-12-01_10:00:00";
const std::string kS2 = "2026-12-02_10:00:00";
const std::string kS3 = "2026-12-03_10:00:00";

class OverviewWindowTest : public WindowTest {
protected:
    OverviewPane& Pane() { return m_w->Overview(); }

    // Shows the overview and waits for the build it starts; a build that never ends fails
    // the test instead of hanging it.
    void OpenOverview() {
        const int before = Pane().Builds();
        m_w->actOverview()->trigger();
        EXPECT_TRUE(m_w->OverviewShown());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Pane().Builds() > before; }, 20000));
    }

    // The rank model's row of site, keyword and engine (UTF-8 names); -1 when none.
    int RankRow(const std::string& site, const std::string& keyword, const std::string& engine) {
        const auto& rows = Pane().rankModel()->Rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].Site == G(site) && rows[i].Keyword == G(keyword) && rows[i].Engine == G(engine))
                return static_cast<int>(i);
        return -1;
    }
    std::string RankCell(int row, int column, int role = Qt::DisplayRole) {
        return Pane().rankModel()->index(row, column).data(role).toString().toStdString();
    }
    // A column as the table shows it now: sorted and filtered.
    std::vector<std::string> Shown(int column) {
        std::vector<std::string> cells;
        QAbstractItemModel* m = Pane().tblRanks()->model();
        for (int r = 0; r < m->rowCount(); ++r)
            cells.push_back(m->index(r, column).data().toString().toStdString());
        return cells;
    }
    // A double click as the toolkit's test events give one: a click, then the second press.
    static void DoubleClick(QTableView* table, const QModelIndex& at) {
        const QPoint p = table->visualRect(at).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, p);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, p);
    }
    void Choose(QComboBox* box, const std::string& text) {
        const int at = box->findText(QString::fromStdString(text));
        ASSERT_GE(at, 0) << text;
        box->setCurrentIndex(at);
    }
};

// Two sites, three keywords on two engines, two runs: a rise, a drop out, a new entry, a
// failed last run and an unchanged rank; the index-page counts of one site; two tags.
class HandWrittenOverviewTest : public OverviewWindowTest {
protected:
    void SetUp() override {
        OverviewWindowTest::SetUp();
        WriteEngines(test::EngineXml("Google", "t0") + test::EngineXml(G("百度"), "t1"));
        WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword><keyword>k2</keyword></Site>"
                   "<Site Target=\"b.com\"><keyword>k3</keyword></Site>");
        const std::string bd = G("百度");
        m_ws.Write("data/K_a.com_k1.dat", kS1 + "|Google|7|1\r\n" + kS1 + "|" + bd + "|3|1\r\n" + kS2 +
                                              "|Google|4|1\r\n" + kS2 + "|" + bd + "|0|0\r\n");
        m_ws.Write("data/K_a.com_k2.dat", kS1 + "|Google|0|0\r\n" + kS2 + "|Google|5|1\r\n");
        // Run 2 failed for Google: the line of run 1 stays the one to compare with.
        m_ws.Write("data/K_b.com_k3.dat", kS1 + "|Google|2|1\r\n" + kS1 + "|" + bd + "|12|2\r\n" + kS2 + "|" + bd +
                                              "|12|2\r\n");
        m_ws.Write("data/S_a.com.dat", kS1 + "|Google|100\r\n" + kS2 + "|Google|120\r\n");
        const fs::path data = m_ws / "data";
        JournalQueryFailed(data, kS2, 2, "Google", "K_b.com_k3.dat", G("连接超时"));
        ChangeTags(m_ws.path(), [&](std::vector<KeywordTags>& tags) {
            SetTags(tags, "a.com", "k1", {G("品牌")});
            SetTags(tags, "b.com", "k3", {G("品牌"), G("长尾")});
            return true;
        });
        Start();
    }
};

TEST_F(HandWrittenOverviewTest, RowsShowTheRankAndItsChangeSinceThePreviousSuccessfulRun) {
    OpenOverview();
    EXPECT_TRUE(Pane().isVisible() || !m_w->isVisible());
    ASSERT_EQ(Pane().rankModel()->rowCount(), 6) << Pane().lblState()->text().toStdString();
    struct Case {
        const char* site;
        const char* keyword;
        const char* engine;
        const char* rank;
        const char* change;
    };
    const Case cases[] = {
        {"a.com", "k1", "Google", "4（第1页）", "↑3"}, {"a.com", "k1", "百度", "未找到", "跌出"},
        {"a.com", "k2", "Google", "5（第1页）", "新进"}, {"b.com", "k3", "Google", "失败", "失败"},
        {"b.com", "k3", "百度", "12（第2页）", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.site) + " " + c.keyword + " " + c.engine);
        const int row = RankRow(c.site, c.keyword, c.engine);
        ASSERT_GE(row, 0);
        EXPECT_EQ(RankCell(row, RankModel::Rank), c.rank);
        EXPECT_EQ(RankCell(row, RankModel::Change), c.change);
    }
    // The failure's reason is the rank's tip; the rank before it is not taken for a drop.
    const int failed = RankRow("b.com", "k3", "Google");
    EXPECT_EQ(RankCell(failed, RankModel::Rank, Qt::ToolTipRole), "连接超时");
    EXPECT_EQ(RankCell(failed, RankModel::Best), "2");
    EXPECT_EQ(RankCell(RankRow("a.com", "k1", "Google"), RankModel::Best), "4");
    EXPECT_EQ(RankCell(RankRow("a.com", "k1", "Google"), RankModel::BestDate), "2026-12-02");
    EXPECT_EQ(Pane().rankModel()->index(RankRow("a.com", "k1", "Google"), RankModel::Trend).data(kTrendRole).toList().size(),
              2);

    // Above: a.com had k1 at 3 on 百度 in run 1 and has nothing in the top 3 now.
    QTableWidget* sites = Pane().tblSites();
    ASSERT_EQ(sites->rowCount(), 2);
    EXPECT_EQ(sites->item(0, 0)->text().toStdString(), "a.com");
    EXPECT_EQ(sites->item(0, 1)->text().toStdString(), "0（-1）");
    EXPECT_EQ(sites->item(0, 2)->text().toStdString(), "2");

    // The index-page count and its move, on the second page.
    bool seen = false;
    for (int r = 0; r < Pane().countModel()->rowCount(); ++r) {
        const OverviewCountRow& c = Pane().countModel()->Rows()[static_cast<size_t>(r)];
        if (c.Site != "a.com" || c.Engine != "Google" || c.Links)
            continue;
        seen = true;
        EXPECT_EQ(Pane().countModel()->index(r, CountModel::Value).data().toString().toStdString(), "120");
        EXPECT_NE(Pane().countModel()->index(r, CountModel::Change).data().toString().toStdString().find("20"),
                  std::string::npos);
    }
    EXPECT_TRUE(seen);
}

TEST_F(HandWrittenOverviewTest, SortingKeepsNotFoundAndFailedAfterTheFoundOnesEitherWay) {
    OpenOverview();
    ASSERT_EQ(Pane().rankModel()->rowCount(), 6);
    QTableView* table = Pane().tblRanks();
    table->sortByColumn(RankModel::Rank, Qt::AscendingOrder);
    EXPECT_EQ(Shown(RankModel::Rank),
              (std::vector<std::string>{"4（第1页）", "5（第1页）", "12（第2页）", "未找到", "失败", ""}));
    table->sortByColumn(RankModel::Rank, Qt::DescendingOrder);
    EXPECT_EQ(Shown(RankModel::Rank),
              (std::vector<std::string>{"12（第2页）", "5（第1页）", "4（第1页）", "未找到", "失败", ""}));
    // Changes by places, 新进 above every rise.
    table->sortByColumn(RankModel::Change, Qt::DescendingOrder);
    const std::vector<std::string> changes = Shown(RankModel::Change);
    ASSERT_GE(changes.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.begin() + 4),
              (std::vector<std::string>{"新进", "↑3", "-", "跌出"}));
    // Text columns as text.
    table->sortByColumn(RankModel::Site, Qt::DescendingOrder);
    EXPECT_EQ(Shown(RankModel::Site).front(), "b.com");
}

TEST_F(HandWrittenOverviewTest, FiltersByTagBucketAndText) {
    OpenOverview();
    ASSERT_EQ(Pane().rankModel()->rowCount(), 6);
    QAbstractItemModel* shown = Pane().tblRanks()->model();
    Choose(Pane().cbTag(), "长尾");
    EXPECT_EQ(shown->rowCount(), 2);
    Choose(Pane().cbTag(), "品牌");
    EXPECT_EQ(shown->rowCount(), 4);
    // The sites' counts follow what is shown.
    Choose(Pane().cbBucket(), "失败");
    ASSERT_EQ(shown->rowCount(), 1);
    EXPECT_EQ(Shown(RankModel::Keyword), std::vector<std::string>{"k3"});
    Pane().cbTag()->setCurrentIndex(0);
    struct Case {
        const char* bucket;
        std::vector<std::string> keywords;
    };
    const Case cases[] = {
        {"前10", {"k1", "k2"}}, {"11–30", {"k3"}}, {"失败", {"k3"}}, {"前3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bucket);
        Choose(Pane().cbBucket(), c.bucket);
        EXPECT_EQ(Shown(RankModel::Keyword), c.keywords);
    }
    Pane().cbBucket()->setCurrentIndex(0);
    Choose(Pane().cbEngine(), "百度");
    EXPECT_EQ(shown->rowCount(), 3);
    Pane().cbEngine()->setCurrentIndex(0);
    Pane().edFilter()->setText("K2");
    EXPECT_EQ(Shown(RankModel::Keyword), (std::vector<std::string>{"k2", "k2"}));
    Pane().edFilter()->clear();
    EXPECT_EQ(shown->rowCount(), 6);
}

TEST_F(HandWrittenOverviewTest, DoubleClickOpensTheNodeAndChoosingANodeGoesBack) {
    OpenOverview();
    QTableView* table = Pane().tblRanks();
    table->sortByColumn(RankModel::Site, Qt::DescendingOrder); // b.com's rows first
    const QModelIndex at = table->model()->index(0, RankModel::Keyword);
    ASSERT_EQ(at.data().toString().toStdString(), "k3");
    m_w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_w.get()));
    table->scrollTo(at);
    DoubleClick(table, at);
    EXPECT_FALSE(m_w->OverviewShown());
    QTreeWidgetItem* node = m_w->Tree().rztSite()->currentItem();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(SiteTreePane::NodeText(node), "k3");
    EXPECT_EQ(SiteTreePane::NodeText(node->parent()), "b.com");
    EXPECT_EQ(m_w->History().ShownFile().filename(), "K_b.com_k3.dat");

    // The same node again from the overview: the grid comes back though the node did not change.
    OpenOverview();
    DoubleClick(table, table->model()->index(0, 0));
    EXPECT_FALSE(m_w->OverviewShown());
    // Choosing another node in the tree leaves the overview too.
    OpenOverview();
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    EXPECT_FALSE(m_w->OverviewShown());
    EXPECT_EQ(m_w->History().ShownFile().filename(), "S_a.com.dat");
}

// Another program's run (a collect in a terminal) appends its lines and journal: the
// open overview follows once the window reads the journal again.
TEST_F(HandWrittenOverviewTest, FollowsTheJournalOfAnotherProgramsRun) {
    OpenOverview();
    const int k1 = RankRow("a.com", "k1", "Google");
    ASSERT_EQ(RankCell(k1, RankModel::Rank), "4（第1页）");
    const int builds = Pane().Builds();
    const fs::path data = m_ws / "data";
    AppendHistoryLine(DataFilePath(data, "K_a.com_k1.dat"), kS3 + "|Google|2|1");
    JournalQueryOk(data, kS3, 3, "Google", "K_a.com_k1.dat", "2|1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Pane().Builds() > builds && !Pane().Building(); }, 20000));
    const int row = RankRow("a.com", "k1", "Google");
    EXPECT_EQ(RankCell(row, RankModel::Rank), "2（第1页）");
    EXPECT_EQ(RankCell(row, RankModel::Change), "↑2");
}

// Runs of the window against the test server; the rank the server gives is set in se.xml.
class LiveOverviewTest : public OverviewWindowTest {
protected:
    std::string Engines(int rank) {
        return "<Serach Target=\"t1\"><name>Google</name><charset>GB2312</charset><site><url>" +
               server.Url("/gbk/count?n=1230&amp;s={$SITE}") + "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
               "</regexpr></site><link><url>" + server.Url("/gbk/count?n=7&amp;s={$SITE}") + "</url><regexpr>" +
               G("约+[\\d\\,\\.]+篇") + "</regexpr></link><keyword><url>" +
               server.Url("/gbk/results?host=a.com&amp;rank=" + std::to_string(rank) + "&amp;pn={$COUNT}") +
               "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"</regexpr>"
               "<page>3</page></keyword></Serach>";
    }
    void SetUp() override {
        OverviewWindowTest::SetUp();
        WriteEngines(Engines(4));
        WriteSites("<Site Target=\"a.com\"><keyword>k</keyword></Site>");
        Start();
        m_w->Run().PagePause = [](int) {};
        m_w->Run().StatusDelayMs = 0;
        m_w->Run().Timer1()->setInterval(60000);
        QTreeWidgetItem* site = Site(0);
        site->setCheckState(0, Qt::Checked);
        site->child(0)->setCheckState(0, Qt::Checked);
        m_w->Engines().cbAllSe()->click();
    }
    // One run from the window, to its end and the overview's build after it.
    void RunOnce() {
        const int builds = Pane().Builds();
        m_w->Run().actGet()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Pane().Builds() > builds && !Pane().Building(); }, 20000));
    }
    TestServer server;
};

TEST_F(LiveOverviewTest, TwoRunsUpdateTheOpenOverview) {
    OpenOverview();
    ASSERT_EQ(Pane().rankModel()->rowCount(), 1);
    EXPECT_EQ(RankCell(0, RankModel::Rank), "");
    RunOnce();
    EXPECT_TRUE(m_w->OverviewShown());
    EXPECT_EQ(RankCell(0, RankModel::Rank), "4（第1页）");
    EXPECT_EQ(RankCell(0, RankModel::Change), "");
    // The next run finds the site two places higher.
    WriteEngines(Engines(2));
    m_w->ReloadEngines();
    RunOnce();
    EXPECT_TRUE(m_w->OverviewShown());
    EXPECT_EQ(RankCell(0, RankModel::Rank), "2（第1页）");
    EXPECT_EQ(RankCell(0, RankModel::Change), "↑2");
    EXPECT_EQ(RankCell(0, RankModel::Best), "2");
    ASSERT_GE(Pane().countModel()->rowCount(), 1);
    EXPECT_EQ(Pane().countModel()->index(0, CountModel::Value).data().toString().toStdString(), "1230");
    EXPECT_EQ(Pane().tblSites()->item(0, 1)->text().toStdString(), "1（+1）");
}

} // namespace
} // namespace morvane::gui
