#include "MinMaxDecimation.h"

#include "measure/SampleRing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace MinMaxDecimation {

namespace {

// Column c holds the times from + c * span / columns up to the next one;
// the span counts both ends, so toMs falls into the last column.
struct ColumnGrid
{
    qint64 fromMs;
    qint64 toMs;
    int columns;
    double span;
};

ColumnGrid gridOf(qint64 fromMs, qint64 toMs, int columns)
{
    return {fromMs, toMs, columns, double(toMs - fromMs) + 1.0};
}

int columnOf(const ColumnGrid &g, qint64 timeMs)
{
    return std::min(g.columns - 1, static_cast<int>(double(timeMs - g.fromMs) * g.columns / g.span));
}

// The first time that falls into column c, by columnOf's own rounding.
qint64 startOf(const ColumnGrid &g, int c)
{
    qint64 t = g.fromMs + static_cast<qint64>(std::ceil(double(c) * g.span / g.columns));
    while (t > g.fromMs && columnOf(g, t - 1) >= c)
        --t;
    while (columnOf(g, t) < c)
        ++t;
    return t;
}

// The first time after the column of timeMs.
qint64 endOfColumnAt(const ColumnGrid &g, qint64 timeMs)
{
    const int c = columnOf(g, timeMs);
    return c + 1 < g.columns ? startOf(g, c + 1) : g.toMs + 1;
}

// forEach(f) calls f with each sample inside the span, in time order. A
// column's end is worked out only when a sample passes it, not a division a
// sample, and the running extremes stay in registers.
template <class ForEach>
QVector<HistorySample> decimateInside(ForEach forEach, qint64 fromMs, qint64 toMs, int columns, int count)
{
    QVector<HistorySample> points;
    if (count <= 0)
        return points;
    points.reserve(std::min(2 * columns, count));
    const ColumnGrid grid = gridOf(fromMs, toMs, columns);
    qint64 columnEndMs = std::numeric_limits<qint64>::min();
    bool open = false;
    HistorySample low;
    HistorySample high;
    bool lowFirst = false;
    const auto flush = [&] {
        if (low == high) {
            points.append(low);
        } else {
            points.append(lowFirst ? low : high);
            points.append(lowFirst ? high : low);
        }
    };
    forEach([&](const HistorySample &s) {
        if (!std::isfinite(s.value))
            return;
        if (s.timeMs >= columnEndMs) {
            if (open)
                flush();
            open = true;
            columnEndMs = endOfColumnAt(grid, s.timeMs);
            low = high = s;
            return;
        }
        if (s.value < low.value) {
            low = s;
            lowFirst = false;
        }
        if (s.value > high.value) {
            high = s;
            lowFirst = true;
        }
    });
    if (open)
        flush();
    return points;
}

bool earlier(const HistorySample &s, qint64 timeMs)
{
    return s.timeMs < timeMs;
}

bool later(qint64 timeMs, const HistorySample &s)
{
    return timeMs < s.timeMs;
}

} // namespace

QVector<HistorySample> decimate(const QVector<HistorySample> &samples, qint64 fromMs, qint64 toMs, int columns)
{
    if (columns < 1 || toMs < fromMs)
        return {};
    const auto first = std::lower_bound(samples.cbegin(), samples.cend(), fromMs, earlier);
    const auto end = std::upper_bound(first, samples.cend(), toMs, later);
    return decimateInside(
        [first, end](const auto &f) {
            for (auto it = first; it != end; ++it)
                f(*it);
        },
        fromMs, toMs, columns, int(end - first));
}

QVector<HistorySample> decimate(const SampleRing &ring, qint64 fromMs, qint64 toMs, int columns)
{
    if (columns < 1 || toMs < fromMs)
        return {};
    return decimateInside([&](const auto &f) { ring.forEachBetween(fromMs, toMs, f); }, fromMs, toMs, columns,
                          ring.countBetween(fromMs, toMs));
}

} // namespace MinMaxDecimation
