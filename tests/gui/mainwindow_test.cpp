/*
 * Runs the main window over a temporary workspace: a test writes the catalogue, the site list and
 * history files, starts the window, works its panes and checks widgets, recorded message boxes and
 * the files on disk. The two lists have to be in place before the start, which reads them; history
 * files can be written later, as they are read when a node is shown. Names are typed into the
 * tree's own editor, so the name rules, site.xml and the history files are tested together.
 * Recorded boxes add up over a test until they are cleared, so many expected counts are running
 * totals.
 */
#include "data/history.h"
#include "data/workspace.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "windowfixture.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QTableView>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;
using test::ReadAll;

using test::EngineXml;

class MainWindowTest : public WindowTest {
protected:
    void WriteCatalogue(const std::vector<std::string>& engines) {
        std::string body;
        // The address carries the engine's position, so no two engines of a catalogue share one.
        for (size_t i = 0; i < engines.size(); ++i)
            body += EngineXml(engines[i], "http://e" + std::to_string(i) + "/");
        WriteEngines(body);
    }
    // A standard workspace: engines Google and 百度, two sites with keywords.
    void StartStandard() {
        WriteCatalogue({"Google", G("百度")});
        WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword><keyword>" + G("足球") +
                   "</keyword></Site><Site Target=\"b.com\"><keyword>k1</keyword></Site>");
        Start();
    }
    // Takes the column first, the reverse of Qt's index(row, column). Column 0 is the row number,
    // column 1 the run's stamp, and engine i stands in column i + 2; row 0 is the newest run.
    std::string Cell(int col, int row) { return m_w->History().gridModel()->Cell(col, row); }
    int Rows() { return m_w->History().gridModel()->rowCount(); }
    // Edits the node's text through the tree's own editor and commits it with Enter.
    void EditTo(QTreeWidgetItem* node, const std::string& gbk) {
        // A node just added may already have its editor open, and that one is used; only without
        // it is editing started on the node.
        auto* editor = m_w->Tree().rztSite()->findChild<QLineEdit*>();
        if (!editor) {
            m_w->Tree().rztSite()->setCurrentItem(node);
            m_w->Tree().rztSite()->editItem(node, 0);
            editor = m_w->Tree().rztSite()->findChild<QLineEdit*>();
        }
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(editor, nullptr);
        editor->setText(Q(gbk));
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        // Closed editors are deleted later through the event queue, and processEvents alone does
        // not deliver those deletions here. Without this line the next call could find the old
        // editor and type into it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::string SiteXml() {
        // Drops the XML declaration so tests can compare from the root element on. If the file has
        // no such element, substr throws and the test fails.
        std::string s = ReadAll(m_ws / "site.xml");
        return s.substr(s.find("<WebSites"));
    }
};

TEST_F(MainWindowTest, StartUpFillsEnginesTreeGridAndStatus) {
    StartStandard();
    EXPECT_EQ(m_w->windowTitle(), "Morvane");
    // The application title ends in blanks, unlike the window title; message boxes carry it with
    // them.
    EXPECT_EQ(AppTitle(), "Morvane       ");
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(m_w->Engines().clbEng()->count(), 2);
    EXPECT_EQ(m_w->Engines().clbEng()->item(1)->text(), "百度");
    EXPECT_EQ(m_w->Engines().clbEng()->item(0)->checkState(), Qt::Unchecked);
    auto menu = m_w->History().pmChart()->actions();
    ASSERT_EQ(menu.size(), 2);
    EXPECT_EQ(menu[1]->text(), "显示百度曲线");
    // Each menu entry carries its engine's index as data, here 1 for the second engine. The first
    // engine's curve is the one shown at the start.
    EXPECT_EQ(menu[1]->data().toInt(), 1);
    EXPECT_TRUE(menu[0]->isChecked());
    EXPECT_FALSE(menu[1]->isChecked());
    // Two fixed columns plus one for each engine: 2 + 2 = 4, so header 3 belongs to the second
    // engine.
    EXPECT_EQ(m_w->History().gridModel()->columnCount(), 4);
    EXPECT_EQ(m_w->History().gridModel()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "百度");
    ASSERT_NE(m_w->Tree().Root(), nullptr);
    EXPECT_EQ(m_w->Tree().Root()->text(0), "全部站点");
    EXPECT_TRUE(m_w->Tree().Root()->isExpanded());
    EXPECT_FALSE(Site(0)->isExpanded());
    EXPECT_EQ(Site(0)->child(1)->text(0), "足球");
    EXPECT_EQ(m_w->statusPanel(0)->text(), "在线状态");
    EXPECT_FALSE(m_w->actImp()->isEnabled());
    EXPECT_FALSE(m_w->Tree().sbNewKey()->isEnabled());
}

TEST_F(MainWindowTest, OfflineAtStartShowsOffline) {
    // Set before the start, because the status panel is filled while the window starts.
    SetOnlineSource([] { return false; });
    StartStandard();
    EXPECT_EQ(m_w->statusPanel(0)->text(), "离线状态");
}

// A missing catalogue is named with its directory; the advice for a damaged file (download
// it again or mend it by hand) would be wrong for it.
TEST_F(MainWindowTest, MissingCatalogueStopsStartUpNamingTheFileAndItsDirectory) {
    // Only the site list is written. Although it is valid, the tree stays empty too: start-up ends
    // at the first file it cannot load.
    WriteSites("<Site Target=\"a.com\"/>");
    Start();
    ASSERT_EQ(Boxes().size(), 1u);
    const auto& box = Boxes()[0];
    EXPECT_EQ(box.kind, MessageBox::Kind::Error);
    const QString ws = QString::fromStdString(m_ws.path().string());
    EXPECT_EQ(box.text, "找不到文件“" + ws + "/se.xml”：工作目录“" + ws + "”中没有这个文件.");
    EXPECT_FALSE(box.text.contains("请重新下载该文档或手工修改"));
    EXPECT_EQ(m_w->Tree().rztSite()->topLevelItemCount(), 0);
    EXPECT_EQ(m_w->Engines().clbEng()->count(), 0);
    EXPECT_EQ(m_w->History().gridModel()->columnCount(), 2);
    // Commands that need what did not load do nothing.
    m_w->Tree().actNewSiteExecute();
    EXPECT_EQ(m_w->Tree().rztSite()->topLevelItemCount(), 0);
}

TEST_F(MainWindowTest, MissingSiteListKeepsTheEngines) {
    // The catalogue is loaded before the site list, so a failure in the second leaves the engines
    // filled in.
    WriteCatalogue({"A"});
    Start();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].text.contains("site.xml"));
    EXPECT_EQ(m_w->Engines().clbEng()->count(), 1);
    EXPECT_EQ(m_w->Tree().rztSite()->topLevelItemCount(), 0);
    // InitGrid did not run.
    EXPECT_EQ(m_w->History().gridModel()->columnCount(), 2);
}

TEST_F(MainWindowTest, BadPageListsEarlierEnginesInTheChartMenuOnly) {
    // The second engine's page is "3.0", which is no whole number, so reading stops there with the
    // first engine already read.
    m_ws.Write("se.xml", kDecl + "<SearchEngines>" + EngineXml("A", "http://a/") +
                             "<Serach Target=\"t\"><name>B</name><keyword><page>3.0</page></keyword></Serach>"
                             "</SearchEngines>");
    WriteSites("");
    Start();
    ASSERT_EQ(Boxes().size(), 1u);
    // The conversion text, after the file, the engine and the element it comes from.
    EXPECT_TRUE(Boxes()[0].text.startsWith("文档\""));
    // The message gives the engine's position counted from 1, its name, its target and the path of
    // the element, enough to find the place in the file.
    EXPECT_TRUE(Boxes()[0].text.contains("se.xml\"中第2个搜索引擎\"B\"(t)的元素\"keyword/page\"")) << Boxes()[0].text.toStdString();
    EXPECT_TRUE(Boxes()[0].text.endsWith(": '3.0' is not a valid integer value."));
    EXPECT_EQ(Boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // The first engine had reached the chart menu before the error, while the check list was still
    // to be filled.
    EXPECT_EQ(m_w->History().pmChart()->actions().size(), 1);
    EXPECT_EQ(m_w->Engines().clbEng()->count(), 0);
}

TEST_F(MainWindowTest, MissingXmlComponentShowsOnceAndDisablesTheWizard) {
    StartStandard(); // files are fine; the component is not
    // The component is checked at start-up, so the first window has to go and a second one start
    // after the check is replaced.
    m_w.reset();
    MessageBox::clearShown();
    TfmMain::XmlComponentCheck() = [] { return false; };
    Start();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "文件msxml4.dll未注册，请从微软网站安装！");
    EXPECT_EQ(Boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Abort));
    EXPECT_FALSE(m_w->actReg()->isEnabled());
    EXPECT_EQ(m_w->Tree().rztSite()->topLevelItemCount(), 0);
    // The button has to stay without effect when nothing was loaded, and must not raise a second
    // box; the count below stays at 1.
    m_w->Tree().sbNewSite()->click();
    EXPECT_EQ(m_w->Tree().rztSite()->topLevelItemCount(), 0);
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(MainWindowTest, NewSiteIsAddedOnAValidNameAndGetsItsFiles) {
    StartStandard();
    m_w->Tree().actNewSiteExecute();
    // The standard workspace has two sites, so a new one is the third child, index 2. It sits in
    // the tree under a placeholder text before it is in site.xml.
    QTreeWidgetItem* node = Site(2);
    EXPECT_EQ(node->text(0), "New Site");
    EditTo(node, "c.net");
    EXPECT_EQ(node->text(0), "c.net");
    // The closing tag in the pattern proves that the entry was added at the end.
    EXPECT_NE(SiteXml().find("<Site Target=\"c.net\"/></WebSites>"), std::string::npos) << SiteXml();
    // A site has two history files, S_ for its pages and L_ for its links, and both are made as
    // soon as the name is accepted.
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / "S_c.net.dat"));
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / "L_c.net.dat"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(MainWindowTest, RefusedAndDuplicateNamesRestoreTheOldText) {
    StartStandard();
    const std::string before = SiteXml();
    m_w->Tree().actNewSiteExecute();
    EditTo(Site(2), "localhost");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "[localhost]不符合输入要求！");
    // A refused new site is not in the list, so it leaves the tree.
    EXPECT_EQ(m_w->Tree().Root()->childCount(), 2);
    // The refused node has left the tree, so the next new site is index 2 again.
    m_w->Tree().actNewSiteExecute();
    EditTo(Site(2), "a.com");
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, "已经存在[a.com]！");
    EXPECT_EQ(m_w->Tree().Root()->childCount(), 2);
    // Neither refusal may have written to the list: it is compared with its text from before the
    // first attempt.
    EXPECT_EQ(SiteXml(), before);
    // A keyword with a character file names cannot hold.
    EditTo(Site(0)->child(0), "a/b");
    EXPECT_EQ(Boxes().back().text, "[a/b]不符合输入要求！");
    // A keyword already in the list keeps its node and gets its old text back, while a refused new
    // site loses its node.
    EXPECT_EQ(Site(0)->child(0)->text(0), "k1");
    // Same keyword under another site is fine; under the same site it is not.
    EditTo(Site(1)->child(0), G("足球"));
    // Keywords have to be unique only within their own site, since the history file's name holds
    // both the site and the keyword.
    EXPECT_EQ(Site(1)->child(0)->text(0), "足球");
    EditTo(Site(0)->child(0), G("足球"));
    EXPECT_EQ(Boxes().back().text, "已经存在[足球]！");
}

TEST_F(MainWindowTest, NamesWithControlCharactersAreRefusedWhateverTheNameRulesLetThrough) {
    StartStandard();
    const std::string before = SiteXml();
    const QString why = "含有控制字符（换行、回车、制表符等），不符合输入要求！";
    // The typed name and the form the message shows, with the control character written as an
    // escape. The literal with 0x7f is split in two because a hex escape takes all hex digits that
    // follow, and the b of "b.com" is one.
    struct Case {
        std::string name;
        QString shown;
    };
    // The site rule's white space takes the tab and the line breaks: "a\tb.com" fits it.
    const std::vector<Case> cases = {
        {"a\nb.com", "a\\nb.com"}, {"a\rb.com", "a\\rb.com"}, {"a\tb.com", "a\\tb.com"},
        {"a\fb.com", "a\\x0cb.com"}, {"a\x7f" "b.com", "a\\x7fb.com"},
    };
    for (const Case& c : cases) {
        MessageBox::clearShown();
        m_w->Tree().actNewSiteExecute();
        // Each refusal removes the new node, so every pass finds its own at index 2.
        EditTo(Site(2), c.name);
        ASSERT_EQ(Boxes().size(), 1u) << c.shown.toStdString();
        EXPECT_EQ(Boxes()[0].text, "站点名“" + c.shown + "”" + why);
        EXPECT_EQ(m_w->Tree().Root()->childCount(), 2);
    }
    for (const Case& c : cases) {
        MessageBox::clearShown();
        // For a keyword the message names the site as well, since the same keyword may stand under
        // several sites.
        EditTo(Site(0)->child(0), "k" + c.name);
        ASSERT_EQ(Boxes().size(), 1u) << c.shown.toStdString();
        EXPECT_EQ(Boxes()[0].text, "站点“a.com”的关键字“k" + c.shown + "”" + why);
        EXPECT_EQ(Site(0)->child(0)->text(0), "k1");
    }
    EXPECT_EQ(SiteXml(), before);
    // A Chinese name is no control character.
    MessageBox::clearShown();
    // In GBK the bytes of a Chinese character are all outside the control range, so a check by
    // byte has to let this name through.
    m_w->Tree().actNewSiteExecute();
    QTreeWidgetItem* site = Site(2);
    EditTo(site, G("新闻.com"));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(site->text(0), "新闻.com");
}

TEST_F(MainWindowTest, AHandEditedNameWithAControlCharacterIsShownWrittenOutSaidOnceAndCanBeRenamed) {
    WriteCatalogue({"Google"});
    // The control characters are written as character references, 10 for the line feed, 9 for the
    // tab and 127 for delete. A bare line feed in an attribute would be turned into a space by the
    // XML parser.
    WriteSites("<Site Target=\"x&#10;y.com\"><keyword>k&#9;1</keyword></Site>"
               "<Site Target=\"b.com\"><keyword>c&#127;d</keyword><keyword>ok</keyword></Site>");
    Start();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Warning);
    // Three names are bad but the box lists two: the keyword under the bad site is left out here
    // and comes up at the next load, once the site itself has been renamed.
    EXPECT_EQ(Boxes()[0].text, "site.xml 中有名称含有控制字符，站点树中写成 \\n、\\t 这样的转义。"
                               "这些站点和关键字不能采集，请改名：\n"
                               "站点名“x\\ny.com”含有控制字符（换行、回车、制表符等）\n"
                               "站点“b.com”的关键字“c\\x7fd”含有控制字符（换行、回车、制表符等）");
    ASSERT_EQ(m_w->Tree().Root()->childCount(), 2);
    EXPECT_EQ(Site(0)->text(0), "x\\ny.com");
    EXPECT_EQ(Site(0)->toolTip(0), "x\\ny.com");
    EXPECT_EQ(Site(0)->child(0)->text(0), "k\\t1");
    EXPECT_EQ(Site(1)->child(0)->text(0), "c\\x7fd");
    // The nodes still stand for the names as the file holds them.
    EXPECT_EQ(SiteTreePane::NodeText(Site(0)), "x\ny.com");
    EXPECT_EQ(SiteTreePane::NodeText(Site(0)->child(0)), "k\t1");

    // Renamed in the tree, the entry of the file is mended.
    EditTo(Site(0), "x.com");
    EditTo(Site(1)->child(0), "cd");
    // Still only the box from the start: the renames raised none.
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Site(0)->text(0), "x.com");
    // The keyword not yet renamed keeps its raw tab when the list is saved, so saving one change
    // does not alter other names.
    EXPECT_EQ(SiteXml(), "<WebSites><Site Target=\"x.com\"><keyword>k\t1</keyword></Site>"
                         "<Site Target=\"b.com\"><keyword>cd</keyword><keyword>ok</keyword></Site></WebSites>\n");
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / "S_x.com.dat"));

    // Said again at the next load, for what is left.
    m_w.reset();
    MessageBox::clearShown();
    Start();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(Boxes()[0].text.endsWith("\n站点“x.com”的关键字“k\\t1”含有控制字符（换行、回车、制表符等）"))
        << Boxes()[0].text.toStdString();
}

TEST_F(MainWindowTest, NamesWhoseHistoryFileWouldBeTooLongAreRefusedBeforeAnythingIsWritten) {
    StartStandard();
    const std::string before = SiteXml();
    const QString tooLong = "]太长：历史文件名不能超过255字节！";
    auto chinese = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += G("球");
        return s;
    };
    // Counts the files in the data folder whose names do not begin with a dot: rfind with position
    // 0 gives 0 only for a name that starts with one. A folder not yet made counts as 0.
    auto dataFiles = [&] {
        size_t n = 0;
        if (std::filesystem::exists(m_ws / "data"))
            for (const auto& e : std::filesystem::directory_iterator(m_ws / "data"))
                n += e.path().filename().string().rfind(".", 0) != 0;
        return n;
    };
    const size_t filesBefore = dataFiles();

    // A keyword of 82 Chinese characters: "K_a.com_" + 246 bytes + ".dat" on disk.
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    m_w->Tree().actNewKeyExecute();
    // Each character takes three bytes on disk, so the name has 8 + 246 + 4 = 258 bytes, over the
    // limit of 255. The new keyword is index 2, after the two already there.
    EditTo(Site(0)->child(2), chinese(82));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "[" + Q(chinese(82)) + tooLong);
    EXPECT_EQ(Site(0)->childCount(), 2);

    // b.com itself would fit in 249 bytes, but its keyword k1 under that name would not.
    const std::string site247 = std::string(243, 'b') + ".com";
    // The site's own file would have 2 + 247 + 4 = 253 bytes, but the keyword's needs 2 + 247 + 1
    // + 2 + 4 = 256. A rename therefore has to be checked against every keyword under the site.
    EditTo(Site(1), site247);
    EXPECT_EQ(Boxes().back().text, "[" + Q(site247) + tooLong);
    EXPECT_EQ(Site(1)->text(0), "b.com");

    m_w->Tree().actNewSiteExecute();
    const std::string site250 = std::string(246, 'c') + ".com";
    // Here the site's own file is too long: 2 + 250 + 4 = 256 bytes.
    EditTo(Site(2), site250);
    EXPECT_EQ(Boxes().back().text, "[" + Q(site250) + tooLong);
    EXPECT_EQ(m_w->Tree().Root()->childCount(), 2);
    EXPECT_EQ(Boxes().size(), 3u);
    EXPECT_EQ(SiteXml(), before);
    // No file may be left over from a refused name, so the length has to be checked before the
    // first file is made.
    EXPECT_EQ(dataFiles(), filesBefore);

    // One byte less on disk is taken, and its files can be made.
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    m_w->Tree().actNewKeyExecute();
    // 8 + 243 + 4 = 255 bytes, exactly the limit.
    EditTo(Site(0)->child(2), chinese(81));
    m_w->Tree().actNewSiteExecute();
    // 2 + 249 + 4 = 255 bytes, also exactly the limit.
    EditTo(Site(2), std::string(245, 'c') + ".com");
    EXPECT_EQ(Boxes().size(), 3u);
    // The name is GBK inside the program but UTF-8 on disk, so the test converts it to find the
    // file.
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / ("K_a.com_" + GbkToUtf8(chinese(81)) + ".dat")));
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / ("S_" + std::string(245, 'c') + ".com.dat")));
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / ("L_" + std::string(245, 'c') + ".com.dat")));
}

TEST_F(MainWindowTest, NamesThatAreNotAllGbkKeepTheirOwnBytesAndHistory) {
    // The first and the last show as "a?.com"; each is its own site with its own files.
    const std::string ff = "a\xFF.com", fe = "a\xFE.com", q = "a?.com";
    WriteCatalogue({"Google"});
    WriteSites("<Site Target=\"" + ff + "\"><keyword>k1</keyword></Site><Site Target=\"" + fe +
               "\"/><Site Target=\"" + q + "\"/>");
    // Each site gets a count of its own, so a file read for the wrong site shows at once in the
    // grid.
    const std::vector<std::pair<std::string, std::string>> counts = {{ff, "11"}, {fe, "22"}, {q, "33"}};
    for (const auto& [site, count] : counts)
        m_ws.Write("data/" + DataFileName(SiteHistoryName(site)), "2008-06-01_10:00:00|Google|" + count + "\r\n");
    Start();
    ASSERT_EQ(m_w->Tree().Root()->childCount(), 3);
    EXPECT_EQ(Site(0)->text(0), "a?.com");
    EXPECT_EQ(Site(2)->text(0), "a?.com");
    // Two of the labels read the same, so only the count in the grid tells whether the node led to
    // its own file.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        m_w->Tree().rztSite()->setCurrentItem(Site(i));
        ASSERT_EQ(Rows(), 1);
        EXPECT_EQ(Cell(2, 0), counts[i].second);
    }

    // The site list finds them by their bytes.
    EditTo(Site(0)->child(0), "k2");
    EXPECT_NE(SiteXml().find("<Site Target=\"" + ff + "\"><keyword>k2</keyword></Site>"), std::string::npos)
        << SiteXml();
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / DataFileName(KeywordHistoryName(ff, "k2"))));
    // A file under the label's text would mean that the displayed name had been used in place of
    // the bytes.
    EXPECT_FALSE(std::filesystem::exists(m_ws / "data" / "K_a?.com_k2.dat"));
    EditTo(Site(1), "x.com");
    EXPECT_NE(SiteXml().find("<Site Target=\"" + ff + "\"><keyword>k2</keyword></Site><Site Target=\"x.com\"/>"
                             "<Site Target=\"" + q + "\"/>"),
              std::string::npos)
        << SiteXml();
    EXPECT_TRUE(Boxes().empty());
    // The label accepted as shown is the third site's name: refused, the node keeps its own.
    EditTo(Site(0), q);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "已经存在[a?.com]！");
    // Moving to another node and back makes the pane load again; the first site's own count shows
    // that the node still holds its original bytes.
    m_w->Tree().rztSite()->setCurrentItem(Site(2));
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(2, 0), "11");
}

TEST_F(MainWindowTest, RenamingASiteTwiceChangesTheSameEntry) {
    StartStandard();
    EditTo(Site(0), "example.net");
    // The second rename has to look for the entry under the name the first one gave it; searching
    // for a.com would find nothing.
    EditTo(Site(0), "example.org");
    EXPECT_NE(SiteXml().find("<Site Target=\"example.org\"><keyword>k1</keyword>"), std::string::npos) << SiteXml();
    EXPECT_EQ(SiteXml().find("example.net"), std::string::npos);
    // Files of the intermediate name stay on disk: a rename makes files for the new name and
    // deletes none. The keywords get files under the new site name too, since their file names
    // contain it.
    for (const char* f : {"S_example.net.dat", "L_example.net.dat", "S_example.org.dat", "L_example.org.dat",
                          "K_example.org_k1.dat", "K_example.org_足球.dat"})
        EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / f)) << f;
}

TEST_F(MainWindowTest, AfterARenameTheViewShowsTheNewNamesHistory) {
    StartStandard();
    m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|Google|1\r\n");
    // The new name already has a history of two runs. The rename must neither overwrite that file
    // nor leave the one run of a.com in the grid.
    m_ws.Write("data/S_example.net.dat", "2008-06-02_10:00:00|Google|2\r\n2008-06-03_10:00:00|Google|3\r\n");
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    ASSERT_EQ(Rows(), 1);
    EditTo(Site(0), "example.net");
    // The node stays the current one during the rename, so no change of selection brings the new
    // title and rows; the rename has to refresh the view itself.
    EXPECT_EQ(m_w->History().pnTitle()->text(), "[example.net]的网页收录量");
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, 0), "2008-06-03_10:00:00");
    EXPECT_EQ(Site(0)->toolTip(0), "example.net");
}

TEST_F(MainWindowTest, NewKeywordOnAKeywordGoesUnderItsSite) {
    StartStandard();
    m_w->Tree().rztSite()->setCurrentItem(Site(0)->child(0));
    m_w->Tree().actNewKeyExecute();
    // With a keyword current, the new one becomes its sibling, index 2 under the same site, and
    // not its child.
    QTreeWidgetItem* node = Site(0)->child(2);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(0), "New Keyword");
    EditTo(node, "seo tools");
    // The pattern runs into b.com's entry, which proves the keyword is the last one of a.com.
    EXPECT_NE(SiteXml().find("<keyword>seo tools</keyword></Site><Site Target=\"b.com\">"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / "K_a.com_seo tools.dat"));
}

TEST_F(MainWindowTest, DeleteAsksAndKeepsHistoryFiles) {
    StartStandard();
    m_ws.Write("data/S_a.com.dat", "x\r\n");
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    MessageBox::setNextAnswer(QMessageBox::No);
    m_w->Tree().actDelExecute();
    // The latest box is read, whatever may have been shown before it.
    EXPECT_EQ(Boxes().back().text, "是否删除站点“ a.com” 及其关键字？");
    EXPECT_EQ(Boxes().back().buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(m_w->Tree().Root()->childCount(), 2);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_w->Tree().actDelExecute();
    EXPECT_EQ(m_w->Tree().Root()->childCount(), 1);
    EXPECT_EQ(SiteXml().find("a.com"), std::string::npos);
    // Deleting takes the site out of the tree and the list only; its history stays on disk.
    EXPECT_TRUE(std::filesystem::exists(m_ws / "data" / "S_a.com.dat"));

    // With a.com gone, index 0 is now b.com.
    m_w->Tree().rztSite()->setCurrentItem(Site(0)->child(0));
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_w->Tree().actDelExecute();
    EXPECT_EQ(Boxes().back().text, "是否删除关键字“ k1 ”？");
    EXPECT_EQ(Site(0)->childCount(), 0);
    EXPECT_NE(SiteXml().find("<Site Target=\"b.com\"/>"), std::string::npos);
}

TEST_F(MainWindowTest, RootTickReachesSitesOnly) {
    StartStandard();
    m_w->Tree().Root()->setCheckState(0, Qt::Checked);
    // The root passes its tick down one level, to the sites; the keywords below keep their own.
    EXPECT_EQ(Site(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Site(1)->checkState(0), Qt::Checked);
    EXPECT_EQ(Site(0)->child(0)->checkState(0), Qt::Unchecked);
    Site(1)->setCheckState(0, Qt::Unchecked);
    // Its mark says partly ticked: not every site, no keyword.
    EXPECT_EQ(m_w->Tree().Root()->checkState(0), Qt::PartiallyChecked);
    m_w->Tree().Root()->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(Site(0)->checkState(0), Qt::Unchecked);
    Site(0)->child(0)->setCheckState(0, Qt::Checked);
    // Nor does a tick travel upwards: a ticked keyword leaves its site unticked.
    EXPECT_EQ(Site(0)->checkState(0), Qt::Unchecked);
}

TEST_F(MainWindowTest, TreePopupEnablesByLevel) {
    StartStandard();
    // The popup's handler is called with the node directly, so its effect on the actions can be
    // checked without opening a menu.
    m_w->Tree().pmTreePopup(m_w->Tree().Root());
    EXPECT_FALSE(m_w->Tree().actNewKey()->isEnabled());
    EXPECT_FALSE(m_w->Tree().actEdit()->isEnabled());
    EXPECT_FALSE(m_w->Tree().actDel()->isEnabled());
    EXPECT_TRUE(m_w->Tree().actNewSite()->isEnabled());
    m_w->Tree().pmTreePopup(Site(0)->child(0));
    // A new keyword is possible on a keyword as well, as it goes under the same site.
    EXPECT_TRUE(m_w->Tree().actNewKey()->isEnabled());
    EXPECT_TRUE(m_w->Tree().actEdit()->isEnabled());
    EXPECT_TRUE(m_w->Tree().actDel()->isEnabled());
    // The root's text cannot be edited.
    EXPECT_FALSE(m_w->Tree().rztSiteEditing(m_w->Tree().Root()));
}

TEST_F(MainWindowTest, HistoryViewOfASite) {
    StartStandard();
    // Two runs in three lines: both engines on 06-01, only Google on 06-02. Lines with one stamp
    // share a grid row, so there are two rows, newest first, and the missing value is an empty
    // cell.
    m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|Google|120\r\n2008-06-01_10:00:00|" + G("百度") +
                                       "|300\r\n2008-06-02_10:00:00|Google|130\r\n");
    m_ws.Write("data/L_a.com.dat", "2008-06-01_10:00:00|Google|7\r\n");
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    EXPECT_EQ(m_w->History().pnTitle()->text(), "[a.com]的网页收录量");
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(Cell(1, 0), "2008-06-02_10:00:00");
    EXPECT_EQ(Cell(2, 0), "130");
    EXPECT_EQ(Cell(3, 0), "");
    EXPECT_EQ(Cell(2, 1), "120");
    EXPECT_EQ(Cell(3, 1), "300");
    // The chart's points follow the grid's order, so point 0 is the newest run, 130, and point 1
    // the older, 120.
    ASSERT_EQ(m_w->History().seLines()->count(), 2);
    EXPECT_EQ(m_w->History().seLines()->at(0).y(), 130);
    EXPECT_EQ(m_w->History().seLines()->at(1).y(), 120);
    EXPECT_EQ(m_w->History().ChartTitleLines(), (std::vector<std::string>{"[a.com]" + G("的网页收录历史曲线")}));

    // The chart menu switches the engine without reading the file again.
    std::filesystem::remove(m_ws / "data" / "S_a.com.dat");
    m_w->History().pmChart()->actions()[1]->trigger();
    EXPECT_EQ(m_w->History().ChartEngine(), 1);
    EXPECT_FALSE(m_w->History().pmChart()->actions()[0]->isChecked());
    // The file is gone, so the one point of 300 can only come from the runs already in memory.
    ASSERT_EQ(m_w->History().seLines()->count(), 1);
    EXPECT_EQ(m_w->History().seLines()->at(0).y(), 300);

    m_w->History().rbLink()->click();
    EXPECT_EQ(m_w->History().pnTitle()->text(), "[a.com]的网站外链数");
    // Switching to links does read from disk: the single run is the one in the L_ file.
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(2, 0), "7");
    EXPECT_EQ(m_w->History().seLines()->count(), 0); // 百度 has no link count

    // The root keeps the view; a site without a file empties the grid and the chart.
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root());
    EXPECT_EQ(m_w->History().pnTitle()->text(), "[a.com]的网站外链数");
    EXPECT_EQ(Cell(2, 0), "7");
    // The only value belongs to the engine picked in the chart menu earlier; the point found below
    // shows that the choice holds when the node changes.
    m_ws.Write("data/L_b.com.dat", "2008-06-01_10:00:00|" + G("百度") + "|9\r\n");
    m_w->Tree().rztSite()->setCurrentItem(Site(1));
    EXPECT_EQ(m_w->History().seLines()->count(), 1);
    std::filesystem::remove(m_ws / "data" / "L_a.com.dat");
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    // An empty grid still has one row, and it is blank, so a row count of 1 alone does not mean
    // that there is a run.
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(1, 0), "");
    EXPECT_EQ(m_w->History().seLines()->count(), 0);
    EXPECT_TRUE(m_w->History().ChartEngines().empty());
    EXPECT_TRUE(m_w->Tree().sbDel()->isEnabled());
}

TEST_F(MainWindowTest, HistoryViewOfAKeywordAndBadLines) {
    StartStandard();
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|7|1\r\n");
    // A keyword shows its ranks from the K_ file, whose lines have a fourth field after the value;
    // the grid shows only the value, 7.
    m_w->Tree().rztSite()->setCurrentItem(Site(0)->child(0));
    EXPECT_EQ(m_w->History().pnTitle()->text(), "[a.com]中[k1]的关键字排名");
    EXPECT_EQ(Cell(2, 0), "7");
    EXPECT_TRUE(Boxes().empty());
    // A short line stops the load with a list-index error in the standard display (no full
    // stop after a closing parenthesis, which sorts below ".").
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|7|1\r\n\r\n");
    // Choosing the current node again would not count as a change, so the test goes to another
    // site and back to make the pane read the rewritten file.
    m_w->Tree().rztSite()->setCurrentItem(Site(1));
    m_w->Tree().rztSite()->setCurrentItem(Site(0)->child(0));
    ASSERT_EQ(Boxes().size(), 1u);
    // The blank second line has no fields at all, so already field 0 is out of bounds.
    EXPECT_EQ(Boxes()[0].text, "List index out of bounds (0)");
    // A value that is not a number stops the chart with a conversion error.
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|x\r\n");
    m_w->Tree().rztSite()->setCurrentItem(Site(1));
    m_w->Tree().rztSite()->setCurrentItem(Site(0)->child(0));
    EXPECT_EQ(Boxes().back().text, "'x' is not a valid integer value.");
}

TEST_F(MainWindowTest, MaintenanceCommandsRewriteTheShownFile) {
    StartStandard();
    // Four lines for two runs: a zero, an empty value and two counts to keep.
    auto file = m_ws.Write("data/L_a.com.dat", "2008-06-01_10:00:00|Google|0\r\n2008-06-01_10:00:00|" + G("百度") +
                                                   "|\r\n2008-06-02_10:00:00|Google|5\r\n2008-06-02_10:00:00|" +
                                                   G("百度") + "|6\r\n");
    // Links are chosen before the site, so the L_ file is the one shown and the one both commands
    // rewrite.
    m_w->History().rbLink()->click();
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    ASSERT_EQ(Rows(), 2);
    m_w->History().grid()->setCurrentIndex(m_w->History().gridModel()->index(1, 1));
    // Cleaning asks first, with the count.
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_w->History().actGCExecute();
    // Only the line with 0 goes. An empty value is not a zero, and its line stays as it was.
    EXPECT_EQ(ReadAll(file), "2008-06-01_10:00:00|" + G("百度") + "|\r\n2008-06-02_10:00:00|Google|5\r\n"
                             "2008-06-02_10:00:00|" + G("百度") + "|6\r\n");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "将删除1条数值为0的记录（网页收录或外部链接为0、关键字未找到排名），确定吗？");
    // Row 0 is the newest run, 06-02. Deleting it removes the lines of both engines, since a run
    // is all the lines with its stamp.
    m_w->History().grid()->selectRow(0);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_w->History().actDelRowExecute();
    EXPECT_EQ(ReadAll(file), "2008-06-01_10:00:00|" + G("百度") + "|\r\n");
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(1, 0), "2008-06-01_10:00:00");
    // Deleting asks first, naming the run.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, "确定要删除[2008-06-02_10:00:00]采集的数据吗？");
}

TEST_F(MainWindowTest, DeleteRowNeedsASelectionAsksAndDeletesEverySelectedRun) {
    StartStandard();
    auto file = m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|Google|1\r\n2008-06-02_10:00:00|Google|2\r\n"
                                                   "2008-06-03_10:00:00|Google|3\r\n");
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    ASSERT_EQ(Rows(), 3);
    // Nothing chosen (as after any reload): the command is off and does nothing.
    EXPECT_FALSE(m_w->History().actDelRow()->isEnabled());
    // The command is called past its disabled action, so it has to check the selection itself,
    // before it asks.
    m_w->History().actDelRowExecute();
    EXPECT_TRUE(Boxes().empty());
    // Two runs chosen, the answer No: nothing goes.
    auto* sel = m_w->History().grid()->selectionModel();
    // One cell with the Rows flag selects its whole row. Rows 0 and 2 are the runs of 06-03 and
    // 06-01, which leaves an unselected run between them.
    sel->select(m_w->History().gridModel()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(m_w->History().gridModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(m_w->History().actDelRow()->isEnabled());
    MessageBox::setNextAnswer(QMessageBox::No);
    m_w->History().actDelRowExecute();
    ASSERT_EQ(Boxes().size(), 1u);
    // The question names the topmost selected run and gives the number of runs, here 2.
    EXPECT_EQ(Boxes()[0].text, "确定要删除[2008-06-03_10:00:00]等2次采集的数据吗？");
    EXPECT_EQ(Rows(), 3);
    // Yes: both go, the one between them stays.
    MessageBox::clearShown();
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_w->History().actDelRowExecute();
    EXPECT_EQ(ReadAll(file), "2008-06-02_10:00:00|Google|2\r\n");
    EXPECT_EQ(Rows(), 1);
    EXPECT_FALSE(m_w->History().actDelRow()->isEnabled()); // the reload left nothing chosen
}

TEST_F(MainWindowTest, CopyPutsTheSelectedCellsOnTheClipboardAsTabSeparatedText) {
    StartStandard();
    m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|Google|1\r\n2008-06-01_10:00:00|" + G("百度") +
                                       "|7\r\n2008-06-02_10:00:00|Google|2\r\n");
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    ASSERT_EQ(Rows(), 2);
    m_w->History().grid()->selectAll();
    m_w->History().actCopy()->trigger();
    // Tabs stand between the cells and a line break ends each row, starting with the row number.
    // The newest run has no value for the second engine, so its line ends in a tab and an empty
    // cell.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "1\t2008-06-02_10:00:00\t2\t\n2\t2008-06-01_10:00:00\t1\t7\n");
}

TEST_F(MainWindowTest, MaintenanceOnAnEmptyGridDoesNothing) {
    StartStandard();
    // The file exists but holds no lines. The blank row the grid shows for it must not be taken
    // for a run to delete or clean.
    auto file = m_ws.Write("data/S_a.com.dat", "");
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    m_w->History().actDelRowExecute();
    m_w->History().actGCExecute();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadAll(file), "");
}

TEST_F(MainWindowTest, ErrorDisplay) {
    StartStandard();
    // A full stop is added unless the last character is a full stop or sorts below it. "abc" gets
    // one, "abc " keeps its blank as the space sorts lower, an empty text stays empty, and a
    // Chinese mark, whose bytes are higher, gets one.
    struct Case {
        std::string message;
        QString shown;
    } cases[] = {{"abc", "abc."}, {"abc.", "abc."}, {"abc ", "abc "}, {"", ""}, {G("完毕！"), "完毕！."}};
    for (const Case& c : cases) {
        MessageBox::clearShown();
        // The handler is given the exception object directly; nothing has to be thrown through the
        // event loop.
        AppEvents::AppEventsException(EMorvane(c.message));
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, c.shown);
        EXPECT_EQ(Boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(Boxes()[0].title, "Morvane       ");
    }
    // An XML error shows the main document's last parse record.
    m_ws.Write("bad.xml", "<a>\n<b>\n</c>\n");
    XmlDocument doc;
    // The closing tag on the third line does not match the open element b, so parsing fails there,
    // and the document keeps that line and its text for the message.
    ASSERT_FALSE(doc.Load(m_ws / "bad.xml"));
    AppEvents::SetDomDoc(&doc);
    MessageBox::clearShown();
    AppEvents::AppEventsException(EXMLLoadError(G("请重新下载该文档或手工修改！")));
    ASSERT_EQ(Boxes().size(), 1u);
    // An XML error offers Abort, where the plain errors above offer Ok.
    EXPECT_EQ(Boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Abort));
    EXPECT_TRUE(Boxes()[0].text.contains("在第3行")) << Boxes()[0].text.toStdString();
    EXPECT_TRUE(Boxes()[0].text.contains("\r\n错误文本: </c>\r\n\r\n提示信息: 请重新下载该文档或手工修改！"));
    // The document is local to this test, so the handler is pointed back at the window's own
    // before it goes out of scope.
    AppEvents::SetDomDoc(m_w->DomDoc());
}

TEST_F(MainWindowTest, CollectionChecksOnlineAndEngines) {
    StartStandard();
    // Replaced after the start, so the command has to ask for the state again and not rely on what
    // the status panel showed.
    SetOnlineSource([] { return false; });
    m_w->Run().actGetExecute();
    ASSERT_EQ(Boxes().size(), 1u);
    // No engine is ticked either, yet only the offline message comes: the connection is checked
    // first and ends the command.
    EXPECT_EQ(Boxes()[0].text, "系统没有联网，无法搜索数据！");
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Error);
    SetOnlineSource([] { return true; });
    m_w->Run().actGetExecute();
    EXPECT_EQ(Boxes()[1].text, "请至少选择一个搜索引擎！");
    EXPECT_EQ(Boxes()[1].kind, MessageBox::Kind::Information);
    // One click ticks all engines and the next unticks them.
    m_w->Engines().cbAllSe()->click();
    EXPECT_EQ(m_w->Engines().clbEng()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(m_w->Engines().clbEng()->item(1)->checkState(), Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    EXPECT_EQ(m_w->Engines().clbEng()->item(1)->checkState(), Qt::Unchecked);
}

} // namespace
} // namespace morvane::gui
