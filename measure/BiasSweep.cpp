/*
 * Takes a module through a list of bias points, averages several readings at each, then brings the
 * bias back and looks whether the detector was left normal. After start() has read the present set
 * point, a BiasRamp goes to the first point; from there nextPoint(), pointWritten(), the loop of
 * readSample() and sampleRead(), pointRead() and pointDone() take one point per round. Once that
 * first ramp has moved the bias, each way out leads through shutdown(), which ramps to the return
 * point, reads the end state and only then lets finish() report. The result waits in ending
 * meanwhile, and setUa holds the bias from which the way back starts.
 */
#include "BiasSweep.h"

#include "drivers/PhysicalUnits.h"
#include "measure/BiasRamp.h"
#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using PhysicalUnits::amperesPerMicroampere;
using PhysicalUnits::microamperesPerAmpere;
// A point may lose this many readings for every one it keeps before the
// sweep takes the module for silent.
constexpr int readAttemptsPerSample = 2;
// The reading at the return point after the sweep may be lost this often.
constexpr int endReadAttempts = 3;

// The ramps to the start and back.
BiasRamp::Settings rampTo(double targetUa, const BiasSweep::Settings &sweep)
{
    // stopWhenNormal keeps its default of false, so a normal detector halts neither the way in nor
    // the way back.
    BiasRamp::Settings rs;
    rs.targetUa = targetUa;
    rs.stepUa = sweep.rampStepUa;
    rs.rateUaPerS = sweep.rampRateUaPerS;
    rs.limits = sweep.limits;
    rs.limitsSource = sweep.limitsSource;
    rs.faultDeadlineMs = sweep.faultDeadlineMs;
    return rs;
}

} // namespace

// Welford's running update: m2 needs the distance to the old mean times the distance to the new
// one, so the order of the lines matters. For 2, 4, 6 the mean goes 2, 3, 4 and m2 goes 0, 2, 8,
// which makes sd() the root of 8 / 2, that is 2.
void BiasSweep::Spread::add(double x)
{
    ++n;
    const double delta = x - mean;
    mean += delta / n;
    m2 += delta * (x - mean);
}

// The sample deviation, with n - 1. A single reading has no spread to show and gives 0 instead of
// a division by zero.
double BiasSweep::Spread::sd() const
{
    return n > 1 ? std::sqrt(m2 / (n - 1)) : 0.0;
}

BiasSweep::BiasSweep(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent)
    : MeasureProcedure(link, address, clock, parent)
{
}

QString BiasSweep::check(const Settings &s)
{
    // The limits themselves are tested first, as the later range tests and their messages lean on
    // them.
    const RampPlan::Limits limits = RampPlan::limitsNow(s.limits, s.limitsSource);
    const QString limitsError = RampPlan::checkLimits(limits);
    if (!limitsError.isEmpty())
        return limitsError;
    const auto range = QStringLiteral("%1 to %2").arg(RampPlan::uaText(limits.lowUa), RampPlan::uaText(limits.highUa));
    for (const auto &end : {std::make_pair(QStringLiteral("start"), s.fromUa), std::make_pair(QStringLiteral("end"), s.toUa)}) {
        if (!std::isfinite(end.second) || !limits.contains(end.second))
            return QStringLiteral("the sweep's %1 %2 lies outside the limits %3")
                .arg(end.first, RampPlan::uaText(end.second), range);
    }
    // Without a return point there is nothing to test yet: the sweep then goes back to the present
    // set point, which presentRead() judges once it is known.
    if (s.returnUa && (!std::isfinite(*s.returnUa) || !limits.contains(*s.returnUa)))
        return QStringLiteral("the return point %1 lies outside the limits %2").arg(RampPlan::uaText(*s.returnUa), range);
    if (!std::isfinite(s.stepUa) || s.stepUa < RampPlan::minStepUa)
        return QStringLiteral("the step must be at least %1").arg(RampPlan::uaText(RampPlan::minStepUa));
    if (!std::isfinite(s.rampStepUa) || s.rampStepUa < RampPlan::minStepUa)
        return QStringLiteral("the ramp step must be at least %1").arg(RampPlan::uaText(RampPlan::minStepUa));
    if (!std::isfinite(s.rampRateUaPerS) || s.rampRateUaPerS < RampPlan::minRateUaPerS)
        return QStringLiteral("the ramp rate must be at least %1 uA/s").arg(RampPlan::minRateUaPerS);
    if (s.faultDeadlineMs < 0)
        return QStringLiteral("the deadline for riding out faults cannot be negative");
    if (s.settleMs < 0 || s.resetShortMs < 0)
        return QStringLiteral("the settle and reset times cannot be negative");
    // With 0 samples pointHasItsReadings() would hold at once and the point would end unread.
    if (s.samples < 1 || s.samples > maxSamples)
        return QStringLiteral("the readings per point must be 1 to %1").arg(maxSamples);
    if (s.sampleIntervalMs < 0 || s.sampleIntervalMs > maxSampleIntervalMs)
        return QStringLiteral("the time between readings must be 0 to %1 ms").arg(maxSampleIntervalMs);
    return QString();
}

// From 0 to 3 uA in steps of 1 with back set, this gives 0, 1, 2, 3, 2, 1, 0. The turning point
// appears once because RampPlan::setPoints() leaves out the point it starts from. Equal ends give
// a single point, and back then adds nothing.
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

void BiasSweep::start(const Settings &sweepSettings)
{
    if (isRunning())
        return;
    settings = sweepSettings;
    measured.clear();
    lastError.clear();
    returnRampError.clear();
    ended = EndState{};
    endReadError.clear();
    outcome = Result::Running;
    // The object can be started again, and a flag left from the last sweep would keep
    // stopRequested() from reaching the new ramp to the start.
    shuttingDown = false;
    // Comes before the tests below because each refusal ends through finish(), which does nothing
    // unless the sweep is running.
    begin();
    if (!claimModule()) {
        finishLater(Result::Refused);
        return;
    }
    lastError = check(settings);
    if (!lastError.isEmpty()) {
        finishLater(Result::Refused);
        return;
    }
    if (!link.sspd(address())) {
        lastError = QStringLiteral("module %1 is not an SSPD driver module of the unit").arg(address());
        finishLater(Result::Refused);
        return;
    }
    UnitReply *read = link.readSspd(address());
    connect(read, &UnitReply::finished, this, [this, read] { presentRead(read); });
}

void BiasSweep::presentRead(UnitReply *read)
{
    ZR7SDM0V1_Data_t record{};
    if (!read->isAnswered() || !read->take(record)) {
        lastError = QStringLiteral("module %1: reading the present set point: %2")
                        .arg(address())
                        .arg(UnitLink::outcomeText(read->isAnswered() ? UnitOutcome::BadAnswer : read->outcome()));
        // Nothing has been written yet, so the sweep ends here without a return ramp. This read is
        // not tried again.
        finish(Result::NoAnswer);
        return;
    }
    // One reading fills three roles: the default return point, the bias as the sweep knows it, and
    // the bias reported as left behind.
    startedAtUa = leftAtUa = setUa = double(record.current) * microamperesPerAmpere;
    // From outside the limits the ramp to the start goes toward them; the
    // way back cannot go out there again, so it needs a point of its own.
    const RampPlan::Limits limits = RampPlan::limitsNow(settings.limits, settings.limitsSource);
    if (!std::isfinite(startedAtUa) || (!limits.containsReadBack(startedAtUa) && !settings.returnUa)) {
        lastError = QStringLiteral("the present set point %1 lies outside the limits %2 to %3; give a return "
                                   "point inside them")
                        .arg(RampPlan::uaText(startedAtUa), RampPlan::uaText(limits.lowUa),
                             RampPlan::uaText(limits.highUa));
        finish(Result::Refused);
        return;
    }

    // To the start, at the ramp's pace.
    emit rampingToStart(startedAtUa, settings.fromUa);
    BiasRamp *toStart = newRamp();
    // Hands the sweep's stop on to this ramp. The return ramp in shutdown() gets no such
    // condition, as it has to run while the sweep is stopping.
    toStart->setStopCondition([this] { return stopping(); });
    connect(toStart, &BiasRamp::finished, this, &BiasSweep::rampedToStart);
    toStart->startFrom(startedAtUa, rampTo(settings.fromUa, settings));
}

// The sweep already holds the module, and a ramp on a held module is refused, so the ramp is
// marked as part of the sweep before it is started. As a child of the sweep it is also deleted
// with it.
BiasRamp *BiasSweep::newRamp()
{
    ramp = new BiasRamp(link, address(), clock, this);
    ramp->setPartOf(this);
    return ramp;
}

void BiasSweep::rampedToStart()
{
    setUa = leftAtUa = ramp->setUa();
    const BiasRamp::Result ramped = ramp->result();
    if (ramped != BiasRamp::Result::Done)
        lastError = ramp->errorText();
    // Its finished() is still being delivered.
    ramp->deleteLater();
    // Cleared so that stopRequested() does not reach for a ramp that has ended.
    ramp = nullptr;
    // Refused alone may skip the way back, since this ramp moved nothing; after the other failures
    // the bias may have moved. NoAnswer also has the return ramp read the module first, because
    // the last write may have landed unconfirmed.
    switch (ramped) {
    case BiasRamp::Result::Done:
        break;
    case BiasRamp::Result::Refused: // nothing written
        finish(Result::Refused);
        return;
    case BiasRamp::Result::Stopped:
    case BiasRamp::Result::StoppedNormal:
        shutdown(Result::Stopped);
        return;
    case BiasRamp::Result::Mismatch:
        shutdown(Result::Mismatch);
        return;
    case BiasRamp::Result::NoAnswer:
    case BiasRamp::Result::Running:
        shutdown(Result::NoAnswer, true);
        return;
    }
    plan = setPoints(settings);
    // The number of points on the way up, the first included: 0 to 3 uA in steps of 1 gives 3 + 1
    // = 4, so indexes 0 to 3 are forward and pointWritten() marks those from 4 on as backward.
    upCount = settings.toUa == settings.fromUa
                  ? 1
                  : RampPlan::setPoints(settings.fromUa, settings.toUa, settings.stepUa).size() + 1;
    pointIndex = 0;
    nextPoint();
}

void BiasSweep::nextPoint()
{
    // Tested before the stop, so a stop that comes after the last point still leaves the sweep
    // Done.
    if (pointIndex >= plan.size()) {
        shutdown(Result::Done);
        return;
    }
    if (stopping()) {
        shutdown(Result::Stopped);
        return;
    }
    const double ua = plan.at(pointIndex);
    // The limits as they are now: narrowed under the sweep, they end it here.
    const RampPlan::Limits limits = RampPlan::limitsNow(settings.limits, settings.limitsSource);
    if (!RampPlan::checkLimits(limits).isEmpty() || !limits.contains(ua)) {
        lastError = QStringLiteral("module %1: the point %2 lies outside the limits as they are now, %3 to %4")
                        .arg(address())
                        .arg(RampPlan::uaText(ua), RampPlan::uaText(limits.lowUa), RampPlan::uaText(limits.highUa));
        shutdown(Result::Stopped);
        return;
    }
    // Points are written directly, without a ramp between them; settleMs gives the detector its
    // time after each.
    UnitReply *write = link.setCurrent(address(), static_cast<float>(ua * amperesPerMicroampere));
    connect(write, &UnitReply::finished, this, [this, write] { pointWritten(write); });
}

void BiasSweep::pointWritten(UnitReply *write)
{
    const double ua = plan.at(pointIndex);
    // Unconfirmed, so nothing is read there.
    if (!write->isAnswered()) {
        lastError = QStringLiteral("module %1: writing %2: %3")
                        .arg(address())
                        .arg(RampPlan::uaText(ua), UnitLink::outcomeText(write->outcome()));
        // It may have landed: the way back starts from what the module reads.
        shutdown(Result::NoAnswer, true);
        return;
    }
    setUa = leftAtUa = ua;
    // A stop can end this pause early, so it is tested before the point is begun.
    pause(settings.settleMs, [this] {
        if (stopping()) {
            shutdown(Result::Stopped);
            return;
        }
        // One set of members serves all points, so everything is reset together. ending goes back
        // to Done because pointDone() ends the sweep on anything else.
        point = Point{};
        point.index = pointIndex;
        point.backward = pointIndex >= upCount;
        point.setUa = plan.at(pointIndex);
        current = Spread{};
        voltage = Spread{};
        counts = Spread{};
        sawNormal = sawShorted = false;
        readAttempts = 0;
        lastReadOutcome = UnitOutcome::NoAnswer;
        ending = Result::Done;
        readSample();
    });
}

// With 5 samples a point ends at 5 kept readings or after 10 attempts, so 3 kept and 7 lost still
// make a point of 3. The second limit keeps a silent module from holding the sweep forever.
bool BiasSweep::pointHasItsReadings() const
{
    return current.n >= settings.samples || readAttempts >= readAttemptsPerSample * settings.samples;
}

void BiasSweep::readSample()
{
    if (pointHasItsReadings() || stopping()) {
        pointRead();
        return;
    }
    ++readAttempts;
    // Taken before the request, so the interval runs from one request to the next.
    lastSampleMs = clock.elapsedMs();
    UnitReply *read = link.readSspd(address());
    connect(read, &UnitReply::finished, this, [this, read] { sampleRead(read); });
}

void BiasSweep::sampleRead(UnitReply *read)
{
    ZR7SDM0V1_Data_t record{};
    lastReadOutcome = read->outcome();
    if (read->isAnswered() && !read->take(record))
        lastReadOutcome = UnitOutcome::BadAnswer;
    // Readings kept before the point ends still count; only a point without any fails, in
    // pointRead().
    if (lastReadOutcome != UnitOutcome::Answered) {
        // A lost or garbled reading is left out; a gone module or link ends the point.
        if (lastReadOutcome == UnitOutcome::NoAnswer || lastReadOutcome == UnitOutcome::BadAnswer)
            nextSample();
        else
            pointRead();
        return;
    }
    const double readUa = double(record.current) * microamperesPerAmpere;
    // Rounded through float like the value written, so that the comparison sees a changed bias and
    // not the rounding.
    const double setOnWire = double(static_cast<float>(point.setUa * amperesPerMicroampere)) * microamperesPerAmpere;
    if (!RampPlan::agrees(readUa, setOnWire)) {
        // Another hand on the bias, or a unit that restarted: the point is not kept.
        lastError = QStringLiteral("module %1 reads %2, not the %3 set (another client, or the unit restarted)")
                        .arg(address())
                        .arg(RampPlan::uaText(readUa), RampPlan::uaText(point.setUa));
        // shutdown() starts the way back from setUa, so it has to be what the module reads now and
        // not the point that was set.
        setUa = leftAtUa = readUa;
        shutdown(Result::Mismatch);
        return;
    }
    // The point bears the time of its first kept reading, not of its first attempt.
    if (current.n == 0)
        point.timeUtc = read->answeredAt();
    current.add(readUa);
    voltage.add(record.voltage);
    counts.add(record.counts);
    const DetectorState::State state = DetectorState::of(record, settings.normalThresholdV);
    sawNormal = sawNormal || state == DetectorState::State::Normal;
    sawShorted = sawShorted || state == DetectorState::State::Shorted;
    nextSample();
}

void BiasSweep::nextSample()
{
    // Tested before the wait so that the last reading is not followed by an idle interval.
    // readSample() tests again, since a stop may come during the wait.
    if (pointHasItsReadings() || stopping()) {
        pointRead();
        return;
    }
    // The time the last exchange took is part of the interval.
    const qint64 spentMs = clock.elapsedMs() - lastSampleMs;
    // With an interval of 100 ms and an exchange of 30 the pause is 70 ms; an exchange of 120
    // leaves 0 and the next reading follows at once.
    pause(int(std::max<qint64>(0, settings.sampleIntervalMs - spentMs)), [this] { readSample(); });
}

void BiasSweep::pointRead()
{
    point.readings = current.n;
    if (current.n == 0) {
        lastError = QStringLiteral("module %1: no reading at %2: %3")
                        .arg(address())
                        .arg(RampPlan::uaText(point.setUa), UnitLink::outcomeText(lastReadOutcome));
        // A stop before the first reading also leaves the point empty, so it is told apart from a
        // module that gave none. An empty point is not added to measured.
        shutdown(stopping() ? Result::Stopped : Result::NoAnswer);
        return;
    }
    point.currentUa = current.mean;
    point.voltageV = voltage.mean;
    point.voltageSdV = voltage.sd();
    point.counts = counts.mean;
    point.countsSd = counts.sd();
    // One normal reading makes the point normal: the detector latched there.
    point.state = sawNormal    ? DetectorState::State::Normal
                  : sawShorted ? DetectorState::State::Shorted
                               : DetectorState::State::Superconducting;
    if (point.state != DetectorState::State::Normal) {
        pointDone();
        return;
    }
    // Sent before the policy acts, so point.reset is still false here; pointMeasured() brings the
    // final point later.
    emit latched(point);
    switch (settings.onLatch) {
    case LatchPolicy::Stop:
        // Only noted here: pointDone() first records the point that latched and then ends the
        // sweep with this result.
        ending = Result::StoppedOnLatch;
        lastError = QStringLiteral("the detector went normal at %1").arg(RampPlan::uaText(point.setUa));
        pointDone();
        return;
    case LatchPolicy::Reset: {
        // The averages are already taken, so the short cannot disturb this point's values.
        point.reset = true;
        UnitReply *on = link.setShort(address(), true);
        connect(on, &UnitReply::finished, this, [this, on] { resetShortOn(on); });
        return;
    }
    case LatchPolicy::Continue:
        pointDone();
        return;
    }
}

void BiasSweep::resetShortOn(UnitReply *write)
{
    if (!write->isAnswered()) {
        resetShortOff(write);
        return;
    }
    // Not cut short by a stop: a shorter short may leave the detector latched.
    clock.after(settings.resetShortMs, this, [this] {
        UnitReply *off = link.setShort(address(), false);
        connect(off, &UnitReply::finished, this, [this, off] { resetShortOff(off); });
    });
}

void BiasSweep::resetShortOff(UnitReply *write)
{
    if (!write->isAnswered()) {
        lastError = QStringLiteral("module %1: resetting the detector: %2")
                        .arg(address())
                        .arg(UnitLink::outcomeText(write->outcome()));
        ending = Result::NoAnswer;
    }
    pointDone();
}

// The point is stored and announced before ending is looked at, so the point that ends the sweep
// is among the results too.
void BiasSweep::pointDone()
{
    measured.append(point);
    emit pointMeasured(point);
    emit progress(pointIndex + 1, plan.size());
    if (ending != Result::Done) {
        shutdown(ending);
        return;
    }
    // A stop counts only while points remain; after the last one nextPoint() ends the sweep as
    // Done.
    if (pointIndex + 1 < plan.size() && stopping()) {
        shutdown(Result::Stopped);
        return;
    }
    ++pointIndex;
    nextPoint();
}

void BiasSweep::stopRequested()
{
    // The ramp to the start ends with the sweep; the return ramp never does.
    if (ramp && !shuttingDown)
        ramp->requestStop();
}

// Ends the measuring but not yet the sweep: the result is parked while the bias goes back and the
// end state is read, and endChecked() hands it to finish(). The ramp to the start must be over by
// now, since newRamp() takes its place in ramp.
void BiasSweep::shutdown(Result result, bool whereUnknown)
{
    ending = result;
    shuttingDown = true;
    // A reason already noted, such as narrowed limits, is kept.
    if (result == Result::Stopped && lastError.isEmpty())
        lastError = QStringLiteral("the sweep was stopped after %1 point(s)").arg(measured.size());
    // A sweep that found the module at 2 uA and has no return point goes back to 2 uA.
    const double target = settings.returnUa.value_or(startedAtUa);
    emit returning(setUa, target);
    BiasRamp *back = newRamp();
    connect(back, &BiasRamp::finished, this, [this, back] {
        // A return ramp that fails does not change the sweep's result. Its text is kept apart, and
        // the detector is read wherever the bias stayed.
        leftAtUa = back->setUa();
        if (back->result() != BiasRamp::Result::Done)
            returnRampError = back->errorText();
        back->deleteLater();
        ramp = nullptr;
        endReads = 0;
        readEnd();
    });
    // After a write that went unconfirmed the ramp reads where the module is first.
    if (whereUnknown)
        back->start(rampTo(target, settings));
    else
        back->startFrom(setUa, rampTo(target, settings));
}

void BiasSweep::readEnd()
{
    // Counted before the test below, so the first two lost readings are tried again and the third
    // is final. A gone link or module is not retried. The wait uses clock.after() because a sweep
    // that is stopping must still make this check.
    ++endReads;
    UnitReply *read = link.readSspd(address());
    connect(read, &UnitReply::finished, this, [this, read] {
        ZR7SDM0V1_Data_t record{};
        if (read->isAnswered() && read->take(record)) {
            endRead(record);
            return;
        }
        const UnitOutcome got = read->isAnswered() ? UnitOutcome::BadAnswer : read->outcome();
        if ((got == UnitOutcome::NoAnswer || got == UnitOutcome::BadAnswer) && endReads < endReadAttempts) {
            clock.after(BiasRamp::faultRetryMs, this, [this] { readEnd(); });
            return;
        }
        // This may be the second look, after a reset, so a state known from the first one is
        // withdrawn.
        ended.known = false;
        endReadError = QStringLiteral("reading the detector at the return point: %1").arg(UnitLink::outcomeText(got));
        endChecked();
    });
}

void BiasSweep::endRead(const ZR7SDM0V1_Data_t &record)
{
    ended.known = true;
    ended.state = DetectorState::of(record, settings.normalThresholdV);
    ended.currentUa = double(record.current) * microamperesPerAmpere;
    ended.voltageV = record.voltage;
    // The reading replaces the ramp's value only when they disagree; a mere rounding difference
    // leaves the planned figure.
    if (!RampPlan::agrees(ended.currentUa, leftAtUa))
        leftAtUa = ended.currentUa;
    // ended.reset limits this to one short: a detector still normal on the second look goes to
    // endChecked() instead of round again.
    if (ended.state != DetectorState::State::Normal || ended.reset) {
        endChecked();
        return;
    }
    // Latched where the bias was left: short it, as the Reset policy does, and look again.
    ended.reset = true;
    emit resettingAtEnd(ended.currentUa);
    UnitReply *on = link.setShort(address(), true);
    connect(on, &UnitReply::finished, this, [this, on] {
        // An unanswered switch-on may still have landed, so the release is sent in that case too,
        // just without the wait. The detector is read again even if the release fails.
        const auto release = [this] {
            UnitReply *off = link.setShort(address(), false);
            connect(off, &UnitReply::finished, this, [this, off] {
                if (!off->isAnswered())
                    endReadError = QStringLiteral("releasing the short: %1").arg(UnitLink::outcomeText(off->outcome()));
                // The look after the reset gets its own three attempts.
                endReads = 0;
                readEnd();
            });
        };
        if (!on->isAnswered()) {
            release();
            return;
        }
        // Not cut short by a stop: a shorter short may leave the detector latched.
        clock.after(settings.resetShortMs, this, release);
    });
}

void BiasSweep::endChecked()
{
    // known is tested too, because state still holds the value from before the reset when the
    // second look fails. A detector left normal overrides the earlier result, Done included, while
    // the earlier error text stays in front of the new one.
    if (ended.known && ended.state == DetectorState::State::Normal) {
        const QString latched = QStringLiteral("module %1: the detector is still normal at %2 after a reset: it is latched")
                                    .arg(address())
                                    .arg(RampPlan::uaText(ended.currentUa));
        lastError = lastError.isEmpty() ? latched : lastError + QStringLiteral("; ") + latched;
        ending = Result::LeftNormal;
    }
    finish(ending);
}

QString BiasSweep::endStateText() const
{
    // Only a known end state is described; otherwise the text says unknown and adds the reason if
    // one was noted.
    if (!ended.known)
        return endReadError.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("unknown: ") + endReadError;
    QString text = QStringLiteral("%1 at %2").arg(DetectorState::name(ended.state), RampPlan::uaText(ended.currentUa));
    if (ended.reset)
        text += QStringLiteral(" after a reset");
    if (ended.state == DetectorState::State::Normal)
        text += QStringLiteral(": still latched");
    return text;
}

void BiasSweep::finish(Result result)
{
    if (!isRunning())
        return;
    // Set before end(), so that the result is in place when the end is announced.
    outcome = result;
    end();
}

// Refusals found inside start() end from the event loop, so start() has returned before its caller
// hears of them.
void BiasSweep::finishLater(Result result)
{
    QTimer::singleShot(0, this, [this, result] { finish(result); });
}
