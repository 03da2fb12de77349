// The site tree as users meet it: names pasted from a browser, a filter over a long list,
// the root's mark; and the window's state kept between two starts, its bounds and its close.
#include "data/workspace.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/tfmmain.h"
#include "query/worker.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace morvane::gui {
namespace {

using test::EngineXml;
using test::G;
using test::ReadAll;

class SiteTreeWindowTest : public WindowTest {
protected:
    void StartStandard() {
        WriteEngines(EngineXml("Google", "t0") + EngineXml(G("百度"), "t1"));
        WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword><keyword>" + G("足球") +
                   "</keyword></Site><Site Target=\"Mixed.com\"><keyword>k1</keyword></Site>");
        Start();
    }
    // Edits the node through the tree's own editor; Enter commits, Escape cancels.
    void EditTo(QTreeWidgetItem* node, const std::string& gbk, Qt::Key key = Qt::Key_Return) {
        // A new node is being edited already.
        auto* editor = m_w->Tree().rztSite()->findChild<QLineEdit*>();
        if (!editor) {
            m_w->Tree().rztSite()->setCurrentItem(node);
            m_w->Tree().rztSite()->editItem(node, 0);
            editor = m_w->Tree().rztSite()->findChild<QLineEdit*>();
        }
        ASSERT_NE(editor, nullptr);
        editor->setText(Q(gbk));
        QTest::keyClick(editor, key);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string SiteXml() { return ReadAll(m_ws / "site.xml"); }
    int Sites() { return m_w->Tree().Root()->childCount(); }
    std::vector<std::string> Shown() {
        std::vector<std::string> shown;
        for (int s = 0; s < Sites(); ++s) {
            QTreeWidgetItem* site = Site(s);
            if (site->isHidden())
                continue;
            shown.push_back(site->text(0).toStdString());
            for (int k = 0; k < site->childCount(); ++k)
                if (!site->child(k)->isHidden())
                    shown.push_back("  " + site->child(k)->text(0).toStdString());
        }
        return shown;
    }
};

TEST_F(SiteTreeWindowTest, PastedAddressesAreKeptAsTheirHostAndWhatCannotBeKeptWritesNothing) {
    StartStandard();
    struct Case {
        int rename; // the site renamed, or -1 for a new one
        std::string typed;
        std::string kept; // empty: refused
        QString says;
    };
    const std::vector<Case> cases = {
        {-1, "http://WWW.Example.com/", "www.example.com",
         "已去掉协议“http://”、末尾的“/”，字母改为小写，站点名为“www.example.com”"},
        {-1, "example.org:8080/a/b.html", "example.org",
         "已去掉端口“:8080”、路径“/a/b.html”，站点名为“example.org”"},
        {-1, "c.net", "c.net", ""},
        // The same site in another letter case, or the same after what is taken away.
        {-1, "https://A.com/", "", "已去掉协议“https://”、末尾的“/”，字母改为小写，站点名为“a.com”。已经存在[a.com]！"},
        {-1, "mixed.com", "", "已经存在[Mixed.com]（只是字母大小写不同）！"},
        {3, "WWW.EXAMPLE.COM", "", "字母改为小写，站点名为“www.example.com”。已经存在[www.example.com]！"},
        // Names no history file can carry, said before anything is written.
        {-1, "a*b.com", "", "站点名“a*b.com”含有“*”，不能作为文件名，不符合输入要求！"},
        {-1, "ftp://user:pw@x.com/", "", "已去掉协议“ftp://”、末尾的“/”，站点名为“user:pw@x.com”。"
                                         "站点名“user:pw@x.com”含有“:”，不能作为文件名，不符合输入要求！"},
        {-1, "http://", "", "已去掉协议“http://”，站点名为“”。[]不符合输入要求！"},
        {-1, "a?.com", "", "站点名“a?.com”含有“?”，不能作为文件名，不符合输入要求！"},
        {1, "x.com|y", "", "站点名“x.com|y”含有“|”，不能作为文件名，不符合输入要求！"},
        // A rename takes a pasted address too; the site's keywords get files under the new name.
        {1, "HTTP://Mixed.Info/", "mixed.info", "已去掉协议“HTTP://”、末尾的“/”，字母改为小写，站点名为“mixed.info”"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        MessageBox::clearShown();
        const std::string before = SiteXml();
        const int sites = Sites();
        const std::string old = c.rename >= 0 ? SiteTreePane::NodeText(Site(c.rename)) : std::string();
        if (c.rename < 0)
            m_w->Tree().actNewSiteExecute();
        QTreeWidgetItem* node = c.rename >= 0 ? Site(c.rename) : Site(sites);
        EditTo(node, c.typed);
        if (c.says.isEmpty()) {
            EXPECT_TRUE(Boxes().empty());
        } else {
            ASSERT_EQ(Boxes().size(), 1u);
            EXPECT_EQ(Boxes()[0].text, c.says);
            EXPECT_EQ(Boxes()[0].kind, c.kept.empty() ? MessageBox::Kind::Error : MessageBox::Kind::Information);
        }
        if (c.kept.empty()) {
            EXPECT_EQ(SiteXml(), before);
            // A refused new site leaves the tree; a refused rename keeps the old name.
            ASSERT_EQ(Sites(), sites);
            if (c.rename >= 0) {
                EXPECT_EQ(SiteTreePane::NodeText(Site(c.rename)), old);
            }
            continue;
        }
        // The tree shows what site.xml holds, and the files are under that name.
        const int at = c.rename >= 0 ? c.rename : sites;
        ASSERT_EQ(Sites(), c.rename >= 0 ? sites : sites + 1);
        EXPECT_EQ(Site(at)->text(0), Q(c.kept));
        EXPECT_EQ(Site(at)->toolTip(0), Q(c.kept));
        EXPECT_NE(SiteXml().find("Target=\"" + c.kept + "\""), std::string::npos) << SiteXml();
        EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / ("S_" + c.kept + ".dat")));
        EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / ("L_" + c.kept + ".dat")));
    }
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / "K_mixed.info_k1.dat"));
    // Nothing of the refused names reached the data directory.
    for (const auto& e : std::filesystem::directory_iterator(m_ws / "data"))
        EXPECT_EQ(e.path().filename().string().find_first_of("*|:"), std::string::npos) << e.path();
}

TEST_F(SiteTreeWindowTest, ANewNodeWhoseEditIsCancelledOrRefusedDoesNotStayInTheTree) {
    StartStandard();
    const std::string before = SiteXml();
    m_w->Tree().actNewSiteExecute();
    ASSERT_EQ(Sites(), 3);
    EditTo(Site(2), "d.com", Qt::Key_Escape);
    EXPECT_EQ(Sites(), 2);
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    m_w->Tree().actNewKeyExecute();
    ASSERT_EQ(Site(0)->childCount(), 3);
    EditTo(Site(0)->child(2), "a/b");
    EXPECT_EQ(Boxes().back().text, "[a/b]不符合输入要求！");
    EXPECT_EQ(Site(0)->childCount(), 2);
    EXPECT_EQ(SiteXml(), before);
    // An existing node keeps its name, refused or cancelled.
    EditTo(Site(0)->child(0), "x", Qt::Key_Escape);
    EXPECT_EQ(Site(0)->child(0)->text(0), "k1");
}

TEST_F(SiteTreeWindowTest, TheFilterShowsSitesAndKeywordsHoldingTheTextInAnyCase) {
    StartStandard();
    QLineEdit* filter = m_w->Tree().edFilter();
    struct Case {
        QString typed;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"k1", {"a.com", "  k1", "Mixed.com", "  k1"}},
        {"MIXED", {"Mixed.com", "  k1"}},
        {"足", {"a.com", "  足球"}},
        {"nothing", {}},
        {"", {"a.com", "  k1", "  足球", "Mixed.com", "  k1"}},
    };
    Site(1)->setCheckState(0, Qt::Checked);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        filter->setText(c.typed); // as typed: the list follows each change
        EXPECT_EQ(Shown(), c.shown);
    }
    // A hidden site keeps its tick for the run.
    filter->setText("zzz");
    EXPECT_TRUE(m_w->Tree().RunNodes()[3].Ticked);
}

TEST_F(SiteTreeWindowTest, TheRootIsMarkedPartlyTickedWhileKeywordsAreNot) {
    StartStandard();
    QTreeWidgetItem* root = m_w->Tree().Root();
    EXPECT_EQ(root->checkState(0), Qt::Unchecked);
    root->setCheckState(0, Qt::Checked); // a click: the sites, not the keywords
    EXPECT_EQ(Site(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Site(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(Site(0)->child(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    for (QTreeWidgetItem* k : {Site(0)->child(0), Site(0)->child(1), Site(1)->child(0)})
        k->setCheckState(0, Qt::Checked);
    EXPECT_EQ(root->checkState(0), Qt::Checked);
    Site(0)->child(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    // A click on a partly ticked root whose sites are all ticked unticks them.
    root->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Site(0)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(Site(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked); // two keywords are still ticked
    Site(0)->child(0)->setCheckState(0, Qt::Unchecked);
    Site(1)->child(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(root->checkState(0), Qt::Unchecked);
    // With one site ticked, the click ticks every site.
    Site(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(root->checkState(0), Qt::PartiallyChecked);
    root->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Site(0)->checkState(0), Qt::Checked);
}

TEST_F(SiteTreeWindowTest, SizeSplittersTicksAndTheChosenEngineAreKeptPerWorkspaceBetweenStarts) {
    StartStandard();
    m_w->show();
    m_w->resize(640, 480);
    m_w->LeftSplitter()->setSizes({150, 250});
    m_w->PanesSplitter()->setSizes({220, 400});
    const QList<int> left = m_w->LeftSplitter()->sizes(), panes = m_w->PanesSplitter()->sizes();
    m_w->Engines().clbEng()->item(1)->setCheckState(Qt::Checked);
    Site(1)->setCheckState(0, Qt::Checked);
    Site(0)->child(1)->setCheckState(0, Qt::Checked);
    m_w->History().ChooseEngine("t1");
    ASSERT_EQ(m_w->History().ChosenEngineTarget(), "t1");
    ASSERT_TRUE(m_w->close());
    m_w.reset();
    // Under the user's configuration directory, not in the workspace.
    EXPECT_TRUE(std::filesystem::exists(m_config / "morvane" / "window.ini"));
    EXPECT_EQ(TfmMain::StateFile(), m_config / "morvane" / "window.ini");

    Start();
    m_w->show();
    EXPECT_EQ(m_w->size(), QSize(640, 480));
    EXPECT_EQ(m_w->LeftSplitter()->sizes(), left);
    EXPECT_EQ(m_w->PanesSplitter()->sizes(), panes);
    EXPECT_EQ(m_w->Engines().Ticked(), std::vector<bool>({false, true}));
    std::vector<bool> ticks;
    for (const RunNode& n : m_w->Tree().RunNodes())
        ticks.push_back(n.Ticked);
    EXPECT_EQ(ticks, std::vector<bool>({false, false, true, true, false})); // a.com k1 足球 Mixed.com k1
    EXPECT_EQ(m_w->History().ChosenEngineTarget(), "t1");
    EXPECT_EQ(m_w->History().ChartEngine(), 1);
    m_w.reset(); // gone without closing: nothing kept this time

    // Another workspace of the same user has its own ticks; the window's size is the user's.
    test::TempDir other;
    std::filesystem::copy(m_ws / "se.xml", other / "se.xml");
    std::filesystem::copy(m_ws / "site.xml", other / "site.xml");
    SetAppDir(other.path());
    Start();
    EXPECT_EQ(m_w->size(), QSize(640, 480));
    EXPECT_EQ(m_w->Engines().Ticked(), std::vector<bool>({false, false}));
    for (const RunNode& n : m_w->Tree().RunNodes())
        EXPECT_FALSE(n.Ticked);
    EXPECT_EQ(m_w->History().ChosenEngineTarget(), "t0");
    m_w.reset();
    SetAppDir(m_ws.path());
}

TEST_F(SiteTreeWindowTest, TheWindowOpensWithinTheScreenAndALongNameDoesNotWidenIt) {
    const std::string longKeyword(400, 'k');
    WriteEngines(EngineXml("Google", "t0"));
    WriteSites("<Site Target=\"" + std::string(200, 'w') + ".com\"><keyword>" + longKeyword + "</keyword></Site>");
    Start();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    m_w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_w.get()));
    EXPECT_LE(m_w->frameGeometry().width(), room.width());
    EXPECT_LE(m_w->frameGeometry().height(), room.height());
    EXPECT_TRUE(room.contains(m_w->frameGeometry())) << m_w->frameGeometry().x() << "," << m_w->frameGeometry().y();
    const QSize opened = m_w->size();
    ASSERT_TRUE(m_w->SelectNode(std::string(200, 'w') + ".com", longKeyword));
    QApplication::processEvents();
    EXPECT_EQ(m_w->size(), opened);
    EXPECT_LE(m_w->minimumSizeHint().width(), room.width());

    // Kept larger than the screen (another screen, another scale factor), it opens within it.
    m_w->resize(room.width() * 3, room.height() * 3);
    m_w->move(room.right() + 500, room.bottom() + 500);
    ASSERT_TRUE(m_w->close());
    m_w.reset();
    Start();
    m_w->show();
    EXPECT_LE(m_w->frameGeometry().width(), room.width());
    EXPECT_LE(m_w->frameGeometry().height(), room.height());
    EXPECT_TRUE(room.intersects(m_w->frameGeometry()));
}

TEST_F(SiteTreeWindowTest, CollectingWithNothingTickedInTheTreeSaysWhatToTick) {
    StartStandard();
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Information);
    EXPECT_EQ(Boxes()[0].text, "请在站点树中至少勾选一个站点或关键字：站点采集网页收录和外部链接，关键字采集排名！");
    EXPECT_EQ(RunningWorkers(), 0);
    // The engines are asked about first.
    m_w->Engines().cbAllSe()->click();
    MessageBox::clearShown();
    m_w->Run().actGet()->trigger();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "请至少选择一个搜索引擎！");
}

TEST_F(SiteTreeWindowTest, ClosingDuringARunAsksAndNoKeepsTheWindowAndTheRun) {
    test::TestServer server;
    WriteEngines("<Serach Target=\"t-a\"><name>A</name><charset>GB2312</charset><site><url>" +
                 server.Url("/silent?s={$SITE}") + "</url><regexpr>x</regexpr></site><link><url>" +
                 server.Url("/silent?l={$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
                 server.Url("/silent?k={$KEYWORD}") + "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>");
    WriteSites("<Site Target=\"a.com\"/>");
    Start();
    m_w->Run().StatusDelayMs = 300;
    m_w->Run().Timer1()->setInterval(60000);
    m_w->show();
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    ASSERT_GT(RunningWorkers(), 0);
    MessageBox::setNextAnswer(QMessageBox::No);
    EXPECT_FALSE(m_w->close());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "采集尚未结束，停止并退出吗？");
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Confirmation);
    EXPECT_TRUE(m_w->isVisible());
    EXPECT_GT(RunningWorkers(), 0);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    EXPECT_TRUE(m_w->close());
    EXPECT_EQ(Boxes().size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 5000));
    // Without a run the window closes without a question.
    m_w->show();
    EXPECT_TRUE(m_w->close());
    EXPECT_EQ(Boxes().size(), 2u);
}

} // namespace
} // namespace morvane::gui
