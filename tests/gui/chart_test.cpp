// The history chart as it is drawn: the axes' labels and the texts in the chart's scene,
// the rank view's inverted axis and its line broken where the site was not found, a series
// an engine with its legend and the chosen engine, the date range, hints under the pointer.
#include "data/workspace.h"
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
#include <QApplication>
#include <QButtonGroup>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QListWidget>
#include <QMenu>
#include <QRadioButton>
#include <QScatterSeries>
#include <QSet>
#include <QToolTip>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace morvane::gui {
namespace {

using test::EngineXml;
using test::G;

class ChartTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteEngines(EngineXml("Google", "http://g/") + EngineXml(G("百度"), "http://b/"));
        WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword></Site>");
        Start();
        m_w->resize(1000, 700);
        m_w->show();
    }
    QChart* Chart() { return m_w->History().chart()->chart(); }
    std::vector<QValueAxis*> YAxes() {
        std::vector<QValueAxis*> out;
        for (QAbstractAxis* a : Chart()->axes(Qt::Vertical))
            out.push_back(qobject_cast<QValueAxis*>(a));
        return out;
    }
    QCategoryAxis* XAxis() {
        auto axes = Chart()->axes(Qt::Horizontal);
        return axes.size() == 1 ? qobject_cast<QCategoryAxis*>(axes[0]) : nullptr;
    }
    std::vector<QLineSeries*> Lines() {
        std::vector<QLineSeries*> out;
        for (QAbstractSeries* s : Chart()->series())
            if (s->type() == QAbstractSeries::SeriesTypeLine)
                out.push_back(static_cast<QLineSeries*>(s));
        return out;
    }
    QScatterSeries* NotFound() {
        for (QAbstractSeries* s : Chart()->series())
            if (auto* scatter = qobject_cast<QScatterSeries*>(s))
                return scatter;
        return nullptr;
    }
    // The texts the chart's scene draws once laid out: titles and axis labels.
    std::vector<std::string> SceneTexts() {
        QApplication::processEvents();
        m_w->History().chart()->grab(); // lays the chart out at its size
        std::vector<std::string> out;
        for (QGraphicsItem* item : m_w->History().chart()->scene()->items())
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
                out.push_back(text->toPlainText().toStdString());
        return out;
    }
    static bool Has(const std::vector<std::string>& texts, const std::string& t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }
    // The values where a value axis has its labels.
    static std::vector<double> Ticks(const QValueAxis* axis) {
        std::vector<double> out;
        auto* labelled = qobject_cast<QCategoryAxis*>(const_cast<QValueAxis*>(axis));
        for (const QString& label : labelled->categoriesLabels())
            out.push_back(labelled->endValue(label));
        return out;
    }
    static QStringList AxisLabels(const QValueAxis* axis) {
        return qobject_cast<QCategoryAxis*>(const_cast<QValueAxis*>(axis))->categoriesLabels();
    }
    // Where point i of a series is in the chart view's viewport.
    QPoint ViewPos(QXYSeries* series, int i) {
        QChartView* view = m_w->History().chart();
        const QPointF inChart = Chart()->mapToPosition(series->at(i), series);
        return view->mapFromScene(Chart()->mapToScene(inChart));
    }
    // The hint shown once the pointer has moved to a place in the chart view.
    QString TipAt(const QPoint& at) {
        QTest::mouseMove(m_w->History().chart()->viewport(), at);
        QApplication::processEvents();
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    // The scene's visible text items and their rectangles in the scene.
    std::vector<std::pair<std::string, QRectF>> SceneTextRects() {
        SceneTexts();
        std::vector<std::pair<std::string, QRectF>> out;
        for (QGraphicsItem* item : m_w->History().chart()->scene()->items())
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item); text && text->isVisible())
                out.emplace_back(text->toPlainText().toStdString(), text->sceneBoundingRect());
        return out;
    }
};

TEST_F(ChartTest, CountTicksAreWholeAndTheirLabelsExact) {
    m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|Google|13\r\n2008-06-02_10:00:00|Google|7\r\n"
                                   "2008-06-03_10:00:00|Google|10\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    const auto axes = YAxes();
    ASSERT_EQ(axes.size(), 2u); // left and right read alike
    for (QValueAxis* axis : axes) {
        ASSERT_NE(axis, nullptr);
        EXPECT_FALSE(axis->isReverse());
        EXPECT_EQ(axis->min(), 0);
        EXPECT_GT(axis->max(), 13); // the highest point is not on the frame
        const std::vector<double> ticks = Ticks(axis);
        EXPECT_EQ(ticks, (std::vector<double>{0, 5, 10, 15}));
    }
    const auto texts = SceneTexts();
    for (const char* label : {"0", "5", "10", "15"})
        EXPECT_TRUE(Has(texts, label)) << label;
    for (const char* rounded : {"3", "7", "3.25", "6.5", "9.75", "13"})
        EXPECT_FALSE(Has(texts, rounded)) << rounded;
    // The runs' dates label the time axis at the runs.
    for (const char* day : {"2008-06-01", "2008-06-02", "2008-06-03"})
        EXPECT_TRUE(Has(texts, day)) << day;
    ASSERT_NE(XAxis(), nullptr);
    ASSERT_EQ(Lines().size(), 1u);
    const QLineSeries* line = Lines()[0];
    ASSERT_EQ(line->count(), 3);
    EXPECT_EQ(XAxis()->endValue("2008-06-01"), line->at(2).x());
    EXPECT_EQ(XAxis()->endValue("2008-06-03"), line->at(0).x());
    EXPECT_EQ(m_w->History().ChartPointTip(line, 0), "2008-06-03 10:00:00\nGoogle: 10");
}

TEST_F(ChartTest, RunsOfOneDayGetDistinctLabelsWithTheirTimes) {
    m_ws.Write("data/S_a.com.dat", "2008-06-01_09:00:00|Google|1\r\n2008-06-01_12:05:00|Google|2\r\n"
                                   "2008-06-01_18:30:00|Google|2\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    ASSERT_NE(XAxis(), nullptr);
    EXPECT_EQ(XAxis()->categoriesLabels(), (QStringList{"09:00", "12:05", "18:30"}));
    auto texts = SceneTexts();
    for (const char* label : {"09:00", "12:05", "18:30"})
        EXPECT_TRUE(Has(texts, label)) << label;
    // The day, once, as the axis's title.
    EXPECT_TRUE(Has(texts, "2008-06-01"));

    // Five runs within a minute, as a few collections in a row make them: each label is
    // drawn whole (the axis cuts a label longer than its share of the width).
    m_ws.Write("data/S_a.com.dat", "2008-06-01_09:00:01|Google|1\r\n2008-06-01_09:00:07|Google|2\r\n"
                                   "2008-06-01_09:00:13|Google|2\r\n2008-06-01_09:00:19|Google|1\r\n"
                                   "2008-06-01_09:00:26|Google|2\r\n");
    m_w->History().rbLink()->click();
    m_w->History().rbSite()->click();
    texts = SceneTexts();
    const QStringList close = XAxis()->categoriesLabels();
    ASSERT_GE(close.size(), 2);
    EXPECT_EQ(close.front(), "09:00:01");
    EXPECT_EQ(close.back(), "09:00:26");
    for (const QString& label : close)
        EXPECT_TRUE(Has(texts, label.toStdString())) << label.toStdString() << " is cut or hidden";
    // Small values still count from 0 in whole steps, past the top value.
    EXPECT_EQ(Ticks(YAxes()[0]), (std::vector<double>{0, 1, 2, 3}));

    // Sixty runs a day apart: about ten labels, all distinct, the first and last runs'.
    std::string lines;
    for (int d = 0; d < 60; ++d) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2008-%02d-%02d_10:00:00", 6 + d / 30, 1 + d % 30);
        lines += std::string(stamp) + "|Google|" + std::to_string(d) + "\r\n";
    }
    m_ws.Write("data/S_a.com.dat", lines);
    m_w->History().rbLink()->click();
    m_w->History().rbSite()->click();
    const QStringList many = XAxis()->categoriesLabels();
    EXPECT_LE(many.size(), 10);
    EXPECT_GE(many.size(), 5);
    EXPECT_EQ(many.front(), "2008-06-01");
    EXPECT_EQ(many.back(), "2008-07-30");
    EXPECT_EQ(QSet<QString>(many.begin(), many.end()).size(), many.size());
}

TEST_F(ChartTest, RankAxisIsInvertedAndNotFoundBreaksTheLine) {
    // Newest first in the grid: 4, 5, not found, 3.
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|3|1\r\n2008-06-02_10:00:00|Google|0|0\r\n"
                                      "2008-06-03_10:00:00|Google|5|1\r\n2008-06-04_10:00:00|Google|4|1\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0)->child(0));
    for (QValueAxis* axis : YAxes()) {
        EXPECT_TRUE(axis->isReverse());
        EXPECT_EQ(axis->min(), 1);
        EXPECT_EQ(axis->max(), 6);
        EXPECT_EQ(Ticks(axis), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], m_w->History().seLines());
    ASSERT_EQ(lines[0]->count(), 2);
    EXPECT_EQ(lines[0]->at(0).y(), 4);
    EXPECT_EQ(lines[0]->at(1).y(), 5);
    ASSERT_EQ(lines[1]->count(), 1);
    EXPECT_EQ(lines[1]->at(0).y(), 3);
    EXPECT_EQ(lines[1]->color(), lines[0]->color());
    // No line point sits at the not-found run's time.
    QScatterSeries* marks = NotFound();
    ASSERT_NE(marks, nullptr);
    ASSERT_EQ(marks->count(), 1);
    EXPECT_EQ(marks->at(0).y(), 6); // the bottom edge
    for (const QLineSeries* l : lines)
        for (const QPointF& p : l->points())
            EXPECT_NE(p.x(), marks->at(0).x());
    EXPECT_EQ(m_w->History().ChartPointTip(marks, 0), "2008-06-02 10:00:00\nGoogle: 未找到");
    EXPECT_EQ(m_w->History().ChartPointTip(lines[1], 0), "2008-06-01 10:00:00\nGoogle: 3");
    // The marks' row says once what they are, on each value axis, with rank 1 labelled.
    for (QValueAxis* axis : YAxes())
        EXPECT_EQ(AxisLabels(axis), (QStringList{"1", "2", "3", "4", "5", "未找到"}));
    EXPECT_FALSE(marks->pointLabelsVisible());
    const auto texts = SceneTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "未找到"), 2);

    // Another engine whose every rank is not found: no line, a mark per run.
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|" + G("百度") + "|0|0\r\n2008-06-02_10:00:00|" +
                                          G("百度") + "|0|0\r\n");
    m_w->History().rbSite()->click();
    m_w->History().pmChart()->actions()[1]->trigger();
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(m_w->History().seLines()->count(), 0);
    ASSERT_EQ(NotFound()->count(), 2);
    // Never found: the not-found row alone, no rank that reads like one.
    for (QValueAxis* axis : YAxes()) {
        EXPECT_EQ(AxisLabels(axis), QStringList{"未找到"});
        EXPECT_EQ(NotFound()->at(0).y(), Ticks(axis)[0]);
        EXPECT_LT(axis->min(), NotFound()->at(0).y());
        EXPECT_GT(axis->max(), NotFound()->at(0).y());
    }

    // A site's counts afterwards: upright again, one line, no marks.
    m_ws.Write("data/S_a.com.dat", "2008-06-01_10:00:00|" + G("百度") + "|0\r\n2008-06-02_10:00:00|" + G("百度") +
                                       "|40\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    for (QValueAxis* axis : YAxes()) {
        EXPECT_FALSE(axis->isReverse());
        EXPECT_EQ(Ticks(axis), (std::vector<double>{0, 10, 20, 30, 40, 50}));
    }
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(m_w->History().seLines()->count(), 2); // a count of 0 is a point
    EXPECT_EQ(NotFound()->count(), 0);
}

// Marks on the points while they can be told apart; a long history is a line only, but a
// lone found run between two not-found ones keeps its mark (it has no line), and the
// not-found marks of a long history go without their labels.
TEST_F(ChartTest, LongHistoriesAreDrawnWithoutAMarkOnEveryPoint) {
    auto write = [&](int runs, auto rankOf) {
        std::string lines;
        for (int i = 0; i < runs; ++i) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2008-06-01_%02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
            const int rank = rankOf(i);
            lines += std::string(stamp) + "|Google|" + std::to_string(rank) + "|" + (rank ? "1" : "0") + "\r\n";
        }
        m_ws.Write("data/K_a.com_k1.dat", lines);
        m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
        m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0)->child(0));
    };
    write(20, [](int) { return 3; });
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(Lines()[0]->pointsVisible());

    // 300 runs found, then one not found, one found alone, 200 not found.
    write(501, [](int i) { return i < 300 ? 4 : i == 301 ? 2 : 0; });
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0]->count() + lines[1]->count(), 301);
    for (const QLineSeries* l : lines)
        EXPECT_EQ(l->pointsVisible(), l->count() == 1) << l->count() << " points";
    ASSERT_EQ(NotFound()->count(), 200);
    // 200 marks, one label for them on each value axis.
    auto texts = SceneTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "未找到"), 2);

    write(6, [](int i) { return i % 2 ? 0 : 5; });
    texts = SceneTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "未找到"), 2);
    for (const QLineSeries* l : Lines())
        EXPECT_TRUE(l->pointsVisible());
}


// Daily runs of both engines up to 2009-06-30, the oldest first in the file.
std::string DailyRuns(int days, bool rank) {
    std::string lines;
    for (int d = days - 1; d >= 0; --d) {
        const std::time_t t = 1246356000 - static_cast<std::time_t>(d) * 86400; // 2009-06-30 10:00 UTC
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H:%M:%S", &tm);
        const std::string g = std::to_string(rank ? 1 + d % 7 : 1000 + d);
        const std::string b = std::to_string(rank ? 2 + d % 5 : 2000 + d);
        lines += std::string(stamp) + "|Google|" + g + (rank ? "|1" : "") + "\r\n" + stamp + "|" + G("百度") + "|" + b +
                 (rank ? "|1" : "") + "\r\n";
    }
    return lines;
}

TEST_F(ChartTest, ANodeWithoutHistoryShowsItsOwnEmptyChart) {
    WriteSites("<Site Target=\"a.com\"><keyword>k1</keyword></Site><Site Target=\"b.com\"/>");
    m_w.reset();
    Start();
    m_w->resize(1000, 700);
    m_w->show();
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|0|0\r\n2008-06-02_10:00:00|Google|3|1\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0)->child(0));
    ASSERT_EQ(NotFound()->count(), 1);
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(1));
    EXPECT_EQ(m_w->History().ChartTitleLines(), std::vector<std::string>{"[b.com]" + G("的网页收录历史曲线")});
    EXPECT_EQ(m_w->History().chartTitle()->toolTip(), "[b.com]的网页收录历史曲线");
    for (QAbstractSeries* s : Chart()->series())
        EXPECT_EQ(static_cast<QXYSeries*>(s)->count(), 0);
    EXPECT_TRUE(XAxis()->categoriesLabels().isEmpty());
    SceneTexts();
    bool noData = false;
    for (QGraphicsItem* item : m_w->History().chart()->scene()->items())
        if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            noData = noData || (text->isVisible() && text->text() == "暂无数据");
    EXPECT_TRUE(noData);
    const auto texts = SceneTexts();
    EXPECT_FALSE(Has(texts, "未找到"));
}

// Removing the zero lines rewrites the file; the chart is drawn from what it holds now.
TEST_F(ChartTest, NoNotFoundMarkOutlivesTheLinesThatMadeIt) {
    const auto file = m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|0|0\r\n2008-06-02_10:00:00|Google|4|1\r\n"
                                                        "2008-06-03_10:00:00|Google|0|0\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0)->child(0));
    ASSERT_EQ(NotFound()->count(), 2);
    EXPECT_TRUE(Has(SceneTexts(), "未找到"));
    m_w->History().grid()->setCurrentIndex(m_w->History().gridModel()->index(0, 1));
    MessageBox::setNextAnswer(QMessageBox::Yes);
    m_w->History().actGCExecute();
    ASSERT_EQ(m_w->History().gridModel()->rowCount(), 1);
    for (QAbstractSeries* s : Chart()->series())
        if (s->type() == QAbstractSeries::SeriesTypeScatter)
            EXPECT_EQ(static_cast<QXYSeries*>(s)->count(), 0);
    const auto texts = SceneTexts();
    EXPECT_FALSE(Has(texts, "未找到"));
    for (QValueAxis* axis : YAxes())
        EXPECT_FALSE(AxisLabels(axis).contains("未找到"));
    EXPECT_EQ(m_w->History().seLines()->count(), 1);
}

// Every engine with values is a series with its legend entry; the chosen engine is bold
// and picked by its legend entry, its column header or the menu.
TEST_F(ChartTest, EveryEngineIsASeriesAndOneIsChosen) {
    m_ws.Write("data/S_a.com.dat", DailyRuns(5, false));
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    HistoryPane& h = m_w->History();
    EXPECT_EQ(h.ChartEngines(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(Chart()->legend()->isVisible());
    auto entries = [&] {
        QStringList out;
        for (QLegendMarker* m : Chart()->legend()->markers())
            if (m->isVisible())
                out << m->label();
        return out;
    };
    EXPECT_EQ(entries(), (QStringList{"Google", "百度"}));
    EXPECT_EQ(h.ChartEngine(), 0);
    EXPECT_GT(h.EngineLine(0)->pen().widthF(), h.EngineLine(1)->pen().widthF());
    EXPECT_EQ(h.EngineLine(1)->count(), 5);
    EXPECT_EQ(h.ChosenEngineTarget(), "http://g/");

    // A real click on 百度's legend entry picks it; a second hides it; a third shows it.
    auto clickLegend = [&](const QString& name) {
        SceneTexts();
        for (QGraphicsItem* item : h.chart()->scene()->items())
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item);
                text && text->isVisible() && text->toPlainText() == name && Chart()->legend()->isAncestorOf(text)) {
                const QPoint at = h.chart()->mapFromScene(text->sceneBoundingRect().center());
                QTest::mouseClick(h.chart()->viewport(), Qt::LeftButton, {}, at);
                return true;
            }
        return false;
    };
    ASSERT_TRUE(clickLegend("百度"));
    EXPECT_EQ(h.ChartEngine(), 1);
    EXPECT_GT(h.EngineLine(1)->pen().widthF(), h.EngineLine(0)->pen().widthF());
    EXPECT_TRUE(h.pmChart()->actions()[1]->isChecked());
    EXPECT_FALSE(h.pmChart()->actions()[0]->isChecked());
    EXPECT_EQ(h.ChosenEngineTarget(), "http://b/");
    ASSERT_TRUE(clickLegend("百度"));
    EXPECT_TRUE(h.EngineHidden(1));
    EXPECT_FALSE(h.EngineLine(1)->isVisible());
    EXPECT_EQ(entries(), (QStringList{"Google", "百度"})); // the entry stays, to show it again
    ASSERT_TRUE(clickLegend("百度"));
    EXPECT_FALSE(h.EngineHidden(1));
    EXPECT_TRUE(h.EngineLine(1)->isVisible());

    // The grid's column header of Google.
    const QHeaderView* header = h.grid()->horizontalHeader();
    const int x = header->sectionViewportPosition(2) + header->sectionSize(2) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    EXPECT_EQ(h.ChartEngine(), 0);

    // The menu keeps its captions and picks.
    h.pmChart()->actions()[1]->trigger();
    EXPECT_EQ(h.ChartEngine(), 1);
    EXPECT_EQ(h.pmChart()->actions()[1]->text(), "显示百度曲线");

    // By Target, for the window's remembered state; an unknown one changes nothing.
    h.ChooseEngine("http://g/");
    EXPECT_EQ(h.ChartEngine(), 0);
    h.ChooseEngine("http://nowhere/");
    EXPECT_EQ(h.ChartEngine(), 0);

    // Ticked engines are the ones drawn.
    m_w->Engines().clbEng()->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(h.ChartEngines(), (std::vector<int>{0, 1})); // 百度 ticked, Google chosen
    h.ChooseChartEngine(1);
    EXPECT_EQ(h.ChartEngines(), std::vector<int>{1});
    const auto markers = Chart()->legend()->markers(h.EngineLine(1));
    ASSERT_EQ(markers.size(), 1);
    EXPECT_EQ(markers[0]->label(), "百度");
}

TEST_F(ChartTest, RangeButtonsZoomAndPanShowTheSameRunsInChartAndGrid) {
    m_ws.Write("data/S_a.com.dat", DailyRuns(400, false));
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    HistoryPane& h = m_w->History();
    auto visibleRows = [&] {
        int n = 0;
        for (int r = 0; r < h.gridModel()->rowCount(); ++r)
            n += h.grid()->isRowHidden(r) ? 0 : 1;
        return n;
    };
    auto labelsWithin = [&] {
        for (const QString& l : XAxis()->categoriesLabels())
            if (XAxis()->endValue(l) < XAxis()->min() || XAxis()->endValue(l) > XAxis()->max())
                return false;
        return true;
    };
    const auto full = h.ChartRange();
    EXPECT_EQ(full, h.ChartFullRange());
    EXPECT_EQ(visibleRows(), 400);
    EXPECT_TRUE(h.rangeButton(4)->isChecked());
    h.rangeButton(1)->click(); // 30天
    EXPECT_TRUE(h.rangeButton(1)->isChecked());
    EXPECT_EQ(visibleRows(), 31); // the last run and the thirty days before it
    EXPECT_EQ(XAxis()->min(), static_cast<double>(h.ChartRange().first));
    EXPECT_TRUE(labelsWithin());
    h.rangeButton(0)->click();
    EXPECT_EQ(visibleRows(), 8);
    h.rangeButton(3)->click();
    EXPECT_EQ(visibleRows(), 366);

    // The wheel zooms in around the pointer; the grid follows.
    h.rangeButton(4)->click();
    SceneTexts();
    const QRectF plot = Chart()->plotArea();
    const QPoint middle = h.chart()->mapFromScene(Chart()->mapToScene(plot.center()));
    auto wheel = [&](int delta) {
        QWheelEvent event(middle, h.chart()->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(h.chart()->viewport(), &event);
    };
    wheel(240);
    const auto zoomed = h.ChartRange();
    EXPECT_LT(zoomed.second - zoomed.first, full.second - full.first);
    EXPECT_GT(zoomed.first, full.first);
    EXPECT_LT(zoomed.second, full.second);
    EXPECT_FALSE(h.rangeButton(4)->isChecked());
    EXPECT_LT(visibleRows(), 400);
    EXPECT_GT(visibleRows(), 100);
    EXPECT_TRUE(labelsWithin());
    // A drag to the right shows earlier runs.
    QTest::mousePress(h.chart()->viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseMove(h.chart()->viewport(), middle + QPoint(100, 0));
    QTest::mouseRelease(h.chart()->viewport(), Qt::LeftButton, {}, middle + QPoint(100, 0));
    const auto panned = h.ChartRange();
    EXPECT_LT(panned.first, zoomed.first);
    EXPECT_EQ(panned.second - panned.first, zoomed.second - zoomed.first);
    // Zoomed out past everything, and 全部: all of it again.
    wheel(-1200);
    EXPECT_EQ(h.ChartRange(), full);
    wheel(240);
    h.rangeButton(4)->click();
    EXPECT_EQ(h.ChartRange(), full);
    EXPECT_EQ(visibleRows(), 400);
}

TEST_F(ChartTest, RankAxisStartsAtOneWithALabelThere) {
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|3|1\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0)->child(0));
    for (QValueAxis* axis : YAxes()) {
        EXPECT_EQ(axis->min(), 1);
        EXPECT_EQ(AxisLabels(axis).front(), "1");
        EXPECT_EQ(Ticks(axis).front(), 1);
        EXPECT_GT(axis->max(), 3);
        EXPECT_LE(axis->max(), 5);
    }
    EXPECT_TRUE(Has(SceneTexts(), "1"));
}

// Runs in a cluster (a few collections in a row) among daily ones: no two labels of an
// axis overlap, measured as the scene draws them.
TEST_F(ChartTest, LabelsNeverOverprint) {
    std::string lines;
    for (int i = 0; i < 6; ++i)
        lines += "2008-06-01_09:40:" + std::to_string(10 + i * 3) + "|Google|" + std::to_string(120000 + i) + "\r\n";
    for (int d = 2; d <= 9; ++d)
        lines += "2008-06-0" + std::to_string(d) + "_09:40:28|Google|" + std::to_string(90000 + d) + "\r\n";
    m_ws.Write("data/S_a.com.dat", lines);
    for (int width : {1000, 640}) {
        SCOPED_TRACE(width);
        m_w->resize(width, 700);
        m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root());
        m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
        QApplication::processEvents();
        const auto rects = SceneTextRects();
        const QStringList time = XAxis()->categoriesLabels();
        // A chart a few labels wide may have room for one whole label only.
        ASSERT_GE(time.size(), width >= 1000 ? 2 : 1);
        std::vector<QRectF> timeRects;
        for (const auto& [text, rect] : rects)
            if (time.contains(QString::fromStdString(text)))
                timeRects.push_back(rect);
        EXPECT_EQ(timeRects.size(), static_cast<size_t>(time.size())) << "a label is cut or hidden";
        for (size_t i = 0; i < timeRects.size(); ++i)
            for (size_t j = i + 1; j < timeRects.size(); ++j)
                EXPECT_FALSE(timeRects[i].intersects(timeRects[j]));
        // The counts in thousands, each drawn whole and apart on the left axis.
        const QStringList counts = AxisLabels(YAxes()[0]);
        EXPECT_TRUE(counts.contains("100,000"));
        std::vector<QRectF> countRects;
        for (const auto& [text, rect] : rects)
            if (counts.contains(QString::fromStdString(text)) && rect.right() < Chart()->plotArea().left())
                countRects.push_back(rect);
        EXPECT_EQ(countRects.size(), static_cast<size_t>(counts.size()));
        for (size_t i = 0; i < countRects.size(); ++i)
            for (size_t j = i + 1; j < countRects.size(); ++j)
                EXPECT_FALSE(countRects[i].intersects(countRects[j]));
    }
}

TEST_F(ChartTest, PointHintsFollowTheRealPointer) {
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|Google|3|1\r\n2008-06-02_10:00:00|Google|0|0\r\n"
                                      "2008-06-03_10:00:00|Google|5|1\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0)->child(0));
    SceneTexts();
    HistoryPane& h = m_w->History();
    QLineSeries* line = h.EngineLine(0);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->count(), 1);
    EXPECT_EQ(TipAt(ViewPos(line, 0)), "2008-06-03 10:00:00\nGoogle: 5");
    QScatterSeries* marks = h.EngineNotFound(0);
    ASSERT_EQ(marks->count(), 1);
    EXPECT_EQ(TipAt(ViewPos(marks, 0) + QPoint(2, 1)), "2008-06-02 10:00:00\nGoogle: 未找到");
    // Away from every point the hint goes.
    QTest::mouseMove(h.chart()->viewport(), ViewPos(marks, 0) + QPoint(0, -60));
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
}

TEST_F(ChartTest, ALongTitleIsCutWithItsWholeInTheTooltip) {
    const std::string keyword(120, 'k');
    WriteSites("<Site Target=\"a.com\"><keyword>" + keyword + "</keyword></Site>");
    m_w.reset();
    Start();
    m_w->resize(800, 600);
    m_w->show();
    m_ws.Write("data/K_a.com_" + keyword + ".dat", "2008-06-01_10:00:00|Google|3|1\r\n");
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0)->child(0));
    QApplication::processEvents();
    QLabel* title = m_w->History().chartTitle();
    const QString whole = QString::fromStdString("[" + keyword) + "]的关键字排名历史曲线";
    EXPECT_EQ(title->toolTip(), whole);
    EXPECT_TRUE(title->text().endsWith("…")) << title->text().toStdString();
    EXPECT_TRUE(whole.startsWith(title->text().chopped(1)));
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
    EXPECT_LE(m_w->width(), 800);
}

// A node chosen before the window has ever been laid out has no pixels to space its time
// labels by: a few stand on the axis until the layout asks again, not one for every run
// (the axis spends time on each, seconds over tens of thousands of runs).
TEST_F(ChartTest, AChartDrawnBeforeItsFirstLayoutLabelsAFewRunsThenThoseThatFit) {
    m_w.reset();
    Start();
    m_ws.Write("data/S_a.com.dat", DailyRuns(400, false));
    m_w->Tree().rztSite()->setCurrentItem(m_w->Tree().Root()->child(0));
    ASSERT_EQ(m_w->History().EngineLine(0)->count(), 400);
    const QStringList unlaid = XAxis()->categoriesLabels();
    EXPECT_GE(unlaid.size(), 2);
    EXPECT_LE(unlaid.size(), 12);
    m_w->resize(1000, 700);
    m_w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_w.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return XAxis()->categoriesLabels() != unlaid; }, 5000));
    const QStringList laid = XAxis()->categoriesLabels();
    EXPECT_GE(laid.size(), 2);
    EXPECT_LT(laid.size(), 400);
}

} // namespace
} // namespace morvane::gui
