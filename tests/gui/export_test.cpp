// 导出CSV… of the grid's pop-up menu: what the grid shows, as the file a spreadsheet opens.
#include "data/export.h"
#include "data/workspace.h"
#include "gui/common/filedialog.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "query/journal.h"
#include "support/catalogue.h"
#include "support/cli.h"
#include "support/tempdir.h"
#include "windowfixture.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kHeader = kBom + "No.,日期,Google,百度,\"Yahoo,CN\"\r\n";

using test::EngineXml;

class GridExportTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteEngines(EngineXml("Google") + EngineXml(G("百度")) + EngineXml("Yahoo,CN"));
        WriteSites("<Site Target=\"" + G("中文网.com") + "\"><keyword>" + G("足球") +
                   "</keyword></Site><Site Target=\"b.com\"/>");
    }
    void Start() {
        WindowTest::Start();
        ASSERT_TRUE(Boxes().empty());
    }
    // The command as the user reaches it: from the grid's pop-up menu.
    void Export(const std::filesystem::path& target) {
        QAction* action = nullptr;
        for (QAction* a : m_w->History().pmGrid()->actions())
            if (a->text() == "导出CSV…")
                action = a;
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled());
        FileDialog::setNextFileName(QString::fromStdString(target.string()));
        action->trigger();
    }
    std::vector<std::string> EngineNames() {
        std::vector<std::string> names;
        for (int i = 0; i < m_w->Engines().clbEng()->count(); ++i)
            names.push_back(gui::G(m_w->Engines().clbEng()->item(i)->text()));
        return names;
    }

    TempDir m_out;
};

TEST_F(GridExportTest, WritesTheShownRunsOfAGbkSiteWithAFailedCellAndOneNotAsked) {
    // Run 2: 百度's query failed (the journal says why; no history line): "失败"; Yahoo,CN
    // was not ticked: an empty field. Stamps as a spreadsheet reads a date and time.
    auto history = m_ws.Write("data/S_中文网.com.dat", "2008-06-01_10:00:00|Google|120\r\n2008-06-01_10:00:00|" +
                                                          G("百度") + "|300\r\n2008-06-01_10:00:00|Yahoo,CN|5\r\n"
                                                          "2008-06-02_10:00:00|Google|130\r\n");
    m_ws.Write("data/runs.log", JournalQueryLine("2008-06-02_10:00:00", 2, G("百度"), G("S_中文网.com.dat"), false,
                                                 G("网页下载失败")) + "\r\n");
    Start();
    m_w->Tree().rztSite()->setCurrentItem(Site(0));
    const std::string expected =
        kHeader + "1,2008-06-02 10:00:00,130,失败,\r\n2,2008-06-01 10:00:00,120,300,5\r\n";
    Export(m_out / "中文网.csv");
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(ReadAll(m_out / "中文网.csv"), expected);
    // The command line makes the same bytes from the file and the journal; on a pipe
    // without the byte-order mark unless asked for it.
    test::CliResult cli = test::RunCli("--workspace '" + m_ws.path().string() + "' export --site 中文网.com --bom");
    EXPECT_EQ(cli.status, 0) << cli.out;
    EXPECT_EQ(cli.out, expected);
    cli = test::RunCli("--workspace '" + m_ws.path().string() + "' export --site 中文网.com");
    EXPECT_EQ(cli.status, 0) << cli.out;
    EXPECT_EQ(kBom + cli.out, expected);

    // The grid, not the file: a line appended since the view was loaded is not in it
    // until the view is.
    m_ws.Write("data/S_中文网.com.dat", ReadAll(history) + "2008-06-03_10:00:00|Google|140\r\n");
    Export(m_out / "again.csv");
    EXPECT_EQ(ReadAll(m_out / "again.csv"), expected);
}

TEST_F(GridExportTest, KeywordAndEmptyViews) {
    m_ws.Write("data/K_中文网.com_足球.dat",
               "2008-06-01_10:00:00|" + G("百度") + "|3|1\r\n2008-06-02_10:00:00|Google|0|0\r\n");
    m_ws.Write("data/S_b.com.dat", "");
    Start();
    // Nothing shown yet: the header alone.
    Export(m_out / "start.csv");
    EXPECT_EQ(ReadAll(m_out / "start.csv"), kHeader);

    m_w->Tree().rztSite()->setCurrentItem(Site(0)->child(0));
    Export(m_out / "keyword.csv");
    // A rank of 0 is the site not found, in the grid and in the file.
    EXPECT_EQ(m_w->History().gridModel()->data(m_w->History().gridModel()->index(0, 2), Qt::DisplayRole).toString(),
              "未找到");
    EXPECT_EQ(ReadAll(m_out / "keyword.csv"),
              kHeader + "1,2008-06-02 10:00:00,未找到,,\r\n2,2008-06-01 10:00:00,,3,\r\n");

    // An empty file and a missing one leave the grid's empty row, which is no run.
    m_w->Tree().rztSite()->setCurrentItem(Site(1));
    ASSERT_EQ(m_w->History().gridModel()->rowCount(), 1);
    Export(m_out / "empty.csv");
    EXPECT_EQ(ReadAll(m_out / "empty.csv"), kHeader);
    m_w->History().rbLink()->click();
    Export(m_out / "missing.csv");
    EXPECT_EQ(ReadAll(m_out / "missing.csv"), kHeader);
    EXPECT_TRUE(MessageBox::shown().empty());
}

TEST_F(GridExportTest, CancelledOrRefusedDialogLeavesFilesAsTheyWere) {
    m_ws.Write("data/S_b.com.dat", "2008-06-01_10:00:00|Google|1\r\n");
    Start();
    m_w->Tree().rztSite()->setCurrentItem(Site(1));

    // Cancelled: nothing written, nothing said.
    Export("");
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_out.path()));

    // A name that cannot be written: the error is shown and no file appears.
    auto plain = m_out.Write("plain", "keep");
    std::filesystem::create_directory(m_out / "dir.csv");
    struct Case {
        std::filesystem::path target;
        QString message;
    } cases[] = {
        {plain / "x.csv", "无法写入文件"},
        {m_out / "dir.csv", "不是普通文件"},
        {"/dev/full", "“/dev/full”不是普通文件"},
    };
    for (const Case& c : cases) {
        MessageBox::clearShown();
        Export(c.target);
        ASSERT_EQ(MessageBox::shown().size(), 1u) << c.target;
        EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Error) << c.target;
        EXPECT_TRUE(MessageBox::shown()[0].text.contains(c.message)) << MessageBox::shown()[0].text.toStdString();
    }
    EXPECT_EQ(ReadAll(plain), "keep");
    EXPECT_TRUE(std::filesystem::is_empty(m_out / "dir.csv"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_out.path()), {}), 2);

    // After all that the command still writes, over an existing file.
    MessageBox::clearShown();
    auto existing = m_out.Write("b.csv", std::string(1000, 'z'));
    Export(existing);
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(ReadAll(existing), kHeader + "1,2008-06-01 10:00:00,1,,\r\n");
}

} // namespace
} // namespace morvane::gui
