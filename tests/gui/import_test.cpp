/*
 * Drives the import dialog through its own widgets, with the file chooser answered from the test,
 * and checks the outcome in the dialog's labels and log, in the site tree and in the files of a
 * temporary workspace. A test opens a database, picks one of two import types, presses the import
 * button and compares what changed. History goes to site.xml and the data folder, submission pages
 * to submit.xml. The reader path is shared by the whole process, so each fixture sets it before a
 * test and clears it afterwards. The last fixture runs the dialog over a site list that is no
 * window.
 */
#include "data/workspace.h"
#include "gui/common/filedialog.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/import/tdlgimp.h"
#include "gui/mainwindow/tfmmain.h"
#include "import/isolated.h"
#include "platform/online.h"
#include "support/tempdir.h"
#include "windowfixture.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::gui {
namespace {

using test::DataFile;
using test::G;
using test::ReadAll;
// The window starts with one site, example.com, so that name comes first in every expected tree.
class ImportDialogTest : public WindowTest {
protected:
    void SetUp() override {
        SetAccessReaderPath(MORVANE_MDB_READER);
        WindowTest::SetUp();
        // The catalogue may be empty but has to exist: a file that cannot be found would raise a
        // box at start-up and fail the check below.
        m_ws.Write("se.xml", kDecl + "<SearchEngines/>");
        WriteSites("<Site Target=\"example.com\"/>");
        m_submit = kDecl + "\n<SubmitSites><URL Name=\"A\" Type=\"" + G("搜索引擎") + "\">http://a/</URL></SubmitSites>\n";
        m_ws.Write("submit.xml", m_submit);
        // The databases sit in a folder of their own, as a user's would.
        for (const char* f : {"vantor-basic.mdb", "vantor-apostrophe.mdb", "vantor-no-promote.mdb"})
            m_ws.Write(std::string("db/") + f, ReadAll(DataFile(f)));
        Start();
        ASSERT_TRUE(Boxes().empty());
        m_dlg = std::make_unique<TdlgImp>(m_w.get());
    }
    // The dialog was built on the window's pointer, so it goes before the base class takes its own
    // things down.
    void TearDown() override {
        m_dlg.reset();
        WindowTest::TearDown();
        SetAccessReaderPath({});
    }
    QString Db(const char* name) { return QString::fromStdString((m_ws / "db" / name).string()); }
    // The path label shows the folder with its closing slash, not the file.
    QString DbDir() { return QString::fromStdString((m_ws / "db").string()) + "/"; }
    // The answer is queued before the click, because the click itself asks for the file name. An
    // empty name stands for a cancelled chooser.
    void Open(const QString& file) {
        FileDialog::setNextFileName(file);
        m_dlg->btOpen->click();
    }
    // The names in tree order with duplicates kept, so a comparison also proves where a new site
    // was put.
    QStringList Sites() {
        QStringList names;
        for (int i = 0; i < m_w->Tree().Root()->childCount(); ++i)
            names << m_w->Tree().Root()->child(i)->text(0);
        return names;
    }
    // The labels and the import button, the state the user sees.
    std::string State() {
        return (m_dlg->lblPath->text() + " | " + m_dlg->lblState->text() + " | " +
                (m_dlg->btImp->isEnabled() ? "enabled" : "disabled"))
            .toStdString();
    }

    // The submit.xml text exactly as SetUp wrote it; comparing the file with it shows whether an
    // import touched a single byte.
    std::string m_submit;
    std::unique_ptr<TdlgImp> m_dlg;
};

TEST_F(ImportDialogTest, OpensWithTheHistoryImportChosenAndNothingToImport) {
    // The window's import action is disabled after start-up, so the tests build the dialog
    // directly instead of going through it.
    EXPECT_FALSE(m_w->actImp()->isEnabled());
    EXPECT_EQ(m_dlg->windowTitle(), "导入外部数据");
    EXPECT_EQ(m_dlg->Label3->text(), "选择类型");
    ASSERT_EQ(m_dlg->cbbType->count(), 2);
    EXPECT_EQ(m_dlg->cbbType->itemText(0), "导入Vantor历史数据");
    EXPECT_EQ(m_dlg->cbbType->itemText(1), "导入网站提交站点");
    EXPECT_EQ(m_dlg->cbbType->currentIndex(), 0);
    // Both labels hold only their captions until a database has been opened.
    EXPECT_EQ(State(), "路径： | 状态： | disabled");
    EXPECT_TRUE(m_dlg->Memo1->isReadOnly());
    EXPECT_EQ(m_dlg->btOpen->text(), "打开");
    EXPECT_EQ(m_dlg->btImp->text(), "导入");
    EXPECT_EQ(m_dlg->btClose->text(), "关闭");
}

TEST_F(ImportDialogTest, HistoryImportAddsTheSitesAsTheLastNodesAndClosesTheLabels) {
    Open(Db("vantor-basic.mdb"));
    EXPECT_EQ(State(), "路径：" + DbDir().toStdString() + " | 状态：已连接 | enabled");
    // The static path keeps the whole file name, while the label above shows only the folder.
    EXPECT_EQ(TdlgImp::DatabasePath, Db("vantor-basic.mdb"));
    m_dlg->btImp->click();
    // The streamed text is evaluated only when the expectation fails, and then there is a box 0 to
    // read.
    EXPECT_TRUE(Boxes().empty()) << Boxes()[0].text.toStdString();
    // The site already in the tree is there twice now.
    EXPECT_EQ(Sites(), (QStringList{"example.com", "example.com", "example.org"}));
    EXPECT_EQ(SiteTreePane::Level(m_w->Tree().Root()->child(2)), 1);
    EXPECT_FALSE(m_w->Tree().Root()->child(2)->icon(0).isNull());
    EXPECT_EQ(m_dlg->Memo1->toPlainText(), "[example.com]数据导入完毕！\n[example.org]数据导入完毕！");
    EXPECT_EQ(State(), "路径： | 状态：已关闭 | disabled");
    EXPECT_TRUE(m_dlg->Connected()); // open until closed or replaced
    std::string sites = ReadAll(m_ws / "site.xml");
    // The pattern spans the whole element, so it also proves that the second example.com is an
    // entry of its own and was not merged with the first.
    EXPECT_NE(sites.find("<WebSites><Site Target=\"example.com\"/><Site Target=\"example.com\"/>"
                         "<Site Target=\"example.org\"/></WebSites>"),
              std::string::npos)
        << sites;
    // One run of two engines gives two lines with the same stamp.
    EXPECT_EQ(ReadAll(m_ws / "data" / "S_example.org.dat"),
              "2008-06-03_08:00:05|Google|50\r\n2008-06-03_08:00:05|" + G("雅虎") + "|7\r\n");
}

TEST_F(ImportDialogTest, TheApostropheSiteImportsLikeAnyOther) {
    Open(Db("vantor-apostrophe.mdb"));
    m_dlg->btImp->click();
    EXPECT_TRUE(Boxes().empty());
    // An apostrophe can end a quoted text early, so the name is checked whole in the tree, in the
    // log and in the file name.
    EXPECT_EQ(Sites().last(), "o'brien.example.com");
    EXPECT_TRUE(m_dlg->Memo1->toPlainText().endsWith("[o'brien.example.com]数据导入完毕！"));
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / "S_o'brien.example.com.dat"));
}

TEST_F(ImportDialogTest, SubmissionImportAppendsThePages) {
    Open(Db("vantor-basic.mdb"));
    // The type may be chosen after the database is opened; the import follows the index at the
    // moment of the click.
    m_dlg->cbbType->setCurrentIndex(1);
    m_dlg->btImp->click();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(m_dlg->Memo1->toPlainText(), "[示例引擎]数据导入完毕！\n[示例目录]数据导入完毕！\n[Example Dir]数据导入完毕！");
    EXPECT_EQ(State(), "路径： | 状态：已关闭 | disabled");
    std::string xml = ReadAll(m_ws / "submit.xml");
    // Both searches give the same position only if A is still the first page, so the imported ones
    // were appended.
    EXPECT_EQ(xml.find("<URL Name=\"A\""), xml.find("<URL")) << xml;
    EXPECT_NE(xml.find("</URL><URL Name=\"" + G("示例引擎") + "\" Type=\"" + G("搜索引擎") +
                       "\">http://submit.example.com/add</URL>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(Sites(), (QStringList{"example.com"}));
}

TEST_F(ImportDialogTest, AMissingTableIsShownAndKeepsTheDialogConnected) {
    Open(Db("vantor-no-promote.mdb"));
    m_dlg->cbbType->setCurrentIndex(1);
    m_dlg->btImp->click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Error);
    EXPECT_EQ(Boxes()[0].text, "数据库\"" + Db("vantor-no-promote.mdb") + "\"中没有表\"promote\"");
    // A failed import leaves the labels and the button as they were after opening; a finished one
    // sets them to closed.
    EXPECT_EQ(State(), "路径：" + DbDir().toStdString() + " | 状态：已连接 | enabled");
    EXPECT_EQ(ReadAll(m_ws / "submit.xml"), m_submit);
    EXPECT_TRUE(m_dlg->Memo1->toPlainText().isEmpty());
}

TEST_F(ImportDialogTest, AFileThatIsNoDatabaseIsShownWithTheLabelsUnchanged) {
    QString notes = QString::fromStdString(m_ws.Write("db/notes.mdb", "no database in here").string());
    Open(notes);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "文件\"" + notes + "\"不是Access数据库.");
    EXPECT_EQ(State(), "路径： | 状态： | disabled");
    EXPECT_FALSE(m_dlg->Connected());

    // After a good database, a bad one leaves the good one open, as the labels still say.
    Open(Db("vantor-basic.mdb"));
    // The new file has to prove itself before the open database is given up.
    Open(notes);
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(State(), "路径：" + DbDir().toStdString() + " | 状态：已连接 | enabled");
    // The import shows that the first connection still works and that the labels do not merely say
    // so.
    m_dlg->btImp->click();
    EXPECT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Sites(), (QStringList{"example.com", "example.com", "example.org"}));
}

TEST_F(ImportDialogTest, ADamagedDatabaseIsShownAsDamagedAndChangesNothing) {
    // The crafted file crashes the database library, which took the window down with it.
    const std::string basic = ReadAll(DataFile("vantor-basic.mdb"));
    // The third file is the basic database with one block of 4096 bytes blanked: bytes 102400 to
    // 106495 become zero, and the length stays the same. The first two cases use one damaged file
    // with both import types, and the detail in the message differs with the type.
    struct Case {
        QString file;
        int type;
        QString detail;
    } cases[] = {
        {QString::fromStdString(m_ws.Write("db/segv.mdb", ReadAll(DataFile("segv-usage-map.mdb"))).string()), 0,
         "（读取时异常终止）"},
        {QString::fromStdString(m_ws.Write("db/segv.mdb", ReadAll(DataFile("segv-usage-map.mdb"))).string()), 1,
         "（表\"promote\"无法读取）"},
        {QString::fromStdString(m_ws.Write("db/zeroed.mdb", basic.substr(0, 25 * 4096) + std::string(4096, '\0') +
                                                              basic.substr(26 * 4096))
                                    .string()),
         0, "（表\"data\"应有4行，只能读出0行）"},
    };
    const std::string sites = ReadAll(m_ws / "site.xml");
    for (const Case& c : cases) {
        MessageBox::clearShown();
        Open(c.file);
        m_dlg->cbbType->setCurrentIndex(c.type);
        m_dlg->btImp->click();
        ASSERT_EQ(Boxes().size(), 1u) << c.file.toStdString();
        EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Error);
        EXPECT_EQ(Boxes()[0].text, "文件已损坏或无法读取：\"" + c.file + "\"" + c.detail + ".")
            << Boxes()[0].text.toStdString();
        // Tree, log, both lists and the data folder are all checked, since an import stopped
        // halfway could leave its trace in just one of them.
        EXPECT_EQ(Sites(), (QStringList{"example.com"}));
        EXPECT_TRUE(m_dlg->Memo1->toPlainText().isEmpty());
        EXPECT_EQ(ReadAll(m_ws / "site.xml"), sites);
        EXPECT_EQ(ReadAll(m_ws / "submit.xml"), m_submit);
        EXPECT_FALSE(std::filesystem::exists(m_ws / "data"));
    }
    // The dialog goes on with a good database.
    Open(Db("vantor-basic.mdb"));
    m_dlg->cbbType->setCurrentIndex(0);
    m_dlg->btImp->click();
    EXPECT_EQ(Sites(), (QStringList{"example.com", "example.com", "example.org"}));
}

TEST_F(ImportDialogTest, CancellingTheFileDialogChangesNothing) {
    Open(QString());
    EXPECT_EQ(State(), "路径： | 状态： | disabled");
    Open(Db("vantor-basic.mdb"));
    // Cancelling with a database open keeps the connection and the remembered path.
    Open(QString());
    EXPECT_EQ(State(), "路径：" + DbDir().toStdString() + " | 状态：已连接 | enabled");
    EXPECT_TRUE(m_dlg->Connected());
    EXPECT_EQ(TdlgImp::DatabasePath, Db("vantor-basic.mdb"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ImportDialogTest, ANewOpenIsNeededForASecondImport) {
    Open(Db("vantor-basic.mdb"));
    m_dlg->btImp->click();
    m_dlg->btImp->click(); // disabled: no second import
    Open(Db("vantor-basic.mdb"));
    m_dlg->btImp->click();
    // The one site from the start and two from each import make 5; the log keeps its lines over
    // the second opening, so it has 2 + 2.
    EXPECT_EQ(Sites().size(), 5);
    EXPECT_EQ(m_dlg->Memo1->toPlainText().count("数据导入完毕！"), 4);
}

TEST_F(ImportDialogTest, ClosingEndsTheDialogWithOkAndTheDatabaseClosed) {
    for (bool byEscape : {false, true}) {
        m_dlg = std::make_unique<TdlgImp>(m_w.get());
        Open(Db("vantor-basic.mdb"));
        // Shown without a nested event loop, so the test can close the dialog itself and then read
        // its result.
        m_dlg->show();
        if (byEscape)
            m_dlg->reject();
        else
            m_dlg->btClose->click();
        // Even reject() ends in Accepted, so a caller cannot tell from the result whether anything
        // was imported.
        EXPECT_EQ(m_dlg->result(), QDialog::Accepted) << byEscape;
        EXPECT_FALSE(m_dlg->isVisible()) << byEscape;
        EXPECT_FALSE(m_dlg->Connected()) << byEscape;
    }
    // The path of the database opened last outlives the dialog.
    m_dlg.reset();
    EXPECT_EQ(TdlgImp::DatabasePath, Db("vantor-basic.mdb"));
}

// The dialog over a site list that is not the window: what it imports goes to that list
// and its workspace, whatever the program's workspace is.
class RecordedSites : public TdlgImp::SiteList {
public:
    explicit RecordedSites(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    std::filesystem::path WorkspaceDir() const override { return m_dir; }
    // Handed out as constructed: nothing in the test loads site.xml into it, yet the entry already
    // in that file has to survive the import.
    XmlDocument* SiteDocument() override { return &m_doc; }
    // Only notes the name and leaves the document alone, so entries found in site.xml were not
    // written by this call.
    void AddSite(const std::string& site) override { added.push_back(site); }

    std::vector<std::string> added;

private:
    std::filesystem::path m_dir;
    XmlDocument m_doc;
};

// Two directories keep the program's workspace apart from the list's, so a write to the wrong one
// shows up.
class ImportSiteListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetAccessReaderPath(MORVANE_MDB_READER);
        // An unexpected box is then recorded for the test to see instead of waiting for a click.
        MessageBox::setAnswerAll(true);
        MessageBox::clearShown();
        SetAppDir(m_program.path());
    }
    void TearDown() override { SetAccessReaderPath({}); }

    test::TempDir m_program, m_list;
};

TEST_F(ImportSiteListTest, TheImportGoesToTheGivenListAndItsWorkspaceOnly) {
    m_list.Write("site.xml", kDecl + "<WebSites><Site Target=\"example.com\"/></WebSites>");
    m_list.Write("submit.xml", kDecl + "\n<SubmitSites></SubmitSites>\n");
    RecordedSites sites(m_list.path());
    TdlgImp dlg(&sites);
    const QString db = QString::fromStdString(DataFile("vantor-basic.mdb").string());
    for (int type : {0, 1}) {
        // Each pass opens the database again, because a finished import leaves the import button
        // disabled.
        FileDialog::setNextFileName(db);
        dlg.btOpen->click();
        dlg.cbbType->setCurrentIndex(type);
        dlg.btImp->click();
    }
    ASSERT_TRUE(MessageBox::shown().empty()) << MessageBox::shown()[0].text.toStdString();
    // The list is told of example.com although site.xml already has it: the import does not filter
    // duplicates.
    EXPECT_EQ(sites.added, (std::vector<std::string>{"example.com", "example.org"}));
    const std::string siteXml = ReadAll(m_list / "site.xml");
    EXPECT_NE(siteXml.find("<Site Target=\"example.com\"/><Site Target=\"example.com\"/><Site Target=\"example.org\"/>"),
              std::string::npos)
        << siteXml;
    EXPECT_EQ(ReadAll(m_list / "data" / "S_example.org.dat"),
              "2008-06-03_08:00:05|Google|50\r\n2008-06-03_08:00:05|" + G("雅虎") + "|7\r\n");
    EXPECT_NE(ReadAll(m_list / "submit.xml").find("http://submit.example.com/add</URL>"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(m_program.path()));
}

} // namespace
} // namespace morvane::gui
