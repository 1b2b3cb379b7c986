/*
 * Shows the log interval in seconds while callers work in milliseconds; the lower end, the step
 * and the first value all come from the poller's interval.
 */
#include "LogIntervalBox.h"

#include "measure/Poller.h"
#include "zrlab/LabLogger.h"

#include <cmath>

namespace {

constexpr double msPerSecond = 1000.0;
constexpr int shownDecimals = 1;

} // namespace

LogIntervalBox::LogIntervalBox(QWidget *parent) : QDoubleSpinBox(parent)
{
    setObjectName(QStringLiteral("sbLogInterval"));
    setToolTip(QStringLiteral("How often the log writes a row: every polling round (0.5 s), or less often"));
    setSuffix(QStringLiteral(" s"));
    setDecimals(shownDecimals);
    setRange(Poller::defaultIntervalMs / msPerSecond, LabLogger::longestIntervalMs / msPerSecond);
    setSingleStep(Poller::defaultIntervalMs / msPerSecond);
    setValue(Poller::defaultIntervalMs / msPerSecond);
}

int LogIntervalBox::intervalMs() const
{
    // Rounded rather than cut off: a product that lands just under 500 must still give 500, not
    // 499.
    return int(std::lround(value() * msPerSecond));
}

void LogIntervalBox::setIntervalMs(int ms)
{
    setValue(ms / msPerSecond);
}
