#ifndef DETECTORSTATE_H
#define DETECTORSTATE_H

#include "drivers/ZR7SDM0V1Records.h"

#include <QString>

// The state of an SSPD from one data record of its driver module.
namespace DetectorState {

enum class State {
    Shorted,         // the short switch (its status bit) takes the bias past the detector
    Superconducting, // no voltage across the detector
    Normal,          // switched to its normal-state resistance, latched until the bias drops
};

// A superconducting detector shows only the measurement noise (microvolts);
// a normal one at least its normal-state resistance times the retrapping
// current (the simulated module: 2 kOhm x 3 uA = 6 mV). 1 mV lies well
// between the two.
constexpr double defaultThresholdV = 1e-3;

// Normal when the magnitude of the voltage exceeds thresholdV, or when the
// voltage is not a number at all (nothing says the detector is safe).
State of(const ZR7SDM0V1_Data_t &record, double thresholdV = defaultThresholdV);

// "shorted", "superconducting", "normal"
QString name(State state);

} // namespace DetectorState

#endif // DETECTORSTATE_H
