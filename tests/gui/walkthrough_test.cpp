// The README's walk-through on the demo, as a user goes through it in the window: the
// wizard's 完成 saves the demo's third engine (/gbk/), the engine list has it at once, and
// a collection with it ticked puts its line in the keyword's chart, with no right-click.
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/tfmmain.h"
#include "gui/wizard/tdlgse.h"
#include "query/worker.h"
#include "support/demoengine.h"
#include "support/tempdir.h"
#include "windowfixture.h"

#include <QApplication>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QChart>
#include <QChartView>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace morvane::gui {
namespace {

namespace fs = std::filesystem;
using test::G;

class WalkThroughTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // A copy of the demo workspace, its engines pointed at the demo engine's port.
        for (const char* name : {"se.xml", "site.xml", "submit.xml"}) {
            std::string text = test::ReadAll(fs::path(MORVANE_SOURCE_DIR) / "demo" / "workspace" / name);
            for (size_t at; (at = text.find("127.0.0.1:18480")) != std::string::npos;)
                text.replace(at, 15, Host());
            m_ws.Write(name, text);
        }
        Start();
        m_w->resize(1000, 700);
        m_w->show();
        m_w->Run().PagePause = [](int) {};
        m_w->Run().StatusDelayMs = 0;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_demo.Port()); }

    // Step 7 of the walk-through: the summary of 演示GBK as the wizard's pages leave it
    // (tests/gui/wizard_test.cpp walks those pages), then 完成.
    void FinishTheGbkEngine() {
        const std::string root = "http://" + Host() + "/gbk/";
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<TdlgSE*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            seen = true;
            dlg->ShowPage(7);
            dlg->edtSeoName->setText(QStringLiteral("演示GBK"));
            dlg->edtSeoTarget->setText(QString::fromStdString(root));
            dlg->edtSeoCharset->setText("GB2312");
            dlg->edtSeoSiteURL->setText(QString::fromStdString(root + "s?wd=site%3A{$SITE}"));
            dlg->edtSeoSiteExpr->setText(QStringLiteral("找到相关网页约+[\\d\\,\\.]+篇"));
            dlg->edtSeoLinkURL->setText(QString::fromStdString(root + "s?wd=link%3A{$SITE}"));
            dlg->edtSeoLinkExpr->setText(QStringLiteral("找到相关网页约+[\\d\\,\\.]+篇"));
            dlg->edtSeoKeyURL->setText(QString::fromStdString(root + "s?wd={$KEYWORD}&pn={$COUNT}"));
            dlg->edtSeoKeyExpr->setText(
                QStringLiteral("href=\"+[a-zA-Z\\s\\d\\/\\.\\_\\-?=%',\"():\\&]+\\starget=\"_blank\""));
            dlg->edtSeoPages->setValue(3);
            dlg->bbOk->click();
            if (dlg->isVisible()) // the watchdog: the test fails, not hangs
                dlg->reject();
        });
        m_w->actReg()->trigger();
        ASSERT_TRUE(seen);
    }
    // The legend's entries shown, once the chart is laid out at its size.
    QStringList Legend() {
        QApplication::processEvents();
        m_w->History().chart()->grab();
        QStringList out;
        for (QLegendMarker* m : m_w->History().chart()->chart()->legend()->markers())
            if (m->isVisible() && m->series()->isVisible())
                out << m->label();
        return out;
    }

    test::DemoEngineProcess m_demo;
};

TEST_F(WalkThroughTest, TheNewEnginesLineIsInTheChartAfterItsFirstRun) {
    FinishTheGbkEngine();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "搜索引擎“演示GBK”已保存");
    QListWidget* list = m_w->Engines().clbEng();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->text(), "演示GBK");

    // Tick it and the keyword 足球 of www.example.com (the node the user clicks stays the
    // current one), and collect.
    list->item(2)->setCheckState(Qt::Checked);
    QTreeWidgetItem* football = Site(0)->child(0);
    ASSERT_EQ(football->text(0), "足球");
    m_w->Tree().rztSite()->setCurrentItem(football);
    football->setCheckState(0, Qt::Checked);
    m_w->Run().actGet()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return RunningWorkers() == 0; }, 30000));
    HistoryPane& h = m_w->History();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.gridModel()->Cell(4, 0) == "7"; }, 10000))
        << h.gridModel()->Cell(4, 0);

    // The demo places www.example.com seventh: the grid says 7 and the chart has the line.
    EXPECT_EQ(h.gridModel()->data(h.gridModel()->index(0, 4), Qt::DisplayRole).toString(), "7");
    EXPECT_EQ(h.ChartEngines(), (std::vector<int>{2}));
    QLineSeries* line = h.EngineLine(2);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->isVisible());
    ASSERT_EQ(line->count(), 1);
    EXPECT_EQ(line->at(0).y(), 7);
    EXPECT_EQ(Legend(), (QStringList{"演示GBK"}));
}

} // namespace
} // namespace morvane::gui
