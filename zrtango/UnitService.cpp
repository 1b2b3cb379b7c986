/*
 * Owns the link to the unit and turns requests into jobs that run one at a time per module. The
 * request methods post to the service's own thread, where post() queues a job, runNext() starts it
 * once the module is idle and jobDone() lets the next one in. Readings from the poller, the ramps
 * and the read-backs go through change() into the snapshots, which other threads read under the
 * lock. finish() stops the poller, asks running jobs to end and, if the unit is connected, ramps
 * SSPD modules to the safe point and switches commutators off before the link closes.
 */
#include "UnitService.h"

#include "drivers/PhysicalUnits.h"
#include "drivers/cZr7SdM0Driver.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTimer>

#include <cmath>
#include <utility>

namespace {

using PhysicalUnits::microamperesPerAmpere;
// A stop's note holds while the module reports its set point within this.
constexpr double noteHoldsWithinUa = 0.01;

QString uaText(double ua)
{
    return RampPlan::uaText(ua);
}

} // namespace

// Only wires the parts together: the link is not opened and the poller not started until start().
UnitService::UnitService(const QHostAddress &host, quint16 port, int pollMs, QObject *parent)
    : QObject(parent), link(host, port), poller(link), finishTimer(new QTimer(this))
{
    poller.setInterval(pollMs);
    finishTimer->setSingleShot(true);
    connect(finishTimer, &QTimer::timeout, this, &UnitService::exitRampLimitPassed);
    connect(&link, &UnitLink::stateChanged, this, &UnitService::linkStateChanged);
    connect(&link, &UnitLink::modulesChanged, this, &UnitService::modulesChanged);
    connect(&poller, &Poller::sspdSampled, this, &UnitService::sspdSampled);
    connect(&poller, &Poller::temperatureSampled, this, &UnitService::temperatureSampled);
    connect(&poller, &Poller::staleChanged, this, &UnitService::staleChanged);
    connect(&poller, &Poller::timedOut, this, &UnitService::timedOut);
    connect(&poller, &Poller::slowQuantitiesRead, this, &UnitService::slowQuantitiesRead);
}

// QObject would delete its children only after this class's members are gone, so the ramps are
// deleted by hand here.
UnitService::~UnitService()
{
    // The ramps, running or ended, use the link and the clock: they go before them.
    qDeleteAll(findChildren<BiasRamp *>(QString(), Qt::FindDirectChildrenOnly));
    work.clear();
}

// Works from Idle only, so a second call does nothing and a service that has finished cannot be
// started again.
void UnitService::start()
{
    if (phase != Phase::Idle)
        return;
    phase = Phase::Running;
    link.open();
    // Called by hand once, so that the snapshot has the unit's text and state even if opening the
    // link has signalled nothing yet.
    linkStateChanged();
    poller.start();
}

void UnitService::setExitRamp(double stepUa, double rateUaPerS)
{
    exitRamp.stepUa = stepUa;
    exitRamp.rateUaPerS = rateUaPerS;
}

// Ends the service once; later calls return at the top. Order matters: waiting jobs are cleared
// first, running ones are asked to stop, and only then are the exit ramps queued, so that each
// comes right after whatever is still ending on its module.
void UnitService::finish()
{
    if (phase == Phase::Finishing || phase == Phase::Closed)
        return;
    // Read before the phase changes, because it depends on Running.
    const bool connected = phase == Phase::Running && link.isConnected();
    phase = Phase::Finishing;
    poller.stop();
    {
        // The end moves every bias now, whoever held it.
        QMutexLocker locker(&lock);
        for (ModuleSnapshot &s : snapshots)
            s.holder = ModuleSnapshot::Holder();
    }
    const QList<quint8> addresses = work.keys();
    for (const quint8 address : addresses) {
        ModuleWork &w = work[address];
        // Each waiting procedure is told that it was dropped; nothing else would end it, and a
        // sweep would show as queued for good.
        for (const Job &job : qAsConst(w.waiting)) {
            if (job.kind == Job::Kind::Procedure)
                job.procedure.dropped();
        }
        w.waiting.clear();
        if (w.ramp)
            w.ramp->requestStop();
        // A procedure ends its own way (a sweep ramps back); the safe point comes after it.
        if (w.procedure)
            w.procedure->requestStop();
    }
    if (connected) {
        for (const quint8 address : link.addresses()) {
            if (link.kindOf(address) == ModuleKind::Sspd)
                queueExitRamp(address);
            if (link.kindOf(address) != ModuleKind::Temperature)
                continue;
            UnitReply *reply = link.setCommutator(address, false);
            // Counted so that closeWhenIdle() keeps the link open until the last of these replies
            // is in.
            ++commutatorsSwitchingOff;
            connect(reply, &UnitReply::finished, this, [this] {
                --commutatorsSwitchingOff;
                closeWhenIdle();
            });
        }
    }
    // Caps the wait: the limit for exit ramps if one was queued, the plain one otherwise. When it
    // runs out, exitRampLimitPassed() closes the link whatever is still running.
    finishTimer->start(exitRamps ? exitRampLimitMs : finishLimitMs);
    // With nothing busy, waiting or switching off, the link closes right here.
    closeWhenIdle();
}

// Takes step and rate from the module's last requested ramp, or from setExitRamp() if it had none,
// and overrides target, limits and stopWhenNormal. The job is appended directly because post()
// accepts none while the service is finishing. It starts now on an idle module, else when the
// running job has ended.
void UnitService::queueExitRamp(quint8 address)
{
    ModuleWork &w = work[address];
    Job job;
    job.kind = Job::Kind::Ramp;
    job.settings = w.ramped ? w.lastRamp : exitRamp;
    job.settings.targetUa = safeUa;
    // The safe point is always allowed, wherever the bias is.
    job.settings.limits = RampPlan::Limits();
    // A ramp that ended as StoppedNormal would leave the bias short of the safe point.
    job.settings.stopWhenNormal = false;
    w.waiting.append(job);
    exitRamps = true;
    runNext(address);
}

// Names the modules whose ramp or procedure is still going, then closes the link without waiting
// for them. A module busy with a setting has neither and is not reported.
void UnitService::exitRampLimitPassed()
{
    for (auto it = work.cbegin(); it != work.cend(); ++it) {
        if (it->ramp)
            qWarning().noquote() << QStringLiteral("zrtango: module %1: the way out took %2 s; its bias was left at %3")
                                        .arg(it.key())
                                        .arg(exitRampLimitMs / 1000)
                                        .arg(uaText(it->ramp->setUa()));
        else if (it->procedure)
            qWarning().noquote() << QStringLiteral("zrtango: module %1: the way out took %2 s; its sweep was still ending")
                                        .arg(it.key())
                                        .arg(exitRampLimitMs / 1000);
    }
    closeLink();
}

// Called wherever the last piece of work may just have ended: by finish(), by each commutator
// reply and by jobDone(). Outside Finishing it does nothing, so an idle service keeps its link.
void UnitService::closeWhenIdle()
{
    if (phase != Phase::Finishing || commutatorsSwitchingOff > 0)
        return;
    for (const ModuleWork &w : qAsConst(work)) {
        if (w.busy || !w.waiting.isEmpty())
            return;
    }
    closeLink();
}

void UnitService::closeLink()
{
    if (phase == Phase::Closed)
        return;
    // Set before the link closes, so that requests finishing because of it find the phase Closed:
    // jobDone() then starts nothing more, and closed() is emitted once.
    phase = Phase::Closed;
    finishTimer->stop();
    // Whatever is still out finishes as NotConnected, from the event loop.
    link.close();
    emit closed();
}

UnitService::UnitSnapshot UnitService::unit() const
{
    QMutexLocker locker(&lock);
    return unitState;
}

// The link's state is filled in under the same lock as the copy, so both are of one moment. For an
// address not seen yet this gives a default snapshot, and value() adds no entry to the map.
ModuleSnapshot UnitService::module(quint8 address) const
{
    QMutexLocker locker(&lock);
    ModuleSnapshot snapshot = snapshots.value(address);
    snapshot.address = address;
    snapshot.linkState = unitState.state;
    snapshot.unitText = unitState.unitText;
    snapshot.linkError = unitState.error;
    return snapshot;
}

// The snapshot shows the new target and moving before the job is posted, so a caller that reads it
// straight afterwards sees its own request. From then on moving has to be taken back by whatever
// ends the ramp: rampFinished(), requestStop() or post().
void UnitService::requestRamp(quint8 address, const BiasRamp::Settings &settings, const ModuleSnapshot::Holder &holder)
{
    {
        QMutexLocker locker(&lock);
        ModuleSnapshot &snapshot = snapshots[address];
        snapshot.moving = true;
        snapshot.holder = holder;
        snapshot.targetUa = settings.targetUa;
        snapshot.note.clear();
        snapshot.rampFailed = false;
        snapshot.noteAtSetPoint = false;
    }
    Job job;
    job.kind = Job::Kind::Ramp;
    job.settings = settings;
    QMetaObject::invokeMethod(this, [this, address, job] { post(address, job); }, Qt::QueuedConnection);
}

void UnitService::requestStop(quint8 address)
{
    {
        // Whoever asked, the ramp under way ends: the next target is anyone's.
        QMutexLocker locker(&lock);
        const auto it = snapshots.find(address);
        if (it != snapshots.end())
            it->holder = ModuleSnapshot::Holder();
    }
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            ModuleWork &w = work[address];
            bool dropped = false;
            // Walks backwards, so that removing an entry does not shift those still to be visited.
            // Only ramps are taken out; settings and procedures keep their places.
            for (int k = w.waiting.size() - 1; k >= 0; --k) {
                if (w.waiting.at(k).kind == Job::Kind::Ramp) {
                    w.waiting.removeAt(k);
                    dropped = true;
                }
            }
            // A running ramp reports through rampFinished(), which clears moving. One dropped
            // before it began has nobody to do that, so it is cleared here.
            if (w.ramp)
                w.ramp->requestStop();
            else if (dropped)
                setMoving(address, false, QStringLiteral("stopped before the ramp began"));
            else
                // Stop acknowledges a failed ramp.
                change(address, [](ModuleSnapshot &s) {
                    if (s.rampFailed) {
                        s.rampFailed = false;
                        s.note.clear();
                    }
                });
        },
        Qt::QueuedConnection);
}

void UnitService::requestResetLatch(quint8 address)
{
    Job job;
    job.kind = Job::Kind::ResetLatch;
    QMetaObject::invokeMethod(this, [this, address, job] { post(address, job); }, Qt::QueuedConnection);
}

// switchCode picks the write in runSetting(); what only names the setting in the note left when
// that write fails.
void UnitService::requestSwitch(quint8 address, quint8 switchCode, bool on, const QString &what)
{
    Job job;
    job.kind = Job::Kind::Switch;
    job.switchCode = switchCode;
    job.what = what;
    job.on = on;
    QMetaObject::invokeMethod(this, [this, address, job] { post(address, job); }, Qt::QueuedConnection);
}

void UnitService::requestCommutator(quint8 address, bool on)
{
    Job job;
    job.kind = Job::Kind::Commutator;
    job.on = on;
    QMetaObject::invokeMethod(this, [this, address, job] { post(address, job); }, Qt::QueuedConnection);
}

void UnitService::requestComparator(quint8 address, bool on)
{
    Job job;
    job.kind = Job::Kind::Comparator;
    job.on = on;
    QMetaObject::invokeMethod(this, [this, address, job] { post(address, job); }, Qt::QueuedConnection);
}

void UnitService::requestComparatorLevel(quint8 address, float volts)
{
    Job job;
    job.kind = Job::Kind::ComparatorLevel;
    job.volts = volts;
    QMetaObject::invokeMethod(this, [this, address, job] { post(address, job); }, Qt::QueuedConnection);
}

// The entrance to the line of work, run in the service's thread. Once the service is finishing
// nothing is queued any more: a ramp has its moving flag taken back, a procedure is told that it
// was dropped, and other jobs are discarded.
void UnitService::post(quint8 address, const Job &job)
{
    if (phase == Phase::Finishing || phase == Phase::Closed) {
        if (job.kind == Job::Kind::Ramp)
            setMoving(address, false, QStringLiteral("the server is ending"));
        else if (job.kind == Job::Kind::Procedure)
            job.procedure.dropped();
        return;
    }
    ModuleWork &w = work[address];
    if (job.kind == Job::Kind::Ramp) {
        // The newest target wins: a waiting ramp is replaced, a running one
        // ends at its next step and then hands over to this one.
        for (int k = w.waiting.size() - 1; k >= 0; --k) {
            if (w.waiting.at(k).kind == Job::Kind::Ramp)
                w.waiting.removeAt(k);
        }
        if (w.ramp)
            w.ramp->requestStop();
        // Kept for queueExitRamp(), which reuses this step and rate even if the ramp itself is
        // replaced before it begins.
        w.lastRamp = job.settings;
        w.ramped = true;
    }
    // A new ramp joins at the end of the line. With a ramp to 10 uA running and a switch and a
    // ramp to 15 waiting, a target of 5 leaves the switch first and then the ramp to 5.
    w.waiting.append(job);
    runNext(address);
}

// Starts at most one job and marks the module busy. Every path through a job has to reach
// jobDone(), or the module's line stands still from then on.
void UnitService::runNext(quint8 address)
{
    ModuleWork &w = work[address];
    // While the server ends only the ramps to the safe point are waiting.
    if (w.busy || w.waiting.isEmpty() || (phase != Phase::Running && phase != Phase::Finishing))
        return;
    // Copied out of the list before it runs: a job that ends at once calls jobDone(), and so this
    // method again, from within this call.
    const Job job = w.waiting.takeFirst();
    w.busy = true;
    switch (job.kind) {
    case Job::Kind::Ramp:
        runRamp(address, job.settings);
        break;
    case Job::Kind::ResetLatch:
        runResetLatch(address);
        break;
    case Job::Kind::Switch:
    case Job::Kind::Comparator:
    case Job::Kind::ComparatorLevel:
    case Job::Kind::Commutator:
        runSetting(address, job);
        break;
    case Job::Kind::Procedure:
        runProcedure(address, job.procedure);
        break;
    }
}

// Each job gets a new BiasRamp, which rampFinished() deletes. The signals are connected before
// start(), so that none is missed.
void UnitService::runRamp(quint8 address, const BiasRamp::Settings &settings)
{
    auto *ramp = new BiasRamp(link, address, clock, this);
    work[address].ramp = ramp;
    connect(ramp, &BiasRamp::progress, this, [this, address](int, int, double, const ZR7SDM0V1_Data_t &record) {
        takeSspdReading(address, record);
        ModuleWork &w = work[address];
        // Only a note written by the waiting handler below is cleared; progress leaves other notes
        // alone.
        if (w.waitNoted) {
            w.waitNoted = false;
            change(address, [](ModuleSnapshot &s) { s.note.clear(); });
        }
    });
    // While the ramp rides out a fault, Status says why it waits and where the bias was read.
    connect(ramp, &BiasRamp::waiting, this, [this, address](const QString &why, double setUa) {
        const QString note = QStringLiteral("waiting (%1), the bias last read %2").arg(why, uaText(setUa));
        work[address].waitNoted = true;
        change(address, [&note](ModuleSnapshot &s) { s.note = note; });
    });
    connect(ramp, &MeasureProcedure::finished, this,
            [this, address, ramp, targetUa = settings.targetUa] { rampFinished(address, ramp, targetUa); });
    // On the way out a bias already at its target, within the tolerance, is not worth a line:
    // exitMoves is not set then, and rampFinished() keeps quiet about a ramp that is Done.
    if (phase == Phase::Finishing) {
        connect(ramp, &BiasRamp::started, this, [this, address](double fromUa, double toUa, int steps) {
            if (steps == 0 || std::abs(fromUa - toUa) <= RampPlan::setPointToleranceUa)
                return;
            work[address].exitMoves = true;
            qInfo().noquote() << QStringLiteral("zrtango: module %1: ramping the bias from %2 to %3 on the way out")
                                     .arg(address)
                                     .arg(uaText(fromUa), uaText(toUa));
        });
    }
    ramp->start(settings);
}

// Logs or reports the ramp's end, settles the snapshot and frees the module for the next job.
// While the service is finishing the outcome goes to the log; while it is running, failures and
// refusals go out as moduleEvent.
void UnitService::rampFinished(quint8 address, BiasRamp *ramp, double targetUa)
{
    ModuleWork &w = work[address];
    if (w.ramp != ramp)
        return;
    w.ramp = nullptr;
    const BiasRamp::Result result = ramp->result();
    const QString errorText = ramp->errorText();
    const double setUa = ramp->setUa();
    // finished() is still being delivered.
    ramp->deleteLater();
    // A stop or a refusal leaves the bias where it was, known; any other end
    // short of the target is a fault the device shows until acknowledged.
    const bool failed = result != BiasRamp::Result::Done && result != BiasRamp::Result::Stopped
                        && result != BiasRamp::Result::StoppedNormal && result != BiasRamp::Result::Refused;
    if (phase == Phase::Finishing) {
        if (result == BiasRamp::Result::Done && w.exitMoves)
            qInfo().noquote() << QStringLiteral("zrtango: module %1: the bias is at %2").arg(address).arg(uaText(setUa));
        else if (result != BiasRamp::Result::Done)
            qWarning().noquote() << QStringLiteral("zrtango: module %1: the ramp to the safe point ended: %2")
                                        .arg(address)
                                        .arg(errorText);
    }
    if (phase == Phase::Running && failed)
        emit moduleEvent(address, Severity::Error,
                         QStringLiteral("the ramp to %1 did not reach its target: %2; the bias was last read at %3")
                             .arg(uaText(targetUa), errorText, uaText(setUa)));
    else if (phase == Phase::Running && result == BiasRamp::Result::Refused)
        emit moduleEvent(address, Severity::Warning,
                         QStringLiteral("the ramp to %1 was refused: %2").arg(uaText(targetUa), errorText));
    // A newer target waiting keeps the module moving.
    if (!rampWaiting(address)) {
        const QString note = result == BiasRamp::Result::Done ? QString() : errorText;
        change(address, [&note, failed, setUa](ModuleSnapshot &s) {
            s.moving = false;
            s.note = note;
            s.rampFailed = failed;
            // The note of a stop or a refusal is tied to the bias in noteUa and goes once a
            // reading shows the module elsewhere. A failure's note is not tied to it and stays
            // until it is acknowledged.
            s.noteAtSetPoint = !note.isEmpty() && !failed;
            s.noteUa = setUa;
            s.noteSinceUtc = QDateTime::currentDateTimeUtc();
        });
    }
    jobDone(address);
}

void UnitService::requestProcedure(quint8 address, const Procedure &procedure)
{
    Job job;
    job.kind = Job::Kind::Procedure;
    job.procedure = procedure;
    QMetaObject::invokeMethod(this, [this, address, job] { post(address, job); }, Qt::QueuedConnection);
}

// The function runs at once and under the snapshots' lock, so it must not call module(), unit() or
// updateModule(), which take the same lock.
void UnitService::updateModule(quint8 address, const std::function<void(ModuleSnapshot &)> &change)
{
    // The parameter hides the method of the same name, hence this->.
    this->change(address, change);
}

// The procedure is built only now, at its turn; null means there is nothing to run, and the line
// moves on. Its object belongs to whoever built it, and only a pointer is kept here until it has
// finished.
void UnitService::runProcedure(quint8 address, const Procedure &procedure)
{
    MeasureProcedure *running = procedure.start();
    if (!running) {
        jobDone(address);
        return;
    }
    work[address].procedure = running;
    // Qt calls slots in the order they were connected. SweepService connected its own inside
    // start(), so the sweep shows as ended in the snapshot before the next job begins.
    connect(running, &MeasureProcedure::finished, this, [this, address, running] {
        ModuleWork &w = work[address];
        if (w.procedure != running)
            return;
        w.procedure = nullptr;
        jobDone(address);
    });
}

// Closes the short, waits resetLatchShortMs and opens it again. The module stays busy until
// resetLatchDone(), so no ramp or setting can come in between.
void UnitService::runResetLatch(quint8 address)
{
    UnitReply *on = link.setShort(address, true);
    connect(on, &UnitReply::finished, this, [this, address, on] {
        if (!on->isAnswered()) {
            resetLatchDone(address, on->outcome());
            return;
        }
        // The short opens again even when the server is ending meanwhile.
        clock.after(resetLatchShortMs, this, [this, address] {
            UnitReply *off = link.setShort(address, false);
            connect(off, &UnitReply::finished, this,
                    [this, address, off] { resetLatchDone(address, off->outcome()); });
        });
    });
}

void UnitService::resetLatchDone(quint8 address, UnitLink::Outcome outcome)
{
    const QString note = outcome == UnitLink::Outcome::Answered
                             ? QString()
                             : QStringLiteral("ResetLatch: %1").arg(UnitLink::outcomeText(outcome));
    change(address, [&note](ModuleSnapshot &s) { s.note = note; });
    jobDone(address);
}

// A switch, the commutator and the comparator level take one write each; the comparator needs a
// read first. All of them go on to settingWritten(), which frees the line.
void UnitService::runSetting(quint8 address, const Job &job)
{
    switch (job.kind) {
    case Job::Kind::Switch:
        if (job.switchCode == cZr7SdM0Driver::codeShortEnable)
            settingWritten(address, job.what, link.setShort(address, job.on));
        else
            settingWritten(address, job.what, link.setSwitch(address, job.switchCode, job.on));
        return;
    case Job::Kind::Commutator:
        settingWritten(address, QStringLiteral("Commutator"), link.setCommutator(address, job.on));
        return;
    case Job::Kind::ComparatorLevel:
        settingWritten(address, QStringLiteral("ComparatorLevel"),
                       link.write<float>(address, ZR7SDM0V1_Param::cmpReferenceLevelWriteCode, job.volts, ModuleKind::Sspd));
        return;
    case Job::Kind::Comparator:
        break;
    default:
        // A kind not handled here still has to free the module.
        jobDone(address);
        return;
    }
    // The comparator is a group of the status word: read it, change the group, write it whole.
    UnitReply *read =
        link.request(address, cZr7SdM0Driver::codeStatus, QByteArray(), int(sizeof(quint32)), ModuleKind::Sspd);
    const bool on = job.on;
    connect(read, &UnitReply::finished, this, [this, address, read, on] {
        quint32 status = 0;
        // No answer and an answer that does not make a status word are told apart in the note. In
        // both cases nothing is written, because the word's other groups are not known.
        if (!read->isAnswered() || !read->take(status)) {
            const QString why = read->isAnswered() ? QStringLiteral("a status word it cannot use")
                                                   : UnitLink::outcomeText(read->outcome());
            change(address, [&why](ModuleSnapshot &s) { s.note = QStringLiteral("Comparator: %1").arg(why); });
            jobDone(address);
            return;
        }
        settingWritten(address, QStringLiteral("Comparator"),
                       link.write(address, cZr7SdM0Driver::codeSetStatus, ZR7SDM0V1_Status::withComparator(status, on),
                                  ModuleKind::Sspd));
    });
}

// After an answered write the module is read back, and it stays busy until that read has ended, so
// the next job starts with the snapshot brought up to date. If the read-back fails, the previous
// reading stays.
void UnitService::settingWritten(quint8 address, const QString &what, UnitReply *write)
{
    connect(write, &UnitReply::finished, this, [this, address, what, write] {
        if (!write->isAnswered()) {
            const QString note = QStringLiteral("%1: %2").arg(what, UnitLink::outcomeText(write->outcome()));
            change(address, [&note](ModuleSnapshot &s) {
                s.note = note;
                // Keeps takeSspdReading() from clearing this note when the bias moves.
                s.noteAtSetPoint = false;
            });
            jobDone(address);
            return;
        }
        // What the module reports now, not what was asked for.
        if (link.kindOf(address) == ModuleKind::Temperature) {
            UnitReply *read = link.readTemperature(address);
            connect(read, &UnitReply::finished, this, [this, address, read] {
                ZR7TDM0V1_Data_t record{};
                if (read->isAnswered() && read->take(record))
                    temperatureSampled(address, QDateTime(), record);
                jobDone(address);
            });
            return;
        }
        UnitReply *read = link.readSspd(address);
        connect(read, &UnitReply::finished, this, [this, address, read] {
            ZR7SDM0V1_Data_t record{};
            if (read->isAnswered() && read->take(record))
                takeSspdReading(address, record);
            jobDone(address);
        });
    });
}

// The common end of all jobs. After the last one of a finishing service, closeWhenIdle() closes
// the link.
void UnitService::jobDone(quint8 address)
{
    work[address].busy = false;
    if (phase == Phase::Running || phase == Phase::Finishing)
        runNext(address);
    closeWhenIdle();
}

// Counts waiting ramps only, not the one running; rampFinished() uses it to leave moving set for
// the next target. constFind() adds no entry for an unknown address.
bool UnitService::rampWaiting(quint8 address) const
{
    const auto it = work.constFind(address);
    if (it == work.constEnd())
        return false;
    for (const Job &job : it->waiting) {
        if (job.kind == Job::Kind::Ramp)
            return true;
    }
    return false;
}

void UnitService::setMoving(quint8 address, bool moving, const QString &note)
{
    change(address, [moving, &note](ModuleSnapshot &s) {
        s.moving = moving;
        s.note = note;
    });
}

// The lock is released before moduleUpdated goes out, so that a receiver called directly can read
// module() at once. An address without a snapshot gets one here.
template <class Change>
void UnitService::change(quint8 address, Change change)
{
    {
        QMutexLocker locker(&lock);
        change(snapshots[address]);
    }
    emit moduleUpdated(address);
}

void UnitService::linkStateChanged()
{
    const UnitLink::State state = link.state();
    // The state shown before is kept, so that the step from Connected to Lost can be told from an
    // attempt that failed again.
    const UnitLink::State before = std::exchange(shownLinkState, state);
    if (state == UnitLink::State::Connected) {
        // Until each module is asked anew, its last answer is from before the loss.
        for (const quint8 address : link.addresses())
            awaitingAnswer.insert(address);
    }
    {
        QMutexLocker locker(&lock);
        unitState.state = state;
        unitState.unitText = link.unitText();
        unitState.error = link.errorText();
        // Readings from before the loss no longer count: haveReading is set again only when the
        // module answers on the new connection.
        if (state == UnitLink::State::Connected) {
            for (const quint8 address : link.addresses()) {
                ModuleSnapshot &s = snapshots[address];
                s.haveReading = false;
                s.stale = false;
            }
        }
    }
    if (phase == Phase::Running && state == UnitLink::State::Lost) {
        if (before == UnitLink::State::Connected) {
            lossTold = true;
            emit unitEvent(Severity::Error, QStringLiteral("lost the unit at %1: %2; trying again")
                                                .arg(link.unitText(), link.errorText()));
        }
    }
    // std::exchange clears the flag, so the return is told once per loss told, and a first
    // connection is not announced as a return.
    if (phase == Phase::Running && state == UnitLink::State::Connected && std::exchange(lossTold, false))
        emit unitEvent(Severity::Info, QStringLiteral("the unit at %1 is back; it lists %2 modules")
                                           .arg(link.unitText())
                                           .arg(link.modules().size()));
    emit unitUpdated();
    // The keys are copied under the lock and the signals sent without it, so that receivers can
    // read the snapshots.
    const QList<quint8> addresses = [this] {
        QMutexLocker locker(&lock);
        return snapshots.keys();
    }();
    for (const quint8 address : addresses)
        emit moduleUpdated(address);
    if (phase != Phase::Running)
        return;
    if (link.isConnected()) {
        for (const quint8 address : link.addresses())
            switchCommutatorOn(address);
    }
    // Connecting leaves this pending; the first Connected or Lost decides it, and later changes do
    // not signal it again.
    if (!firstAttemptTold && (state == UnitLink::State::Connected || state == UnitLink::State::Lost)) {
        firstAttemptTold = true;
        emit firstAttemptEnded(state == UnitLink::State::Connected);
    }
}

void UnitService::modulesChanged()
{
    QVector<quint8> fresh;
    {
        QMutexLocker locker(&lock);
        unitState.modules = link.modules();
        // All modules are marked unlisted first, then those in the new list are marked again. One
        // that has left keeps its snapshot and last reading, with listed false.
        for (ModuleSnapshot &s : snapshots)
            s.listed = false;
        for (const quint8 address : link.addresses()) {
            const bool known = snapshots.contains(address);
            ModuleSnapshot &s = snapshots[address];
            const ModuleKind kind = link.kindOf(address);
            if (!known || s.kind != kind)
                fresh.append(address);
            // Another kind of module at the address starts from an empty snapshot. Otherwise, with
            // a temperature module where an SSPD module was, the old parameters, notes and reading
            // flags would pass for its own.
            if (s.kind != kind) {
                readingsHeld.remove(address);
                pollerStale.remove(address);
                silenceTold.remove(address);
                s = ModuleSnapshot();
                s.kind = kind;
            }
            s.address = address;
            s.listed = true;
        }
    }
    for (const quint8 address : qAsConst(fresh))
        awaitingAnswer.insert(address);
    emit unitUpdated();
    for (const quint8 address : link.addresses())
        emit moduleUpdated(address);
    // A module listed anew gets its commutator switched on; a list pushed
    // again with the same modules switches nothing.
    if (phase == Phase::Running && link.isConnected()) {
        for (const quint8 address : qAsConst(fresh))
            switchCommutatorOn(address);
    }
}

// A new connection and a new module list can both ask for this, so a second request is skipped
// while the first is out. The address is freed whatever the outcome, and a failed switch can be
// tried at the next occasion.
void UnitService::switchCommutatorOn(quint8 address)
{
    if (link.kindOf(address) != ModuleKind::Temperature || commutatorsSwitchingOn.contains(address))
        return;
    commutatorsSwitchingOn.insert(address);
    UnitReply *reply = link.setCommutator(address, true);
    connect(reply, &UnitReply::finished, this, [this, address] { commutatorsSwitchingOn.remove(address); });
}

void UnitService::sspdSampled(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record)
{
    // The poller reads the parameters after the first reading: until they
    // are in, the reading is kept but the device still waits, so that it
    // never shows ON with an attribute it cannot serve.
    takeSspdReading(address, record, timeUtc);
}

void UnitService::takeSspdReading(quint8 address, const ZR7SDM0V1_Data_t &record, const QDateTime &answeredUtc)
{
    change(address, [this, address, &record, &answeredUtc](ModuleSnapshot &s) {
        answered(address, s);
        s.sspd = record;
        // "Stopped at X" no longer holds once the module has moved from X:
        // a reading taken before it stopped there does not tell.
        const bool fromBefore = answeredUtc.isValid() && s.noteSinceUtc.isValid() && answeredUtc < s.noteSinceUtc;
        // With a note at 12 uA, a reading of 12.005 keeps it and one of 12.02 clears it. A reading
        // without a time, from a ramp or a read-back, counts as newer than the note.
        if (s.noteAtSetPoint && !s.moving && !fromBefore
            && std::abs(double(record.current) * microamperesPerAmpere - s.noteUa) > noteHoldsWithinUa) {
            s.note.clear();
            s.noteAtSetPoint = false;
        }
        // The held address lets slowQuantitiesRead() release this reading as soon as the
        // parameters are in.
        if (s.haveParams)
            s.haveReading = true;
        else
            readingsHeld.insert(address);
    });
}

void UnitService::temperatureSampled(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record)
{
    // A read-back after a write comes without the poller's time.
    const QDateTime at = timeUtc.isValid() ? timeUtc : QDateTime::currentDateTimeUtc();
    const bool settling = commutators.take(address, at, record) == CommutatorSettle::State::Settling;
    change(address, [this, address, &record, settling](ModuleSnapshot &s) {
        answered(address, s);
        s.temperature = record;
        s.commutatorSettling = settling;
        s.haveReading = true;
    });
}

// Runs inside change() for both kinds of reading and removes whatever marked the module silent.
// remove() is true only if the silence was announced, so "answers again" follows only an earlier
// warning.
void UnitService::answered(quint8 address, ModuleSnapshot &s)
{
    awaitingAnswer.remove(address);
    pollerStale.remove(address);
    s.stale = false;
    // Told from the event loop: this runs under the snapshots' lock.
    if (silenceTold.remove(address))
        QMetaObject::invokeMethod(
            this,
            [this, address] {
                emit moduleEvent(address, Severity::Info, QStringLiteral("module %1 answers again").arg(address));
            },
            Qt::QueuedConnection);
}

void UnitService::staleChanged(quint8 address, bool stale)
{
    if (stale)
        pollerStale.insert(address);
    else
        pollerStale.remove(address);
    showStale(address);
}

// The poller's verdict shows only for a module that has answered or timed out since the link came
// up. Until then awaitingAnswer hides a verdict left from before the loss.
void UnitService::showStale(quint8 address)
{
    const bool stale = pollerStale.contains(address) && !awaitingAnswer.contains(address);
    int timeouts = 0;
    change(address, [stale, &timeouts](ModuleSnapshot &s) {
        s.stale = stale;
        timeouts = s.timeouts;
    });
    // A unit that is away is told once, not each of its modules.
    if (stale && link.isConnected() && phase == Phase::Running && !silenceTold.contains(address)) {
        // Marked as told, so the warning is not repeated until answered() has taken the mark away.
        silenceTold.insert(address);
        emit moduleEvent(address, Severity::Warning,
                         QStringLiteral("module %1 does not answer (%2 requests unanswered)").arg(address).arg(timeouts));
    }
}

void UnitService::timedOut(quint8 address, int timeouts)
{
    // Stored first, because showStale() reads the count back from the snapshot for its warning.
    change(address, [timeouts](ModuleSnapshot &s) { s.timeouts = timeouts; });
    // Asked and silent: what the poller says of it holds again.
    awaitingAnswer.remove(address);
    showStale(address);
}

void UnitService::slowQuantitiesRead(quint8 address)
{
    cZr7SdM0Driver *module = link.sspd(address);
    if (!module)
        return;
    const ZR7SDM0V1_Param_t params = module->deviceParams()->value();
    change(address, [this, address, &params](ModuleSnapshot &s) {
        s.params = params;
        s.haveParams = true;
        // remove() is true only if a reading was waiting. If the parameters come first,
        // haveReading stays false, and the next reading sets it itself because haveParams is now
        // true.
        if (readingsHeld.remove(address))
            s.haveReading = true;
    });
}
