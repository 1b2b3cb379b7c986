#include "HistoryRecorder.h"

#include "zrlab/LabSource.h"
#include "zrlab/LabQuantities.h"

#include <cmath>

HistoryRecorder::HistoryRecorder(LabSource &source, QObject *parent)
    : QObject(parent), gapMs(source.longestSilenceMs())
{
    connect(&source, &LabSource::sspdSampled, this, &HistoryRecorder::recordSspd);
    connect(&source, &LabSource::temperatureSampled, this, &HistoryRecorder::recordTemperature);
}

void HistoryRecorder::recordSspd(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &r)
{
    record(address, timeUtc, r);
}

void HistoryRecorder::recordTemperature(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &r)
{
    // With its commutator off the module reads 0, and just after it is
    // switched on it still settles: no temperature to plot.
    if (commutators.take(address, timeUtc, r) == CommutatorSettle::State::Measuring)
        record(address, timeUtc, r);
}

template <class Record>
void HistoryRecorder::record(quint8 address, const QDateTime &timeUtc, const Record &r)
{
    const qint64 timeMs = timeUtc.toMSecsSinceEpoch();
    for (const LabQuantities::Quantity &q : LabQuantities::of(r)) {
        // A value that is not a number is no point of a trend.
        if (!std::isfinite(q.value))
            continue;
        const QString key = LabQuantities::historyKey(address, q.key);
        samples.append(key, timeMs, q.value);
        if (!known.contains(key)) {
            known.insert(key, {address, q.key, q.label, q.unit});
            emit quantityAdded(key);
        }
    }
}
