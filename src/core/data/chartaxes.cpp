#include "data/chartaxes.h"

#include "text/codepage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace morvane {

namespace {

// The smallest 1, 2, 5 x 10^n step whose scale around [lo, hi] spans at most
// kMaxTickIntervals, counted from countFrom. The ends are the first multiples of the
// step strictly outside the values, except that a lower bound of 0 stays 0.
ValueScale NiceScale(double lo, double hi, double countFrom) {
    ValueScale s;
    for (double power = 1;; power *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double step = m * power;
            const double bottom = lo >= 0 ? std::floor(lo / step) * step : -(std::floor(-lo / step) + 1) * step;
            const double top = (std::floor(hi / step) + 1) * step;
            const double from = std::min(bottom, countFrom);
            // Past about 1e300 nothing is left to count: take what there is.
            if ((top - from) / step <= kMaxTickIntervals || !std::isfinite(step * 10)) {
                s.Min = bottom;
                s.Max = top;
                s.Step = step;
                return s;
            }
        }
    }
}

} // namespace

std::vector<double> ScaleTicks(const ValueScale& scale) {
    std::vector<double> ticks;
    if (!(scale.Step > 0) || scale.Max < scale.Min)
        return ticks;
    for (double k = std::ceil(scale.Min / scale.Step);; ++k) {
        const double v = k * scale.Step;
        if (v > scale.Max)
            break;
        ticks.push_back(v);
    }
    return ticks;
}

ValueScale CountScale(int64_t minValue, int64_t maxValue) {
    const double lo = static_cast<double>(std::min<int64_t>(minValue, 0));
    const double hi = static_cast<double>(std::max<int64_t>(maxValue, 0));
    return NiceScale(lo, hi, lo);
}

ValueScale RankScale(int64_t worstRank) {
    ValueScale s = NiceScale(0, static_cast<double>(std::max<int64_t>(worstRank, 1)), 0);
    s.Min = 1; // rank 1 is the best there is: nothing is drawn above it
    return s;
}

TimeScale TimeAxis(const std::vector<ChartPoint>& points, size_t maxLabels) {
    TimeScale scale;
    if (points.empty())
        return scale;
    // One entry per run time, oldest first (the grid gives the newest first).
    std::vector<std::pair<int64_t, const std::string*>> runs;
    runs.reserve(points.size());
    for (const ChartPoint& p : points)
        runs.emplace_back(p.MSecsSinceEpoch, &p.Label);
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    runs.erase(std::unique(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               runs.end());

    // "yyyy-mm-dd hh:mm:ss": the date alone, with the minute, or whole, whichever first
    // tells every run apart. In time order equal prefixes are neighbours.
    size_t length = 10;
    for (size_t candidate : {size_t{10}, size_t{16}, size_t{19}}) {
        length = candidate;
        bool distinct = true;
        for (size_t i = 1; i < runs.size() && distinct; ++i)
            distinct = runs[i - 1].second->compare(0, candidate, *runs[i].second, 0, candidate) != 0;
        if (distinct)
            break;
    }

    // Room on either side, so the first and last runs and their labels clear the frame.
    const int64_t span = runs.back().first - runs.front().first;
    const int64_t room = span == 0 ? int64_t{3600} * 1000 : std::max<int64_t>(span / 16, 1);
    scale.Min = runs.front().first - room;
    scale.Max = runs.back().first + room;
    // Runs of one day: the date once, beside the axis, and the times under the runs.
    size_t from = 0;
    if (length > 10 && runs.size() > 1 && runs.front().second->compare(0, 10, *runs.back().second, 0, 10) == 0) {
        scale.Day = runs.front().second->substr(0, 10);
        from = 11;
    }
    const size_t n = runs.size();
    const size_t k = std::min(n, maxLabels);
    for (size_t i = 0; i < k; ++i) {
        // Evenly over the runs, the first and the last included.
        const size_t at = k == 1 ? 0 : (i * (n - 1) + (k - 1) / 2) / (k - 1);
        scale.Labels.push_back({runs[at].first, runs[at].second->substr(from, length - from)});
    }
    return scale;
}

RankLine SplitRankLine(const std::vector<ChartPoint>& points) {
    RankLine line;
    bool open = false;
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].Value <= 0) {
            line.NotFound.push_back(i);
            open = false;
            continue;
        }
        if (!open)
            line.Stretches.emplace_back();
        line.Stretches.back().push_back(i);
        open = true;
    }
    return line;
}

int64_t WorstRank(const std::vector<ChartPoint>& points) {
    int64_t worst = 0;
    for (const ChartPoint& p : points)
        worst = std::max(worst, p.Value);
    return worst;
}

std::string GroupThousands(int64_t value) {
    std::string digits = std::to_string(value);
    const size_t first = digits[0] == '-' ? 1 : 0;
    for (size_t at = digits.size(); at > first + 3; at -= 3)
        digits.insert(at - 3, 1, ',');
    return digits;
}

ValueAxisPlan CountAxis(int64_t minValue, int64_t maxValue) {
    const ValueScale scale = CountScale(minValue, maxValue);
    ValueAxisPlan plan;
    plan.Min = scale.Min;
    plan.Max = scale.Max;
    for (double tick : ScaleTicks(scale))
        plan.Labels.push_back({tick, GroupThousands(static_cast<int64_t>(tick))});
    return plan;
}

ValueAxisPlan RankAxis(int64_t worstRank, bool notFound) {
    ValueAxisPlan plan;
    if (worstRank < 1) {
        // Never found: one row, and nothing that reads like a rank.
        plan.Min = 0;
        plan.Max = 2;
        plan.NotFoundAt = 1;
        plan.HasNotFound = true;
        plan.Labels.push_back({1, Gbk("未找到")});
        return plan;
    }
    const ValueScale scale = RankScale(worstRank);
    plan.Min = 1;
    plan.Max = scale.Max;
    plan.Labels.push_back({1, "1"});
    // The far edge is the not-found row when there is one, else the last tick.
    for (double tick : ScaleTicks(scale))
        if (tick > 1 && (tick < scale.Max || !notFound))
            plan.Labels.push_back({tick, GroupThousands(static_cast<int64_t>(tick))});
    if (notFound) {
        plan.NotFoundAt = scale.Max;
        plan.HasNotFound = true;
        plan.Labels.push_back({scale.Max, Gbk("未找到")});
    }
    return plan;
}

std::vector<size_t> SpacedLabels(const std::vector<LabelSpan>& spans, double gap) {
    std::vector<size_t> kept;
    if (spans.empty())
        return kept;
    auto clear = [&](size_t a, size_t b) {
        return std::abs(spans[b].Centre - spans[a].Centre) >= (spans[a].Extent + spans[b].Extent) / 2 + gap;
    };
    const size_t last = spans.size() - 1;
    const bool withLast = last > 0 && clear(0, last);
    kept.push_back(0);
    for (size_t i = 1; i < last; ++i)
        if (clear(kept.back(), i) && (!withLast || clear(i, last)))
            kept.push_back(i);
    if (withLast)
        kept.push_back(last);
    return kept;
}

std::string PointTip(const ChartPoint& point, const std::string& engine, bool rank) {
    const std::string value = rank && point.Value <= 0 ? Gbk("未找到") : GroupThousands(point.Value);
    return point.Label + "\n" + engine + ": " + value;
}

} // namespace morvane
