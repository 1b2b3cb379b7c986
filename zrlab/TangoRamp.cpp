/*
 * Follows a bias ramp that the server carries out: the target is written once, and samples, device
 * states and two timers then tell how it ended. start and startFrom lead to run, which checks the
 * settings and sends the write. written arms the deadline once the server has taken it, and from
 * then on sampled tracks the current while updated judges the state. Each outcome passes through
 * finish, which does nothing unless running is set, so a run reports its end once.
 */
#include "TangoRamp.h"

#include "zrlab/TangoRecords.h"
#include "zrlab/TangoSource.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using TangoRecords::microamperesPerAmpere;

} // namespace

TangoRamp::TangoRamp(TangoSource &source, quint8 address, QObject *parent)
    : LabRamp(parent), source(&source), address(address), deadline(new QTimer(this)), settling(new QTimer(this))
{
    // The deadline gets no interval here, because each run starts it with its own faultDeadlineMs.
    deadline->setSingleShot(true);
    settling->setSingleShot(true);
    settling->setInterval(settleGraceMs);
    connect(settling, &QTimer::timeout, this, &TangoRamp::settled);
    connect(deadline, &QTimer::timeout, this, &TangoRamp::timedOut);
    connect(&source, &TangoSource::sspdSampled, this, &TangoRamp::sampled);
    connect(&source, &TangoSource::moduleUpdated, this, &TangoRamp::updated);
    connect(&source, &TangoSource::staleChanged, this, &TangoRamp::staleChanged);
}

TangoRamp::~TangoRamp()
{
    // No Stop is sent: the server goes on with its ramp, and only this object's claim on the
    // module is given up.
    if (running && source)
        source->setProcedure(address, nullptr);
}

void TangoRamp::start(const BiasRamp::Settings &rampSettings)
{
    if (running)
        return;
    settings = rampSettings;
    const Poller::ModuleStatus s = source ? source->status(address) : Poller::ModuleStatus();
    if (!s.haveReading || s.stale) {
        // finish ignores a ramp that is not running, so even a refusal has to set this first.
        running = true;
        finishLater(BiasRamp::Result::Refused,
                    QStringLiteral("module %1 has no fresh reading through zrtango; nothing written").arg(address));
        return;
    }
    // The record holds amperes: 0.00002 A gives a start of 20 uA.
    run(double(s.sspd.current) * microamperesPerAmpere);
}

void TangoRamp::startFrom(double startUa, const BiasRamp::Settings &rampSettings)
{
    if (running)
        return;
    settings = rampSettings;
    run(startUa);
}

void TangoRamp::run(double startUa)
{
    running = true;
    outcome = BiasRamp::Result::Running;
    lastError.clear();
    accepted = sawMoving = sampledSince = stopAsked = stopSent = readingStatus = false;
    fromUa = lastUa = startUa;
    lastStep = 0;
    const QString refusal = BiasRamp::check(settings, startUa);
    if (!refusal.isEmpty()) {
        finishLater(BiasRamp::Result::Refused, refusal);
        return;
    }
    if (!source || source->kindOf(address) != ModuleKind::Sspd) {
        finishLater(BiasRamp::Result::Refused, QStringLiteral("module %1 is no SSPD driver module").arg(address));
        return;
    }
    // The card's step, for the count only: the server steps at its own.
    steps = std::max(1, int(RampPlan::setPoints(startUa, settings.targetUa, settings.stepUa).size()));
    // Claimed before the write goes out, so that holderOf does not name this ramp's own motion to
    // it as somebody else's.
    source->setProcedure(address, this);
    source->writeAttribute(address, QStringLiteral("Current"), QVariant(settings.targetUa), this,
                           [this](const QString &error) { written(error); });
}

void TangoRamp::written(const QString &error)
{
    if (!running)
        return;
    if (!error.isEmpty()) {
        finish(BiasRamp::Result::Refused, error);
        return;
    }
    accepted = true;
    emit started(fromUa, settings.targetUa, steps);
    // The time counts from the accepted write, not from start; sampled starts it again with each
    // changed reading.
    deadline->start(std::max(0, settings.faultDeadlineMs));
    // A stop asked while the write was under way was only noted, since nothing was accepted yet;
    // it goes out now.
    if (stopAsked) {
        requestStop();
        return;
    }
    // A module already at the target is not moved: nothing else will come.
    if (source && source->deviceState(address) == TangoSource::DeviceState::On && RampPlan::agrees(lastUa, settings.targetUa)
        && RampPlan::agrees(fromUa, settings.targetUa))
        finish(BiasRamp::Result::Done);
}

void TangoRamp::requestStop()
{
    if (!running)
        return;
    stopAsked = true;
    // Before the write is accepted the wish is only remembered, and written comes back here. Later
    // calls send no second Stop.
    if (!accepted || stopSent || !source)
        return;
    stopSent = true;
    // A Stop that succeeds does not end the run: updated does, once the device reports ON.
    source->runCommand(address, QStringLiteral("Stop"), QVariant(), this, [this](const QString &error) {
        if (!error.isEmpty() && running)
            finish(BiasRamp::Result::Stopped, QStringLiteral("the Stop command failed: %1").arg(error));
    });
}

void TangoRamp::sampled(quint8 at, const QDateTime &, const ZR7SDM0V1_Data_t &record)
{
    if (at != address || !running)
        return;
    const double ua = double(record.current) * microamperesPerAmpere;
    // After the write, a repeated value is no sign of movement: it neither restarts the deadline
    // nor sets sampledSince.
    if (ua == lastUa && accepted)
        return;
    lastUa = ua;
    if (!accepted)
        return;
    sampledSince = true;
    deadline->start(std::max(0, settings.faultDeadlineMs));
    // The state has already gone back to ON and only this last reading was awaited.
    if (settling->isActive() && RampPlan::agrees(ua, settings.targetUa)) {
        emit progress(steps, steps, ua, record);
        finish(BiasRamp::Result::Done);
        return;
    }
    const double span = std::abs(settings.targetUa - fromUa);
    // From 10 to 20 uA in 5 steps, a reading of 14 uA is a share of 0.4, so step 2. The maximum
    // below keeps the count from falling back when a reading wavers.
    const double share = span > 0.0 ? std::min(1.0, std::abs(ua - fromUa) / span) : 1.0;
    lastStep = std::max(lastStep, int(std::lround(share * steps)));
    emit progress(lastStep, steps, ua, record);
}

void TangoRamp::updated(quint8 at)
{
    if (at != address || !running || !accepted || !source)
        return;
    const TangoSource::DeviceState state = source->deviceState(address);
    if (state == TangoSource::DeviceState::Moving) {
        sawMoving = true;
        settling->stop();
        return;
    }
    if (source->isStale(address))
        return;
    // An ON without a MOVING before it may still be the state from before the write, so it counts
    // only with a new reading at the target.
    if (!sawMoving) {
        // A short ramp may begin and end between two publishings of the server.
        if (state == TangoSource::DeviceState::On && sampledSince && RampPlan::agrees(lastUa, settings.targetUa))
            finish(BiasRamp::Result::Done);
        return;
    }
    if (state == TangoSource::DeviceState::Alarm) {
        if (RampPlan::agrees(lastUa, settings.targetUa) && !stopAsked)
            finish(BiasRamp::Result::Done);
        else
            alarmed();
        return;
    }
    if (state != TangoSource::DeviceState::On)
        return;
    // Checked before the target: once MOVING was seen, a stopped ramp ends as Stopped wherever the
    // current stands.
    if (stopAsked) {
        finish(BiasRamp::Result::Stopped,
               QStringLiteral("the ramp stopped at %1 (target %2)")
                   .arg(RampPlan::uaText(lastUa), RampPlan::uaText(settings.targetUa)));
        return;
    }
    if (RampPlan::agrees(lastUa, settings.targetUa)) {
        finish(BiasRamp::Result::Done);
        return;
    }
    // The server's reading asked just before its last step may come after
    // the state: the next ones tell.
    if (!settling->isActive())
        settling->start();
}

// Gets here only if the grace time passed with no reading at the target and no new MOVING, which
// would have stopped the timer.
void TangoRamp::settled()
{
    if (!running)
        return;
    finish(BiasRamp::Result::Mismatch, QStringLiteral("zrtango's ramp ended at %1, not at the target %2 (another client?)")
                                           .arg(RampPlan::uaText(lastUa), RampPlan::uaText(settings.targetUa)));
}

void TangoRamp::alarmed()
{
    // Further updates may come while the Status is being read; one read is enough.
    if (readingStatus || !source)
        return;
    readingStatus = true;
    source->readStatus(address, this, [this](const QString &status) {
        readingStatus = false;
        if (!running)
            return;
        // The result rests on the server's wording: a Status with "not the" in it gives Mismatch,
        // a blank one gives NoAnswer with the words put in here.
        const QString why = status.trimmed().isEmpty() ? QStringLiteral("the device went to ALARM") : status.trimmed();
        // The server's ramp names a module that reads another current than the one it set.
        const bool mismatch = why.contains(QLatin1String("not the"), Qt::CaseInsensitive)
                              || why.contains(QLatin1String("another client"), Qt::CaseInsensitive);
        finish(mismatch ? BiasRamp::Result::Mismatch : BiasRamp::Result::NoAnswer, why);
    });
}

void TangoRamp::staleChanged(quint8 at, bool stale)
{
    if (at != address || !running || !accepted || !stale)
        return;
    // The server rides faults out itself; the deadline stays.
    emit waiting(QStringLiteral("module %1 does not answer through zrtango").arg(address), lastUa);
}

void TangoRamp::timedOut()
{
    if (!running)
        return;
    finish(BiasRamp::Result::NoAnswer, QStringLiteral("no word of the ramp from zrtango within %1 s; the bias was last read at %2")
                                           .arg(settings.faultDeadlineMs / 1000.0)
                                           .arg(RampPlan::uaText(lastUa)));
}

// Ends the run from the event loop, so that finished is not emitted before start has returned to
// its caller.
void TangoRamp::finishLater(BiasRamp::Result result, const QString &why)
{
    QTimer::singleShot(0, this, [this, result, why] { finish(result, why); });
}

void TangoRamp::finish(BiasRamp::Result result, const QString &why)
{
    if (!running)
        return;
    // Set with the result before setProcedure, whose holdersChanged signal may bring slots that
    // ask this ramp how it stands.
    running = false;
    deadline->stop();
    settling->stop();
    outcome = result;
    lastError = why;
    if (source)
        source->setProcedure(address, nullptr);
    emit finished();
}
