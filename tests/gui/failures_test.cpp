/*
 * Drives the main window against a test HTTP server and prepared journal entries to check how
 * failed queries are shown: as a count in a status panel, as rows of a dialog opened from that
 * panel, and as grey cells in the history grid. The fixture writes the engine and site files
 * first; a test adds its journal and data lines before Open, so that the window finds them at
 * start-up. The dialog is modal, so timers queued before the click read and close it. Tests that
 * run queries wait until no worker is left before they read the results.
 */
#include "data/workspace.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "query/journal.h"
#include "query/worker.h"
#include "support/tempdir.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QRadioButton>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace morvane::gui {
namespace {

using test::G;

class FailuresPanelTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The site count answers, the link count fails with 500.
        WriteEngines("<Serach Target=\"t\"><name>" + G("百度") + "</name><charset>GB2312</charset><site><url>" +
                     server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" +
                     G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></site><link><url>" +
                     server.Url("/status/500?{$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
                     server.Url("/status/500") + "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>");
        // The site has no keyword, so a run over it asks only the site count and the link count.
        // With the link URL answering 500, that makes exactly one failure per run.
        WriteSites("<Site Target=\"a.com\"></Site>");
    }
    void Open() {
        Start();
        m_w->Run().StatusDelayMs = 0;
    }
    // The list the panel's click opens, read and closed from inside its own loop.
    std::vector<QStringList> ClickAndReadList() {
        std::vector<QStringList> rows;
        // Queued before the click, because the dialog's modal loop keeps sendEvent from returning;
        // only a timer firing inside that loop can reach the table.
        QTimer::singleShot(50, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            if (auto* t = dlg->findChild<QTableWidget*>(QStringLiteral("tblFailures")))
                for (int r = 0; r < t->rowCount(); ++r)
                    rows.push_back({t->item(r, 0)->text(), t->item(r, 1)->text(), t->item(r, 2)->text()});
            // Ends the modal loop, which lets sendEvent below return with the rows filled in.
            dlg->reject();
        });
        QMouseEvent click(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(m_w->statusPanel(2), &click);
        return rows;
    }
    // Constructed with the fixture, so its URLs are available when SetUp writes them into the
    // engine file.
    test::TestServer server;
};

TEST_F(FailuresPanelTest, AtStartUpThePanelCountsTheLatestRunsFailuresAndTheClickListsThem) {
    const auto data = m_ws.path() / "data";
    std::filesystem::create_directories(data);
    // The older run has a failure of its own; if runs were not told apart by number, the panel
    // would say 2 instead of 1.
    const int64_t older = BeginJournalRun(data);
    JournalQueryFailed(data, "2026-12-20_10:00:00", older, "E", "S_a.com.dat", "old");
    const int64_t latest = BeginJournalRun(data);
    JournalQueryOk(data, "2026-12-21_10:00:00", latest, "E", "S_a.com.dat", "5");
    JournalQueryFailed(data, "2026-12-21_10:00:00", latest, G("百度"), G("K_a.com_足球.dat"), "HTTP 503: x");
    JournalQueryFailed(data, "2026-12-21_10:00:00", latest, "E", "L_a.com.dat", G("已停止"));
    Open();
    // The stopped query is listed, but it did not fail; the list opens with it hidden.
    EXPECT_EQ(m_w->statusPanel(2)->text(), "失败 1");
    // Fires at 20 ms, ahead of the 50 ms timer in ClickAndReadList, so the box is clicked inside
    // the open dialog before the rows are read. A longer delay here would let the list be read
    // with the stopped query still hidden.
    QTimer::singleShot(20, [] {
        if (auto* dlg = QApplication::activeModalWidget())
            if (auto* box = dlg->findChild<QCheckBox*>(QStringLiteral("cbHideStopped")))
                box->click();
    });
    const auto rows = ClickAndReadList();
    ASSERT_EQ(rows.size(), 2u);
    // The second column is the journal's file name without its .dat ending.
    EXPECT_EQ(rows[0], (QStringList{"百度", "K_a.com_足球", "HTTP 503: x"}));
    EXPECT_EQ(rows[1], (QStringList{"E", "L_a.com", "已停止"}));
}

TEST_F(FailuresPanelTest, NoFailuresShowNothingAndARunOfTheWindowIsCountedWhenItEnds) {
    Open();
    EXPECT_EQ(m_w->statusPanel(2)->text(), "");
    EXPECT_TRUE(ClickAndReadList().empty()); // nothing to list: no dialog
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    // The wait spins the event loop while the queries run; reading the panel sooner could find it
    // still empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 10000));
    // One site and one engine give two queries: the site count succeeds with 5, the link count
    // gets the 500, hence 1.
    EXPECT_EQ(m_w->statusPanel(2)->text(), "失败 1");
    const auto rows = ClickAndReadList();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "百度");
    EXPECT_EQ(rows[0][1], "L_a.com");
    EXPECT_TRUE(rows[0][2].contains("500")) << rows[0][2].toStdString();
}

TEST_F(FailuresPanelTest, AFailedCellSaysSoInGreyWithItsReasonAndAnEngineNotRunStaysEmpty) {
    auto engine = [&](const std::string& name) {
        return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
               server.Url("/gbk/count?s={$SITE}") + "</url><regexpr>x</regexpr></site><link><url>" +
               server.Url("/gbk/count?l={$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
               server.Url("/gbk/count") + "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
    };
    // Replaces the single engine of SetUp, and has to happen before Open. Three engines give one
    // cell each for a value, a failure and no query at all.
    m_ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines>" + engine("A") + engine("B") +
                           engine("C") + "</SearchEngines>");
    const auto data = m_ws.path() / "data";
    m_ws.Write("data/S_a.com.dat", "2026-12-21_10:00:00|A|5\r\n");
    const int64_t run = BeginJournalRun(data);
    JournalQueryOk(data, "2026-12-21_10:00:00", run, "A", "S_a.com.dat", "5");
    // B has no line in the data file; its failure belongs to the row of A's value because both
    // carry the same stamp and the same file name.
    JournalQueryFailed(data, "2026-12-21_10:00:00", run, "B", "S_a.com.dat", "HTTP 503: busy");
    Open();
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    auto* model = m_w->History().gridModel();
    ASSERT_EQ(model->rowCount(), 1);
    // Engine columns start at 2, after the number and the date, so A, B and C are columns 2, 3 and
    // 4.
    auto cell = [&](int column, int role) { return model->data(model->index(0, column), role); };
    EXPECT_EQ(cell(2, Qt::DisplayRole).toString(), "5");
    EXPECT_EQ(cell(3, Qt::DisplayRole).toString(), "失败");
    EXPECT_EQ(cell(3, Qt::ToolTipRole).toString(), "HTTP 503: busy");
    EXPECT_EQ(cell(3, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    EXPECT_EQ(cell(4, Qt::DisplayRole).toString(), ""); // C did not run
    EXPECT_FALSE(cell(4, Qt::ToolTipRole).isValid());
    // The link view of the same site has no failure of its own.
    m_w->History().rbLink()->click();
    // B's journal entry names S_a.com.dat, the site count's file, so it must not colour the link
    // view.
    EXPECT_NE(model->data(model->index(0, 3), Qt::DisplayRole).toString(), "失败");
}

TEST_F(FailuresPanelTest, ASlowQuerysValueAppearsWithoutSelectingTheNodeAgain) {
    server.SetLatencyMs(300);
    Open();
    // 60 seconds is longer than both waits below together (10 s and 3 s), so a timed reload cannot
    // be what fills the cell.
    m_w->Run().Timer1()->setInterval(60000); // the reload ten seconds in does not come into it
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    // Cell takes the column first and then the row, the reverse of the model's index(row, column).
    EXPECT_EQ(m_w->History().gridModel()->Cell(2, 0), "");
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().cbAllSe()->click();
    m_w->Run().actGet()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 10000));
    // The value may reach the grid a little after the last worker ends, so this waits again
    // instead of checking once. The 5 is the n=5 of the site URL.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_w->History().gridModel()->Cell(2, 0) == "5"; }, 3000));
    EXPECT_EQ(m_w->Tree().rztSite()->currentItem(), m_w->Tree().Root()->child(0));
}

} // namespace
} // namespace morvane::gui
