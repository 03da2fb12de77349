// The window and its workspace: a workspace that cannot take results stops a run before
// anything is fetched, the About box says where the data live, and "定时采集…" is offered
// with what is ticked.
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/dialogs/taboutbox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "query/worker.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;
using test::TestServer;

// Gives the tests a window over two engines and two sites. The engines' URLs point at the
// fixture's own server, so RequestCount() shows whether a run fetched anything.
class WorkspaceWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Builds one engine element. The URLs stand inside XML, so their ampersands are escaped,
        // and Chinese text goes in through G().
        auto engine = [&](const std::string& name) {
            return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
                   server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
                   "</regexpr></site><link><url>" + server.Url("/gbk/count?n=7&amp;s={$SITE}") + "</url><regexpr>" +
                   G("约+[\\d\\,\\.]+篇") + "</regexpr></link><keyword><url>" + server.Url("/gbk/results?pn={$COUNT}") +
                   "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
        };
        WriteEngines(engine("One") + engine(G("百度")));
        WriteSites("<Site Target=\"a.com\"><keyword>" + G("足球 新闻") + "</keyword></Site><Site Target=\"b.com\"/>");
        Start();
        m_w->Run().PagePause = [](int) {};
    }
    TestServer server;
};

TEST_F(WorkspaceWindowTest, AWorkspaceThatCannotTakeResultsStopsTheRunBeforeAnyFetch) {
    // A file where the history directory should be: nothing can be written under it,
    // whoever runs the test (permission bits do not stop root).
    m_ws.Write("data", "not a directory");
    // A site and the engines are ticked so that the run has work to do; with nothing ticked, a
    // request count of 0 would prove nothing.
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    // Forgets earlier boxes, so that the single box at index 0 is the one this run raised.
    MessageBox::clearShown();
    m_w->Run().actGet()->trigger();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    const auto& box = MessageBox::shown()[0];
    EXPECT_EQ(box.kind, MessageBox::Kind::Error);
    EXPECT_TRUE(box.text.contains(QString::fromStdString((m_ws / "data").string()))) << box.text.toStdString();
    // The system's own reason must reach the user beside the path: a plain file in a directory's
    // place gives this text.
    EXPECT_TRUE(box.text.contains("Not a directory")) << box.text.toStdString();
    EXPECT_EQ(RunningWorkers(), 0);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(m_w->statusPanel(1)->text(), "");
}

TEST_F(WorkspaceWindowTest, TheAboutBoxSaysWhereTheDataLiveAndWhatChoseIt) {
    TAboutBox box;
    EXPECT_EQ(box.lblWorkspace->text(), QString::fromStdString(m_ws.path().string()) + "\n（由选项 --workspace 指定）");
    // The path stays the same and just the source changes, so a different ending must come from
    // the source.
    SetAppDir(m_ws.path(), WorkspaceSource::UserData);
    EXPECT_TRUE(TAboutBox::WorkspaceText().endsWith("（用户数据目录）"));
}

TEST_F(WorkspaceWindowTest, ScheduleCommandFollowsCollectAndOffersWhatIsTicked) {
    const QList<QAction*> bar = m_w->findChild<QToolBar*>("ToolBar1")->actions();
    const qsizetype get = bar.indexOf(m_w->Run().actGet());
    ASSERT_GE(get, 0);
    // bar[get + 1] is read below, so the collect action must not be the last: at index 2 it needs
    // at least four actions.
    ASSERT_LT(get + 1, bar.size());
    EXPECT_EQ(bar[get + 1], m_w->actSchedule());
    EXPECT_EQ(m_w->actSchedule()->text(), "定时采集…");

    EXPECT_TRUE(m_w->TickedCollectArgs().empty());
    m_w->Engines().clbEng()->item(1)->setCheckState(Qt::Checked);
    QTreeWidgetItem* a = m_w->Tree().Root()->child(0);
    // The keyword is ticked but its site is not, so the result holds --keyword with site and
    // keyword as two arguments, and no --site a.com.
    a->child(0)->setCheckState(0, Qt::Checked);
    m_w->Tree().Root()->child(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(m_w->TickedCollectArgs(),
              (std::vector<std::string>{"--engine", "百度", "--keyword", "a.com", "足球 新闻", "--site", "b.com"}));
}

// "morvane --select SITE|KEYWORD" opens the window on that node.
TEST_F(WorkspaceWindowTest, SelectNodeShowsASiteOrAKeywordAsAClickDoes) {
    // The file holds a single history line for this site and keyword, so the grid must show
    // exactly one row.
    m_ws.Write("data/K_a.com_" + G("足球 新闻") + ".dat", "2026-01-01_08:00:00|One|7|1\r\n");
    ASSERT_TRUE(m_w->SelectNode("a.com", G("足球 新闻")));
    EXPECT_EQ(m_w->Tree().rztSite()->currentItem(), m_w->Tree().Root()->child(0)->child(0));
    EXPECT_EQ(m_w->History().gridModel()->rowCount(), 1);
    // An empty keyword asks for the site's own node.
    ASSERT_TRUE(m_w->SelectNode("b.com", ""));
    EXPECT_EQ(m_w->Tree().rztSite()->currentItem(), m_w->Tree().Root()->child(1));
    // One lookup fails on the site and the other on the keyword; the last check shows that the
    // selection stays on b.com.
    EXPECT_FALSE(m_w->SelectNode("c.com", ""));
    EXPECT_FALSE(m_w->SelectNode("a.com", "k"));
    EXPECT_EQ(m_w->Tree().rztSite()->currentItem(), m_w->Tree().Root()->child(1));
}

} // namespace
} // namespace morvane::gui
