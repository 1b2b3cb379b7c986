#ifndef RAMPPLAN_H
#define RAMPPLAN_H

#include <QString>
#include <QVector>

#include <functional>

// The set points of a bias current ramp, in microamperes, and the limits
// every one of them must keep.
namespace RampPlan {

// The bias current range of the SSPD driver module, either way.
constexpr double moduleLimitUa = 99.99;
// Finer steps than the module's resolution would only add exchanges.
constexpr double minStepUa = 0.01;
constexpr double defaultStepUa = 1.0;
constexpr double defaultRateUaPerS = 1.0;
// Slower than this a ramp of the whole range would take days.
constexpr double minRateUaPerS = 0.001;
// A set point read back from the module is a float: within the module's
// range it is off by less than this from the value written.
constexpr double readBackSlackUa = 1e-4;
// A data record's current this close to the set point agrees with it: half
// the module's resolution, far above a float's rounding, far below a step
// anyone would write by hand.
constexpr double setPointToleranceUa = minStepUa / 2;

struct Limits
{
    double lowUa = -moduleLimitUa;
    double highUa = moduleLimitUa;

    bool contains(double ua) const { return ua >= lowUa && ua <= highUa; }
    // For a set point read back from the module.
    bool containsReadBack(double ua) const { return ua >= lowUa - readBackSlackUa && ua <= highUa + readBackSlackUa; }
};

// Where the limits come from when they may change while a ramp runs (a
// card, a property): asked each time a set point is written. Unset: the
// fixed limits.
using LimitsSource = std::function<Limits()>;
Limits limitsNow(const Limits &fixed, const LimitsSource &source);

// Empty when the limits can be used: finite, low <= high, inside the module's range.
QString checkLimits(const Limits &limits);

// Empty when a ramp from startUa may go to targetUa within these limits.
// From inside them (a read-back hair beyond counts as inside) the target
// must lie inside too. From outside, toward safety is always allowed and
// nothing else: a target inside the limits, 0, or one between the start and
// the nearest limit; every set point on the way lies between start and
// target, so it comes nearer the limits or 0 with each step.
QString moveRefusal(const Limits &limits, double startUa, double targetUa);

// The current of a data record agrees with the set point written.
bool agrees(double readUa, double setUa);

// Evenly spaced set points from start (not included) to target (always the
// last one), none more than stepUa from the one before; at least one, the
// target itself, even when start already equals it. Every point lies
// between start and target, so within any limits that hold both.
QVector<double> setPoints(double startUa, double targetUa, double stepUa);

// The time a move of deltaUa takes at rateUaPerS, in whole milliseconds.
int dwellMs(double deltaUa, double rateUaPerS);

// "12.5 uA"
QString uaText(double ua);

} // namespace RampPlan

#endif // RAMPPLAN_H
