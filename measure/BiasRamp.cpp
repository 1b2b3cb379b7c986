#include "BiasRamp.h"

#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double amperesPerMicroampere = 1e-6;
constexpr double microamperesPerAmpere = 1e6;

} // namespace

BiasRamp::BiasRamp(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent)
    : QObject(parent), link(link), address(address), clock(clock)
{
}

QString BiasRamp::check(const Settings &settings, double startUa)
{
    const QString limitsError = RampPlan::checkLimits(settings.limits);
    if (!limitsError.isEmpty())
        return limitsError;
    if (!std::isfinite(settings.stepUa) || settings.stepUa < RampPlan::minStepUa)
        return QStringLiteral("the step must be at least %1").arg(RampPlan::uaText(RampPlan::minStepUa));
    if (!std::isfinite(settings.rateUaPerS) || settings.rateUaPerS < RampPlan::minRateUaPerS)
        return QStringLiteral("the rate must be at least %1 uA/s").arg(RampPlan::minRateUaPerS);
    const auto range = QStringLiteral("%1 to %2")
                           .arg(RampPlan::uaText(settings.limits.lowUa), RampPlan::uaText(settings.limits.highUa));
    if (!std::isfinite(settings.targetUa) || !settings.limits.contains(settings.targetUa))
        return QStringLiteral("the target %1 lies outside the limits %2").arg(RampPlan::uaText(settings.targetUa), range);
    // The present set point comes back as a float: a start on a limit may read a hair beyond it.
    if (!std::isfinite(startUa) || !settings.limits.containsReadBack(startUa))
        return QStringLiteral("the present set point %1 lies outside the limits %2")
            .arg(RampPlan::uaText(startUa), range);
    return QString();
}

bool BiasRamp::stopping() const
{
    return stopRequested || (stopCondition && stopCondition());
}

BiasRamp::Result BiasRamp::run(const Settings &settings)
{
    ZR7SDM0V1_Data_t record{};
    const UnitLink::Outcome outcome = link.readSspd(address, record);
    if (outcome != UnitLink::Outcome::Answered) {
        lastError = QStringLiteral("module %1: reading the present set point: %2")
                        .arg(address)
                        .arg(UnitLink::outcomeText(outcome));
        return outcome == UnitLink::Outcome::NoSuchModule ? Result::Refused : Result::NoAnswer;
    }
    return runFrom(double(record.current) * microamperesPerAmpere, settings);
}

BiasRamp::Result BiasRamp::runFrom(double startUa, const Settings &settings)
{
    lastError = check(settings, startUa);
    lastSetUa = startUa;
    if (!lastError.isEmpty())
        return Result::Refused;
    if (!link.sspd(address)) {
        lastError = QStringLiteral("module %1 is not an SSPD driver module of the unit").arg(address);
        return Result::Refused;
    }

    const QVector<double> points = RampPlan::setPoints(startUa, settings.targetUa, settings.stepUa);
    emit started(startUa, settings.targetUa, points.size());
    const std::function<bool()> stop = [this] { return stopping(); };
    qint64 lastWriteMs = clock.elapsedMs();
    for (int k = 0; k < points.size(); ++k) {
        // A start a hair beyond a limit (see check) must not carry the first step with it.
        const double point = qBound(settings.limits.lowUa, points.at(k), settings.limits.highUa);
        if (k > 0) {
            const qint64 dwell = RampPlan::dwellMs(point - lastSetUa, settings.rateUaPerS);
            const qint64 remaining = std::max<qint64>(0, dwell - (clock.elapsedMs() - lastWriteMs));
            clock.waitMs(static_cast<int>(remaining), stop);
        }
        if (stopping()) {
            lastError = QStringLiteral("the ramp stopped at %1 (target %2)")
                            .arg(RampPlan::uaText(lastSetUa), RampPlan::uaText(settings.targetUa));
            return Result::Stopped;
        }
        // The plan keeps between start and target; this guards the wire all the same.
        if (!settings.limits.contains(point)) {
            lastError = QStringLiteral("set point %1 outside the limits").arg(RampPlan::uaText(point));
            return Result::Refused;
        }
        lastWriteMs = clock.elapsedMs();
        UnitLink::Outcome outcome = link.setCurrent(address, static_cast<float>(point * amperesPerMicroampere));
        if (outcome != UnitLink::Outcome::Answered) {
            lastError = QStringLiteral("module %1: writing %2: %3; the ramp stopped at %4")
                            .arg(address)
                            .arg(RampPlan::uaText(point), UnitLink::outcomeText(outcome), RampPlan::uaText(lastSetUa));
            return Result::NoAnswer;
        }
        lastSetUa = point;
        ZR7SDM0V1_Data_t record{};
        outcome = link.readSspd(address, record);
        if (outcome != UnitLink::Outcome::Answered) {
            lastError = QStringLiteral("module %1: reading after the step to %2: %3")
                            .arg(address)
                            .arg(RampPlan::uaText(point), UnitLink::outcomeText(outcome));
            return Result::NoAnswer;
        }
        emit progress(k + 1, points.size(), lastSetUa, record);
        if (settings.stopWhenNormal
            && DetectorState::of(record, settings.normalThresholdV) == DetectorState::State::Normal) {
            lastError = QStringLiteral("the detector went normal at %1; the ramp stopped there")
                            .arg(RampPlan::uaText(lastSetUa));
            return Result::StoppedNormal;
        }
    }
    return Result::Done;
}
