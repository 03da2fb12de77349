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

// The most labels a time axis carries; more runs are thinned evenly.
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

// The hint of a point: its stamp on the first line, then the engine and the value; a
// rank of 0 reads "未找到". GBK like its inputs.
std::string PointTip(const ChartPoint& point, const std::string& engine, bool rank);

} // namespace morvane
