// The tree's tags and its bulk addition of keywords, and the tree following site.xml when
// another program changes it while the window is open.
#include "data/sitelist.h"
#include "data/tags.h"
#include "data/workspace.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/tfmmain.h"
#include "support/catalogue.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "windowfixture.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace morvane::gui {
namespace {

using test::EngineXml;
using test::G;
using test::ReadAll;

// Checks the site tree's tag dialog, filter, bulk keyword dialog and reloading against the files
// in the workspace. StartStandard writes the files and opens the window; the tests then act on
// tree nodes and read the tags and sites back from disk, to see what was saved as well as what is
// displayed. Modal dialogs are answered from a timer that fires inside their own event loop. For
// the reload test a separate command line process edits the sites while the window's events run
// until the tree catches up.
class TagsWindowTest : public WindowTest {
protected:
    // The tests rely on this order: Site(0) is a.com and Site(1) is b.com. The keyword k1 stands
    // under both, so a change meant for one site that leaks to the other can be noticed.
    void StartStandard() {
        WriteEngines(EngineXml("Google", "t0"));
        WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword><keyword>" + G("足球") +
                   "</keyword></Site><Site Target=\"b.com\"><keyword>k1</keyword></Site>");
        Start();
    }
    SiteTreePane& Tree() { return m_w->Tree(); }
    // Answers the dialog the action opens (found as the modal widget) with fill, then OK.
    // Should none open, or the dialog stay open, the watchdog ends it and the test fails.
    void AnswerDialog(QAction* action, const char* dialogName, const std::function<void(QDialog&)>& fill) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            EXPECT_EQ(dlg->objectName().toStdString(), dialogName);
            seen = true;
            fill(*dlg);
            dlg->accept();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dlg->reject();
        });
        watchdog.start(10000);
        action->trigger();
        EXPECT_TRUE(seen) << dialogName << " did not open";
    }
    // Events go round until the condition holds; false after ten seconds.
    static bool WaitFor(const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > 10000)
                return false;
            // qWait runs the event loop; with a plain sleep the window would get neither its
            // timers nor its notice of a changed file.
            QTest::qWait(10);
        }
        return true;
    }
    std::vector<std::string> TagsOn(const std::string& site, const std::string& keyword) {
        return TagsOf(LoadTags(m_ws.path()), site, keyword);
    }
    // Lists the visible nodes in tree order, keywords indented by two spaces. A hidden site is
    // skipped together with its keywords, whatever their own state.
    std::vector<std::string> Shown() {
        std::vector<std::string> shown;
        for (int s = 0; s < Tree().Root()->childCount(); ++s) {
            QTreeWidgetItem* site = Site(s);
            if (site->isHidden())
                continue;
            shown.push_back(SiteTreePane::NodeText(site));
            for (int k = 0; k < site->childCount(); ++k)
                if (!site->child(k)->isHidden())
                    shown.push_back("  " + SiteTreePane::NodeText(site->child(k)));
        }
        return shown;
    }
    // Types into the in-place editor, so the tree's own rename handling runs when Return commits
    // the text. The first QLineEdit under the tree is taken for the editor, so none may be left
    // from an earlier edit.
    void Rename(QTreeWidgetItem* node, const std::string& gbk) {
        Tree().rztSite()->setCurrentItem(node);
        Tree().rztSite()->editItem(node, 0);
        auto* editor = Tree().rztSite()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText(Q(gbk));
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        // The editor goes, so the next edit finds its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(TagsWindowTest, TagsOfChosenKeywordsAreEditedFilteredAndFollowRenames) {
    StartStandard();
    QTreeWidgetItem* k1 = Site(0)->child(0);
    QTreeWidgetItem* football = Site(0)->child(1);
    Tree().rztSite()->setCurrentItem(k1);
    k1->setSelected(true);
    football->setSelected(true);
    Tree().pmTreePopup(k1);
    EXPECT_TRUE(Tree().actTags()->isEnabled());
    AnswerDialog(Tree().actTags(), "dlgTags", [](QDialog& dlg) {
        auto* edit = dlg.findChild<QLineEdit*>("edTags");
        ASSERT_NE(edit, nullptr);
        EXPECT_TRUE(edit->text().isEmpty());
        // The full-width comma, the plain comma and the semicolon all separate tags. Blanks around
        // a tag are trimmed and the empty piece after the semicolon is dropped, which leaves three
        // tags; the % and | inside the last one are kept.
        edit->setText(QStringLiteral(" 体育， 热门,50%|x ; "));
    });
    const std::vector<std::string> want{G("体育"), G("热门"), "50%|x"};
    EXPECT_EQ(TagsOn("a.com", "k1"), want);
    EXPECT_EQ(TagsOn("a.com", G("足球")), want);
    EXPECT_TRUE(TagsOn("b.com", "k1").empty());
    // In the file % is written as %25 and | as %7C, so 50%|x becomes 50%25%7Cx, and TagsOn must
    // undo this.
    EXPECT_NE(ReadAll(m_ws / "tags.dat").find("50%25%7Cx"), std::string::npos);

    // The filter box finds keywords by a tag, in part and in any letter case.
    Tree().edFilter()->setText(QStringLiteral("热门"));
    // b.com is hidden too: its k1 has the same text but not the tag.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"a.com", "  k1", "  " + G("足球")}));
    Tree().edFilter()->setText(QStringLiteral("50%|X"));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"a.com", "  k1", "  " + G("足球")}));
    Tree().edFilter()->clear();

    // A tag read back shows in the dialog; the renames of the tree carry the tags.
    Rename(football, G("篮球"));
    Rename(Site(0), "c.com");
    EXPECT_EQ(TagsOn("c.com", G("篮球")), want);
    EXPECT_TRUE(TagsOn("a.com", G("足球")).empty());
    Tree().rztSite()->clearSelection();
    Tree().rztSite()->setCurrentItem(Site(0)->child(1));
    AnswerDialog(Tree().actTags(), "dlgTags", [](QDialog& dlg) {
        auto* edit = dlg.findChild<QLineEdit*>("edTags");
        EXPECT_EQ(edit->text(), QStringLiteral("体育, 热门, 50%|x"));
        // The text replaces the keyword's whole list, so three tags become just x.
        edit->setText(QStringLiteral("x"));
    });
    EXPECT_EQ(TagsOn("c.com", G("篮球")), std::vector<std::string>{"x"});
    EXPECT_EQ(TagsOn("c.com", "k1"), want) << "only the chosen keyword changed";
}

TEST_F(TagsWindowTest, BulkKeywordsAreAddedUnderTheTreesRules) {
    StartStandard();
    Tree().rztSite()->setCurrentItem(Site(0));
    AnswerDialog(Tree().actBulkKeywords(), "dlgBulkKeywords", [](QDialog& dlg) {
        auto* edit = dlg.findChild<QPlainTextEdit*>("edKeywords");
        ASSERT_NE(edit, nullptr);
        edit->setPlainText(QStringLiteral("k1\n  网球  \n\nbad|kw\nnew one\n网球\n"));
    });
    ASSERT_EQ(Site(0)->childCount(), 4);
    EXPECT_EQ(SiteTreePane::NodeText(Site(0)->child(2)), G("网球"));
    EXPECT_EQ(SiteTreePane::NodeText(Site(0)->child(3)), "new one");
    XmlDocument doc;
    EXPECT_EQ(SiteList(doc, m_ws.path()).Read()[0].Keywords,
              (std::vector<std::string>{"k1", G("足球"), G("网球"), "new one"}));
    // Adding a keyword also creates its data file, named after the site and the keyword.
    EXPECT_TRUE(std::filesystem::exists(DataFilePath(m_ws / "data", "K_a.com_" + G("网球") + ".dat")));
    ASSERT_FALSE(Boxes().empty());
    const MessageBox::Shown& box = Boxes().back();
    EXPECT_EQ(box.kind, MessageBox::Kind::Warning);
    const std::string text = box.text.toStdString();
    EXPECT_NE(text.find("已添加 2 个关键字"), std::string::npos) << text;
    EXPECT_NE(text.find("第1行“k1”已跳过：已经存在"), std::string::npos) << text;
    // The blank third line is counted, so the numbers in the message match the lines as typed.
    EXPECT_NE(text.find("第4行“bad|kw”未添加：[bad|kw]不符合输入要求"), std::string::npos) << text;
    EXPECT_NE(text.find("第6行“网球”已跳过"), std::string::npos) << text;
}

TEST_F(TagsWindowTest, SiteXmlChangedOnDiskIsReloadedKeepingTicksAndTheChosenNode) {
    StartStandard();
    Tree().SetTicks({"b.com"}, {{"a.com", G("足球")}});
    Tree().rztSite()->setCurrentItem(Site(0)->child(1));
    const NodeRef chosen = SiteTreePane::Ref(Tree().rztSite()->currentItem());
    // Runs the command line program as a process of its own on the same workspace. Its
    // configuration folder lies inside the workspace, which keeps the user's own settings out of
    // the test, and timeout ends a run that hangs for 60 seconds.
    auto cli = [&](const std::string& args) {
        return test::RunCli("--workspace '" + m_ws.path().string() + "' " + args,
                            "XDG_CONFIG_HOME='" + (m_ws / "config").string() + "' timeout -k 5 60");
    };
    ASSERT_EQ(cli("site add new.com").status, 0);
    ASSERT_TRUE(WaitFor([&] { return Tree().Root()->childCount() == 3; })) << "the tree was not reloaded";
    ASSERT_EQ(cli("keyword add a.com 新词").status, 0);
    ASSERT_TRUE(WaitFor([&] { return Site(0)->childCount() == 3; }));
    EXPECT_EQ(SiteTreePane::NodeText(Site(2)), "new.com");
    EXPECT_EQ(SiteTreePane::NodeText(Site(0)->child(2)), G("新词"));
    std::vector<std::string> ticked;
    for (const RunNode& n : Tree().RunNodes())
        if (n.Ticked)
            ticked.push_back(n.SiteText + "/" + n.Text);
    // For a site node both texts are the site's name, hence b.com/b.com. The ticked site does not
    // bring in its k1, nor does the ticked keyword bring in a.com.
    EXPECT_EQ(ticked, (std::vector<std::string>{"a.com/" + G("足球"), "b.com/b.com"}));
    // The choice is compared by type, site and keyword, because a reload may put a new item in the
    // old one's place.
    const NodeRef now = SiteTreePane::Ref(Tree().rztSite()->currentItem());
    EXPECT_EQ(now.Type, chosen.Type);
    EXPECT_EQ(now.Site, "a.com");
    EXPECT_EQ(now.Keyword, G("足球"));

    // While a node is being edited the reload waits for the edit to end.
    QTreeWidgetItem* edited = Site(1)->child(0);
    Tree().rztSite()->setCurrentItem(edited);
    Tree().rztSite()->editItem(edited, 0);
    auto* editor = Tree().rztSite()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(cli("site add later.com").status, 0);
    // Called directly, so the check does not depend on when the notice of the changed file
    // arrives. With the editor open the call must leave the tree at three sites.
    Tree().ReloadSites();
    EXPECT_EQ(Tree().Root()->childCount(), 3);
    EXPECT_EQ(Site(1)->child(0), edited) << "the node being edited is still there";
    // Escape ends the edit without a change to the node, and the postponed reload must then bring
    // in later.com as the fourth site.
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return Tree().Root()->childCount() == 4; })) << "not reloaded after the edit";
    EXPECT_EQ(SiteTreePane::Ref(Tree().rztSite()->currentItem()).Site, "b.com");
}

} // namespace
} // namespace morvane::gui
