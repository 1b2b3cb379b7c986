#include "RampPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RampPlan {

namespace {

// Keeps a span that is a whole number of steps from gaining an extra one
// through rounding (0.3 / 0.1 is 2.9999999999999996).
constexpr double stepCountSlack = 1e-9;
constexpr double millisecondsPerSecond = 1000.0;
// A float carries about seven significant digits; more would be noise.
constexpr int shownDigits = 7;

} // namespace

QString checkLimits(const Limits &limits)
{
    if (!std::isfinite(limits.lowUa) || !std::isfinite(limits.highUa) || limits.lowUa > limits.highUa)
        return QStringLiteral("the limits %1 to %2 are no range").arg(uaText(limits.lowUa), uaText(limits.highUa));
    if (limits.lowUa < -moduleLimitUa || limits.highUa > moduleLimitUa)
        return QStringLiteral("the limits %1 to %2 reach past the module's range of %3 either way")
            .arg(uaText(limits.lowUa), uaText(limits.highUa), uaText(moduleLimitUa));
    return QString();
}

QVector<double> setPoints(double startUa, double targetUa, double stepUa)
{
    const double span = targetUa - startUa;
    const int count = std::max(1, static_cast<int>(std::ceil(std::fabs(span) / stepUa - stepCountSlack)));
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
    return ms < double(std::numeric_limits<int>::max()) ? static_cast<int>(std::lround(ms))
                                                        : std::numeric_limits<int>::max();
}

QString uaText(double ua)
{
    return QString::number(ua, 'g', shownDigits) + QStringLiteral(" uA");
}

} // namespace RampPlan
