#ifndef COMMUTATORSETTLE_H
#define COMMUTATORSETTLE_H

#include "drivers/ZR7TDM0V1Records.h"

#include <QDateTime>
#include <QHash>

// Whether a temperature module's record is a reading. With its commutator
// off the module measures nothing (0 K, 0 mbar); just after it is switched
// on the sensor and the bridge are still settling, so the records of the
// first settleMs after one is seen on, having been seen off, are no
// readings either. A module first seen with its commutator on has been on
// for an unknown while and is taken as settled.
//
// Each reader of the records (a card, a trend, a log) keeps one; readers
// that see the same records in the same order agree.
class CommutatorSettle
{
public:
    static constexpr qint64 settleMs = 1000;

    enum class State { Off, Settling, Measuring };

    // Takes the module's next record.
    State take(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record);

private:
    // When each module's commutator was seen on after being seen off; offMark
    // while off, settledMark once settled or when first seen on.
    static constexpr qint64 offMark = -1;
    static constexpr qint64 settledMark = -2;
    QHash<quint8, qint64> onSinceMs;
};

#endif // COMMUTATORSETTLE_H
