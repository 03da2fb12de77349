/*
 * Drives the engine wizard's dialog page by page against a local HTTP server and checks the engine
 * it saves. The fixture registers two small engines on the server, makes a temporary directory
 * with an empty catalogue the workspace, and opens the dialog on a list of engines. Steps go
 * through the real buttons, and because pages and sources load in the background, a test waits for
 * a field to fill or for the dialog to be idle before it goes on. Two tests then hand the saved
 * engine to a collection run and read the data files it leaves.
 */
#include "data/catalogue.h"
#include "data/proxy.h"
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appproxy.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/wizard/browser.h"
#include "gui/wizard/tdlgse.h"
#include "query/mainqueue.h"
#include "query/run.h"
#include "support/demoengine.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "wizard/builders.h"
#include "xml/xmldocument.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;
using test::TempDir;
using test::TestServer;

// Tests put this in MORVANE_SAMPLE_SITE before they open the dialog, so the site the wizard
// queries is known: a stored site%3A{$SITE} must open as site%3Awww.sample.org.
const char* kSample = "www.sample.org";

// A small engine: a home page, "site:" result pages with a count phrase and keyword result
// pages with ten links each, paged by pn=0,10,20, in GB2312 or UTF-8.
void AddEngine(TestServer& server, const std::string& root, bool utf8) {
    // Bodies are written in UTF-8 and the finished page is converted as a whole, so its bytes
    // agree with both the meta label and the charset in the response header.
    auto page = [utf8](const std::string& bodyUtf8) {
        std::string html = std::string("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                           (utf8 ? "utf-8" : "gb2312") + "\"></head><body>" + bodyUtf8 + "</body></html>";
        return utf8 ? html : Utf8ToGbk(html);
    };
    const std::string type = utf8 ? "text/html; charset=utf-8" : "text/html; charset=gb2312";
    // The handlers run long after AddEngine has returned, so they capture by value; references to
    // root, type or page would dangle.
    server.Get(root + "/", [page, type, root](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("<form action=\"" + root + "/s\"><input name=\"wd\"><input type=\"submit\"></form>"), type);
    });
    server.Get(root + "/s", [page, type, root](const httplib::Request& req, httplib::Response& res) {
        const std::string wd = req.get_param_value("wd");
        // The parameter arrives percent-decoded, so a request for wd=site%3A... matches here.
        // Whatever does not start with site: is treated as a keyword.
        if (wd.rfind("site:", 0) == 0) {
            res.set_content(page("<p>results</p><span id=\"count\">找到相关网页约1,230篇</span><p>tail</p>"), type);
            return;
        }
        int pn = std::atoi(req.get_param_value("pn").c_str());
        std::string body;
        for (int i = 1; i <= 10; ++i) {
            std::string host = "www.r" + std::to_string(pn + i) + ".com";
            body += "<a href=\"http://" + host + "/p\" target=\"_blank\">" + host + "</a><br>";
        }
        // The paging link has no target="_blank", unlike the ten results; the tests expect the
        // default expression to find 10 links on a page, not 11.
        body += "<a href=\"" + root + "/s?wd=x&pn=" + std::to_string(pn + 10) + "\">next</a>";
        res.set_content(page(body), type);
    });
}

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Boxes are answered and recorded instead of shown, so a refused step cannot block the
        // test, and its text can be read from Boxes() afterwards.
        MessageBox::setAnswerAll(true);
        MessageBox::clearShown();
        AddEngine(server, "/gb", false);
        AddEngine(server, "/u8", true);
        ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines/>");
        SetAppDir(ws.path());
        // Pages are to come straight from the local server, whatever proxy setting was in force
        // before.
        AppProxy().SetActive(false);
    }
    // Takes the engines into a member first, so that the list handed to the dialog lives as long
    // as the dialog does. It writes nothing to se.xml; a test that needs the engines there as well
    // saves them itself. A second call replaces the dialog.
    void Open(const std::vector<TSEO>& engines) {
        m_engines = engines;
        dlg = std::make_unique<TdlgSE>(m_engines);
        dlg->show();
    }
    // Clicks the button as a user does, so the page's own checks run. A refused step leaves PageNo
    // where it was, which is why tests look at PageNo after the click.
    void Next() { dlg->bbNext->click(); }
    void Prior() { dlg->bbPrior->click(); }
    // Runs the event loop while it waits, so the fetch can finish; after 20 seconds it gives up
    // and returns false.
    bool WaitIdle() { return QTest::qWaitFor([&] { return !dlg->Busy(); }, 20000); }
    // Navigates a browser and waits for the navigation event to have been handled.
    void Browse(WizardBrowser* b, const std::string& url) {
        // The counter is noted and the signal connected before Navigate, so a completion that
        // comes early is still counted. Waiting for the count alone would not do: the browser must
        // also have stopped being busy.
        int before = m_navigations;
        auto conn = QObject::connect(b, &WizardBrowser::NavigateComplete, [this] { ++m_navigations; });
        b->Navigate(url);
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_navigations > before && !b->IsBusy(); }, 20000)) << url;
        // The browser outlives this call, so a connection left in place would make the next
        // navigation count more than once.
        QObject::disconnect(conn);
        // Gives events still queued after the completion a turn, so the dialog's fields and lists
        // are up to date when the caller reads them.
        QApplication::processEvents();
    }
    void SelectCountPhrase() {
        bool done = false;
        // Selects just the contents of the count element, leaving out the paragraphs around it.
        // The script reports its end through the callback, so the method waits for that;
        // btnGenExpr, clicked next, works on the selection.
        dlg->wbSite->RunScript(QStringLiteral(
                                   "var r=document.createRange();r.selectNodeContents(document.getElementById('count'));"
                                   "var s=window.getSelection();s.removeAllRanges();s.addRange(r);"),
                               [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }
    // Selects the text of the first element matching selector up to and including `end`,
    // as a user marks the count phrase with the mouse.
    void SelectTextUpTo(const QString& selector, const QString& end) {
        bool done = false;
        // Works on the element's first child, which must be a text node containing `end`. The
        // range stops at the index of `end` plus its length: for 篇 at index 12 it ends at 13, just
        // behind the character.
        dlg->wbSite->RunScript(QStringLiteral("var t=document.querySelector('%1').firstChild;"
                                              "var r=document.createRange();r.setStart(t,0);"
                                              "r.setEnd(t,t.data.indexOf('%2')+%3);"
                                              "var s=window.getSelection();s.removeAllRanges();s.addRange(r);")
                                   .arg(selector, end)
                                   .arg(end.size()),
                               [&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }
    // Gives a field's text in the byte form of the G("...") literals and of the engine's stored
    // strings. The name is qualified because plain G means test::G here.
    std::string Edit(QLineEdit* e) { return gui::G(e->text()); }
    const std::vector<MessageBox::Shown>& Boxes() { return MessageBox::shown(); }

    // Walks a new engine through every page up to the summary.
    void NewEngineToSummary(const std::string& root, const std::string& encodedKeyword) {
        // encodedKeyword is 足球 percent-encoded in the engine's own charset. The wizard has to
        // recognise it in the visited addresses, since the summary must show {$KEYWORD} in its
        // place.
        Next();
        ASSERT_EQ(dlg->PageNo, 2);
        dlg->edtSEName->setText(QStringLiteral("测试引擎"));
        dlg->edtSEURL->setText(QString::fromStdString(server.Url(root + "/")));
        Next();
        ASSERT_EQ(dlg->PageNo, 3);
        // Entering the page starts a navigation of its own. Waiting for the address field keeps
        // that one from being mistaken for the navigation Browse starts next.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteURL->text().isEmpty(); }, 20000));
        // The extra cl=3 is there to be dropped: the template checked below ends at {$SITE}.
        Browse(dlg->wbSite, server.Url(root + "/s?wd=site%3A" + std::string(kSample) + "&cl=3"));
        SelectCountPhrase();
        dlg->btnGenExpr->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteExpr->text().isEmpty(); }, 10000));
        // The number 1,230 in the selected phrase has become a class of digits, commas and points,
        // while the words around it stay literal.
        EXPECT_EQ(Edit(dlg->edtSiteExpr), G("找到相关网页约+[\\d\\,\\.]+篇"));
        EXPECT_EQ(Edit(dlg->edtSeoSiteURL), server.Url(root + "/s?wd=site%3A{$SITE}"));
        Next();
        ASSERT_EQ(dlg->PageNo, 4);
        // Page 4 fetches the source that the expression is matched against, so the match button is
        // of use only once the dialog is idle.
        ASSERT_TRUE(WaitIdle());
        EXPECT_FALSE(dlg->mmoSiteCode->toPlainText().isEmpty());
        dlg->btnSiteMatch->click();
        EXPECT_EQ(dlg->MatchedMark, TdlgSE::Mark::Green);
        EXPECT_EQ(dlg->lblMatched->text(), "匹配结果：找到相关网页约1,230篇");
        Next();
        ASSERT_EQ(dlg->PageNo, 5);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtKeyURL->text().isEmpty(); }, 20000));
        // The factor is the part that changes between addresses, listed with the value from the
        // page before the latest: after 0, 10 and 20 that is pn=10.
        for (const char* pn : {"&pn=0", "&pn=10", "&pn=20"})
            Browse(dlg->wbKey, server.Url(root + "/s?wd=" + encodedKeyword + pn));
        // An assertion that stops, because item(0) on an empty list would be null.
        ASSERT_GE(dlg->clbSiteEm->count(), 1);
        EXPECT_EQ(dlg->clbSiteEm->item(0)->text(), "pn=10");
        Next();
        ASSERT_EQ(dlg->PageNo, 6);
        ASSERT_TRUE(WaitIdle());
        // Both variable parts are replaced: the encoded keyword by {$KEYWORD} and the value of pn
        // by {$COUNT}.
        EXPECT_EQ(Edit(dlg->edtSeoKeyURL), server.Url(root + "/s?wd={$KEYWORD}&pn={$COUNT}"));
        dlg->btnMatch->click();
        EXPECT_EQ(dlg->ResultMark, TdlgSE::Mark::Green);
        EXPECT_EQ(dlg->lblResult->text(), "匹配结果：10个");
        EXPECT_EQ(dlg->lbLinks->count(), 10);
        Next();
        ASSERT_EQ(dlg->PageNo, 7);
    }

    // Members are destroyed in reverse order, so the dialog goes first, while its engine list, the
    // workspace and the server it talks to still exist.
    TestServer server;
    TempDir ws;
    std::vector<TSEO> m_engines;
    std::unique_ptr<TdlgSE> dlg;
    int m_navigations = 0;
};

TEST_F(WizardTest, ANewGb2312EngineIsSavedAndCollects) {
    test::ScopedEnv sample("MORVANE_SAMPLE_SITE", kSample);
    Open({});
    EXPECT_FALSE(dlg->bbPrior->isEnabled());
    EXPECT_TRUE(dlg->bbNext->isEnabled());
    EXPECT_TRUE(dlg->rgOperNew->isChecked());
    NewEngineToSummary("/gb", "%D7%E3%C7%F2");
    EXPECT_EQ(Edit(dlg->edtSeoCharset), "GB2312");
    // No link query was ever visited: its address is made from the site query's by turning site%3A
    // into link%3A, and its expression is the same one.
    EXPECT_EQ(Edit(dlg->edtSeoLinkURL), server.Url("/gb/s?wd=link%3A{$SITE}"));
    EXPECT_EQ(Edit(dlg->edtSeoLinkExpr), Edit(dlg->edtSeoSiteExpr));
    // The test never touches the page count, so 3 is what the wizard itself fills in for this
    // engine.
    EXPECT_EQ(dlg->edtSeoPages->value(), 3);
    dlg->bbOk->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_TRUE(Boxes().empty());

    // The saved engine works in a collection run.
    XmlDocument doc;
    // Read back from the file instead of the dialog, so the run below uses what was really written
    // to the catalogue.
    std::vector<TSEO> saved;
    ReadCatalogue(doc, ws / "se.xml", saved);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Name, G("测试引擎"));
    EXPECT_EQ(saved[0].KeyExpr, kDefaultLinkExpr);
    auto queue = std::make_shared<MainQueue>();
    TProxy proxy;
    RunContext ctx;
    // The context holds the addresses of saved and proxy, so both must outlive the run; the wait
    // at the end keeps them in scope until the last task has reported.
    ctx.Engines = &saved;
    ctx.EngineTicked = {true};
    ctx.AppDir = ws.path();
    ctx.Proxy = &proxy;
    ctx.Poster = queue;
    // Replaces the run's pauses with nothing, so the test does not sit through them.
    ctx.Pause = [](int) {};
    int ended = 0;
    ctx.OnDone = [&](const TSEObj&) { ++ended; };
    // One site with one keyword gives two nodes, the site first. Both are ticked, so the run
    // queries the site count as well as the keyword's rank.
    auto nodes = RunNodesOf({{"www.r13.com", {"k"}}});
    nodes[0].Ticked = nodes[1].Ticked = true;
    int n = static_cast<int>(StartCollection(ctx, nodes, Clock())->Total());
    ASSERT_TRUE(queue->RunUntil([&] { return ended == n; }, std::chrono::seconds(20)));
    // The first 19 characters of the line are left out of the comparison. The count found as 1,230
    // on the page is stored without its comma.
    EXPECT_EQ(test::ReadAll(ws / "data" / "S_www.r13.com.dat").substr(19), "|" + G("测试引擎") + "|1230\r\n");
    EXPECT_EQ(test::ReadAll(ws / "data" / "K_www.r13.com_k.dat").substr(19), "|" + G("测试引擎") + "|13|2\r\n");
}

// The demo engine on /gbk/ labels its pages <meta charset="gbk">. Typed without a scheme,
// searched once, then paged: the engine saved must count and rank in a collection run.
TEST_F(WizardTest, AGbkLabelledDemoEngineTypedWithoutSchemeCollects) {
    test::ScopedEnv sample("MORVANE_SAMPLE_SITE", kSample);
    test::DemoEngineProcess demo;
    const std::string host = "127.0.0.1:" + std::to_string(demo.Port());
    const std::string root = "http://" + host + "/gbk/";
    const std::string football = "%D7%E3%C7%F2";
    Open({});
    Next();
    dlg->edtSEName->setText(QStringLiteral("演示GBK"));
    dlg->edtSEURL->setText(QString::fromStdString(host + "/gbk/"));
    Next();
    ASSERT_EQ(dlg->PageNo, 3);
    EXPECT_EQ(Edit(dlg->edtSEURL), root);
    EXPECT_EQ(Edit(dlg->edtSeoTarget), root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteURL->text().isEmpty(); }, 20000));
    EXPECT_EQ(Edit(dlg->edtSiteURL), root);
    Browse(dlg->wbSite, root + "s?wd=site%3A" + kSample);
    // The page's label gbk is reported as GB2312, the name that is later stored as the engine's
    // charset.
    EXPECT_EQ(dlg->wbSite->Charset(), "GB2312");
    SelectTextUpTo(QStringLiteral("p.count"), QStringLiteral("篇"));
    dlg->btnGenExpr->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteExpr->text().isEmpty(); }, 10000));
    EXPECT_EQ(Edit(dlg->edtSiteExpr), G("找到相关网页约+[\\d\\,\\.]+篇"));
    EXPECT_EQ(Edit(dlg->edtSeoCharset), "GB2312");
    EXPECT_EQ(Edit(dlg->edtSeoSiteURL), root + "s?wd=site%3A{$SITE}");
    Next();
    ASSERT_TRUE(WaitIdle());
    dlg->btnSiteMatch->click();
    ASSERT_EQ(dlg->MatchedMark, TdlgSE::Mark::Green);
    Next();
    ASSERT_EQ(dlg->PageNo, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtKeyURL->text().isEmpty(); }, 20000));

    // Searched once: the home address is no factor, and the user is told to page on.
    Browse(dlg->wbKey, root + "s?wd=" + football);
    EXPECT_EQ(dlg->clbSiteEm->count(), 0);
    // Emptied so that the count of one below stands for this step's box alone.
    MessageBox::clearShown();
    Next();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "没有找到翻页的变化因子，请先在搜索结果中至少向后翻两页！");
    EXPECT_EQ(dlg->PageNo, 5);
    for (const char* pn : {"&pn=10", "&pn=20"})
        Browse(dlg->wbKey, root + "s?wd=" + football + pn);
    // The search address without pn followed by pn=10 and pn=20 leaves a single factor, again with
    // the value of the page before the latest.
    ASSERT_EQ(dlg->clbSiteEm->count(), 1);
    EXPECT_EQ(dlg->clbSiteEm->item(0)->text(), "pn=10");
    Next();
    ASSERT_EQ(dlg->PageNo, 6);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Edit(dlg->edtSeoKeyURL), root + "s?wd={$KEYWORD}&pn={$COUNT}");
    dlg->btnMatch->click();
    EXPECT_EQ(dlg->lblResult->text(), "匹配结果：10个");
    Next();
    ASSERT_EQ(dlg->PageNo, 7);
    dlg->bbOk->click();
    // On failure the last box tells which check refused the engine; the test for an empty list is
    // needed because back() must not be called on one.
    ASSERT_EQ(dlg->result(), QDialog::Accepted) << (Boxes().empty() ? "" : Boxes().back().text.toStdString());

    XmlDocument doc;
    std::vector<TSEO> saved;
    ReadCatalogue(doc, ws / "se.xml", saved);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Charset, "GB2312");
    EXPECT_EQ(saved[0].Target, root);
    auto queue = std::make_shared<MainQueue>();
    TProxy proxy;
    RunContext ctx;
    ctx.Engines = &saved;
    ctx.EngineTicked = {true};
    ctx.AppDir = ws.path();
    ctx.Proxy = &proxy;
    ctx.Poster = queue;
    ctx.Pause = [](int) {};
    int ended = 0;
    ctx.OnDone = [&](const TSEObj&) { ++ended; };
    auto nodes = RunNodesOf({{"www.example.com", {G("足球")}}});
    nodes[0].Ticked = nodes[1].Ticked = true;
    int n = static_cast<int>(StartCollection(ctx, nodes, Clock())->Total());
    ASSERT_TRUE(queue->RunUntil([&] { return ended == n; }, std::chrono::seconds(20)));
    // The demo places www.example.com seventh for 足球.
    EXPECT_EQ(test::ReadAll(ws / "data" / "K_www.example.com_足球.dat").substr(19), "|" + G("演示GBK") + "|7|1\r\n");
    // The demo's site count is not pinned to a number here: the line must begin with the engine's
    // name and carry a count above zero. atoi starts right behind the prefix and stops at the line
    // end.
    const std::string count = test::ReadAll(ws / "data" / "S_www.example.com.dat").substr(19);
    const std::string prefix = "|" + G("演示GBK") + "|";
    ASSERT_EQ(count.rfind(prefix, 0), 0u) << count;
    EXPECT_GT(std::atoi(count.c_str() + prefix.size()), 0) << count;
}

TEST_F(WizardTest, AUtf8EngineKeepsItsCharsetAndEncodedKeyword) {
    test::ScopedEnv sample("MORVANE_SAMPLE_SITE", kSample);
    Open({});
    // The same walk as for GB2312, but 足球 is now six bytes instead of four. The walk itself checks
    // that this longer form is replaced by {$KEYWORD}.
    NewEngineToSummary("/u8", "%E8%B6%B3%E7%90%83");
    EXPECT_EQ(Edit(dlg->edtSeoCharset), "UTF-8");
}

TEST_F(WizardTest, PageChecksInTheirOrder) {
    // Only the name and target matter here: the target is what a newly typed address is compared
    // with.
    TSEO existing;
    existing.Name = "Old";
    existing.Target = "http://Exist/";
    Open({existing});
    Next();
    Next(); // nothing typed
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "请输入搜索引擎名称！");
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Confirmation);
    dlg->edtSEName->setText("N");
    Next();
    EXPECT_EQ(Boxes().back().text, "请输入搜索引擎地址！");
    // The next refusal has the same text as the last one, so only the growing count proves that
    // the blanks raised a box of their own.
    const size_t shown = Boxes().size();
    dlg->edtSEURL->setText("  ");
    Next();
    ASSERT_EQ(Boxes().size(), shown + 1);
    EXPECT_EQ(Boxes().back().text, "请输入搜索引擎地址！");
    dlg->edtSEURL->setText("http://Exist/");
    Next();
    EXPECT_EQ(Boxes().back().text, "已经有这个搜索引擎了！");
    EXPECT_EQ(dlg->PageNo, 2);
    // Without a scheme it is the same address.
    dlg->edtSEURL->setText("Exist/");
    Next();
    EXPECT_EQ(Boxes().back().text, "已经有这个搜索引擎了！");
    // The scheme is added before the comparison, so the field shows the completed address even
    // though the step was refused.
    EXPECT_EQ(dlg->edtSEURL->text(), "http://Exist/");
    EXPECT_EQ(dlg->PageNo, 2);
    // Letter case makes another address.
    dlg->edtSEURL->setText(QString::fromStdString(server.Url("/gb/")));
    Next();
    EXPECT_EQ(dlg->PageNo, 3);
    // Page 3 cannot be left without an expression, and this check does not need the browser to
    // have finished loading.
    Next();
    EXPECT_EQ(Boxes().back().text, "请点击“表达式”按钮，生成站点查询的表达式！");
    // No selection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteURL->text().isEmpty(); }, 20000));
    // The selection is asked of the page in the background, so the box comes some time after the
    // click and has to be waited for. Earlier refusals are still recorded, so back() has an entry
    // to read.
    dlg->btnGenExpr->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Boxes().back().text == "请用鼠标选择网页收录的短句！"; }, 10000));
    // Back to page 2 keeps the address; forward again navigates and clears the expression.
    dlg->edtSiteExpr->setText("x");
    Prior();
    EXPECT_EQ(dlg->PageNo, 2);
    EXPECT_TRUE(dlg->GoingBack);
    EXPECT_EQ(dlg->edtSEURL->text(), QString::fromStdString(server.Url("/gb/")));
    Next();
    EXPECT_EQ(dlg->edtSiteExpr->text(), "");
}

TEST_F(WizardTest, MatchesOnPage4AndTheLinkQuestion) {
    test::ScopedEnv sample("MORVANE_SAMPLE_SITE", kSample);
    Open({});
    Next();
    dlg->edtSEName->setText("N");
    dlg->edtSEURL->setText(QString::fromStdString(server.Url("/gb/")));
    Next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteURL->text().isEmpty(); }, 20000));
    Browse(dlg->wbSite, server.Url("/gb/s?wd=site%3A" + std::string(kSample)));
    SelectCountPhrase();
    dlg->btnGenExpr->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteExpr->text().isEmpty(); }, 10000));
    Next();
    ASSERT_TRUE(WaitIdle());
    // Nothing has been matched yet on this page, and that is refused in the same way as a wrong
    // result.
    Next();
    EXPECT_EQ(Boxes().back().text, "匹配结果不正确，请修改表达式重新匹配！");
    // A valid expression that is not in the page turns the mark red, unlike the one below, which
    // cannot be compiled at all.
    dlg->edtSiteExpr2->setText("nothing");
    dlg->btnSiteMatch->click();
    EXPECT_EQ(dlg->MatchedMark, TdlgSE::Mark::Red);
    EXPECT_EQ(dlg->lblMatched->text(), "匹配结果：未找到");
    // An expression the engine refuses is shown and leaves the label as it was.
    MessageBox::clearShown();
    // The plus has nothing before it to repeat, so the expression is refused before any matching
    // takes place.
    dlg->edtSiteExpr2->setText("+abc");
    dlg->btnSiteMatch->click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].text.contains("repetition")) << Boxes()[0].text.toStdString();
    EXPECT_EQ(dlg->lblMatched->text(), "匹配结果：未找到");
    dlg->edtSiteExpr2->setText(dlg->edtSiteExpr->text());
    dlg->btnSiteMatch->click();
    EXPECT_EQ(dlg->MatchedMark, TdlgSE::Mark::Green);
    Next();
    ASSERT_EQ(dlg->PageNo, 5);
    // Pressed before any result page was visited, so there is no pair of addresses to find a
    // factor in.
    Next();
    EXPECT_EQ(Boxes().back().text, "没有找到变化因子，请重新查询！");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtKeyURL->text().isEmpty(); }, 20000));
    for (const char* pn : {"&pn=10", "&pn=20"})
        Browse(dlg->wbKey, server.Url("/gb/s?wd=%D7%E3%C7%F2") + pn);
    Next();
    ASSERT_TRUE(WaitIdle());
    // Nine distinct links: red, and leaving asks; No stays, Yes goes on.
    dlg->edtKeyExpr->setText(QStringLiteral("www.r[1-9].com\\/p"));
    dlg->btnMatch->click();
    EXPECT_EQ(dlg->ResultMark, TdlgSE::Mark::Red);
    EXPECT_EQ(dlg->lblResult->text(), "匹配结果：9个");
    // Must be set before the click, since the question is asked and answered while Next is
    // running.
    MessageBox::setNextAnswer(QMessageBox::No);
    Next();
    EXPECT_EQ(Boxes().back().text, "匹配结果不正确，是否强行通过？");
    EXPECT_EQ(dlg->PageNo, 6);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    Next();
    EXPECT_EQ(dlg->PageNo, 7);
    // An empty keyword expression is refused by the summary check.
    dlg->edtSeoKeyExpr->setText("");
    dlg->bbOk->click();
    EXPECT_EQ(Boxes().back().text, "请输入关键词查询表达式！");
    EXPECT_NE(dlg->result(), QDialog::Accepted);
}

TEST_F(WizardTest, ModifyModeReworksAnEngineInPlace) {
    test::ScopedEnv sample("MORVANE_SAMPLE_SITE", kSample);
    // An empty catalogue has nothing to modify.
    Open({});
    dlg->rgOperModify->setChecked(true);
    Next();
    EXPECT_EQ(Boxes().back().text, "当前系统没有引擎可修改");
    EXPECT_EQ(dlg->PageNo, 1);

    TSEO a;
    a.Name = "A";
    a.Target = "http://a/";
    a.Charset = "GB2312";
    a.SiteURL = server.Url("/gb/s?wd=site%3A{$SITE}");
    a.SiteExpr = G("找到相关网页约+[\\d\\,\\.]+篇");
    // Values no engine could use, so the check at the end can tell that the link query was worked
    // out anew and not carried over.
    a.LinkURL = "L";
    a.LinkExpr = "LE";
    a.KeyURL = server.Url("/gb/s?wd={$KEYWORD}&pn={$COUNT}");
    a.KeyExpr = kDefaultLinkExpr;
    a.Pages = 5;
    // Apart from name and target the two engines are alike; b is there to show that saving a
    // leaves its neighbour alone.
    TSEO b = a;
    b.Name = "B";
    b.Target = "http://b/";
    // The engines go into the file as well as to Open: the dialog offers the list it is given,
    // while the saving changes se.xml.
    SaveEngine(ws / "se.xml", a);
    SaveEngine(ws / "se.xml", b);
    MessageBox::clearShown();
    Open({a, b});
    dlg->rgOperModify->setChecked(true);
    Next();
    EXPECT_EQ(dlg->lblSEName->text(), "选择引擎名称");
    EXPECT_EQ(dlg->edtSEURL->text(), "http://a/");
    EXPECT_EQ(dlg->edtSeoPages->value(), 5);
    Next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteURL->text().isEmpty(); }, 20000));
    // The stored template with {$SITE} filled in by the sample site; a new engine would start from
    // its home address instead.
    EXPECT_EQ(Edit(dlg->edtSiteURL), server.Url("/gb/s?wd=site%3A" + std::string(kSample)));
    Next();
    ASSERT_TRUE(WaitIdle());
    // The stored expression came along with the engine, but page 4 still wants a successful match
    // before it lets go.
    dlg->btnSiteMatch->click();
    Next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtKeyURL->text().isEmpty(); }, 20000));
    // {$KEYWORD} becomes the encoded keyword and {$COUNT} becomes 0, the first page. This address
    // counts as visited, so one more page is enough to give a factor.
    EXPECT_EQ(Edit(dlg->edtKeyURL), server.Url("/gb/s?wd=%D7%E3%C7%F2&pn=0"));
    // Paged once, the factor is the stored first page's pn=0, which cannot tell an offset
    // from a page number: the user is told to page on.
    Browse(dlg->wbKey, server.Url("/gb/s?wd=%D7%E3%C7%F2&pn=10"));
    ASSERT_EQ(dlg->clbSiteEm->count(), 1);
    EXPECT_EQ(dlg->clbSiteEm->item(0)->text(), "pn=0");
    MessageBox::clearShown();
    Next();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].text.contains("pn=0")) << Boxes()[0].text.toStdString();
    EXPECT_TRUE(Boxes()[0].text.contains("再向后翻一页")) << Boxes()[0].text.toStdString();
    EXPECT_EQ(dlg->PageNo, 5);
    Browse(dlg->wbKey, server.Url("/gb/s?wd=%D7%E3%C7%F2&pn=20"));
    // With a third address the factor moves on from pn=0 to pn=10, a value that does show the
    // step, and the page can be left.
    EXPECT_EQ(dlg->clbSiteEm->item(0)->text(), "pn=10");
    Next();
    ASSERT_EQ(dlg->PageNo, 6);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Edit(dlg->edtSeoKeyURL), server.Url("/gb/s?wd={$KEYWORD}&pn={$COUNT}"));
    dlg->btnMatch->click();
    Next();
    dlg->edtSeoPages->setValue(2);
    dlg->bbOk->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted) << (Boxes().empty() ? "" : Boxes().back().text.toStdString());
    XmlDocument doc;
    std::vector<TSEO> saved;
    ReadCatalogue(doc, ws / "se.xml", saved);
    // Still two entries in their old order: the engine was replaced where it stood, not added at
    // the end.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].Target, "http://a/");
    EXPECT_EQ(saved[0].Pages, 2);
    // The placeholder L has given way to an address made from the site query, as for a new engine.
    EXPECT_EQ(saved[0].LinkURL, server.Url("/gb/s?wd=link%3A{$SITE}"));
    EXPECT_EQ(saved[0].KeyURL, server.Url("/gb/s?wd={$KEYWORD}&pn={$COUNT}"));
    EXPECT_EQ(saved[1].Name, "B");
    EXPECT_EQ(saved[1].Pages, 5);
}

TEST_F(WizardTest, AFailedFetchIsShownAndTheWizardStaysUsable) {
    Open({});
    dlg->Fetcher.ConnectTimeoutMs = 2000;
    Next();
    dlg->edtSEName->setText("N");
    dlg->edtSEURL->setText(QString::fromStdString(server.Url("/gb/")));
    Next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg->edtSiteURL->text().isEmpty(); }, 20000));
    // Page 4 fetches the address standing in this field, so overwriting it is enough to make the
    // fetch fail. The expression set next only serves to get past page 3's check.
    dlg->edtSiteURL->setText(QString::fromStdString(server.Url("/status/500")));
    dlg->edtSiteExpr->setText("x");
    Next();
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(Boxes().empty());
    EXPECT_TRUE(Boxes().back().text.contains("500"));
    // The failed fetch does not hold the wizard on page 3: it stands on page 4 with no source, and
    // the way back is open.
    EXPECT_EQ(dlg->PageNo, 4);
    EXPECT_TRUE(dlg->mmoSiteCode->toPlainText().isEmpty());
    EXPECT_TRUE(dlg->bbPrior->isEnabled());
}

TEST(WizardHelp, SeventeenLines) {
    auto lines = TtwHelp::HelpLines();
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines[2], "  \\w     一个ASCII字符(包括 \"_\")");
    // The blanks that end these two lines are part of the text, checked on their own because they
    // are easily lost when the source is edited.
    EXPECT_TRUE(lines[12].endsWith(' '));
    EXPECT_TRUE(lines[15].endsWith(' '));
    EXPECT_EQ(lines[16], "'foobbr' 不会匹配 'foob1r', 'foob=r' 等");
    TtwHelp help(nullptr);
    // Splitting the window's text at its line breaks must give back the same list, so no line may
    // contain a break and no trailing blank may be trimmed.
    EXPECT_EQ(help.mmoHelp->toPlainText().split('\n'), lines);
    EXPECT_TRUE(help.windowFlags() & Qt::WindowStaysOnTopHint);
}

} // namespace
} // namespace morvane::gui
