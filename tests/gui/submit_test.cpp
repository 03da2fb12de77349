// The submission browser on a real catalogue, its pages served on 127.0.0.1.
#include "data/workspace.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/submit/tdlgsubmit.h"
#include "submit/submit.h"
#include "support/tempdir.h"
#include "support/testserver.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <optional>

namespace morvane::gui {
namespace {

using test::TempDir;
using test::TestServer;

// Drives the submission dialog with mouse clicks and category changes and checks its list,
// caption, browser and message boxes. A test prepares submit.xml in a temporary workspace, then
// opens the dialog, which finds the file through the application directory set in SetUp. A clicked
// row's address goes into the caption and to the embedded browser, whose requests reach the local
// test server. Pages load asynchronously, so tests poll for an expected request or address, but
// read the list and caption directly.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"gb2312\"?>";

class SubmitDialogTest : public ::testing::Test {
protected:
    // The answer setting and the list of shown boxes are static and outlive a test; without the
    // clearing, a count would include boxes of earlier tests. The dialog's constructor gets no
    // path, hence SetAppDir.
    void SetUp() override {
        MessageBox::setAnswerAll(true);
        MessageBox::clearShown();
        SetAppDir(m_ws.path());
        for (const char* page : {"/engine1", "/engine2", "/dir1", "/en1"})
            m_server.Serve(page, std::string("<html><body>") + page + "</body></html>");
    }
    std::string Url(const char* path) { return m_server.Url(path); }
    void WriteStandard() {
        // One directory entry stands among three search engine entries, of which the first and
        // last are identical. Tests can thus see that filtering by type keeps the file order and
        // does not merge duplicates.
        m_ws.Write("submit.xml", kDecl + "<SubmitSites>\r\n\t" + Entry(G("百度"), G("搜索引擎"), Url("/engine1")) +
                                     "\r\n\t" + Entry(G("中文站"), G("中文目录"), Url("/dir1")) + "\r\n\t" +
                                     Entry("Bing", G("搜索引擎"), Url("/engine2")) + "\r\n\t" +
                                     Entry(G("百度"), G("搜索引擎"), Url("/engine1")) + "\r\n</SubmitSites>");
    }
    // Nothing is escaped, so an ampersand or quote in an argument would break the XML. Chinese
    // text must come as bytes in the encoding kDecl declares.
    static std::string Entry(const std::string& name, const std::string& type, const std::string& url) {
        return "<URL Name=\"" + name + "\" Type=\"" + type + "\">" + url + "</URL>";
    }
    // A repeated call builds the new dialog before the old one is destroyed. The ASSERT returns
    // from this helper only, not from the calling test.
    void Open() {
        m_dlg = std::make_unique<TdlgSubmit>();
        m_dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    }
    std::vector<std::pair<QString, QString>> Rows() {
        std::vector<std::pair<QString, QString>> rows;
        for (int r = 0; r < m_dlg->lvURL->rowCount(); ++r)
            rows.emplace_back(m_dlg->lvURL->item(r, 0)->text(), m_dlg->lvURL->item(r, 1)->text());
        return rows;
    }
    void ClickRow(int row) {
        // visualRect gives viewport coordinates, which is why the click goes to the viewport and
        // not to the table.
        QRect rect = m_dlg->lvURL->visualRect(m_dlg->lvURL->model()->index(row, 0));
        QTest::mouseClick(m_dlg->lvURL->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void ClickBesideTheRows() {
        QRect viewport = m_dlg->lvURL->viewport()->rect();
        // This point, five pixels inside the lower left corner, is free only while the rows do not
        // fill the viewport, so the list must be short.
        QTest::mouseClick(m_dlg->lvURL->viewport(), Qt::LeftButton, {}, viewport.bottomLeft() + QPoint(5, -5));
    }
    // Waits until the browser has asked the server for the page.
    bool Requested(const std::string& path) {
        // The whole request history is searched, so a path asked for earlier in the test counts at
        // once.
        return QTest::qWaitFor(
            [&] {
                for (const auto& r : m_server.Requests())
                    if (r.path == path)
                        return true;
                return false;
            },
            20000);
    }
    bool Shows(const std::string& url) {
        return QTest::qWaitFor([&] { return m_dlg->wbSite->url() == QUrl(QString::fromStdString(url)); }, 20000);
    }

    // Members are destroyed in reverse order, so the dialog goes before the server and the folder
    // it uses.
    TempDir m_ws;
    TestServer m_server;
    std::unique_ptr<TdlgSubmit> m_dlg;
};

TEST_F(SubmitDialogTest, OpensWithTheSearchEnginePagesInFileOrderAndAnEmptyBrowser) {
    WriteStandard();
    Open();
    EXPECT_EQ(m_dlg->windowTitle(), "网站提交");
    // The standard file has no 英文目录 entry, yet three categories are expected: an unused type is
    // still offered.
    ASSERT_EQ(m_dlg->cbbType->count(), 3);
    EXPECT_EQ(m_dlg->cbbType->itemText(0), "搜索引擎");
    EXPECT_EQ(m_dlg->cbbType->itemText(1), "中文目录");
    EXPECT_EQ(m_dlg->cbbType->itemText(2), "英文目录");
    EXPECT_FALSE(m_dlg->cbbType->isEditable());
    EXPECT_EQ(m_dlg->cbbType->currentIndex(), 0);
    const std::vector<std::pair<QString, QString>> want = {
        {"百度", QString::fromStdString(Url("/engine1"))},
        {"Bing", QString::fromStdString(Url("/engine2"))},
        {"百度", QString::fromStdString(Url("/engine1"))},
    };
    EXPECT_EQ(Rows(), want);
    EXPECT_FALSE(m_dlg->lvURL->item(0, 0)->icon().isNull());
    EXPECT_TRUE(m_dlg->lvURL->selectedItems().isEmpty());
    EXPECT_EQ(m_dlg->lvURL->horizontalHeaderItem(0)->text(), "名称");
    EXPECT_EQ(m_dlg->lvURL->horizontalHeaderItem(1)->text(), "URL");
    EXPECT_EQ(m_dlg->lvURL->columnWidth(0), 150);
    EXPECT_EQ(m_dlg->lvURL->columnWidth(1), 500);
    EXPECT_TRUE(m_dlg->lvURL->showGrid());
    EXPECT_EQ(m_dlg->lvURL->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(m_dlg->wbSite->url().isEmpty());
    EXPECT_EQ(m_dlg->BitBtn1->text(), "关闭");
    EXPECT_TRUE(MessageBox::shown().empty());
}

TEST_F(SubmitDialogTest, AClickOpensTheRowsUrlAndNamesItInTheCaption) {
    WriteStandard();
    Open();
    ClickRow(1);
    EXPECT_EQ(m_dlg->windowTitle(), QString::fromStdString("网站提交 - " + Url("/engine2")));
    EXPECT_TRUE(Requested("/engine2"));
    EXPECT_TRUE(Shows(Url("/engine2")));
}

TEST_F(SubmitDialogTest, AClickBesideTheRowsOpensNothing) {
    WriteStandard();
    Open();
    ClickBesideTheRows();
    EXPECT_EQ(m_dlg->windowTitle(), "网站提交");
    EXPECT_TRUE(m_dlg->wbSite->url().isEmpty());

    ClickRow(0);
    ASSERT_TRUE(Shows(Url("/engine1")));
    // Taken once the page shows, so that a reload caused by the click beside the rows would raise
    // the count.
    const size_t requests = m_server.RequestCount();
    ClickBesideTheRows();
    EXPECT_TRUE(m_dlg->lvURL->selectedItems().isEmpty());
    EXPECT_EQ(m_dlg->windowTitle(), QString::fromStdString("网站提交 - " + Url("/engine1")));
    EXPECT_EQ(m_dlg->wbSite->url(), QUrl(QString::fromStdString(Url("/engine1"))));
    EXPECT_EQ(m_server.RequestCount(), requests);
}

TEST_F(SubmitDialogTest, AClickWhileAPageIsStillLoadingOpensTheNewOne) {
    m_ws.Write("submit.xml", kDecl + "<SubmitSites>" + Entry("never", G("搜索引擎"), Url("/silent")) +
                                 Entry("next", G("搜索引擎"), Url("/engine2")) + "</SubmitSites>");
    Open();
    ClickRow(0);
    // The server never answers /silent, so once the request is in, the first load is still pending
    // when the second click comes.
    ASSERT_TRUE(Requested("/silent"));
    EXPECT_TRUE(m_dlg->Busy());
    ClickRow(1);
    EXPECT_TRUE(Requested("/engine2"));
    EXPECT_TRUE(Shows(Url("/engine2")));
    // The abandoned load must not leave the dialog busy after the second page has replaced it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_dlg->Busy(); }, 20000));
    EXPECT_EQ(m_dlg->windowTitle(), QString::fromStdString("网站提交 - " + Url("/engine2")));
}

TEST_F(SubmitDialogTest, AnotherCategoryReplacesTheListAndTheBrowserKeepsItsPage) {
    WriteStandard();
    Open();
    ClickRow(0);
    ASSERT_TRUE(Shows(Url("/engine1")));
    const QString caption = m_dlg->windowTitle();

    m_dlg->cbbType->setCurrentIndex(1);
    EXPECT_EQ(Rows(), (std::vector<std::pair<QString, QString>>{{"中文站", QString::fromStdString(Url("/dir1"))}}));
    EXPECT_TRUE(m_dlg->lvURL->selectedItems().isEmpty());
    m_dlg->cbbType->setCurrentIndex(2);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(m_dlg->wbSite->url(), QUrl(QString::fromStdString(Url("/engine1"))));
    EXPECT_EQ(m_dlg->windowTitle(), caption);
}

TEST_F(SubmitDialogTest, EachCategoryChangeReadsTheFileAfresh) {
    WriteStandard();
    Open();
    // The entry is added while the dialog is open. The category had none at opening, so a list
    // remembered from then would stay empty.
    AddSubmitEntries(SubmitFile(m_ws.path()), {{"Curlie", G("英文目录"), Url("/en1")}});
    m_dlg->cbbType->setCurrentIndex(2);
    EXPECT_EQ(Rows(), (std::vector<std::pair<QString, QString>>{{"Curlie", QString::fromStdString(Url("/en1"))}}));
}

TEST_F(SubmitDialogTest, ACatalogueThatCannotBeReadIsReportedAndListsNothing) {
    // The three cases are no file at all, XML that ends inside an open element, and well-formed
    // XML with the wrong root.
    for (const std::optional<std::string>& bytes :
         {std::optional<std::string>(), std::optional<std::string>(kDecl + "<SubmitSites><URL>"),
          std::optional<std::string>(kDecl + "<WebSites/>")}) {
        // Clears away the previous pass's file; on the first pass there is none, which remove does
        // not treat as an error.
        std::filesystem::remove(m_ws / "submit.xml");
        if (bytes)
            m_ws.Write("submit.xml", *bytes);
        MessageBox::clearShown();
        Open();
        const std::string what = bytes.value_or("missing");
        ASSERT_EQ(MessageBox::shown().size(), 1u) << what;
        EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Error) << what;
        EXPECT_TRUE(MessageBox::shown()[0].text.contains("submit.xml")) << what;
        EXPECT_TRUE(Rows().empty()) << what;
        EXPECT_TRUE(m_dlg->isVisible()) << what;
    }
    // Once the file is right again, the next category lists it.
    WriteStandard();
    // The dialog of the last failed pass is still open on the first category, so index 1 is a real
    // change and triggers a new read, which finds the single 中文目录 entry.
    m_dlg->cbbType->setCurrentIndex(1);
    EXPECT_EQ(Rows().size(), 1u);
}

} // namespace
} // namespace morvane::gui
