#include "MinMaxDecimation.h"

#include <cmath>

namespace MinMaxDecimation {

QVector<HistorySample> decimate(const QVector<HistorySample> &samples, qint64 fromMs, qint64 toMs, int columns)
{
    QVector<HistorySample> points;
    if (columns < 1 || toMs < fromMs)
        return points;
    // Column c holds the times from + c * span / columns up to the next one;
    // the span counts both ends, so toMs falls into the last column.
    const double span = double(toMs - fromMs) + 1.0;

    int column = -1;
    int minIndex = -1;
    int maxIndex = -1;
    const auto flush = [&] {
        if (minIndex < 0)
            return;
        if (minIndex == maxIndex) {
            points.append(samples.at(minIndex));
        } else {
            points.append(samples.at(std::min(minIndex, maxIndex)));
            points.append(samples.at(std::max(minIndex, maxIndex)));
        }
        minIndex = maxIndex = -1;
    };

    for (int i = 0; i < samples.size(); ++i) {
        const HistorySample &s = samples.at(i);
        if (s.timeMs < fromMs || s.timeMs > toMs || !std::isfinite(s.value))
            continue;
        const int c = std::min(columns - 1, static_cast<int>(double(s.timeMs - fromMs) * columns / span));
        if (c != column) {
            flush();
            column = c;
        }
        if (minIndex < 0 || s.value < samples.at(minIndex).value)
            minIndex = i;
        if (maxIndex < 0 || s.value > samples.at(maxIndex).value)
            maxIndex = i;
    }
    flush();
    return points;
}

} // namespace MinMaxDecimation
