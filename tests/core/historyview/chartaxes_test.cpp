/*
 * Checks how chart axes are laid out: value scales for counts and ranks, the labels put on them,
 * the thinning of labels by width, the time axis, the split of a rank line and the tip of a point.
 * Tables of cases give exact results, and sweeps over a range of maxima then check properties that
 * hold whatever the step. Time axis cases get their points from At, so they work on the
 * milliseconds ParseStampDateTime gives. The value 0 runs through the rank tests as the mark of a
 * run that was not found, while in a count it is a plain number.
 */
#include "data/chartaxes.h"

#include "data/historyview.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace morvane {
namespace {

using test::G;

// A point as the grid gives it: the stamp with a blank, its local time and a value.
ChartPoint At(const std::string& stamp, int64_t value = 1) {
    ChartPoint p;
    p.Label = stamp;
    // A refused stamp fails the test and is named in the message, but the point is still returned.
    // The stamp needs its blank: the underscore form of the history files does not parse.
    EXPECT_TRUE(ParseStampDateTime(stamp, p.MSecsSinceEpoch)) << stamp;
    p.Value = value;
    return p;
}

std::vector<std::string> Texts(const TimeScale& s) {
    std::vector<std::string> out;
    for (const TimeLabel& l : s.Labels)
        out.push_back(l.Text);
    return out;
}

// What every scale must give, whatever its data: whole, evenly spaced ticks on a nice
// step, the data strictly inside the far end.
void ExpectReadable(const ValueScale& s, double lowest, double highest, const std::string& what) {
    // Brings the step down to its leading digit: 500000 has the exponent 5 and gives 5, 20 gives
    // 2. The comparison below needs a tolerance because log10 and pow work in floating point.
    const double mantissa = s.Step / std::pow(10.0, std::floor(std::log10(s.Step)));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 || std::abs(mantissa - 5) < 1e-9)
        << what << ": step " << s.Step;
    EXPECT_GE(s.Step, 1) << what;
    EXPECT_LE(s.Min, lowest) << what;
    // The ends are not treated alike: the lowest value may lie on Min, the highest must stay below
    // Max. So 99 can end at 100, while 100 has to go on to 120.
    EXPECT_GT(s.Max, highest) << what;
    const std::vector<double> ticks = ScaleTicks(s);
    // Stops here when ticks are missing, since back() on an empty vector below would be undefined.
    // It leaves this helper alone; the calling test goes on.
    ASSERT_GE(ticks.size(), 2u) << what;
    // Ticks are one more than the intervals between them: 0 to 12 in steps of 2 is six intervals
    // and seven ticks.
    EXPECT_LE(ticks.size(), static_cast<size_t>(kMaxTickIntervals) + 1) << what;
    for (double t : ticks) {
        EXPECT_EQ(t, std::floor(t)) << what << ": tick " << t;
        // fmod is exact, so no tolerance is needed. A negative tick such as -5 gives -0, which
        // still compares equal to 0.
        EXPECT_EQ(std::fmod(t, s.Step), 0) << what << ": tick " << t;
    }
    EXPECT_EQ(ticks.back(), s.Max) << what;
}

// The cases show where the step changes. For 10, steps of 2 end at 12 after six intervals; for 13
// they would need seven to reach 14, so the step becomes 5 and the scale ends at 15. In the same
// way 5 keeps steps of 1 and 6 moves on to steps of 2.
TEST(CountScale, TicksOnWholeNiceStepsUpToTheFirstAboveTheMaximum) {
    struct Case {
        int64_t max;
        std::vector<double> ticks;
    } cases[] = {
        // Five even ticks would sit at 3.25, 6.5 and 9.75.
        {13, {0, 5, 10, 15}},
        // A flat line at a tick value still has room above it.
        {10, {0, 2, 4, 6, 8, 10, 12}},
        {5, {0, 1, 2, 3, 4, 5, 6}},
        {6, {0, 2, 4, 6, 8}},
        {1, {0, 1, 2}},
        // Only zeros (or no points at all): the axis still has a unit to show.
        {0, {0, 1}},
        {99, {0, 20, 40, 60, 80, 100}},
        {100, {0, 20, 40, 60, 80, 100, 120}},
        {1234567, {0, 500000, 1000000, 1500000}},
    };
    for (const Case& c : cases) {
        const ValueScale s = CountScale(0, c.max);
        EXPECT_EQ(s.Min, 0) << c.max;
        EXPECT_EQ(ScaleTicks(s), c.ticks) << c.max;
        ExpectReadable(s, 0, static_cast<double>(c.max), "max " + std::to_string(c.max));
    }
}

TEST(CountScale, StaysReadableAtTheExtremes) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    // As a double the largest int64_t rounds up to 2^63, and the end of the scale has to lie past
    // even that, so it cannot be worked out in int64_t.
    ExpectReadable(CountScale(0, big), 0, static_cast<double>(big), "int64 max");
    for (int64_t max = 0; max <= 2000; ++max)
        ExpectReadable(CountScale(0, max), 0, static_cast<double>(max), "max " + std::to_string(max));
    // A negative value (a hand-edited file) goes below 0 on the same steps.
    const ValueScale neg = CountScale(-3, 13);
    // From -3 to 13 in steps of 5: the low end goes out to -5, the high end to 15, and 0 stays a
    // tick.
    EXPECT_EQ(ScaleTicks(neg), (std::vector<double>{-5, 0, 5, 10, 15}));
    // The highest value passed here is 0, not -2: the scale has to reach past 0 even when the data
    // stays below it.
    ExpectReadable(CountScale(-7, -2), -7, 0, "only negative values");
}

// Min stays at 1 although ticks are multiples of the step, so 1 is a tick just when the step is 1.
// For a worst rank of 7 the scale runs from 1 to 8 with ticks at 2, 4, 6 and 8; for 13 the first
// tick is 5.
TEST(RankScale, FromRankOneToANiceValuePastTheWorst) {
    struct Case {
        int64_t worst;
        double max;
        std::vector<double> ticks;
    } cases[] = {
        {1, 2, {1, 2}},
        {3, 4, {1, 2, 3, 4}},
        {5, 6, {1, 2, 3, 4, 5, 6}},
        {7, 8, {2, 4, 6, 8}},
        {13, 15, {5, 10, 15}},
        {37, 40, {10, 20, 30, 40}},
        // Nothing found: the smallest scale, its far edge for the not-found marks.
        {0, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        const ValueScale s = RankScale(c.worst);
        EXPECT_EQ(s.Min, 1) << c.worst;
        EXPECT_EQ(s.Max, c.max) << c.worst;
        EXPECT_EQ(ScaleTicks(s), c.ticks) << c.worst;
    }
    for (int64_t worst = 1; worst <= 1000; ++worst) {
        const ValueScale s = RankScale(worst);
        // Strictly greater, because the far edge is where the not-found marks go and they must not
        // fall on a real rank.
        EXPECT_GT(s.Max, worst);
        for (double t : ScaleTicks(s))
            EXPECT_EQ(std::fmod(t, s.Step), 0) << worst;
    }
}

std::vector<std::pair<double, std::string>> Labels(const ValueAxisPlan& plan) {
    std::vector<std::pair<double, std::string>> out;
    for (const AxisLabel& l : plan.Labels)
        out.emplace_back(l.Value, l.Text);
    return out;
}

// Rank 1 is always labelled; the not-found row is one label past the worst rank, and a
// keyword never found has that row alone.
TEST(RankAxis, LabelsRankOneAndTheNotFoundRowOnce) {
    // The far end of the scale doubles as the not-found row. With a worst rank of 1 the label at 2
    // reads "2" when all runs were found and turns into the not-found text otherwise. The label
    // for 1 is added where the ticks lack it, as in 1, 5, 10 for a worst rank of 13.
    const std::string nf = G("未找到");
    struct Case {
        int64_t worst;
        bool notFound;
        double min, max;
        std::vector<std::pair<double, std::string>> labels;
    } cases[] = {
        {1, false, 1, 2, {{1, "1"}, {2, "2"}}},
        {1, true, 1, 2, {{1, "1"}, {2, nf}}},
        {5, true, 1, 6, {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {5, "5"}, {6, nf}}},
        {7, false, 1, 8, {{1, "1"}, {2, "2"}, {4, "4"}, {6, "6"}, {8, "8"}}},
        {13, true, 1, 15, {{1, "1"}, {5, "5"}, {10, "10"}, {15, nf}}},
        {3700, false, 1, 4000, {{1, "1"}, {1000, "1,000"}, {2000, "2,000"}, {3000, "3,000"}, {4000, "4,000"}}},
        {0, true, 0, 2, {{1, nf}}},
        {0, false, 0, 2, {{1, nf}}},
    };
    for (const Case& c : cases) {
        const ValueAxisPlan plan = RankAxis(c.worst, c.notFound);
        // With no rank at all the axis runs from 0 to 2, which puts the lone not-found row at 1,
        // in the middle.
        EXPECT_EQ(plan.Min, c.min) << c.worst;
        EXPECT_EQ(plan.Max, c.max) << c.worst;
        EXPECT_EQ(Labels(plan), c.labels) << c.worst;
        // A worst rank below 1 means no run has a rank, so the row is there even when the caller
        // passes false.
        EXPECT_EQ(plan.HasNotFound, c.notFound || c.worst < 1) << c.worst;
        if (plan.HasNotFound)
            EXPECT_EQ(plan.NotFoundAt, plan.Labels.back().Value) << c.worst;
    }
    for (int64_t worst = 1; worst <= 1000; ++worst) {
        const ValueAxisPlan plan = RankAxis(worst, true);
        ASSERT_GE(plan.Labels.size(), 2u);
        EXPECT_EQ(plan.Labels.front().Text, "1");
        EXPECT_GT(plan.NotFoundAt, static_cast<double>(worst));
        // Strictly rising values also prove that 1 is not labelled twice when the step is 1 and
        // the ticks already hold it.
        for (size_t i = 1; i < plan.Labels.size(); ++i)
            EXPECT_LT(plan.Labels[i - 1].Value, plan.Labels[i].Value) << worst;
    }
}

TEST(CountAxis, LabelsInThousands) {
    EXPECT_EQ(Labels(CountAxis(0, 13)), (std::vector<std::pair<double, std::string>>{{0, "0"}, {5, "5"}, {10, "10"}, {15, "15"}}));
    EXPECT_EQ(Labels(CountAxis(0, 123456)),
              (std::vector<std::pair<double, std::string>>{
                  {0, "0"}, {50000, "50,000"}, {100000, "100,000"}, {150000, "150,000"}}));
    EXPECT_EQ(Labels(CountAxis(-1500, 0)).front().second, "-2,000");
    // The sign must not count as a digit, or -999 would gain a comma. The smallest int64_t has no
    // positive counterpart, so it cannot be grouped by negating it first.
    struct Case {
        int64_t value;
        const char* text;
    } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {-1000, "-1,000"}, {-999, "-999"}, {1234567, "1,234,567"},
                 {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"}};
    for (const Case& c : cases)
        EXPECT_EQ(GroupThousands(c.value), c.text);
}

// Labels are kept by the room they take: none overlaps the one before it, the first
// stays, and the last stays whenever it clears the first.
TEST(SpacedLabels, KeepsOnlyLabelsThatClearEachOther) {
    // Spans are a centre and a full width, and the result holds indices into them. In the last
    // case the spans cover -5 to 5, 35 to 45 and 43 to 53: the last two collide, and the middle
    // one gives way so that the end of the axis keeps its label.
    struct Case {
        const char* what;
        std::vector<LabelSpan> spans;
        double gap;
        std::vector<size_t> kept;
    } cases[] = {
        {"none", {}, 2, {}},
        {"one", {{50, 40}}, 2, {0}},
        {"apart", {{0, 10}, {20, 10}, {40, 10}}, 2, {0, 1, 2}},
        {"the gap counts", {{0, 10}, {11, 10}, {22, 10}}, 2, {0, 2}},
        // Runs in a cluster: one label of the cluster, then the last.
        {"clustered", {{0, 60}, {5, 60}, {10, 60}, {15, 60}, {300, 60}, {305, 60}}, 4, {0, 5}},
        {"a wide label in the middle", {{0, 10}, {30, 40}, {45, 10}, {60, 10}}, 2, {0, 1, 3}},
        {"the last overlaps the first", {{0, 50}, {10, 50}}, 0, {0}},
        {"the last wins over its neighbour", {{0, 10}, {40, 10}, {48, 10}}, 2, {0, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<size_t> kept = SpacedLabels(c.spans, c.gap);
        EXPECT_EQ(kept, c.kept) << c.what;
        for (size_t i = 1; i < kept.size(); ++i) {
            const LabelSpan& a = c.spans[kept[i - 1]];
            const LabelSpan& b = c.spans[kept[i]];
            // The free room from the right edge of one kept label to the left edge of the next. In
            // "the gap counts" label 1 starts at 6 and label 0 ends at 5; that room of 1 is under
            // the gap of 2, so label 1 goes.
            EXPECT_GE(b.Centre - b.Extent / 2 - (a.Centre + a.Extent / 2), c.gap) << c.what;
        }
    }
}

// One form is chosen for the whole axis: dates when no two runs share a day, date and time when
// some do, the time alone with the date in Day when all do, and seconds once two runs fall within
// a minute. A single run gets its date as the label and leaves Day empty.
TEST(TimeAxis, LabelsStandAtRunsAndTellThemApart) {
    struct Case {
        const char* what;
        std::vector<std::string> stamps; // as the grid lists them, newest first
        std::vector<std::string> labels;
        std::string day = ""; // the day beside the axis when all runs share it
    } cases[] = {
        {"runs on different days show dates",
         {"2008-06-03 10:00:00", "2008-06-02 09:00:00", "2008-06-01 10:00:00"},
         {"2008-06-01", "2008-06-02", "2008-06-03"}},
        {"runs sharing a day show the time, the day once",
         {"2008-06-01 18:30:00", "2008-06-01 12:05:00", "2008-06-01 09:00:00"},
         {"09:00", "12:05", "18:30"},
         "2008-06-01"},
        {"two runs of one day among others: every label gets its time",
         {"2008-06-02 18:00:00", "2008-06-02 08:00:00", "2008-06-01 10:00:00"},
         {"2008-06-01 10:00", "2008-06-02 08:00", "2008-06-02 18:00"}},
        {"runs within one minute show seconds",
         {"2008-06-01 10:00:40", "2008-06-01 10:00:05"},
         {"10:00:05", "10:00:40"},
         "2008-06-01"},
        {"seconds on different days keep their dates",
         {"2008-06-02 10:00:40", "2008-06-02 10:00:05", "2008-06-01 10:00:05"},
         {"2008-06-01 10:00:05", "2008-06-02 10:00:05", "2008-06-02 10:00:40"}},
        {"one run", {"2008-06-01 10:00:00"}, {"2008-06-01"}},
        {"runs out of order come out oldest first",
         {"2008-06-02 10:00:00", "2008-06-05 10:00:00", "2008-06-01 10:00:00"},
         {"2008-06-01", "2008-06-02", "2008-06-05"}},
    };
    for (const Case& c : cases) {
        std::vector<ChartPoint> points;
        for (const std::string& s : c.stamps)
            points.push_back(At(s));
        const TimeScale scale = TimeAxis(points);
        EXPECT_EQ(Texts(scale), c.labels) << c.what;
        EXPECT_EQ(scale.Day, c.day) << c.what;
        for (const TimeLabel& l : scale.Labels) {
            EXPECT_GT(l.MSecsSinceEpoch, scale.Min) << c.what;
            EXPECT_LT(l.MSecsSinceEpoch, scale.Max) << c.what;
            // Labels must stand at real runs, not at round times between them, so each one has to
            // match the instant of some point.
            bool atARun = false;
            for (const ChartPoint& p : points)
                atARun = atARun || p.MSecsSinceEpoch == l.MSecsSinceEpoch;
            EXPECT_TRUE(atARun) << c.what << ": " << l.Text;
        }
    }
}

TEST(TimeAxis, SpansTheRunsWithRoomOnEitherSide) {
    const ChartPoint a = At("2008-06-01 10:00:00"), b = At("2008-06-03 10:00:00");
    const TimeScale two = TimeAxis({b, a});
    // A sixteenth of the span on either side: two days are 48 hours, so the axis starts 3 hours
    // before the first run and ends 3 hours after the last.
    const int64_t room = (b.MSecsSinceEpoch - a.MSecsSinceEpoch) / 16;
    EXPECT_EQ(two.Min, a.MSecsSinceEpoch - room);
    EXPECT_EQ(two.Max, b.MSecsSinceEpoch + room);
    // One run has no span, and a sixteenth of nothing would leave Min equal to Max; the room has
    // to come from elsewhere.
    const TimeScale one = TimeAxis({a});
    EXPECT_LT(one.Min, a.MSecsSinceEpoch);
    EXPECT_GT(one.Max, a.MSecsSinceEpoch);
    ASSERT_EQ(one.Labels.size(), 1u);
    EXPECT_EQ(one.Labels[0].MSecsSinceEpoch, a.MSecsSinceEpoch);
    EXPECT_TRUE(TimeAxis({}).Labels.empty());
}

TEST(TimeAxis, ManyRunsAreThinnedEvenlyKeepingTheEnds) {
    // 48 runs every half hour on one day, newest first as in the grid.
    std::vector<ChartPoint> points;
    for (int i = 47; i >= 0; --i) {
        char stamp[32];
        // Half hours from the index: 47 gives 23:30, 1 gives 00:30 and 0 gives 00:00.
        std::snprintf(stamp, sizeof stamp, "2008-06-01 %02d:%02d:00", i / 2, (i % 2) * 30);
        points.push_back(At(stamp));
    }
    const TimeScale scale = TimeAxis(points);
    // Without a second argument the limit is kMaxTimeLabels. The test stops here on a mismatch, as
    // front() and back() need labels to be there.
    ASSERT_EQ(scale.Labels.size(), kMaxTimeLabels);
    EXPECT_EQ(scale.Labels.front().Text, "00:00");
    EXPECT_EQ(scale.Labels.back().Text, "23:30");
    EXPECT_EQ(scale.Day, "2008-06-01");
    std::set<std::string> distinct;
    // Starting values that the first gap replaces. The 47 half hours between the runs need not
    // divide evenly among the labels, so the gaps may differ, but not by more than one run.
    int64_t shortest = INT64_MAX, longest = 0;
    for (size_t i = 0; i < scale.Labels.size(); ++i) {
        distinct.insert(scale.Labels[i].Text);
        if (i > 0) {
            const int64_t gap = scale.Labels[i].MSecsSinceEpoch - scale.Labels[i - 1].MSecsSinceEpoch;
            shortest = std::min(shortest, gap);
            longest = std::max(longest, gap);
        }
    }
    EXPECT_EQ(distinct.size(), scale.Labels.size());
    // Even: gaps differ by at most one run (30 minutes).
    EXPECT_LE(longest - shortest, 30 * 60 * 1000);
    // A run listed twice (two rows of one instant) is one run.
    std::vector<ChartPoint> twice{At("2008-06-01 10:00:00"), At("2008-06-01 10:00:00"), At("2008-06-02 10:00:00")};
    // Counted as two runs, the repeated instant would make two runs share a day and force times
    // into the labels; plain dates show it was merged.
    EXPECT_EQ(Texts(TimeAxis(twice)), (std::vector<std::string>{"2008-06-01", "2008-06-02"}));
    EXPECT_EQ(TimeAxis(points, 3).Labels.size(), 3u);
}

// A rank of 0 ends the current stretch, and the next found rank opens a new one. Stretches hold
// indices of points: 3, 0, 5, 4 gives {0} and {2, 3} with 1 not found. Gaps at the ends or side by
// side leave no empty stretch behind.
TEST(SplitRankLine, NotFoundBreaksTheLine) {
    struct Case {
        const char* what;
        std::vector<int64_t> ranks;
        std::vector<std::vector<size_t>> stretches;
        std::vector<size_t> notFound;
    } cases[] = {
        {"all found", {3, 2, 1}, {{0, 1, 2}}, {}},
        {"a gap in the middle", {3, 0, 5, 4}, {{0}, {2, 3}}, {1}},
        {"gaps at both ends", {0, 7, 8, 0, 0}, {{1, 2}}, {0, 3, 4}},
        {"all not found", {0, 0, 0}, {}, {0, 1, 2}},
        {"one run found", {9}, {{0}}, {}},
        {"one run not found", {0}, {}, {0}},
        {"no runs", {}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<ChartPoint> points;
        for (int64_t r : c.ranks)
            points.push_back(At("2008-06-01 10:00:00", r));
        const RankLine line = SplitRankLine(points);
        EXPECT_EQ(line.Stretches, c.stretches) << c.what;
        EXPECT_EQ(line.NotFound, c.notFound) << c.what;
    }
    // The worst rank is the largest number. Runs not found do not count, and when there are no
    // others the result is 0, which RankScale and RankAxis take as nothing found.
    EXPECT_EQ(WorstRank({At("2008-06-01 10:00:00", 0), At("2008-06-02 10:00:00", 17), At("2008-06-03 10:00:00", 4)}),
              17);
    EXPECT_EQ(WorstRank({At("2008-06-01 10:00:00", 0)}), 0);
}

// The last argument tells a rank from a count, which decides how a 0 is worded.
TEST(PointTip, StampEngineAndValue) {
    const ChartPoint seven = At("2008-06-01 10:00:00", 7), none = At("2008-06-02 11:30:00", 0);
    EXPECT_EQ(PointTip(seven, G("百度"), true), "2008-06-01 10:00:00\n" + G("百度") + ": 7");
    EXPECT_EQ(PointTip(none, "Google", true), "2008-06-02 11:30:00\nGoogle: " + G("未找到"));
    // A count of 0 is a count.
    EXPECT_EQ(PointTip(none, "Google", false), "2008-06-02 11:30:00\nGoogle: 0");
    EXPECT_EQ(PointTip(At("2008-06-01 10:00:00", 12345), "Google", false), "2008-06-01 10:00:00\nGoogle: 12,345");
}

} // namespace
} // namespace morvane
