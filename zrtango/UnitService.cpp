#include "UnitService.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"

#include <QMutexLocker>
#include <QTimer>

UnitService::UnitService(const QHostAddress &host, quint16 port, int pollMs, QObject *parent)
    : QObject(parent), link(host, port), poller(link), jobTimer(new QTimer(this))
{
    poller.setInterval(pollMs);
    jobTimer->setSingleShot(true);
    connect(jobTimer, &QTimer::timeout, this, &UnitService::runJobs);
    connect(&link, &UnitLink::stateChanged, this, &UnitService::linkStateChanged);
    connect(&link, &UnitLink::modulesChanged, this, &UnitService::modulesChanged);
    connect(&poller, &Poller::sspdSampled, this, &UnitService::sspdSampled);
    connect(&poller, &Poller::temperatureSampled, this, &UnitService::temperatureSampled);
    connect(&poller, &Poller::staleChanged, this, &UnitService::staleChanged);
    connect(&poller, &Poller::timedOut, this, &UnitService::timedOut);
    connect(&poller, &Poller::slowQuantitiesRead, this, &UnitService::slowQuantitiesRead);
}

UnitService::~UnitService() = default;

bool UnitService::start()
{
    const bool answered = link.open();
    modulesChanged();
    linkStateChanged();
    poller.start();
    return answered;
}

void UnitService::finish()
{
    poller.stop();
    jobs.clear();
    if (runningRamp)
        runningRamp->requestStop();
    if (!link.isBusy())
        switchCommutators(false);
    link.close();
}

UnitService::UnitSnapshot UnitService::unit() const
{
    QMutexLocker locker(&lock);
    return unitState;
}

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

void UnitService::requestRamp(quint8 address, const BiasRamp::Settings &settings)
{
    {
        QMutexLocker locker(&lock);
        ModuleSnapshot &snapshot = snapshots[address];
        snapshot.moving = true;
        snapshot.targetUa = settings.targetUa;
        snapshot.note.clear();
    }
    Job job;
    job.kind = Job::Kind::Ramp;
    job.address = address;
    job.settings = settings;
    QMetaObject::invokeMethod(this, [this, job] { post(job); }, Qt::QueuedConnection);
}

void UnitService::requestStop(quint8 address)
{
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            bool dropped = false;
            for (int k = jobs.size() - 1; k >= 0; --k) {
                if (jobs.at(k).kind == Job::Kind::Ramp && jobs.at(k).address == address) {
                    jobs.removeAt(k);
                    dropped = true;
                }
            }
            const bool running = runningRamp && runningAddress == address;
            if (running)
                runningRamp->requestStop();
            else if (dropped)
                setMoving(address, false, QStringLiteral("stopped before the ramp began"));
        },
        Qt::QueuedConnection);
}

void UnitService::requestResetLatch(quint8 address)
{
    Job job;
    job.kind = Job::Kind::ResetLatch;
    job.address = address;
    QMetaObject::invokeMethod(this, [this, job] { post(job); }, Qt::QueuedConnection);
}

void UnitService::post(const Job &job)
{
    if (job.kind == Job::Kind::Ramp) {
        // The newest target wins: a queued ramp is replaced, a running one ends at its next step.
        for (int k = jobs.size() - 1; k >= 0; --k) {
            if (jobs.at(k).kind == Job::Kind::Ramp && jobs.at(k).address == job.address)
                jobs.removeAt(k);
        }
        if (runningRamp && runningAddress == job.address)
            runningRamp->requestStop();
    }
    if (job.kind == Job::Kind::Commutator) {
        // The first connection reports a new list and a new state: one switch is enough.
        for (const Job &queued : qAsConst(jobs)) {
            if (queued.kind == job.kind && queued.address == job.address && queued.on == job.on)
                return;
        }
    }
    jobs.append(job);
    if (!jobTimer->isActive())
        jobTimer->start(0);
}

void UnitService::runJobs()
{
    // Jobs wait in place; one started inside another, or inside a poll's
    // exchange, would run on a link that is held.
    if (jobRunning)
        return;
    if (link.isBusy()) {
        jobTimer->start(Poller::busyRetryMs);
        return;
    }
    jobRunning = true;
    while (!jobs.isEmpty())
        runJob(jobs.takeFirst());
    jobRunning = false;
}

void UnitService::runJob(const Job &job)
{
    switch (job.kind) {
    case Job::Kind::Ramp:
        runRamp(job);
        break;
    case Job::Kind::ResetLatch: {
        UnitLink::Outcome outcome = link.setShort(job.address, true);
        if (outcome == UnitLink::Outcome::Answered) {
            clock.waitMs(resetLatchShortMs, [] { return false; });
            outcome = link.setShort(job.address, false);
        }
        const QString note = outcome == UnitLink::Outcome::Answered
                                 ? QString()
                                 : QStringLiteral("ResetLatch: %1").arg(UnitLink::outcomeText(outcome));
        change(job.address, [&note](ModuleSnapshot &s) { s.note = note; });
        break;
    }
    case Job::Kind::Commutator: {
        cZr7TdM0Driver *module = link.temperature(job.address);
        const bool on = job.on;
        link.exchange(module, [module, on] { module->commutatorTurnOn(on); });
        break;
    }
    }
}

void UnitService::runRamp(const Job &job)
{
    BiasRamp ramp(link, job.address, clock);
    connect(&ramp, &BiasRamp::progress, this,
            [this, address = job.address](int, int, double, const ZR7SDM0V1_Data_t &record) {
                change(address, [&record](ModuleSnapshot &s) {
                    s.sspd = record;
                    s.haveReading = true;
                });
            });
    runningRamp = &ramp;
    runningAddress = job.address;
    const BiasRamp::Result result = ramp.run(job.settings);
    runningRamp = nullptr;
    // A newer target queued meanwhile keeps the module moving.
    if (!rampQueued(job.address))
        setMoving(job.address, false, result == BiasRamp::Result::Done ? QString() : ramp.errorText());
}

bool UnitService::rampQueued(quint8 address) const
{
    for (const Job &job : jobs) {
        if (job.kind == Job::Kind::Ramp && job.address == address)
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
    {
        QMutexLocker locker(&lock);
        unitState.state = link.state();
        unitState.unitText = link.unitText();
        unitState.error = link.errorText();
    }
    emit unitUpdated();
    const QList<quint8> addresses = [this] {
        QMutexLocker locker(&lock);
        return snapshots.keys();
    }();
    for (const quint8 address : addresses)
        emit moduleUpdated(address);
    if (link.isConnected())
        switchCommutators(true);
}

void UnitService::modulesChanged()
{
    QVector<quint8> fresh;
    {
        QMutexLocker locker(&lock);
        unitState.modules = link.modules();
        for (ModuleSnapshot &s : snapshots)
            s.listed = false;
        for (const quint8 address : link.addresses()) {
            if (!snapshots.contains(address))
                fresh.append(address);
            ModuleSnapshot &s = snapshots[address];
            const ModuleKind kind = link.kindOf(address);
            if (s.kind != kind) {
                s = ModuleSnapshot();
                s.kind = kind;
            }
            s.address = address;
            s.listed = true;
        }
    }
    emit unitUpdated();
    for (const quint8 address : link.addresses())
        emit moduleUpdated(address);
    if (link.isConnected()) {
        for (const quint8 address : qAsConst(fresh)) {
            if (link.kindOf(address) == ModuleKind::Temperature)
                post({Job::Kind::Commutator, address, {}, true});
        }
    }
}

void UnitService::switchCommutators(bool on)
{
    for (const quint8 address : link.addresses()) {
        if (link.kindOf(address) != ModuleKind::Temperature)
            continue;
        if (on) {
            post({Job::Kind::Commutator, address, {}, true});
        } else {
            cZr7TdM0Driver *module = link.temperature(address);
            link.exchange(module, [module] { module->commutatorTurnOn(false); });
        }
    }
}

void UnitService::sspdSampled(quint8 address, const QDateTime &, const ZR7SDM0V1_Data_t &record)
{
    change(address, [&record](ModuleSnapshot &s) {
        s.sspd = record;
        s.haveReading = true;
    });
}

void UnitService::temperatureSampled(quint8 address, const QDateTime &, const ZR7TDM0V1_Data_t &record)
{
    change(address, [&record](ModuleSnapshot &s) {
        s.temperature = record;
        s.haveReading = true;
    });
}

void UnitService::staleChanged(quint8 address, bool stale)
{
    change(address, [stale](ModuleSnapshot &s) { s.stale = stale; });
}

void UnitService::timedOut(quint8 address, int timeouts)
{
    change(address, [timeouts](ModuleSnapshot &s) { s.timeouts = timeouts; });
}

void UnitService::slowQuantitiesRead(quint8 address)
{
    cZr7SdM0Driver *module = link.sspd(address);
    if (!module)
        return;
    const ZR7SDM0V1_Param_t params = module->deviceParams()->value();
    change(address, [&params](ModuleSnapshot &s) {
        s.params = params;
        s.haveParams = true;
    });
}
