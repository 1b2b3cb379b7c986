#include "BiasRamp.h"

#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double amperesPerMicroampere = 1e-6;
constexpr double microamperesPerAmpere = 1e6;

} // namespace

BiasRamp::BiasRamp(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent)
    : MeasureProcedure(link, address, clock, parent)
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

void BiasRamp::start(const Settings &rampSettings)
{
    if (isRunning())
        return;
    settings = rampSettings;
    outcome = Result::Running;
    lastError.clear();
    begin();
    if (!claimModule()) {
        refuseLater();
        return;
    }
    UnitReply *read = link.readSspd(address());
    connect(read, &UnitReply::finished, this, [this, read] {
        ZR7SDM0V1_Data_t record{};
        if (!read->isAnswered() || !read->take(record)) {
            const UnitLink::Outcome got = read->isAnswered() ? UnitLink::Outcome::BadAnswer : read->outcome();
            lastError = QStringLiteral("module %1: reading the present set point: %2")
                            .arg(address())
                            .arg(UnitLink::outcomeText(got));
            finish(got == UnitLink::Outcome::NoSuchModule ? Result::Refused : Result::NoAnswer);
            return;
        }
        run(double(record.current) * microamperesPerAmpere);
    });
}

void BiasRamp::startFrom(double startUa, const Settings &rampSettings)
{
    if (isRunning())
        return;
    settings = rampSettings;
    outcome = Result::Running;
    lastError.clear();
    lastSetUa = startUa;
    begin();
    if (!claimModule()) {
        refuseLater();
        return;
    }
    // Even a ramp refused at once ends from the event loop, as its replies do.
    QTimer::singleShot(0, this, [this, startUa] { run(startUa); });
}

void BiasRamp::refuseLater()
{
    QTimer::singleShot(0, this, [this] { finish(Result::Refused); });
}

void BiasRamp::run(double startUa)
{
    lastError = check(settings, startUa);
    lastSetUa = startUa;
    if (!lastError.isEmpty()) {
        finish(Result::Refused);
        return;
    }
    if (!link.sspd(address())) {
        lastError = QStringLiteral("module %1 is not an SSPD driver module of the unit").arg(address());
        finish(Result::Refused);
        return;
    }
    plan = RampPlan::setPoints(startUa, settings.targetUa, settings.stepUa);
    stepIndex = 0;
    emit started(startUa, settings.targetUa, plan.size());
    lastWriteMs = clock.elapsedMs();
    nextStep();
}

void BiasRamp::nextStep()
{
    if (stepIndex >= plan.size()) {
        finish(Result::Done);
        return;
    }
    if (stepIndex == 0) {
        writeStep();
        return;
    }
    // The step's share of the rate, less what the last write and read took.
    const double point = qBound(settings.limits.lowUa, plan.at(stepIndex), settings.limits.highUa);
    const qint64 dwell = RampPlan::dwellMs(point - lastSetUa, settings.rateUaPerS);
    const qint64 remaining = std::max<qint64>(0, dwell - (clock.elapsedMs() - lastWriteMs));
    pause(static_cast<int>(std::min<qint64>(remaining, std::numeric_limits<int>::max())), [this] { writeStep(); });
}

void BiasRamp::writeStep()
{
    if (stopping()) {
        lastError = QStringLiteral("the ramp stopped at %1 (target %2)")
                        .arg(RampPlan::uaText(lastSetUa), RampPlan::uaText(settings.targetUa));
        finish(Result::Stopped);
        return;
    }
    // A start a hair beyond a limit (see check) must not carry the first step with it.
    const double point = qBound(settings.limits.lowUa, plan.at(stepIndex), settings.limits.highUa);
    // The plan keeps between start and target; this guards the wire all the same.
    if (!settings.limits.contains(point)) {
        lastError = QStringLiteral("set point %1 outside the limits").arg(RampPlan::uaText(point));
        finish(Result::Refused);
        return;
    }
    lastWriteMs = clock.elapsedMs();
    UnitReply *write = link.setCurrent(address(), static_cast<float>(point * amperesPerMicroampere));
    connect(write, &UnitReply::finished, this, [this, write, point] { stepWritten(write, point); });
}

void BiasRamp::stepWritten(UnitReply *write, double point)
{
    if (!write->isAnswered()) {
        lastError = QStringLiteral("module %1: writing %2: %3; the ramp stopped at %4")
                        .arg(address())
                        .arg(RampPlan::uaText(point), UnitLink::outcomeText(write->outcome()),
                             RampPlan::uaText(lastSetUa));
        finish(Result::NoAnswer);
        return;
    }
    lastSetUa = point;
    UnitReply *read = link.readSspd(address());
    connect(read, &UnitReply::finished, this, [this, read] { stepRead(read); });
}

void BiasRamp::stepRead(UnitReply *read)
{
    ZR7SDM0V1_Data_t record{};
    if (!read->isAnswered() || !read->take(record)) {
        const UnitLink::Outcome got = read->isAnswered() ? UnitLink::Outcome::BadAnswer : read->outcome();
        lastError = QStringLiteral("module %1: reading after the step to %2: %3")
                        .arg(address())
                        .arg(RampPlan::uaText(lastSetUa), UnitLink::outcomeText(got));
        finish(Result::NoAnswer);
        return;
    }
    ++stepIndex;
    emit progress(stepIndex, plan.size(), lastSetUa, record);
    if (settings.stopWhenNormal
        && DetectorState::of(record, settings.normalThresholdV) == DetectorState::State::Normal) {
        lastError = QStringLiteral("the detector went normal at %1; the ramp stopped there")
                        .arg(RampPlan::uaText(lastSetUa));
        finish(Result::StoppedNormal);
        return;
    }
    nextStep();
}

void BiasRamp::finish(Result result)
{
    if (!isRunning())
        return;
    outcome = result;
    end();
}
