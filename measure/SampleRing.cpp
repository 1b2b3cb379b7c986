#include "SampleRing.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 largestOffsetMs = std::numeric_limits<quint32>::max();
constexpr int minimumReserve = 64;

} // namespace

SampleRing::SampleRing(int capacity) : limit(std::max(1, capacity)) {}

void SampleRing::clear()
{
    stored.clear();
    head = 0;
    count = 0;
}

HistorySample SampleRing::at(int i) const
{
    const Stored &s = stored.at(slot(i));
    return {baseMs + s.offsetMs, double(s.value)};
}

void SampleRing::rebase(qint64 timeMs)
{
    // Samples too old to share a base with the new one go first; with a
    // sample at least every 49 days none does.
    while (count > 0 && timeMs - at(0).timeMs > largestOffsetMs) {
        if (stored.size() < limit)
            stored.removeFirst(); // not yet full: the vector is the ring, in order
        else
            head = slot(1);
        --count;
    }
    if (count == 0) {
        clear();
        baseMs = timeMs;
        return;
    }
    const qint64 newBase = at(0).timeMs;
    const auto shift = static_cast<quint32>(newBase - baseMs);
    for (Stored &s : stored)
        s.offsetMs -= std::min(s.offsetMs, shift);
    baseMs = newBase;
}

void SampleRing::append(qint64 timeMs, double value)
{
    if (count == 0) {
        clear();
        baseMs = timeMs;
    } else {
        timeMs = std::max(timeMs, at(count - 1).timeMs);
        if (timeMs - baseMs > largestOffsetMs)
            rebase(timeMs);
    }
    const Stored s{static_cast<quint32>(timeMs - baseMs), static_cast<float>(value)};
    if (stored.size() < limit) {
        // Not yet full: the ring is the vector in order (head stays 0). It
        // grows by doubling, but never past the capacity.
        if (stored.size() == stored.capacity())
            stored.reserve(std::min(limit, std::max(minimumReserve, 2 * stored.capacity())));
        stored.append(s);
        ++count;
        return;
    }
    if (count < limit) {
        stored[slot(count)] = s;
        ++count;
        return;
    }
    stored[head] = s;
    head = slot(1);
}

int SampleRing::firstAtOrAfter(qint64 timeMs) const
{
    // Times are ordered: bisection.
    int lo = 0;
    int hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (at(mid).timeMs < timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

QPair<int, int> SampleRing::indicesBetween(qint64 fromMs, qint64 toMs) const
{
    if (count == 0 || toMs < fromMs)
        return {0, 0};
    const int first = firstAtOrAfter(fromMs);
    const int end = toMs == std::numeric_limits<qint64>::max() ? count : firstAtOrAfter(toMs + 1);
    return {first, std::max(first, end)};
}

int SampleRing::countBetween(qint64 fromMs, qint64 toMs) const
{
    const QPair<int, int> range = indicesBetween(fromMs, toMs);
    return range.second - range.first;
}

QVector<HistorySample> SampleRing::between(qint64 fromMs, qint64 toMs) const
{
    QVector<HistorySample> result;
    // One allocation of the exact size, not the doublings of appending.
    const QPair<int, int> range = indicesBetween(fromMs, toMs);
    result.resize(range.second - range.first);
    HistorySample *out = result.data();
    forEachIn(range, [&out](const HistorySample &s) { *out++ = s; });
    return result;
}
