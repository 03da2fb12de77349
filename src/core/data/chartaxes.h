#pragma once
// How the history chart reads: value axes whose ticks fall on whole 1, 2 or 5 x 10^n
// steps, time labels at the runs themselves, a rank line broken where the site was not
// found, and the text shown for a point.
#include "data/historyview.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// A value axis from Min to Max with a tick at every multiple of Step between them.
// Values are doubles because that is what an axis takes; they stay whole numbers.
struct ValueScale {
    double Min = 0;
    double Max = 1;
    double Step = 1;
};

// The most intervals of Step a scale spans (counted from 0 for a rank axis).
inline constexpr int kMaxTickIntervals = 6;

// The tick values of a scale, lowest first.
std::vector<double> ScaleTicks(const ValueScale& scale);

// Counts: from 0 (or below, for a negative value) to the first multiple of the step
// above the largest value, so a flat line never lies on the frame.
ValueScale CountScale(int64_t minValue, int64_t maxValue);

// Ranks: from 1 to the first multiple of the step above the worst rank; the edge past
// the worst rank is where "not found" is marked. A worst rank below 1 (nothing found)
// gives the smallest scale.
ValueScale RankScale(int64_t worstRank);

struct TimeLabel {
    int64_t MSecsSinceEpoch = 0;
    std::string Text;
};

struct TimeScale {
    int64_t Min = 0;
    int64_t Max = 0;
    std::vector<TimeLabel> Labels; // oldest first, all texts distinct
    // The day every run falls on ("yyyy-mm-dd") when the labels give only the time of
    // day; empty when they carry their dates.
    std::string Day;
};

// The most labels a time axis carries by default; more runs are thinned evenly.
inline constexpr size_t kMaxTimeLabels = 10;

// The time axis of the points (in any order): it spans the runs with a sixteenth of
// their span to spare on either side (an hour for a single run), and its labels stand at
// run times, the first and the last run always among them. A label is the run's date;
// when two runs share a day it adds hours and minutes, and seconds when two share a
// minute. When all runs fall on one day the labels are the times alone and Day names
// the day. No points: an empty scale.
TimeScale TimeAxis(const std::vector<ChartPoint>& points, size_t maxLabels = kMaxTimeLabels);

// A rank line cut where the site was not found (value 0 or less): the stretches of
// consecutive found points, each as the indices into the points, and the indices of the
// not-found points, all in the points' order.
struct RankLine {
    std::vector<std::vector<size_t>> Stretches;
    std::vector<size_t> NotFound;
};
RankLine SplitRankLine(const std::vector<ChartPoint>& points);

// The worst rank found among the points; 0 when none was found.
int64_t WorstRank(const std::vector<ChartPoint>& points);

// A value in thousands: "12,345", "-1,000".
std::string GroupThousands(int64_t value);

// A label of a value axis: the value it stands at and its text (GBK).
struct AxisLabel {
    double Value = 0;
    std::string Text;
};

// A value axis as drawn: its range and its labels, lowest value first. NotFoundAt is the
// row of the not-found marks (a rank axis only; NaN when there is none).
struct ValueAxisPlan {
    double Min = 0;
    double Max = 1;
    std::vector<AxisLabel> Labels;
    double NotFoundAt = 0;
    bool HasNotFound = false;
};

// Counts: CountScale's range, a label at every tick, in thousands.
ValueAxisPlan CountAxis(int64_t minValue, int64_t maxValue);

// Ranks: from 1, with a label at 1 and at every multiple of RankScale's step up to the
// worst rank. With notFound the row past the worst rank carries the not-found marks and
// one label, "未找到", for all of them; without it the axis ends at the last tick. A
// keyword never found (worst rank below 1) has that row alone.
ValueAxisPlan RankAxis(int64_t worstRank, bool notFound);

// A label laid along an axis in pixels: its centre and its size along the axis.
struct LabelSpan {
    double Centre = 0;
    double Extent = 0;
};

// Which labels to draw so that none overprints another with less than gap pixels between
// them (spans in the order of their centres): the first always, the last whenever it
// clears the first, and between them, from the first on, each that clears the one kept
// before it and the last. Indices, ascending.
std::vector<size_t> SpacedLabels(const std::vector<LabelSpan>& spans, double gap);

// The hint of a point: its stamp on the first line, then the engine and the value; a
// rank of 0 reads "未找到". GBK like its inputs.
std::string PointTip(const ChartPoint& point, const std::string& engine, bool rank);

} // namespace morvane
