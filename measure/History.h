#ifndef HISTORY_H
#define HISTORY_H

#include "measure/HistorySample.h"
#include "measure/SampleRing.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// The recent past of every quantity, each in its own bounded ring.
//
// Memory bound: 8 bytes a sample, so the default 24 h at 2 Hz (172 800
// samples) takes at most 1.38 MB a quantity; the poller's history of 16
// SSPD modules (current, voltage and counts: 48 quantities) at most 66 MB.
// A ring's storage grows as its samples come, never past its capacity.
class History
{
public:
    static constexpr int defaultSpanS = 24 * 60 * 60;
    static constexpr int defaultRateHz = 2;
    static constexpr int defaultCapacity = defaultSpanS * defaultRateHz;

    explicit History(int capacityPerQuantity = defaultCapacity) : capacity(capacityPerQuantity) {}

    void append(const QString &quantity, qint64 timeMs, double value);
    void clear() { rings.clear(); }

    QStringList quantities() const { return rings.keys(); }
    int size(const QString &quantity) const;
    int capacityPerQuantity() const { return capacity; }
    // Every sample of the quantity, oldest first.
    QVector<HistorySample> samples(const QString &quantity) const;
    QVector<HistorySample> samples(const QString &quantity, qint64 fromMs, qint64 toMs) const;
    // What a plot of columns pixels draws of the span (MinMaxDecimation),
    // read from the ring in place rather than from a copy of the span.
    QVector<HistorySample> decimated(const QString &quantity, qint64 fromMs, qint64 toMs, int columns) const;

    // The storage held now, and the most it can grow to with this many quantities.
    qint64 memoryBytes() const;
    static qint64 boundBytes(int quantityCount, int capacityPerQuantity = defaultCapacity)
    {
        return qint64(quantityCount) * capacityPerQuantity * SampleRing::bytesPerSample;
    }

private:
    int capacity;
    QMap<QString, SampleRing> rings;
};

#endif // HISTORY_H
