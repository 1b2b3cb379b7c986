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

QVector<HistorySample> SampleRing::between(qint64 fromMs, qint64 toMs) const
{
    QVector<HistorySample> result;
    if (count == 0 || toMs < fromMs)
        return result;
    // Times are ordered: find the first one inside by bisection.
    int lo = 0;
    int hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (at(mid).timeMs < fromMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int i = lo; i < count; ++i) {
        const HistorySample s = at(i);
        if (s.timeMs > toMs)
            break;
        result.append(s);
    }
    return result;
}
