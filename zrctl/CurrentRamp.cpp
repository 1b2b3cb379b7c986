#include "CurrentRamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace CurrentRamp {

namespace {

// Keeps a span that is a whole number of steps from gaining an extra one
// through rounding (0.3 / 0.1 is 2.9999999999999996).
constexpr double stepCountSlack = 1e-9;
constexpr double millisecondsPerSecond = 1000.0;

} // namespace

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

} // namespace CurrentRamp
