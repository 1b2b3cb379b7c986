/*
 * Sorts one data record into a detector state, by the short bit first and then by the voltage.
 */
#include "DetectorState.h"

#include <cmath>

namespace DetectorState {

State of(const ZR7SDM0V1_Data_t &record, double thresholdV)
{
    // Tested first, so a shorted detector is Shorted whatever its voltage reads.
    if (record.status & ZR7SDM0V1_Status::shortEnabled)
        return State::Shorted;
    const double v = record.voltage;
    // The sign does not matter: -6 mV is Normal at the default threshold.
    if (!std::isfinite(v) || std::fabs(v) > thresholdV)
        return State::Normal;
    return State::Superconducting;
}

QString name(State state)
{
    switch (state) {
    case State::Shorted:
        return QStringLiteral("shorted");
    case State::Superconducting:
        return QStringLiteral("superconducting");
    case State::Normal:
        return QStringLiteral("normal");
    }
    return QString();
}

} // namespace DetectorState
