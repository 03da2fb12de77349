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
#include "query/journalindex.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "windowfixture.h"

#include <QChart>
#include <QChartView>
#include <QItemSelectionModel>
#include <QLabel>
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
    const JournalIndex& RefreshedJournal() override { return m_journal; }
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
