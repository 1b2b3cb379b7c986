#ifndef HISTORYRECORDER_H
#define HISTORYRECORDER_H

#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "measure/History.h"
#include "measure/CommutatorSettle.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QString>

class LabSource;

// Keeps every reading the source gives in the history, one quantity per
// module and number ("m3_voltage_mV"), in the units of the log.
class HistoryRecorder : public QObject
{
    Q_OBJECT
public:
    struct Description
    {
        quint8 address = 0;
        QString key;   // "voltage_mV"
        QString label; // "voltage"
        QString unit;  // "mV"
    };

    explicit HistoryRecorder(LabSource &source, QObject *parent = nullptr);

    // Readings of one quantity further apart than this have a gap between
    // them (the source's longest silence of a live module).
    int gapAfterMs() const { return gapMs; }

    History &history() { return samples; }
    const History &history() const { return samples; }
    // What each history quantity is, by its history key.
    QMap<QString, Description> descriptions() const { return known; }

    void recordSspd(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void recordTemperature(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record);

signals:
    // A quantity was recorded for the first time.
    void quantityAdded(const QString &historyKey);

private:
    template <class Record>
    void record(quint8 address, const QDateTime &timeUtc, const Record &record);

    int gapMs;
    CommutatorSettle commutators;
    History samples;
    QMap<QString, Description> known;
};

#endif // HISTORYRECORDER_H
