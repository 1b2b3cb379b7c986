#ifndef SAMPLERING_H
#define SAMPLERING_H

#include "measure/HistorySample.h"

#include <QPair>
#include <QVector>

// A bounded ring of one quantity's samples: the newest capacity() samples,
// oldest first. A sample is stored in 8 bytes, its time as milliseconds after
// the ring's base time and its value as the single-precision float the
// module sends; the storage grows as samples come, up to capacity() * 8 bytes.
class SampleRing
{
public:
    static constexpr int bytesPerSample = 8;

    explicit SampleRing(int capacity);

    // Samples come in time order; one earlier than the newest is put at the
    // newest's time, so the ring stays ordered.
    void append(qint64 timeMs, double value);
    void clear();

    int size() const { return count; }
    int capacity() const { return limit; }
    bool isEmpty() const { return count == 0; }
    HistorySample at(int i) const; // 0 is the oldest
    // The samples with from <= time <= to, oldest first.
    QVector<HistorySample> between(qint64 fromMs, qint64 toMs) const;
    // Calls f(const HistorySample &) for each of them, reading the ring in
    // place: a day of a quantity is 2.8 MB as a copy.
    template <class F>
    void forEachBetween(qint64 fromMs, qint64 toMs, F &&f) const;
    int countBetween(qint64 fromMs, qint64 toMs) const;
    qint64 memoryBytes() const { return qint64(stored.capacity()) * bytesPerSample; }

private:
    struct Stored
    {
        quint32 offsetMs;
        float value;
    };
    static_assert(sizeof(Stored) == bytesPerSample, "a stored sample is 8 bytes");

    int slot(int i) const { return (head + i) % limit; }
    // The index of the first sample at or after timeMs (size() if none).
    int firstAtOrAfter(qint64 timeMs) const;
    // [first, end) of the samples inside, as indices.
    QPair<int, int> indicesBetween(qint64 fromMs, qint64 toMs) const;
    template <class F>
    void forEachIn(QPair<int, int> range, F &&f) const;
    // Moves the base time up to the oldest sample, so that times fit again.
    void rebase(qint64 timeMs);

    QVector<Stored> stored;
    int limit;
    int head = 0; // the slot of the oldest sample once the ring is full
    int count = 0;
    qint64 baseMs = 0;
};

template <class F>
void SampleRing::forEachBetween(qint64 fromMs, qint64 toMs, F &&f) const
{
    forEachIn(indicesBetween(fromMs, toMs), f);
}

template <class F>
void SampleRing::forEachIn(QPair<int, int> range, F &&f) const
{
    if (range.first >= range.second)
        return;
    // Slot by slot, wrapping once at the vector's end, not a division a sample.
    int s = slot(range.first);
    const Stored *data = stored.constData();
    for (int i = range.first; i < range.second; ++i) {
        f(HistorySample{baseMs + data[s].offsetMs, double(data[s].value)});
        if (++s == limit)
            s = 0;
    }
}

#endif // SAMPLERING_H
