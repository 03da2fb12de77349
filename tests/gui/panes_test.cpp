// The window as laid out on the screen: the grid's No. and 日期 columns that stay at the
// left when many engine columns scroll sideways, and status panels as wide as their texts.
#include "gui/common/messagebox.h"
#include "gui/mainwindow/historymodel.h"
#include "gui/mainwindow/sitetreepane.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "windowfixture.h"
#include "data/workspace.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdio>

namespace morvane::gui {
namespace {

using test::EngineXml;

std::string Stamp(int run) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2008-%02d-%02d_10:00:00", 1 + run / 28, 1 + run % 28);
    return stamp;
}

class PanesTest : public WindowTest {
protected:
    // A window of its usual size over a workspace of `engines` engines and one site with
    // `runs` runs of the first and the last engine.
    void Open(int engines, int runs, const std::string& moreSites = {}) {
        std::string catalogue;
        for (int e = 0; e < engines; ++e)
            catalogue += EngineXml("Engine" + std::to_string(e));
        WriteEngines(catalogue);
        WriteSites("<Site Target=\"a.com\"/>" + moreSites);
        std::string history;
        for (int r = 0; r < runs; ++r)
            for (int e : {0, engines - 1})
                history += Stamp(r) + "|Engine" + std::to_string(e) + "|" + std::to_string(1000 + r) + "\r\n";
        m_ws.Write("data/S_a.com.dat", history);
        Start();
        ASSERT_TRUE(Boxes().empty());
        m_w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_w.get()));
        m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
        ASSERT_EQ(Model()->rowCount(), runs);
        QApplication::processEvents();
    }
    HistoryGrid* Grid() { return m_w->History().grid(); }
    QTableView* Fixed() { return Grid()->FixedColumn(); }
    HistoryModel* Model() { return m_w->History().gridModel(); }
    // Laid out again until the scroll range holds: a scroll bar that appears narrows the view.
    void ScrollFullyRight() {
        QScrollBar* sideways = Grid()->horizontalScrollBar();
        for (int pass = 0; pass < 5 && (pass == 0 || sideways->value() != sideways->maximum()); ++pass) {
            sideways->setValue(sideways->maximum());
            QApplication::processEvents();
        }
    }
    // A point of a child of the grid in the grid's own coordinates.
    QPoint InGrid(QWidget* from, QPoint at) { return from->mapTo(Grid(), at); }
};

TEST_F(PanesTest, TheNoAndDateColumnsStayAtTheLeftWhenTheGridScrollsFullyRight) {
    ASSERT_NO_FATAL_FAILURE(Open(30, 200));
    HistoryGrid* grid = Grid();
    QTableView* fixed = Fixed();
    QScrollBar* sideways = grid->horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0) << "the engine columns fit: nothing to scroll";
    ScrollFullyRight();
    ASSERT_EQ(sideways->value(), sideways->maximum());

    // The grid's own columns 0 and 1 have gone off to the left, the last engine is in view.
    const int last = Model()->columnCount() - 1;
    EXPECT_LE(grid->columnViewportPosition(1) + grid->columnWidth(1), 0);
    EXPECT_LE(grid->columnViewportPosition(last) + grid->columnWidth(last), grid->viewport()->width());
    // What the left of the grid shows is the fixed columns, rows level with the grid's.
    ASSERT_TRUE(fixed->isVisible());
    EXPECT_EQ(InGrid(fixed->viewport(), {0, 0}), InGrid(grid->viewport(), {0, 0}));
    EXPECT_EQ(fixed->viewport()->height(), grid->viewport()->height());
    EXPECT_EQ(fixed->horizontalHeader()->height(), grid->horizontalHeader()->height());
    EXPECT_EQ(grid->childAt(InGrid(grid->viewport(), {3, 3})), fixed->viewport());
    EXPECT_EQ(grid->childAt(InGrid(grid->viewport(), {grid->columnWidth(0) + 3, 3})), fixed->viewport());
    EXPECT_EQ(fixed->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "No.");
    EXPECT_EQ(fixed->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "日期");
    EXPECT_FALSE(fixed->isColumnHidden(0));
    EXPECT_FALSE(fixed->isColumnHidden(1));
    for (int c = 2; c <= last; ++c)
        EXPECT_TRUE(fixed->isColumnHidden(c)) << c;
    // Wide enough for six digits.
    EXPECT_EQ(fixed->width(), fixed->columnWidth(0) + fixed->columnWidth(1));
    EXPECT_EQ(fixed->columnWidth(1), grid->columnWidth(1));
    EXPECT_GE(fixed->columnWidth(0), fixed->fontMetrics().horizontalAdvance(QStringLiteral("000000")));

    // Its rows are the grid's, numbered, at the top and after scrolling down to the end.
    auto numberAt = [&](int y) { return fixed->indexAt(QPoint(3, y)).data().toString(); };
    EXPECT_EQ(numberAt(2), "1");
    EXPECT_EQ(numberAt(grid->rowViewportPosition(3) + 2), "4");
    EXPECT_EQ(fixed->indexAt(QPoint(fixed->columnWidth(0) + 3, 2)).data().toString().toStdString(), Stamp(199));
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const int top = grid->rowAt(2);
    EXPECT_GT(top, 0);
    EXPECT_EQ(fixed->rowAt(2), top);
    EXPECT_EQ(numberAt(2), QString::number(top + 1));
    EXPECT_EQ(numberAt(grid->rowViewportPosition(199) + 2), "200");
    EXPECT_EQ(sideways->value(), sideways->maximum());

    // A cell brought into view is not left under the fixed columns.
    sideways->setValue(sideways->maximum() / 2);
    for (int column : {2, 3}) {
        const QModelIndex cell = Model()->index(190, column);
        grid->scrollTo(cell);
        EXPECT_GE(grid->visualRect(cell).left(), fixed->width()) << column;
    }
    // Bringing a row number or a stamp into view scrolls only up and down.
    const int before = sideways->value();
    grid->scrollTo(Model()->index(0, 0));
    EXPECT_EQ(sideways->value(), before);
    EXPECT_EQ(numberAt(2), "1");
    grid->scrollTo(Model()->index(5, 1));
    EXPECT_EQ(sideways->value(), before);
}

TEST_F(PanesTest, AnotherNodeStartsAtTheLeftAndTheSameNodeShownAgainStaysWhereItWas) {
    ASSERT_NO_FATAL_FAILURE(Open(30, 5, "<Site Target=\"b.com\"/>"));
    m_ws.Write("data/S_b.com.dat", "2008-06-01_10:00:00|Engine29|5\r\n");
    QScrollBar* sideways = Grid()->horizontalScrollBar();
    ScrollFullyRight();
    ASSERT_GT(sideways->value(), 0);
    // A reload of the node shown (as a run's timer makes) keeps the place.
    const int right = sideways->value();
    m_w->History().ShowNode(SiteTreePane::Ref(Site(0)));
    QApplication::processEvents();
    EXPECT_EQ(sideways->value(), right);
    // Another node starts at the left, whichever way the user came to it.
    for (QTreeWidgetItem* node : {Site(1), Site(0)}) {
        ScrollFullyRight();
        ASSERT_GT(sideways->value(), 0);
        m_w->Tree().rztSite()->setCurrentItem(node);
        QApplication::processEvents();
        EXPECT_EQ(sideways->value(), 0) << node->text(0).toStdString();
        EXPECT_EQ(Grid()->columnViewportPosition(2), Grid()->columnWidth(0) + Grid()->columnWidth(1));
    }
}

TEST_F(PanesTest, TheDeleteKeyDeletesTheChosenRunsAfterTheDeleteQuestion) {
    ASSERT_NO_FATAL_FAILURE(Open(2, 3));
    const auto file = m_ws / "data" / "S_a.com.dat";
    const std::string before = test::ReadAll(file);
    m_w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_w.get()));
    Grid()->setFocus();
    Grid()->selectionModel()->select(Model()->index(0, 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Grid()->selectionModel()->select(Model()->index(2, 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(m_w->History().SelectedStamps(), (std::vector<std::string>{Stamp(2), Stamp(0)}));
    const QString question = QString::fromStdString("确定要删除[" + Stamp(2) + "]等2次采集的数据吗？");

    MessageBox::setNextAnswer(QMessageBox::No);
    QTest::keyClick(Grid(), Qt::Key_Delete);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].kind, MessageBox::Kind::Confirmation);
    EXPECT_EQ(Boxes()[0].text, question);
    EXPECT_EQ(test::ReadAll(file), before);

    MessageBox::setNextAnswer(QMessageBox::Yes);
    QTest::keyClick(Grid(), Qt::Key_Delete);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1].text, question);
    EXPECT_EQ(test::ReadAll(file), Stamp(1) + "|Engine0|1001\r\n" + Stamp(1) + "|Engine1|1001\r\n");
    ASSERT_EQ(Model()->rowCount(), 1);
    EXPECT_EQ(Model()->Cell(1, 0), Stamp(1));
    // With nothing chosen the key does nothing and asks nothing.
    Grid()->clearSelection();
    QTest::keyClick(Grid(), Qt::Key_Delete);
    EXPECT_EQ(Boxes().size(), 2u);
}

TEST_F(PanesTest, RunsChosenInTheFixedColumnAreTheGridsForCopyDeleteAndItsMenu) {
    ASSERT_NO_FATAL_FAILURE(Open(30, 5));
    QTableView* fixed = Fixed();
    ScrollFullyRight();
    auto rowPoint = [&](int row) { return QPoint(3, fixed->rowViewportPosition(row) + 3); };
    m_w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_w.get()));
    m_w->Tree().rztSite()->setFocus();
    ASSERT_TRUE(m_w->Tree().rztSite()->hasFocus());
    QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, rowPoint(1));
    QTest::mouseClick(fixed->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(3));
    EXPECT_EQ(m_w->History().SelectedStamps(), (std::vector<std::string>{Stamp(3), Stamp(1)}));
    EXPECT_TRUE(m_w->History().actDelRow()->isEnabled());
    // The click gave the grid the focus: Ctrl+C copies the whole runs, every engine's column.
    EXPECT_TRUE(Grid()->hasFocus());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Grid(), Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("2\t" + QString::fromStdString(Stamp(3)) + "\t1003\t")) << copied.toStdString();
    EXPECT_TRUE(copied.endsWith("\t1001\n")) << copied.toStdString();
    EXPECT_EQ(copied.count('\n'), 2);

    // The grid's pop-up menu opens over the fixed column too.
    QMenu* shown = nullptr;
    QTimer::singleShot(0, [&] {
        shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (shown)
            shown->close();
    });
    QContextMenuEvent menu(QContextMenuEvent::Mouse, rowPoint(1), fixed->viewport()->mapToGlobal(rowPoint(1)));
    QApplication::sendEvent(fixed->viewport(), &menu);
    EXPECT_EQ(shown, m_w->History().pmGrid());
}

TEST_F(PanesTest, StatusPanelsTakeTheWidthOfTheirTextAndALongOneEndsWithAWholeCharacter) {
    ASSERT_NO_FATAL_FAILURE(Open(2, 1));
    StatusPanel* panel[4] = {m_w->statusPanel(0), m_w->statusPanel(1), m_w->statusPanel(2), m_w->statusPanel(3)};
    panel[1]->setText(QStringLiteral("6/6"));
    panel[2]->setText(QStringLiteral("失败 1"));
    panel[2]->setToolTip(QStringLiteral("第1次采集有1个查询失败，点击查看"));
    QApplication::processEvents();
    // Short texts: whole, in panels about as wide as they are; an empty panel takes nothing.
    for (StatusPanel* p : {panel[0], panel[1], panel[2]}) {
        const int needs = p->fontMetrics().horizontalAdvance(p->text());
        EXPECT_EQ(p->ShownText(), p->text());
        EXPECT_GE(p->contentsRect().width(), needs) << p->text().toStdString();
        EXPECT_LE(p->width(), needs + 20) << p->text().toStdString();
    }
    EXPECT_LE(panel[3]->width(), 10);
    auto tipOver = [&](StatusPanel* p) {
        QToolTip::hideText();
        QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), p->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(p, &hover);
        return QToolTip::text();
    };
    EXPECT_EQ(tipOver(panel[2]), panel[2]->toolTip()); // a whole text keeps the panel's own tip

    // Texts far wider than the window: one the workers write (GBK Chinese) and one of
    // characters outside the basic plane, each a pair of UTF-16 units.
    QString keyword;
    for (int i = 0; i < 40; ++i)
        keyword += QStringLiteral("足球比赛");
    QString pairs;
    for (int i = 0; i < 150; ++i)
        pairs += QString::fromUcs4(U"\U00020BB7");
    for (const QString& full : {QStringLiteral("查询线程[") + keyword + QStringLiteral("|a.com|百度]执行完毕！"), pairs}) {
        SCOPED_TRACE(full.left(12).toStdString());
        panel[0]->setText(full);
        QApplication::processEvents();
        const QString shown = panel[0]->ShownText();
        ASSERT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
        const QString kept = shown.chopped(1);
        EXPECT_FALSE(kept.isEmpty());
        EXPECT_TRUE(full.startsWith(kept));
        EXPECT_FALSE(kept.back().isHighSurrogate());
        EXPECT_LE(panel[0]->fontMetrics().horizontalAdvance(shown), panel[0]->contentsRect().width());
        // The others keep their whole texts, all inside the window.
        EXPECT_EQ(panel[1]->ShownText(), "6/6");
        EXPECT_EQ(panel[2]->ShownText(), "失败 1");
        EXPECT_LE(panel[2]->geometry().right(), m_w->statusBar()->width());
        EXPECT_GT(panel[1]->geometry().left(), panel[0]->geometry().right());
        // Hovering shows all of it, and the panel's own tip after it.
        EXPECT_EQ(tipOver(panel[0]), full);
        panel[0]->setToolTip(QStringLiteral("说明"));
        EXPECT_EQ(tipOver(panel[0]), full + QStringLiteral("\n说明"));
        panel[0]->setToolTip(QString());
    }

    // Room enough again: the whole text, and a short one after it gives the room back.
    const QString wide = QStringLiteral("查询线程[") + keyword.left(30) + QStringLiteral("]执行完毕！");
    panel[0]->setText(wide);
    m_w->resize(1600, 620);
    QApplication::processEvents();
    EXPECT_EQ(panel[0]->ShownText(), wide);
    panel[0]->setText(QStringLiteral("在线状态"));
    QApplication::processEvents();
    EXPECT_LE(panel[0]->width(), panel[0]->fontMetrics().horizontalAdvance(QStringLiteral("在线状态")) + 20);
    QToolTip::hideText();
}

} // namespace
} // namespace morvane::gui
