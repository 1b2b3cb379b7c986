#ifndef CURRENTRAMP_H
#define CURRENTRAMP_H

#include <QVector>

// The set points of a bias current ramp, in microamperes.
namespace CurrentRamp {

// The bias current range of the module, either way.
constexpr double limitUa = 99.99;
// Finer steps than the panel's resolution would only add exchanges.
constexpr double minStepUa = 0.01;
constexpr double defaultRateUaPerS = 1.0;
// Slower than this a ramp of the whole range would take days.
constexpr double minRateUaPerS = 0.001;

// Evenly spaced set points from start (not included) to target (always the
// last one), none more than stepUa from the one before; at least one, the
// target itself, even when start already equals it.
QVector<double> setPoints(double startUa, double targetUa, double stepUa);

// The time a move of deltaUa takes at rateUaPerS, in whole milliseconds.
int dwellMs(double deltaUa, double rateUaPerS);

} // namespace CurrentRamp

#endif // CURRENTRAMP_H
