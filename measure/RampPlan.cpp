/*
 * Checks a bias current ramp and works out its steps, keeping no state. checkLimits and
 * moveRefusal answer with a message, empty when there is no objection; setPoints then splits the
 * move and dwellMs turns a distance into a time. Step and rate must be above zero, which is not
 * checked here.
 */
#include "RampPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RampPlan {

namespace {

// Keeps a span that is a whole number of steps from gaining an extra one
// through rounding (0.3 / 0.1 is 2.9999999999999996), or through a start
// read back as a float (2 uA comes back as 1.99999995 uA).
constexpr double spanSlackUa = readBackSlackUa;
constexpr double millisecondsPerSecond = 1000.0;
// A float carries about seven significant digits; more would be noise.
constexpr int shownDigits = 7;

} // namespace

QString checkLimits(const Limits &limits)
{
    // A NaN compares false with everything, so without the isfinite tests it would pass both range
    // checks. Equal limits are accepted.
    if (!std::isfinite(limits.lowUa) || !std::isfinite(limits.highUa) || limits.lowUa > limits.highUa)
        return QStringLiteral("the limits %1 to %2 are no range").arg(uaText(limits.lowUa), uaText(limits.highUa));
    if (limits.lowUa < -moduleLimitUa || limits.highUa > moduleLimitUa)
        return QStringLiteral("the limits %1 to %2 reach past the module's range of %3 either way")
            .arg(uaText(limits.lowUa), uaText(limits.highUa), uaText(moduleLimitUa));
    return QString();
}

Limits limitsNow(const Limits &fixed, const LimitsSource &source)
{
    return source ? source() : fixed;
}

QString moveRefusal(const Limits &limits, double startUa, double targetUa)
{
    const QString range = QStringLiteral("%1 to %2").arg(uaText(limits.lowUa), uaText(limits.highUa));
    if (!std::isfinite(startUa))
        return QStringLiteral("the present set point %1 is no current").arg(uaText(startUa));
    if (!std::isfinite(targetUa))
        return QStringLiteral("the target %1 is no current").arg(uaText(targetUa));
    // The start gets the read-back slack; the target, still to be written, does not.
    if (limits.containsReadBack(startUa)) {
        if (!limits.contains(targetUa))
            return QStringLiteral("the target %1 lies outside the limits %2").arg(uaText(targetUa), range);
        return QString();
    }
    const bool aboveAndNearer = startUa > limits.highUa && targetUa > limits.highUa && targetUa < startUa;
    const bool belowAndNearer = startUa < limits.lowUa && targetUa < limits.lowUa && targetUa > startUa;
    // With limits -10 to 10 and a start of 20, targets 5, 0 and 15 pass, 25 and -15 are refused. 0
    // passes even when the limits leave it out.
    if (limits.contains(targetUa) || targetUa == 0.0 || aboveAndNearer || belowAndNearer)
        return QString();
    return QStringLiteral("the present set point %1 lies outside the limits %2: from there a ramp may only go "
                          "toward them or to 0, not to %3")
        .arg(uaText(startUa), range, uaText(targetUa));
}

bool agrees(double readUa, double setUa)
{
    return std::fabs(readUa - setUa) <= setPointToleranceUa;
}

QVector<double> setPoints(double startUa, double targetUa, double stepUa)
{
    const double span = targetUa - startUa;
    // A span of 2.5 with step 1 gives ceil(2.4999) = 3 moves of about 0.83. A zero span gives 0,
    // which max lifts to 1.
    const int count = std::max(1, static_cast<int>(std::ceil((std::fabs(span) - spanSlackUa) / stepUa)));
    QVector<double> points;
    points.reserve(count);
    for (int k = 1; k < count; ++k)
        points.append(startUa + span * k / count);
    points.append(targetUa);
    return points;
}

int dwellMs(double deltaUa, double rateUaPerS)
{
    const double ms = std::fabs(deltaUa) / rateUaPerS * millisecondsPerSecond;
    // Compared as a double first, since a value too large for int must not be converted. NaN (0 /
    // 0) fails the comparison and gives the maximum too. 0.5 uA at 2 uA/s gives 250 ms.
    return ms < double(std::numeric_limits<int>::max()) ? static_cast<int>(std::lround(ms))
                                                        : std::numeric_limits<int>::max();
}

QString uaText(double ua)
{
    return QString::number(ua, 'g', shownDigits) + QStringLiteral(" uA");
}

} // namespace RampPlan
