// The history pane on its own, given plain node references by an owner that is no window:
// which file each kind of node shows under which title, and the maintenance commands on
// the node the owner names; and the references the site tree gives for its nodes.
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/historypane.h"
#include "gui/mainwindow/sitetreepane.h"
#include "query/journal.h"
#include "query/journalindex.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "windowfixture.h"

#include <QChart>
#include <QChartView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineSeries>
#include <QRadioButton>
#include <QTreeWidgetItem>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace morvane::gui {
namespace {

using test::G;
using test::ReadAll;

// What the pane asks, answered from fields: the current node is whatever the test says.
class PaneOwner : public HistoryPane::Owner {
public:
    NodeRef current;
    HistoryPane* pane = nullptr;

    NodeRef CurrentNode() const override { return current; }
    std::vector<std::string> EngineNames() const override { return {"Google", G("百度")}; }
    void ShowCurrentNode() override { pane->ShowNode(current); }
    const JournalIndex& RefreshedJournal() override {
        m_journal.Refresh(JournalFile(DataDir()));
        return m_journal;
    }
    bool WorkspaceReady() const override { return true; }

private:
    JournalIndex m_journal;
};

class HistoryPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBox::setAnswerAll(true);
        MessageBox::clearShown();
        SetAppDir(m_ws.path());
        // One run in the site's file, two in its link file, three in its keyword's: the
        // grid's rows say which file is shown.
        m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|Google|100\r\n");
        m_ws.Write("data/L_a.com.dat", "2008-06-01_10:00:00|Google|7\r\n2008-06-02_10:00:00|Google|8\r\n");
        m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|3|1\r\n2008-06-02_10:00:00|Google|2|1\r\n"
                                          "2008-06-03_10:00:00|Google|1|1\r\n");
        m_pane = std::make_unique<HistoryPane>(m_owner);
        m_owner.pane = m_pane.get();
        m_pane->InitGrid();
    }

    // Makes the node current and shows it, as choosing it in the tree does.
    void Show(const NodeRef& node) {
        m_owner.current = node;
        m_pane->ShowNode(node);
    }
    bool RankAxes() {
        bool reversed = true;
        for (QAbstractAxis* a : m_pane->chart()->chart()->axes(Qt::Vertical))
            reversed = reversed && qobject_cast<QValueAxis*>(a)->isReverse();
        return reversed;
    }

    test::TempDir m_ws;
    PaneOwner m_owner;
    std::unique_ptr<HistoryPane> m_pane;
};

TEST_F(HistoryPaneTest, EachKindOfNodeShowsItsOwnFileAndTitles) {
    const NodeRef site{NodeRef::Kind::Site, "a.com", {}};
    const NodeRef keyword{NodeRef::Kind::Keyword, "a.com", "k1"};
    struct Case {
        NodeRef node;
        bool links;
        int rows;
        QString title;
        std::string chartTitle;
        bool rank;
    } cases[] = {
        {site, false, 1, "[a.com]的网页收录量", "[a.com]" + G("的网页收录历史曲线"), false},
        {site, true, 2, "[a.com]的网站外链数", "[a.com]" + G("的外部链接历史曲线"), false},
        {keyword, false, 3, "[a.com]中[k1]的关键字排名", "[k1]" + G("的关键字排名历史曲线"), true},
        // A keyword shows its ranks whichever of the two the site view last chose.
        {keyword, true, 3, "[a.com]中[k1]的关键字排名", "[k1]" + G("的关键字排名历史曲线"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString() + (c.links ? " links" : ""));
        (c.links ? m_pane->rbLink() : m_pane->rbSite())->click();
        Show(c.node);
        EXPECT_EQ(m_pane->pnTitle()->text(), c.title);
        EXPECT_EQ(m_pane->gridModel()->rowCount(), c.rows);
        EXPECT_EQ(m_pane->ChartTitleLines(), std::vector<std::string>{c.chartTitle});
        EXPECT_EQ(RankAxes(), c.rank);
    }
    EXPECT_EQ(m_pane->ShownFile(), m_ws / "data" / "K_a.com_k1.dat");
    EXPECT_TRUE(MessageBox::shown().empty());
}

TEST_F(HistoryPaneTest, DeletingARunRewritesTheFileOfTheOwnersCurrentNode) {
    Show({NodeRef::Kind::Keyword, "a.com", "k1"});
    ASSERT_EQ(m_pane->gridModel()->rowCount(), 3);
    // Newest first: row 2 is the first run.
    m_pane->grid()->selectionModel()->select(m_pane->gridModel()->index(2, 1),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(m_pane->SelectedStamps(), std::vector<std::string>{"2008-06-01_10:00:00"});
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_pane->actDelRowExecute();
    EXPECT_EQ(ReadAll(m_ws / "data" / "K_a.com_k1.dat"),
              "2008-06-02_10:00:00|Google|2|1\r\n2008-06-03_10:00:00|Google|1|1\r\n");
    EXPECT_EQ(m_pane->gridModel()->rowCount(), 2);
    // The site's files hold a run of the same stamp, and keep it.
    EXPECT_EQ(ReadAll(m_ws / "data" / "S_a.com.dat"), "2008-06-01_10:00:00|Google|100\r\n");
    EXPECT_EQ(ReadAll(m_ws / "data" / "L_a.com.dat"), "2008-06-01_10:00:00|Google|7\r\n2008-06-02_10:00:00|Google|8\r\n");

    // With the root current there is no file to change: the deletion says so and writes nothing.
    m_owner.current = {NodeRef::Kind::Root, G("全部站点"), {}};
    m_pane->grid()->selectionModel()->select(m_pane->gridModel()->index(0, 1),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    MessageBox::clearShown();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    EXPECT_THROW(m_pane->actDelRowExecute(), EInOutError);
    EXPECT_EQ(ReadAll(m_ws / "data" / "K_a.com_k1.dat"),
              "2008-06-02_10:00:00|Google|2|1\r\n2008-06-03_10:00:00|Google|1|1\r\n");
}

TEST_F(HistoryPaneTest, CleaningAsksWithTheCountFirstAndNoLeavesTheFileAsItWas) {
    // Two zero lines of the rule (a count of 0, a rank "0|0"), around lines it keeps.
    const std::string before = "2008-06-01_10:00:00|Google|0|0\r\n2008-06-01_10:00:00|" + G("百度") +
                               "|4|1\r\n2008-06-02_10:00:00|Google|0\r\n2008-06-02_10:00:00|" + G("百度") +
                               "|00|1\r\n";
    const auto file = m_ws.Write("data/K_a.com_k1.dat", before);
    Show({NodeRef::Kind::Keyword, "a.com", "k1"});
    const QString question = "将删除2条数值为0的记录（网页收录或外部链接为0、关键字未找到排名），确定吗？";
    MessageBox::setNextAnswer(QMessageBox::No);
    m_pane->actGCExecute();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Confirmation);
    EXPECT_EQ(MessageBox::shown()[0].text, question);
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_EQ(m_pane->gridModel()->rowCount(), 2);

    MessageBox::clearShown();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_pane->actGCExecute();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].text, question);
    EXPECT_EQ(ReadAll(file), "2008-06-01_10:00:00|" + G("百度") + "|4|1\r\n2008-06-02_10:00:00|" + G("百度") +
                                 "|00|1\r\n");
    EXPECT_EQ(m_pane->gridModel()->Cell(2, 0), "");

    // A line the rule cannot read stops the command before it asks.
    const std::string broken = "2008-06-01_10:00:00|Google|0\r\n\r\n";
    m_ws.Write("data/K_a.com_k1.dat", broken);
    MessageBox::clearShown();
    EXPECT_THROW(m_pane->actGCExecute(), EListIndexError);
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(ReadAll(file), broken);
}

TEST_F(HistoryPaneTest, CellsReadNotFoundFailedAndGroupedAndFailedRunsHaveRows) {
    // Keyword runs: 06-01 Google 3, 百度 not found; 06-02 every query failed (no line);
    // 06-03 Google not found, 百度 not ticked.
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|3|1\r\n2008-06-01_10:00:00|" + G("百度") +
                                          "|0|0\r\n2008-06-03_10:00:00|Google|0|0\r\n");
    m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|Google|1234567\r\n2008-06-01_10:00:00|" + G("百度") +
                                       "|0\r\n");
    m_ws.Write("data/runs.log", JournalQueryLine("2008-06-02_10:00:00", 2, "Google", "K_a.com_k1.dat", false, "HTTP 503") +
                                    "\r\n" +
                                    JournalQueryLine("2008-06-02_10:00:00", 2, G("百度"), "K_a.com_k1.dat", false,
                                                     G("网页下载失败")) +
                                    "\r\n" +
                                    // A failure of the links, which is no run of the site's pages.
                                    JournalQueryLine("2008-06-04_10:00:00", 3, "Google", "L_a.com.dat", false, "x") +
                                    "\r\n");
    HistoryModel* model = m_pane->gridModel();
    auto shown = [&](int row, int column, int role = Qt::DisplayRole) {
        return model->data(model->index(row, column), role).toString().toStdString();
    };
    Show({NodeRef::Kind::Keyword, "a.com", "k1"});
    ASSERT_EQ(model->rowCount(), 3);
    struct Case {
        int row, column;
        std::string text, tip;
    } cases[] = {
        {0, 1, "2008-06-03_10:00:00", ""}, {0, 2, "未找到", ""},       {0, 3, "", ""},
        {1, 0, "2", ""},                   {1, 1, "2008-06-02_10:00:00", ""},
        {1, 2, "失败", "HTTP 503"},        {1, 3, "失败", "网页下载失败"},
        {2, 2, "3", ""},                   {2, 3, "未找到", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(c.row, c.column), c.text) << c.row << "," << c.column;
        EXPECT_EQ(shown(c.row, c.column, Qt::ToolTipRole), c.tip) << c.row << "," << c.column;
    }
    // The file keeps its "0|0": only the grid reads it as not found.
    EXPECT_EQ(model->Cell(2, 0), "0");
    // The chart draws from the runs with values: the failed run is no point.
    EXPECT_EQ(m_pane->seLines()->count(), 1);

    // A count of 0 is a count; counts show their thousands grouped.
    Show({NodeRef::Kind::Site, "a.com", {}});
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(shown(0, 2), "1,234,567");
    EXPECT_EQ(shown(0, 3), "0");

    // A link file never written, whose one run failed: that run's row.
    std::filesystem::remove(m_ws / "data" / "L_a.com.dat");
    m_pane->rbLink()->click();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(shown(0, 1), "2008-06-04_10:00:00");
    EXPECT_EQ(shown(0, 2), "失败");
    EXPECT_EQ(shown(0, 3), "");
    // Nothing of it to delete or clean: the commands leave the workspace as it is.
    m_pane->grid()->selectionModel()->select(model->index(0, 1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_pane->grid()->setCurrentIndex(model->index(0, 1));
    MessageBox::clearShown();
    m_pane->actDelRowExecute();
    m_pane->actGCExecute();
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data" / "L_a.com.dat"));
    m_pane->rbSite()->click();
}

class TreeNodeRefTest : public WindowTest {};

TEST_F(TreeNodeRefTest, TheTreeNamesEachNodeByItsKindAndNames) {
    WriteEngines(test::EngineXml("Google"));
    WriteSites("<Site Target=\"a.com\"><keyword>" + G("足球") + "</keyword></Site><Site Target=\"b.com\"/>");
    Start();
    ASSERT_TRUE(Boxes().empty());
    struct Case {
        const QTreeWidgetItem* node;
        NodeRef::Kind kind;
        std::string site, keyword, text;
    } cases[] = {
        {nullptr, NodeRef::Kind::None, "", "", ""},
        {m_w->Tree().Root(), NodeRef::Kind::Root, G("全部站点"), "", G("全部站点")},
        {Site(0), NodeRef::Kind::Site, "a.com", "", "a.com"},
        {Site(0)->child(0), NodeRef::Kind::Keyword, "a.com", G("足球"), G("足球")},
        {Site(1), NodeRef::Kind::Site, "b.com", "", "b.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const NodeRef ref = SiteTreePane::Ref(c.node);
        EXPECT_EQ(ref.Type, c.kind);
        EXPECT_EQ(ref.Site, c.site);
        EXPECT_EQ(ref.Keyword, c.keyword);
        EXPECT_EQ(ref.Text(), c.text);
    }
}

} // namespace
} // namespace morvane::gui
