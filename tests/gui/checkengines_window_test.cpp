// The window's health check: "引擎体检…" checks the engines off the main thread while the
// window goes on, shows each engine's row in a dialog that is not modal, keeps the checks
// in data/engines.log and marks the engine list; the dialog edits engines.ini; the
// wizard's last page checks the engine being built; the wizard's 完成 reloads the list,
// after the run that is going when there is one.
#include "data/catalogue.h"
#include "data/enginesettings.h"
#include "data/history.h"
#include "data/workspace.h"
#include "gui/dialogs/tdlgcheck.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/wizard/tdlgse.h"
#include "query/healthcheck.h"
#include "query/worker.h"
#include "support/testserver.h"
#include "windowfixture.h"
#include "xml/xmldocument.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace morvane::gui {
namespace {

using test::G;
using test::TestServer;

const char* const kVerification = "<html><head><title>安全验证</title></head><body>网络异常，请输入验证码后继续访问</body></html>";
const std::string kCountExpr = "找到相关网页约+[\\d\\,\\.]+篇";
const std::string kLinkExpr = "href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&amp;]+\\starget=\"_blank\"";

struct EngineUrls {
    std::string target, name; // name UTF-8
    std::string site, link, key;
};

std::string EngineXml(const EngineUrls& e) {
    return "<Serach Target=\"" + e.target + "\"><name>" + G(e.name) + "</name><charset>GB2312</charset><site><url>" +
           e.site + "</url><regexpr>" + G(kCountExpr) + "</regexpr></site><link><url>" + e.link + "</url><regexpr>" +
           G(kCountExpr) + "</regexpr></link><keyword><url>" + e.key + "</url><regexpr>" + kLinkExpr +
           "</regexpr><page>3</page></keyword></Serach>";
}

// One engine that works and one that answers a verification page; the verification page
// waits until the test lets it go (or a watchdog's time has passed), so a check or a run
// can be caught while it goes.
class WindowCheckTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        auto released = m_release.get_future().share();
        server.Get("/blocked/.*", [released](const httplib::Request&, httplib::Response& res) {
            released.wait_for(std::chrono::seconds(30));
            res.set_content(G(kVerification), "text/html; charset=gb2312");
        });
        WriteEngines(EngineXml(Healthy()) + EngineXml(Blocked()));
        WriteSites("<Site Target=\"a.com\"><keyword>" + G("鲜花") + "</keyword></Site>");
        Start();
        m_w->Run().PagePause = [](int) {};
        m_w->Run().StatusDelayMs = 300;
        m_w->Run().Timer1()->setInterval(60000);
    }
    void TearDown() override {
        Release();
        WindowTest::TearDown();
    }

    EngineUrls Healthy() const {
        return {"t-ok", "好", server.Url("/gbk/count?q={$SITE}"), server.Url("/gbk/count?q={$SITE}"),
                server.Url("/gbk/results?wd={$KEYWORD}&amp;pn={$COUNT}")};
    }
    EngineUrls Blocked() const {
        return {"t-block", "拦截", server.Url("/blocked/s?q={$SITE}"), server.Url("/blocked/l?q={$SITE}"),
                server.Url("/blocked/k?wd={$KEYWORD}&amp;pn={$COUNT}")};
    }
    void Release() {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }
    bool WaitForCheck() {
        return QTest::qWaitFor([&] { return m_w->CheckDialog() && !m_w->CheckDialog()->Checking(); }, 60000);
    }
    static QString Cell(QTableWidget* t, int row, int col) { return t->item(row, col)->text(); }
    fs::path Data() const { return m_ws.path() / "data"; }

    TestServer server;
    std::promise<void> m_release;
    bool m_released = false;
};

TEST_F(WindowCheckTest, TheCommandChecksEveryEngineWhileTheWindowGoesOn) {
    ASSERT_EQ(m_w->Engines().clbEng()->count(), 2);
    m_w->actCheck()->trigger();
    TdlgCheck* dlg = m_w->CheckDialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isModal());
    EXPECT_FALSE(m_w->actCheck()->isEnabled());
    QTableWidget* t = dlg->tblCheck;
    // Nothing ticked: every engine, each in its row while the check goes.
    ASSERT_EQ(t->rowCount(), 2);
    EXPECT_EQ(Cell(t, 0, 0), "好");
    EXPECT_EQ(Cell(t, 1, 0), "拦截");
    EXPECT_EQ(Cell(t, 1, 1), "体检中…");

    // The blocked engine's pages are held at the server: the window's timers fire meanwhile.
    int fired = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++fired; });
    tick.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired >= 5; }, 20000));
    EXPECT_TRUE(dlg->Checking());
    EXPECT_EQ(Cell(t, 1, 1), "体检中…");
    Release();
    ASSERT_TRUE(WaitForCheck());

    EXPECT_EQ(Cell(t, 0, 1), "正常");
    EXPECT_EQ(Cell(t, 0, 2), "");
    EXPECT_EQ(Cell(t, 1, 1), "被拦截");
    EXPECT_TRUE(Cell(t, 1, 2).contains("被搜索引擎拦截：验证码")) << Cell(t, 1, 2).toStdString();
    const QString stamp = Cell(t, 0, 3);
    EXPECT_EQ(stamp.size(), 19) << stamp.toStdString();
    EXPECT_TRUE(dlg->lblState->text().startsWith("体检完成：1个正常，1个异常")) << dlg->lblState->text().toStdString();
    EXPECT_TRUE(m_w->actCheck()->isEnabled());
    EXPECT_TRUE(Boxes().empty()) << Boxes().front().text.toStdString();

    // One line an engine in data/engines.log, keyed by Target.
    const std::vector<EngineHealth> log = LastEngineChecks(Data());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Target, "t-ok");
    EXPECT_EQ(log[0].Status, G("正常"));
    EXPECT_EQ(log[1].Target, "t-block");
    EXPECT_EQ(log[1].Status, G("被拦截"));

    // The list's marks: the healthy engine its check, the blocked one cooling with its check.
    QListWidget* list = m_w->Engines().clbEng();
    EXPECT_EQ(list->item(0)->toolTip(), "体检：正常（" + stamp + "）");
    EXPECT_FALSE(list->item(0)->icon().isNull());
    EXPECT_TRUE(m_w->Engines().Cooling(1));
    EXPECT_TRUE(list->item(1)->toolTip().startsWith("冷却中，至")) << list->item(1)->toolTip().toStdString();
    EXPECT_TRUE(list->item(1)->toolTip().contains("\n体检：被拦截（" + stamp + "）"));
}

TEST_F(WindowCheckTest, OnlyTheTickedEnginesAreCheckedAndTheMenuOffersTheCommand) {
    // The engine list's pop-up menu holds the window's command.
    QStringList captions;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                captions << a->text();
            menu->close();
        }
    });
    QTimer::singleShot(10000, [] { // a watchdog, should the menu stay up
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    QListWidget* list = m_w->Engines().clbEng();
    emit list->customContextMenuRequested(list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(captions, (QStringList{"解除冷却", "引擎体检…"}));

    Release();
    list->item(0)->setCheckState(Qt::Checked);
    m_w->actCheck()->trigger();
    ASSERT_TRUE(WaitForCheck());
    QTableWidget* t = m_w->CheckDialog()->tblCheck;
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_EQ(Cell(t, 0, 0), "好");
    EXPECT_EQ(Cell(t, 0, 1), "正常");
    for (const test::ReceivedRequest& r : server.Requests())
        EXPECT_NE(r.path.rfind("/blocked/", 0), 0u) << r.path;
    ASSERT_EQ(LastEngineChecks(Data()).size(), 1u);
}

TEST_F(WindowCheckTest, AnEngineLogThatCannotBeWrittenIsAWarning) {
    Release();
    // A directory in the log's place takes no line.
    fs::create_directories(EngineLogFile(Data()));
    m_w->actCheck()->trigger();
    ASSERT_TRUE(WaitForCheck());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Warning);
    EXPECT_TRUE(Boxes()[0].text.startsWith("体检记录未能写入：")) << Boxes()[0].text.toStdString();
    EXPECT_TRUE(m_w->CheckDialog()->lblState->text().contains("体检记录未能写入："));
    EXPECT_EQ(Cell(m_w->CheckDialog()->tblCheck, 0, 1), "正常");
}

TEST_F(WindowCheckTest, ClosingTheWindowDuringACheckEndsIt) {
    m_w->actCheck()->trigger();
    ASSERT_TRUE(m_w->Checking());
    // The window goes while the blocked engine's pages are held; the check ends with it and
    // its thread is waited for, so nothing of the window is touched later.
    m_w.reset();
    Release();
    QTest::qWait(50); // whatever was posted meets no window
    EXPECT_FALSE(m_w);
}

TEST_F(WindowCheckTest, TheDialogEditsTheEnginesOwnSettings) {
    Release();
    m_ws.Write("engines.ini", "[other]\r\nMarkers=x\r\n[T-OK]\r\nProbeSite=b.com\r\n");
    m_w->actCheck()->trigger();
    ASSERT_TRUE(WaitForCheck());
    TdlgCheck* dlg = m_w->CheckDialog();
    dlg->tblCheck->setCurrentCell(0, 0);
    EXPECT_EQ(dlg->edtProbeSite->text(), "b.com");
    dlg->mmoMarkers->setPlainText("请稍后再试\n\n 人机识别 ");
    dlg->mmoNoResult->setPlainText("抱歉，没有找到");
    dlg->edtProbeKeyword->setText("足球");
    dlg->btnSave->click();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(dlg->lblSaved->text().isEmpty());
    const fs::path ini = EngineSettingsFile(m_ws.path());
    EngineSettings s = EngineSettingsTable(ini).For("t-ok");
    EXPECT_EQ(s.Markers, (std::vector<std::string>{G("请稍后再试"), G("人机识别")}));
    EXPECT_EQ(s.NoResult, std::vector<std::string>{G("抱歉，没有找到")});
    EXPECT_EQ(s.ProbeSite, "b.com");
    EXPECT_EQ(s.ProbeKeyword, G("足球"));
    EXPECT_EQ(EngineSettingsTable(ini).For("other").Markers, std::vector<std::string>{"x"});

    // Another row shows its own engine's settings: none yet.
    dlg->tblCheck->setCurrentCell(1, 0);
    EXPECT_TRUE(dlg->mmoMarkers->toPlainText().isEmpty());
    EXPECT_TRUE(dlg->edtProbeSite->text().isEmpty());

    // A marker with a bar inside would read back as two: refused, the file as it was.
    const std::string before = test::ReadAll(ini);
    dlg->mmoMarkers->setPlainText("a|b");
    dlg->btnSave->click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Warning);
    EXPECT_TRUE(Boxes()[0].text.contains("不能包含“|”")) << Boxes()[0].text.toStdString();
    EXPECT_EQ(test::ReadAll(ini), before);
}

// The wizard's last page with the engine's description as it would be saved.
void FillSummary(TdlgSE& dlg, const EngineUrls& e) {
    dlg.ShowPage(7);
    dlg.edtSeoName->setText(QString::fromStdString(e.name));
    dlg.edtSeoTarget->setText(QString::fromStdString(e.target));
    dlg.edtSeoCharset->setText("GB2312");
    dlg.edtSeoSiteURL->setText(QString::fromStdString(e.site));
    dlg.edtSeoSiteExpr->setText(QString::fromStdString(kCountExpr));
    dlg.edtSeoLinkURL->setText(QString::fromStdString(e.link));
    dlg.edtSeoLinkExpr->setText(QString::fromStdString(kCountExpr));
    dlg.edtSeoKeyURL->setText(QString::fromStdString(e.key));
    dlg.edtSeoKeyExpr->setText(QString::fromStdString(kLinkExpr).replace("&amp;", "&"));
    dlg.edtSeoPages->setValue(3);
}

std::string Unescaped(std::string url) {
    for (size_t at; (at = url.find("&amp;")) != std::string::npos;)
        url.replace(at, 5, "&");
    return url;
}

TEST_F(WindowCheckTest, TheWizardChecksTheEngineBeforeItIsSaved) {
    Release();
    const std::string catalogue = test::ReadAll(m_ws.path() / "se.xml");
    struct Case {
        EngineUrls engine;
        QString status; // what the page shows first
        QString reason; // a reason it shows, if any
    };
    EngineUrls healthy = Healthy(), blocked = Blocked();
    for (EngineUrls* e : {&healthy, &blocked}) {
        e->target = "new-" + e->target;
        e->name = "新" + e->name;
        e->site = Unescaped(e->site);
        e->link = Unescaped(e->link);
        e->key = Unescaped(e->key);
    }
    const std::vector<Case> cases = {{healthy, "体检：正常", ""}, {blocked, "体检：被拦截", "被搜索引擎拦截：验证码"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine.name);
        TdlgSE dlg(m_w->Engines().Engines(), m_w.get());
        FillSummary(dlg, c.engine);
        dlg.btnCheck->click();
        EXPECT_EQ(dlg.lblCheck->text(), "正在体检…");
        EXPECT_FALSE(dlg.btnCheck->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.btnCheck->isEnabled(); }, 60000));
        const QString shown = dlg.lblCheck->text();
        EXPECT_EQ(shown.section('\n', 0, 0), c.status) << shown.toStdString();
        if (!c.reason.isEmpty())
            EXPECT_TRUE(shown.contains(c.reason)) << shown.toStdString();
    }
    // Nothing is saved, nor kept in the list's log, before 完成.
    EXPECT_EQ(test::ReadAll(m_ws.path() / "se.xml"), catalogue);
    EXPECT_FALSE(fs::exists(EngineLogFile(Data())));
    EXPECT_TRUE(Boxes().empty()) << Boxes().front().text.toStdString();
}

TEST_F(WindowCheckTest, ClosingTheWizardDuringItsCheckEndsIt) {
    auto dlg = std::make_unique<TdlgSE>(m_w->Engines().Engines(), m_w.get());
    EngineUrls blocked = Blocked();
    blocked.target = "new-block";
    blocked.site = Unescaped(blocked.site);
    blocked.link = Unescaped(blocked.link);
    blocked.key = Unescaped(blocked.key);
    FillSummary(*dlg, blocked);
    dlg->btnCheck->click();
    ASSERT_TRUE(dlg->Checking());
    dlg.reset();
    Release();
    QTest::qWait(50);
    EXPECT_EQ(m_w->Engines().clbEng()->count(), 2);
}

// 完成 of the wizard as the window runs it (a modal dialog), with a new engine.
class WizardFinish : public WindowCheckTest {
protected:
    void FinishNewEngine() {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<TdlgSE*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            seen = true;
            EngineUrls e = Healthy();
            e.target = "t-new";
            e.name = "新引擎";
            e.key = Unescaped(e.key);
            FillSummary(*dlg, e);
            dlg->bbOk->click();
            if (dlg->isVisible()) // the watchdog: the test fails, not hangs
                dlg->reject();
        });
        m_w->actReg()->trigger();
        ASSERT_TRUE(seen);
    }
    QStringList Listed() const {
        QStringList names;
        for (int i = 0; i < m_w->Engines().clbEng()->count(); ++i)
            names << m_w->Engines().clbEng()->item(i)->text();
        return names;
    }
    QStringList GridColumns() const {
        QStringList headers;
        const HistoryModel* m = m_w->History().gridModel();
        for (int i = 0; i < m->columnCount(); ++i)
            headers << m->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
        return headers;
    }
};

TEST_F(WizardFinish, TheSavedEngineIsListedAtOnceAndTheTicksStay) {
    Release();
    m_w->Engines().clbEng()->item(1)->setCheckState(Qt::Checked);
    FinishNewEngine();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "搜索引擎“新引擎”已保存");
    EXPECT_EQ(Listed(), (QStringList{"好", "拦截", "新引擎"}));
    EXPECT_EQ(m_w->Engines().Ticked(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(m_w->Engines().Engines().back().Target, "t-new");
    EXPECT_EQ(GridColumns(), (QStringList{"No.", "日期", "好", "拦截", "新引擎"}));
    EXPECT_EQ(m_w->History().pmChart()->actions().size(), 3);
    EXPECT_FALSE(m_w->EnginesReloadWaiting());
}

TEST_F(WizardFinish, WhileARunGoesTheListIsReloadedWhenItEnds) {
    // A run of the blocked engine, held at the server.
    m_w->Tree().Root()->child(0)->setCheckState(0, Qt::Checked);
    m_w->Engines().clbEng()->item(1)->setCheckState(Qt::Checked);
    m_w->Run().actGet()->trigger();
    ASSERT_GT(RunningWorkers(), 0);
    FinishNewEngine();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "搜索引擎“新引擎”已保存");
    EXPECT_TRUE(m_w->EnginesReloadWaiting());
    EXPECT_EQ(Listed(), (QStringList{"好", "拦截"}));
    EXPECT_EQ(GridColumns().size(), 4);
    Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0 && !m_w->EnginesReloadWaiting(); }, 60000));
    EXPECT_EQ(Listed(), (QStringList{"好", "拦截", "新引擎"}));
    EXPECT_EQ(m_w->Engines().Ticked(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(GridColumns(), (QStringList{"No.", "日期", "好", "拦截", "新引擎"}));
}

} // namespace
} // namespace morvane::gui
