// A run stopped part-way, as the window shows it: the stopped queries are counted apart
// from the done and the failed ones in the status bar, their grey cells say 已停止, and
// the failures list can hide them.
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "query/journal.h"
#include "query/worker.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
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

class StoppedRunWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A answers both counts, B fails them with 500, C never answers.
        auto engine = [&](const std::string& name, const std::string& site, const std::string& link) {
            return "<Serach Target=\"t-" + name + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" +
                   server.Url(site) + "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
                   "</regexpr></site><link><url>" + server.Url(link) + "</url><regexpr>" +
                   G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></link><keyword><url>" +
                   server.Url("/silent") + "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
        };
        WriteEngines(engine("A", "/gbk/count?n=5&amp;s={$SITE}", "/gbk/count?n=7&amp;l={$SITE}") +
                     engine("B", "/status/500?s={$SITE}", "/status/500?l={$SITE}") +
                     engine("C", "/silent?s={$SITE}", "/silent?l={$SITE}"));
        WriteSites("<Site Target=\"a.com\"></Site>");
        Start();
        m_w->Run().StatusDelayMs = 0;
        m_w->Run().Timer1()->setInterval(60000); // the reload ten seconds in does not come into it
    }

    // Runs the site with every engine and stops it once A's and B's queries have ended
    // and C's two wait at the server.
    void RunAndStop() {
        m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
        m_w->Engines().cbAllSe()->click();
        m_w->Run().actGet()->trigger();
        ASSERT_EQ(RunningWorkers(), 6);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_w->statusPanel(1)->text() == "4/6"; }, 10000))
            << m_w->statusPanel(1)->text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.RequestCount() == 6; }, 5000));
        m_w->Run().actStop()->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 5000));
    }

    // The list the failures panel's click opens: its rows with every state of its check
    // box (the first as it opens), read and closed from inside its own loop.
    struct ListSeen {
        bool hasBox = false;
        bool boxChecked = false;
        std::vector<std::vector<QStringList>> rows; // as opened; then after each toggle
    };
    ListSeen ClickAndReadList() {
        ListSeen seen;
        QTimer::singleShot(50, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            auto* t = dlg->findChild<QTableWidget*>(QStringLiteral("tblFailures"));
            auto read = [&] {
                std::vector<QStringList> rows;
                for (int r = 0; t && r < t->rowCount(); ++r)
                    rows.push_back({t->item(r, 0)->text(), t->item(r, 1)->text(), t->item(r, 2)->text()});
                seen.rows.push_back(rows);
            };
            read();
            if (auto* box = dlg->findChild<QCheckBox*>(QStringLiteral("cbHideStopped"))) {
                seen.hasBox = true;
                seen.boxChecked = box->isChecked();
                box->click();
                read();
                box->click();
                read();
            }
            dlg->reject();
        });
        QMouseEvent click(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(m_w->statusPanel(2), &click);
        return seen;
    }

    test::TestServer server;
};

TEST_F(StoppedRunWindowTest, TheStatusCountsTheStoppedApartFromTheDoneAndTheFailed) {
    RunAndStop();
    // Not "6/6": four ended (two written, two failed), two were stopped.
    EXPECT_EQ(m_w->statusPanel(1)->text(), "已停止：4/6，停止 2");
    EXPECT_EQ(m_w->statusPanel(2)->text(), "失败 2");
    EXPECT_TRUE(m_w->statusPanel(2)->toolTip().contains("有2个查询失败"))
        << m_w->statusPanel(2)->toolTip().toStdString();
    EXPECT_FALSE(m_w->Run().actStop()->isEnabled());
}

TEST_F(StoppedRunWindowTest, AStoppedCellSaysSoInGreyWithTheStopAsItsReason) {
    RunAndStop();
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    auto* model = m_w->History().gridModel();
    ASSERT_EQ(model->rowCount(), 1);
    auto cell = [&](int column, int role) { return model->data(model->index(0, column), role); };
    EXPECT_EQ(cell(2, Qt::DisplayRole).toString(), "5");
    EXPECT_EQ(cell(3, Qt::DisplayRole).toString(), "失败");
    EXPECT_TRUE(cell(3, Qt::ToolTipRole).toString().contains("500")) << cell(3, Qt::ToolTipRole).toString().toStdString();
    EXPECT_EQ(cell(4, Qt::DisplayRole).toString(), "已停止");
    EXPECT_EQ(cell(4, Qt::ToolTipRole).toString(), "已停止");
    EXPECT_EQ(cell(4, Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
}

TEST_F(StoppedRunWindowTest, TheFailuresListHidesTheStoppedQueriesAndShowsThemOnRequest) {
    RunAndStop();
    const ListSeen seen = ClickAndReadList();
    ASSERT_TRUE(seen.hasBox);
    EXPECT_TRUE(seen.boxChecked); // at first the list matches the panel: failures only
    ASSERT_EQ(seen.rows.size(), 3u);
    ASSERT_EQ(seen.rows[0].size(), 2u);
    for (const QStringList& r : seen.rows[0]) {
        EXPECT_EQ(r[0], "B");
        EXPECT_TRUE(r[2].contains("500")) << r[2].toStdString();
    }
    ASSERT_EQ(seen.rows[1].size(), 4u);
    int stopped = 0;
    for (const QStringList& r : seen.rows[1])
        if (r[2] == "已停止") {
            ++stopped;
            EXPECT_EQ(r[0], "C");
        }
    EXPECT_EQ(stopped, 2);
    EXPECT_EQ(seen.rows[2], seen.rows[0]);
}

} // namespace
} // namespace morvane::gui
