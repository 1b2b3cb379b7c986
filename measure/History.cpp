/*
 * Keeps one SampleRing per quantity name in a map; append() fills them, and the queries look the
 * name up and leave the selection to the ring or to MinMaxDecimation.
 */
#include "History.h"

#include "measure/MinMaxDecimation.h"

#include <limits>

void History::append(const QString &quantity, qint64 timeMs, double value)
{
    auto it = rings.find(quantity);
    // A ring is made at the quantity's first sample, with the capacity given to the constructor.
    if (it == rings.end())
        it = rings.insert(quantity, SampleRing(capacity));
    it->append(timeMs, value);
}

int History::size(const QString &quantity) const
{
    const auto it = rings.constFind(quantity);
    // An unknown quantity counts as empty and gets no ring by being asked for.
    return it == rings.cend() ? 0 : it->size();
}

QVector<HistorySample> History::samples(const QString &quantity) const
{
    return samples(quantity, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
}

QVector<HistorySample> History::samples(const QString &quantity, qint64 fromMs, qint64 toMs) const
{
    const auto it = rings.constFind(quantity);
    return it == rings.cend() ? QVector<HistorySample>() : it->between(fromMs, toMs);
}

QVector<HistorySample> History::decimated(const QString &quantity, qint64 fromMs, qint64 toMs, int columns) const
{
    const auto it = rings.constFind(quantity);
    return it == rings.cend() ? QVector<HistorySample>() : MinMaxDecimation::decimate(*it, fromMs, toMs, columns);
}

qint64 History::memoryBytes() const
{
    qint64 total = 0;
    // Adds up what the rings report; the map's own keys and nodes are not counted.
    for (const SampleRing &ring : rings)
        total += ring.memoryBytes();
    return total;
}
