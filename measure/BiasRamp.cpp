/*
 * Moves a bias current to its target through a chain of callbacks: each round writes one planned
 * point, reads the record back and counts the step only if the two agree. start() first reads the
 * present set point and startFrom() takes it from the caller; both meet in run(), which checks the
 * move and makes the plan. From there nextStep(), writeStep(), readBack() and stepRead() go round
 * until the plan is used up. A lost answer goes to fault(), whose retry is a read, so a point is
 * written again only after the module has shown the old one.
 */
#include "BiasRamp.h"

#include "drivers/PhysicalUnits.h"
#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using PhysicalUnits::amperesPerMicroampere;
using PhysicalUnits::microamperesPerAmpere;
constexpr double millisecondsPerSecond = 1000.0;

// An overdue wait becomes 0 and one too long for an int becomes the largest int, so the narrowing
// cannot wrap. A dwell of 100 ms with 130 ms already spent gives -30, thus no wait.
int clampedMs(qint64 ms)
{
    return static_cast<int>(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max()));
}

} // namespace

BiasRamp::BiasRamp(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent)
    : MeasureProcedure(link, address, clock, parent)
{
    // Either signal may be the one that completes the module's return, since moduleReachable()
    // needs both the connection and the list entry.
    connect(&link, &UnitLink::stateChanged, this, &BiasRamp::linkChanged);
    connect(&link, &UnitLink::modulesChanged, this, &BiasRamp::linkChanged);
}

QString BiasRamp::check(const Settings &settings, double startUa)
{
    const RampPlan::Limits limits = RampPlan::limitsNow(settings.limits, settings.limitsSource);
    const QString limitsError = RampPlan::checkLimits(limits);
    if (!limitsError.isEmpty())
        return limitsError;
    // The finite test stands apart because a NaN compares false with everything and would pass the
    // less-than test alone.
    if (!std::isfinite(settings.stepUa) || settings.stepUa < RampPlan::minStepUa)
        return QStringLiteral("the step must be at least %1").arg(RampPlan::uaText(RampPlan::minStepUa));
    if (!std::isfinite(settings.rateUaPerS) || settings.rateUaPerS < RampPlan::minRateUaPerS)
        return QStringLiteral("the rate must be at least %1 uA/s").arg(RampPlan::minRateUaPerS);
    if (settings.faultDeadlineMs < 0)
        return QStringLiteral("the deadline for riding out faults cannot be negative");
    return RampPlan::moveRefusal(limits, startUa, settings.targetUa);
}

void BiasRamp::start(const Settings &rampSettings)
{
    if (isRunning())
        return;
    // A copy, because the callbacks use the settings long after the caller's argument may be gone.
    settings = rampSettings;
    outcome = Result::Running;
    lastError.clear();
    begun = false;
    // This comes before the claim because finish() does nothing on a procedure that is not
    // running, and a refused claim ends through finish() too.
    begin();
    if (!claimModule()) {
        refuseLater();
        return;
    }
    // No step is confirmed yet, so the fault deadline for reading the present set point counts
    // from here.
    lastConfirmedMs = clock.elapsedMs();
    readPresent();
}

void BiasRamp::readPresent()
{
    UnitReply *read = link.readSspd(address());
    connect(read, &UnitReply::finished, this, [this, read] {
        ZR7SDM0V1_Data_t record{};
        if (!read->isAnswered() || !read->take(record)) {
            // A reply that arrived but does not decode counts as BadAnswer, so it is retried like
            // a lost one.
            const UnitLink::Outcome got = read->isAnswered() ? UnitLink::Outcome::BadAnswer : read->outcome();
            const QString what = QStringLiteral("reading the present set point");
            // A module the unit does not list is no brief fault.
            if (got == UnitLink::Outcome::NoSuchModule && link.isConnected()) {
                lastError = QStringLiteral("module %1: %2: %3").arg(address()).arg(what, UnitLink::outcomeText(got));
                finish(Result::Refused);
                return;
            }
            // No point is passed, as nothing has been written. The retries leave lastConfirmedMs
            // alone and so share one deadline.
            fault(got, what, std::nullopt, [this] { readPresent(); });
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
    // Set before the claim so that setUa() gives this ramp's start even when the claim is refused.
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
    // With this as the context, the call is dropped if the ramp is deleted before the event loop
    // gets to it.
    QTimer::singleShot(0, this, [this] { finish(Result::Refused); });
}

RampPlan::Limits BiasRamp::limitsNow() const
{
    return RampPlan::limitsNow(settings.limits, settings.limitsSource);
}

// The move can be judged only from a known start, so the check waits until here. Nothing is
// written before nextStep(), which is why both early exits are Refused.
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
    // Kept apart from lastSetUa, which moves with each step: writeStep() judges the whole move
    // from its start again before every write.
    rampStartUa = startUa;
    begun = true;
    plan = RampPlan::setPoints(startUa, settings.targetUa, settings.stepUa);
    stepIndex = 0;
    emit started(startUa, settings.targetUa, plan.size());
    // The deadline starts anew, so time lost while reading the present set point is not held
    // against the first step.
    lastWriteMs = lastConfirmedMs = clock.elapsedMs();
    nextStep();
}

double BiasRamp::pointOf(int index, const RampPlan::Limits &limits) const
{
    // A start a hair beyond a limit (see check) must not carry the first
    // step with it; a start well outside goes toward the limits unclamped.
    const double point = plan.at(index);
    return limits.containsReadBack(rampStartUa) ? qBound(limits.lowUa, point, limits.highUa) : point;
}

void BiasRamp::nextStep()
{
    // An empty plan ends here at once as Done, with nothing written.
    if (stepIndex >= plan.size()) {
        finish(Result::Done);
        return;
    }
    if (stepIndex == 0) {
        writeStep();
        return;
    }
    // The step's share of the rate, less what the last write and read took.
    const double point = pointOf(stepIndex, limitsNow());
    // If dwellMs() gives 100 ms and the last write and read took 30, the pause is 70 ms; had they
    // taken 150, it would be 0. The distance counts from what the module read last.
    const qint64 dwell = RampPlan::dwellMs(point - lastSetUa, settings.rateUaPerS);
    pause(clampedMs(dwell - (clock.elapsedMs() - lastWriteMs)), [this] { writeStep(); });
}

// A stop is met here, between steps, so a write already sent gets its read back first. stepRead()
// also comes here to repeat a step, with stepIndex unchanged, and the stop and the limits are then
// tested again.
void BiasRamp::writeStep()
{
    if (stopping()) {
        lastError = QStringLiteral("the ramp stopped at %1 (target %2)")
                        .arg(RampPlan::uaText(lastSetUa), RampPlan::uaText(settings.targetUa));
        finish(Result::Stopped);
        return;
    }
    // The limits as they are now: narrowed under the ramp, they stop it here.
    // Every point lies between start and target, so the move decides.
    const RampPlan::Limits limits = limitsNow();
    QString refusal = RampPlan::checkLimits(limits);
    if (refusal.isEmpty())
        refusal = RampPlan::moveRefusal(limits, rampStartUa, settings.targetUa);
    if (!refusal.isEmpty()) {
        lastError = QStringLiteral("module %1: %2; the ramp stopped, %3")
                        .arg(address())
                        .arg(refusal, whereText(std::nullopt));
        finish(Result::Stopped);
        return;
    }
    const double point = pointOf(stepIndex, limits);
    // Taken before the write goes out, so that the exchange counts toward the next step's wait.
    lastWriteMs = clock.elapsedMs();
    UnitReply *write = link.setCurrent(address(), static_cast<float>(point * amperesPerMicroampere));
    connect(write, &UnitReply::finished, this, [this, write, point] {
        if (!write->isAnswered()) {
            // The retry reads instead of writing again, because the lost answer may belong to a
            // write that landed.
            fault(write->outcome(), QStringLiteral("writing %1").arg(RampPlan::uaText(point)), point,
                  [this, point] { readBack(point, true); });
            return;
        }
        readBack(point, false);
    });
}

void BiasRamp::readBack(double point, bool recovering)
{
    UnitReply *read = link.readSspd(address());
    connect(read, &UnitReply::finished, this, [this, read, point, recovering] {
        ZR7SDM0V1_Data_t record{};
        if (!read->isAnswered() || !read->take(record)) {
            const UnitLink::Outcome got = read->isAnswered() ? UnitLink::Outcome::BadAnswer : read->outcome();
            // The retry sets recovering even if the write was answered, so an old value then leads
            // to a repeat and not to Mismatch.
            fault(got, QStringLiteral("reading back the step to %1").arg(RampPlan::uaText(point)), point,
                  [this, point] { readBack(point, true); });
            return;
        }
        stepRead(record, point, recovering);
    });
}

void BiasRamp::stepRead(const ZR7SDM0V1_Data_t &record, double point, bool recovering)
{
    const double readUa = double(record.current) * microamperesPerAmpere;
    // The point takes the same trip through float as the value sent; otherwise the rounding would
    // count as a difference.
    const double pointOnWire = double(static_cast<float>(point * amperesPerMicroampere)) * microamperesPerAmpere;
    // On a step from 5 to 6 uA, reading 6 confirms it. Reading 5 after a fault sends 6 again;
    // reading 5 without a fault, or 7 in either case, is a Mismatch.
    if (!RampPlan::agrees(readUa, pointOnWire)) {
        // After a fault the write may simply not have landed: the step again.
        if (recovering && std::isfinite(readUa) && RampPlan::agrees(readUa, lastSetUa)) {
            lastSetUa = readUa;
            writeStep();
            return;
        }
        lastSetUa = readUa;
        lastError = QStringLiteral("module %1 reads %2, not the %3 set (another client, or the unit restarted); "
                                   "the ramp stopped there")
                        .arg(address())
                        .arg(RampPlan::uaText(readUa), RampPlan::uaText(point));
        finish(Result::Mismatch);
        return;
    }
    // The module shows the point: it is where the bias is, to the float's last digit.
    lastSetUa = point;
    // Each confirmed step gives later faults the full deadline again.
    lastConfirmedMs = clock.elapsedMs();
    ++stepIndex;
    emit progress(stepIndex, plan.size(), lastSetUa, record);
    // Tested after progress(), so listeners get the record that shows the normal state, and before
    // nextStep(), so a detector that goes normal on the last step gives StoppedNormal and not
    // Done.
    if (settings.stopWhenNormal
        && DetectorState::of(record, settings.normalThresholdV) == DetectorState::State::Normal) {
        lastError = QStringLiteral("the detector went normal at %1; the ramp stopped there")
                        .arg(RampPlan::uaText(lastSetUa));
        finish(Result::StoppedNormal);
        return;
    }
    nextStep();
}

bool BiasRamp::moduleReachable() const
{
    return link.isConnected() && link.sspd(address());
}

QString BiasRamp::whereText(std::optional<double> unconfirmed) const
{
    if (!begun)
        return QStringLiteral("nothing was written");
    QString text = QStringLiteral("the module read %1 last").arg(RampPlan::uaText(lastSetUa));
    if (unconfirmed)
        text += QStringLiteral(" (%1 may have been set)").arg(RampPlan::uaText(*unconfirmed));
    return text;
}

void BiasRamp::fault(UnitLink::Outcome got, const QString &what, std::optional<double> point,
                     std::function<void()> retry)
{
    const QString why = QStringLiteral("module %1: %2: %3").arg(address()).arg(what, UnitLink::outcomeText(got));
    if (stopping()) {
        lastError = QStringLiteral("%1; the ramp stopped, %2").arg(why, whereText(point));
        finish(Result::Stopped);
        return;
    }
    // Counted from the last confirmed step, not from the first fault, so faults in a row share one
    // deadline. A faultDeadlineMs of 0 gives up at the first fault.
    const qint64 left = settings.faultDeadlineMs - (clock.elapsedMs() - lastConfirmedMs);
    if (left <= 0) {
        giveUp(why, point);
        return;
    }
    emit waiting(why, lastSetUa);
    const bool linkGone = got == UnitLink::Outcome::NotConnected || got == UnitLink::Outcome::NoSuchModule;
    // If the module is already back, no further signal may come to wake the ramp, so that case
    // takes the timed retry below.
    if (linkGone && !moduleReachable()) {
        // Until the link or the module list brings the module back, or the deadline.
        awaitingModule = true;
        resume = std::move(retry);
        pause(clampedMs(left), [this, why, point] {
            awaitingModule = false;
            resume = nullptr;
            if (stopping()) {
                lastError = QStringLiteral("%1; the ramp stopped, %2").arg(why, whereText(point));
                finish(Result::Stopped);
                return;
            }
            giveUp(why, point);
        });
        return;
    }
    // With 50 ms left the pause is 50 and not 200, so the last try comes at the deadline and not
    // after it.
    pause(clampedMs(std::min<qint64>(faultRetryMs, left)), std::move(retry));
}

void BiasRamp::linkChanged()
{
    if (!awaitingModule || !isRunning() || !moduleReachable())
        return;
    // Cleared first, so that a second signal right behind this one does not resume the ramp twice.
    awaitingModule = false;
    // Cancels the deadline's pause, and reads where the module is now.
    pause(0, std::exchange(resume, nullptr));
}

void BiasRamp::giveUp(const QString &why, std::optional<double> point)
{
    // Dividing by a double keeps fractions: 1500 ms is shown as 1.5 s.
    lastError = QStringLiteral("%1; nothing confirmed for %2 s, the ramp gave up: %3")
                    .arg(why)
                    .arg(settings.faultDeadlineMs / millisecondsPerSecond)
                    .arg(whereText(point));
    finish(Result::NoAnswer);
}

void BiasRamp::finish(Result result)
{
    if (!isRunning())
        return;
    awaitingModule = false;
    resume = nullptr;
    // Set before end(), because listeners to finished() read result().
    outcome = result;
    end();
}
