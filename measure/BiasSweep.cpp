#include "BiasSweep.h"

#include "measure/BiasRamp.h"
#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"

#include <cmath>

namespace {

constexpr double amperesPerMicroampere = 1e-6;
constexpr double microamperesPerAmpere = 1e6;
// A point may lose this many readings for every one it keeps before the
// sweep takes the module for silent.
constexpr int readAttemptsPerSample = 2;

// Mean and sample standard deviation, accumulated one value at a time.
struct Spread
{
    int n = 0;
    double mean = 0.0;
    double m2 = 0.0;

    void add(double x)
    {
        ++n;
        const double delta = x - mean;
        mean += delta / n;
        m2 += delta * (x - mean);
    }
    double sd() const { return n > 1 ? std::sqrt(m2 / (n - 1)) : 0.0; }
};

} // namespace

BiasSweep::BiasSweep(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent)
    : QObject(parent), link(link), address(address), clock(clock)
{
}

QString BiasSweep::check(const Settings &s)
{
    const QString limitsError = RampPlan::checkLimits(s.limits);
    if (!limitsError.isEmpty())
        return limitsError;
    const auto range =
        QStringLiteral("%1 to %2").arg(RampPlan::uaText(s.limits.lowUa), RampPlan::uaText(s.limits.highUa));
    for (const auto &end : {std::make_pair(QStringLiteral("start"), s.fromUa), std::make_pair(QStringLiteral("end"), s.toUa)}) {
        if (!std::isfinite(end.second) || !s.limits.contains(end.second))
            return QStringLiteral("the sweep's %1 %2 lies outside the limits %3")
                .arg(end.first, RampPlan::uaText(end.second), range);
    }
    if (s.returnUa && (!std::isfinite(*s.returnUa) || !s.limits.contains(*s.returnUa)))
        return QStringLiteral("the return point %1 lies outside the limits %2").arg(RampPlan::uaText(*s.returnUa), range);
    if (!std::isfinite(s.stepUa) || s.stepUa < RampPlan::minStepUa)
        return QStringLiteral("the step must be at least %1").arg(RampPlan::uaText(RampPlan::minStepUa));
    if (!std::isfinite(s.rampRateUaPerS) || s.rampRateUaPerS < RampPlan::minRateUaPerS)
        return QStringLiteral("the ramp rate must be at least %1 uA/s").arg(RampPlan::minRateUaPerS);
    if (s.settleMs < 0 || s.resetShortMs < 0)
        return QStringLiteral("the settle and reset times cannot be negative");
    if (s.samples < 1 || s.samples > maxSamples)
        return QStringLiteral("the readings per point must be 1 to %1").arg(maxSamples);
    return QString();
}

QVector<double> BiasSweep::setPoints(const Settings &s)
{
    QVector<double> points{s.fromUa};
    if (s.toUa == s.fromUa)
        return points;
    points += RampPlan::setPoints(s.fromUa, s.toUa, s.stepUa);
    if (s.back)
        points += RampPlan::setPoints(s.toUa, s.fromUa, s.stepUa);
    return points;
}

bool BiasSweep::stopping() const
{
    return stopRequested || (stopCondition && stopCondition());
}

bool BiasSweep::writePoint(double ua)
{
    const UnitLink::Outcome outcome = link.setCurrent(address, static_cast<float>(ua * amperesPerMicroampere));
    if (outcome == UnitLink::Outcome::Answered)
        return true;
    lastError = QStringLiteral("module %1: writing %2: %3").arg(address).arg(RampPlan::uaText(ua), UnitLink::outcomeText(outcome));
    return false;
}

bool BiasSweep::measurePoint(Point &point, int samples)
{
    Spread current;
    Spread voltage;
    Spread counts;
    bool normal = false;
    bool shorted = false;
    UnitLink::Outcome outcome = UnitLink::Outcome::NoAnswer;
    for (int attempt = 0; current.n < samples && attempt < readAttemptsPerSample * samples; ++attempt) {
        if (stopping())
            break;
        ZR7SDM0V1_Data_t record{};
        QDateTime at;
        outcome = link.readSspd(address, record, &at);
        if (outcome != UnitLink::Outcome::Answered) {
            if (outcome == UnitLink::Outcome::NoAnswer || outcome == UnitLink::Outcome::BadAnswer)
                continue;
            break;
        }
        if (current.n == 0)
            point.timeUtc = at;
        current.add(double(record.current) * microamperesPerAmpere);
        voltage.add(record.voltage);
        counts.add(record.counts);
        const DetectorState::State state = DetectorState::of(record, normalThresholdV);
        normal = normal || state == DetectorState::State::Normal;
        shorted = shorted || state == DetectorState::State::Shorted;
    }
    point.readings = current.n;
    if (current.n == 0) {
        lastError = QStringLiteral("module %1: no reading at %2: %3")
                        .arg(address)
                        .arg(RampPlan::uaText(point.setUa), UnitLink::outcomeText(outcome));
        return false;
    }
    point.currentUa = current.mean;
    point.voltageV = voltage.mean;
    point.voltageSdV = voltage.sd();
    point.counts = counts.mean;
    point.countsSd = counts.sd();
    // One normal reading makes the point normal: the detector latched there.
    point.state = normal    ? DetectorState::State::Normal
                  : shorted ? DetectorState::State::Shorted
                            : DetectorState::State::Superconducting;
    return true;
}

bool BiasSweep::resetDetector(int shortMs)
{
    UnitLink::Outcome outcome = link.setShort(address, true);
    if (outcome == UnitLink::Outcome::Answered) {
        clock.waitMs(shortMs, nullptr);
        outcome = link.setShort(address, false);
    }
    if (outcome == UnitLink::Outcome::Answered)
        return true;
    lastError = QStringLiteral("module %1: resetting the detector: %2").arg(address).arg(UnitLink::outcomeText(outcome));
    return false;
}

void BiasSweep::returnRamp(double fromUa, const Settings &settings)
{
    const double target = settings.returnUa.value_or(startedAtUa);
    emit returning(fromUa, target);
    // Not stoppable: whoever stopped the sweep wants the bias left safe.
    BiasRamp ramp(link, address, clock);
    BiasRamp::Settings rs;
    rs.targetUa = target;
    rs.stepUa = settings.stepUa;
    rs.rateUaPerS = settings.rampRateUaPerS;
    rs.limits = settings.limits;
    const BiasRamp::Result result = ramp.runFrom(fromUa, rs);
    leftAtUa = ramp.setUa();
    if (result != BiasRamp::Result::Done)
        returnRampError = ramp.errorText();
}

BiasSweep::Result BiasSweep::run(const Settings &settings)
{
    measured.clear();
    lastError = check(settings);
    returnRampError.clear();
    normalThresholdV = settings.normalThresholdV;
    if (!lastError.isEmpty())
        return Result::Refused;
    if (!link.sspd(address)) {
        lastError = QStringLiteral("module %1 is not an SSPD driver module of the unit").arg(address);
        return Result::Refused;
    }

    ZR7SDM0V1_Data_t record{};
    const UnitLink::Outcome outcome = link.readSspd(address, record);
    if (outcome != UnitLink::Outcome::Answered) {
        lastError = QStringLiteral("module %1: reading the present set point: %2")
                        .arg(address)
                        .arg(UnitLink::outcomeText(outcome));
        return Result::NoAnswer;
    }
    startedAtUa = leftAtUa = double(record.current) * microamperesPerAmpere;
    if (!std::isfinite(startedAtUa) || !settings.limits.containsReadBack(startedAtUa)) {
        lastError = QStringLiteral("the present set point %1 lies outside the limits").arg(RampPlan::uaText(startedAtUa));
        return Result::Refused;
    }

    // To the start, at the ramp's pace.
    emit rampingToStart(startedAtUa, settings.fromUa);
    BiasRamp toStart(link, address, clock);
    toStart.setStopCondition([this] { return stopping(); });
    BiasRamp::Settings rs;
    rs.targetUa = settings.fromUa;
    rs.stepUa = settings.stepUa;
    rs.rateUaPerS = settings.rampRateUaPerS;
    rs.limits = settings.limits;
    const BiasRamp::Result ramped = toStart.runFrom(startedAtUa, rs);
    double setUa = leftAtUa = toStart.setUa();
    Result result = Result::Done;
    if (ramped != BiasRamp::Result::Done) {
        lastError = toStart.errorText();
        result = ramped == BiasRamp::Result::Stopped ? Result::Stopped : Result::NoAnswer;
    }

    const QVector<double> plan = setPoints(settings);
    const int upCount = settings.toUa == settings.fromUa ? 1
                                                         : RampPlan::setPoints(settings.fromUa, settings.toUa, settings.stepUa).size() + 1;
    for (int i = 0; result == Result::Done && i < plan.size(); ++i) {
        if (stopping()) {
            result = Result::Stopped;
            break;
        }
        if (!writePoint(plan.at(i))) {
            result = Result::NoAnswer;
            break;
        }
        setUa = leftAtUa = plan.at(i);
        if (!clock.waitMs(settings.settleMs, [this] { return stopping(); })) {
            result = Result::Stopped;
            break;
        }
        Point point;
        point.index = i;
        point.backward = i >= upCount;
        point.setUa = plan.at(i);
        if (!measurePoint(point, settings.samples)) {
            result = stopping() ? Result::Stopped : Result::NoAnswer;
            break;
        }
        if (point.state == DetectorState::State::Normal) {
            emit latched(point);
            if (settings.onLatch == LatchPolicy::Stop) {
                result = Result::StoppedOnLatch;
                lastError = QStringLiteral("the detector went normal at %1").arg(RampPlan::uaText(point.setUa));
            } else if (settings.onLatch == LatchPolicy::Reset) {
                point.reset = true;
                if (!resetDetector(settings.resetShortMs))
                    result = Result::NoAnswer;
            }
        }
        measured.append(point);
        emit pointMeasured(point);
        emit progress(i + 1, plan.size());
        if (result == Result::Done && i + 1 < plan.size() && stopping())
            result = Result::Stopped;
    }
    if (result == Result::Stopped && lastError.isEmpty())
        lastError = QStringLiteral("the sweep was stopped after %1 point(s)").arg(measured.size());

    returnRamp(setUa, settings);
    return result;
}
