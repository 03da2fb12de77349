// The history chart as it is drawn: the axes' ticks and the label texts in the chart's
// scene, the rank view's inverted axis and its line broken where the site was not found.
#include "data/workspace.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/mainwindow/tfmmain.h"
#include "platform/online.h"
#include "support/catalogue.h"
#include "support/tempdir.h"
#include "windowfixture.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QApplication>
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

namespace morvane::gui {
namespace {

using test::EngineXml;
using test::G;

class ChartTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteEngines(EngineXml("Google") + EngineXml(G("百度")));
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
    // The values where an axis draws its ticks: from the anchor by the interval.
    static std::vector<double> Ticks(const QValueAxis* axis) {
        std::vector<double> out;
        const double step = axis->tickInterval();
        for (double k = std::ceil((axis->min() - axis->tickAnchor()) / step);; ++k) {
            const double v = axis->tickAnchor() + k * step;
            if (v > axis->max() + 1e-9)
                break;
            out.push_back(v);
        }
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
        EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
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
    // The mark says what it is (a label the series paints, not a scene item).
    EXPECT_TRUE(marks->pointLabelsVisible());
    EXPECT_EQ(marks->pointLabelsFormat(), "未找到");
    SceneTexts();
    // Hovering a point shows its hint.
    emit lines[0]->hovered(lines[0]->at(1), true);
    EXPECT_EQ(QToolTip::text(), "2008-06-03 10:00:00\nGoogle: 5");
    emit lines[0]->hovered(lines[0]->at(1), false);

    // Another engine whose every rank is not found: no line, a mark per run.
    m_ws.Write("data/K_a.com_k1.dat", "2008-06-01_10:00:00|" + G("百度") + "|0|0\r\n2008-06-02_10:00:00|" +
                                          G("百度") + "|0|0\r\n");
    m_w->History().rbSite()->click();
    m_w->History().pmChart()->actions()[1]->trigger();
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(m_w->History().seLines()->count(), 0);
    ASSERT_EQ(NotFound()->count(), 2);
    for (QValueAxis* axis : YAxes())
        EXPECT_EQ(NotFound()->at(0).y(), axis->max());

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
    EXPECT_FALSE(NotFound()->pointLabelsVisible());

    write(6, [](int i) { return i % 2 ? 0 : 5; });
    EXPECT_TRUE(NotFound()->pointLabelsVisible());
    for (const QLineSeries* l : Lines())
        EXPECT_TRUE(l->pointsVisible());
}

} // namespace
} // namespace morvane::gui
