/*
 * Judges each record by its commutator flag and a per-address mark, which carries the wait from
 * one record to the next.
 */
#include "CommutatorSettle.h"

CommutatorSettle::State CommutatorSettle::take(quint8 address, const QDateTime &timeUtc,
                                               const ZR7TDM0V1_Data_t &record)
{
    if (record.commutatorOn == 0) {
        onSinceMs.insert(address, offMark);
        return State::Off;
    }
    const qint64 nowMs = timeUtc.toMSecsSinceEpoch();
    auto it = onSinceMs.find(address);
    if (it == onSinceMs.end()) {
        onSinceMs.insert(address, settledMark);
        return State::Measuring;
    }
    if (*it == settledMark)
        return State::Measuring;
    // First record on after an off: with it at 5000 ms, 5999 is still Settling and 6000 Measuring.
    if (*it == offMark)
        *it = nowMs;
    // A clock set back ends the wait rather than drawing it out.
    if (nowMs - *it >= settleMs || nowMs < *it) {
        *it = settledMark;
        return State::Measuring;
    }
    return State::Settling;
}
