// The alerts of the window: two runs of the window against the test server (7 then 12),
// one line in data/alerts.log and one desktop notification to a notification server of the
// test's own on a private session bus; the list "提醒记录" opening the alert's node; the
// settings dialog's page "提醒" read from and written to section Alerts.
#include "data/inifile.h"
#include "data/proxy.h"
#include "gui/dialogs/tdlgalerts.h"
#include "gui/dialogs/tdlgset.h"
#include "query/alerts.h"
#include "query/worker.h"
#include "support/notifybus.h"
#include "support/scopedenv.h"
#include "support/testserver.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace morvane::gui {
namespace {

using test::G;

class AlertsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Three pages of ten links, a.com at overall position rank.
        server.Get("/serp", [this](const httplib::Request& req, httplib::Response& res) {
            // The page number comes from the keyword address, where {$INDEX} fills p. With ten
            // links a page, rank 12 is the second link of page 2: (2 - 1) * 10 + 2.
            const int page = std::stoi(req.get_param_value("p"));
            std::vector<std::string> links;
            for (int i = 1; i <= 10; ++i) {
                const int position = (page - 1) * 10 + i;
                links.push_back(position == rank.load() ? "http://a.com/x"
                                                        : "http://www.f" + std::to_string(position) + ".com/x");
            }
            res.set_content(test::ResultsHtml(links, false), "text/html; charset=gb2312");
        });
        // The engine has three queries: two counts for the site and one ranking for the keyword.
        // Ampersands in the addresses are written as "&amp;" because this text becomes part of an
        // XML file. Three pages let the run see positions 1 to 30.
        WriteEngines("<Serach Target=\"t-demo\"><name>" + G("演示搜索") + "</name><charset>GB2312</charset><site><url>" +
                     server.Url("/gbk/count?n=5&amp;s={$SITE}") + "</url><regexpr>" + G("找到相关网页约+[\\d\\,\\.]+篇") +
                     "</regexpr></site><link><url>" + server.Url("/gbk/count?n=7&amp;s={$SITE}") + "</url><regexpr>" +
                     G("找到相关网页约+[\\d\\,\\.]+篇") + "</regexpr></link><keyword><url>" +
                     server.Url("/serp?q={$KEYWORD}&amp;p={$INDEX}") +
                     "</url><regexpr>href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\""
                     "</regexpr><page>3</page></keyword></Serach>");
        WriteSites("<Site Target=\"a.com\"><keyword>" + G("足球") + "</keyword></Site>");
        // LeaveTop is off because 7 to 12 also leaves the top 10, the default limit; left on, it
        // could raise an alert besides the drop.
        m_ws.Write("Fennix.ini", "[Alerts]\r\nDrop=3\r\nLeaveTop=0\r\n");
    }
    // One run of the window over everything; true once its alerts are taken.
    bool RunAll(QSignalSpy& taken) {
        // The spy keeps the signals of earlier runs, so the wait below must look for one more than
        // now.
        const qsizetype before = taken.count();
        QTreeWidgetItem* site = m_w->Tree().Root()->child(0);
        site->setCheckState(0, Qt::Checked);
        site->child(0)->setCheckState(0, Qt::Checked);
        // Clicked only while the engine is not ticked, so a later run does not click the box
        // again.
        if (!m_w->Engines().Ticked().at(0))
            m_w->Engines().cbAllSe()->click();
        m_w->Run().actGet()->trigger();
        // Waits in the event loop, so the window can handle what its workers send. Both conditions
        // are needed: no worker is left and the alerts of this run were announced. After 20
        // seconds it gives up and returns false.
        return QTest::qWaitFor([&] { return RunningWorkers() == 0 && taken.count() > before; }, 20000);
    }

    test::TestServer server;
    // The order of these members counts: the bus needs the directory, and the environment variable
    // needs the address of the bus. They are destroyed in reverse, so the variable is restored
    // before the bus goes. All exist before SetUp runs, and so before a window can look for a
    // session bus.
    test::TempDir busDir;
    test::PrivateBus bus{busDir.path()};
    test::ScopedEnv busAddress{"DBUS_SESSION_BUS_ADDRESS", bus.Address()};
    // Atomic because the test changes it while the handler reads it on a thread of the server.
    std::atomic<int> rank{7};
};

TEST_F(AlertsWindowTest, ADropAfterAWindowRunIsLoggedNotifiedListedAndOpensItsNode) {
    ASSERT_FALSE(bus.Address().empty());
    test::NotificationServer notifications(bus.Address(), false);
    Start();
    // Takes out the pause between pages and the status delay, so that four runs stay quick.
    m_w->Run().PagePause = [](int) {};
    m_w->Run().StatusDelayMs = 0;
    QSignalSpy taken(&m_w->Run(), &RunController::AlertsTaken);

    ASSERT_TRUE(RunAll(taken));
    // The first run has no earlier rank to compare with, so position 7 raises nothing, although it
    // lies in the top 10.
    EXPECT_EQ(taken.last().at(0).toInt(), 0);
    rank = 12;
    ASSERT_TRUE(RunAll(taken));
    // From 7 to 12 is a loss of 5 places, above the limit of 3.
    EXPECT_EQ(taken.last().at(0).toInt(), 1);
    // Equal ranks: no alert, no notification.
    ASSERT_TRUE(RunAll(taken));
    EXPECT_EQ(taken.last().at(0).toInt(), 0);

    const std::vector<AlertHit> logged = ReadAlerts(m_ws.path() / "data");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].Rule, AlertRule::Drop);
    EXPECT_EQ(logged[0].From, 7);
    EXPECT_EQ(logged[0].To, 12);
    const std::vector<test::Received> calls = notifications.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Summary, "排名提醒：1 项");
    // Only the first line of the body is compared. Without a line break find gives npos, and
    // substr then takes the whole text.
    EXPECT_EQ(calls[0].Body.substr(0, calls[0].Body.find('\n')), "足球 7→12（演示搜索）");

    // The list, from the window's command: the alert, and a double-click opens its keyword.
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root());
    // The selection was put on the root first, so the keyword found selected later can only come
    // from the double-click.
    m_w->actAlerts()->trigger();
    TdlgAlerts* list = m_w->AlertsDialog();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(list->isModal());
    ASSERT_EQ(list->tblAlerts->rowCount(), 1);
    EXPECT_EQ(list->tblAlerts->item(0, 1)->text(), "排名下降至少3位");
    EXPECT_EQ(list->tblAlerts->item(0, 3)->text(), "足球");
    EXPECT_EQ(list->tblAlerts->item(0, 5)->text(), "7→12");
    // The signal is sent directly, without mouse events, so the check does not depend on where the
    // row is drawn.
    emit list->tblAlerts->cellDoubleClicked(0, 0);
    QTreeWidgetItem* current = m_w->Tree().rztSite()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(0), "足球");
    EXPECT_EQ(current->parent(), m_w->Tree().Root()->child(0));

    // 12 then 9 enters the top 10 (on by default);
    // the open list follows the log, the newest first.
    rank = 9;
    ASSERT_TRUE(RunAll(taken));
    EXPECT_EQ(taken.last().at(0).toInt(), 1);
    list->Reload();
    ASSERT_EQ(list->tblAlerts->rowCount(), 2);
    EXPECT_EQ(list->tblAlerts->item(0, 1)->text(), "进入前10");
    EXPECT_EQ(list->tblAlerts->item(0, 5)->text(), "12→9");
    // One for the drop and one for entering the top 10; the runs without an alert added none.
    EXPECT_EQ(notifications.Calls().size(), 2u);
}

TEST_F(AlertsWindowTest, TheSettingsPageShowsAndSavesSectionAlerts) {
    // Replaces the settings from SetUp. LeaveTop and Engine are missing on purpose, to show their
    // defaults, and section Collect is there to show that saving leaves other sections alone.
    m_ws.Write("Fennix.ini", "[Alerts]\r\nDrop=5\r\nEnterTop=0\r\nFallOut=0\r\nTag=" + G("重要") +
                                 "\r\n[Collect]\r\nPerEngine=2\r\n");
    {
        TdlgSet d;
        ASSERT_EQ(d.pcSettings->count(), 3);
        EXPECT_EQ(d.pcSettings->tabText(2), "提醒");
        EXPECT_EQ(d.seAlertDrop->value(), 5);
        EXPECT_EQ(d.seAlertEnterTop->value(), 0);
        // Zero means that the rule is off, and the box shows a word instead of the number.
        EXPECT_EQ(d.seAlertEnterTop->text(), "关闭");
        EXPECT_EQ(d.seAlertLeaveTop->value(), 10); // the default
        EXPECT_FALSE(d.cbAlertFallOut->isChecked());
        EXPECT_TRUE(d.cbAlertEngine->isChecked());
        EXPECT_EQ(d.edtAlertTag->text(), "重要");
        d.seAlertDrop->setValue(0);
        d.seAlertEnterTop->setValue(20);
        d.cbAlertFallOut->setChecked(true);
        d.cbAlertEngine->setChecked(false);
        // A tag of blanks only is accepted and saved as an empty one.
        d.edtAlertTag->setText("  ");
        d.btnOk->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    const AlertSettings saved = LoadAlertSettings(SettingsFile(m_ws.path()));
    EXPECT_EQ(saved.Drop, 0);
    EXPECT_EQ(saved.EnterTop, 20);
    EXPECT_EQ(saved.LeaveTop, 10);
    EXPECT_TRUE(saved.FallOut);
    EXPECT_FALSE(saved.Engine);
    EXPECT_EQ(saved.Tag, "");
    // The value written above is still there after the dialog saved its own sections.
    EXPECT_EQ(IniFile(SettingsFile(m_ws.path())).ReadInteger("Collect", "PerEngine", 0), 2);

    // A tag no keyword can have is refused, and nothing is written.
    TdlgSet d;
    d.edtAlertTag->setText(QStringLiteral("a\tb"));
    d.btnOk->click();
    EXPECT_NE(d.result(), QDialog::Accepted);
    ASSERT_FALSE(Boxes().empty());
    EXPECT_TRUE(Boxes().back().text.startsWith("提醒的标签无效")) << Boxes().back().text.toStdString();
    // The dialog stays open on the page with the wrong field, so the user sees what to correct.
    EXPECT_EQ(d.pcSettings->currentIndex(), 2);
    // Still the 20 from the first dialog.
    EXPECT_EQ(LoadAlertSettings(SettingsFile(m_ws.path())).EnterTop, 20);
}

} // namespace
} // namespace morvane::gui
