#include "Poller.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "measure/UnitLink.h"

#include <QTimer>

#include <algorithm>
#include <limits>

Poller::Poller(UnitLink &link, QObject *parent) : QObject(parent), link(link), timer(new QTimer(this))
{
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    clock.start();
    connect(timer, &QTimer::timeout, this, &Poller::tick);
    connect(&link, &UnitLink::modulesChanged, this, &Poller::rebuild);
    connect(&link, &UnitLink::stateChanged, this, &Poller::linkStateChanged);
    connect(&link, &UnitLink::written, this, [this](quint8 address) {
        auto it = schedules.find(address);
        if (it != schedules.end())
            it->slowPending = true;
    });
    rebuild();
}

void Poller::setInterval(int ms)
{
    intervalMs = std::max(1, ms);
}

void Poller::setAddresses(const QVector<quint8> &addresses)
{
    wanted = addresses;
    rebuild();
}

void Poller::start()
{
    running = true;
    startedMs = clock.elapsed();
    lastRefreshMs = startedMs;
    for (Schedule &s : schedules) {
        s.dueMs = startedMs;
        s.slowPending = true;
    }
    timer->start(0);
}

void Poller::stop()
{
    running = false;
    timer->stop();
}

void Poller::rebuild()
{
    const QVector<quint8> linked = link.addresses();
    QVector<quint8> next;
    for (const quint8 address : linked) {
        if (wanted.isEmpty() || wanted.contains(address))
            next.append(address);
    }
    QMap<quint8, ModuleStatus> nextModules;
    QMap<quint8, Schedule> nextSchedules;
    const qint64 now = clock.elapsed();
    for (const quint8 address : qAsConst(next)) {
        const ModuleKind kind = link.kindOf(address);
        if (modules.contains(address) && modules.value(address).kind == kind) {
            nextModules.insert(address, modules.value(address));
            nextSchedules.insert(address, schedules.value(address));
            continue;
        }
        ModuleStatus status;
        status.address = address;
        status.kind = kind;
        nextModules.insert(address, status);
        Schedule schedule;
        schedule.dueMs = now;
        nextSchedules.insert(address, schedule);
    }
    order = next;
    modules = nextModules;
    schedules = nextSchedules;
}

void Poller::linkStateChanged()
{
    if (!link.isConnected())
        return;
    // A unit that is back may have been restarted: its slow quantities are read anew.
    const qint64 now = clock.elapsed();
    for (Schedule &s : schedules) {
        s.slowPending = true;
        s.dueMs = std::min(s.dueMs, now);
    }
    if (running)
        timer->start(0);
}

void Poller::tick()
{
    if (!running)
        return;
    if (!link.isConnected()) {
        updateStale();
        timer->start(intervalMs);
        return;
    }
    if (link.isBusy()) {
        timer->start(busyRetryMs);
        return;
    }

    // The most overdue module goes first, so that a slow one cannot starve the others.
    const qint64 now = clock.elapsed();
    quint8 next = 0;
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const quint8 address : qAsConst(order)) {
        const qint64 due = schedules.value(address).dueMs;
        if (due < earliest) {
            earliest = due;
            next = address;
        }
    }
    if (!order.isEmpty() && earliest <= now)
        poll(next);
    updateStale();
    const qint64 after = clock.elapsed();
    if (after - lastRefreshMs >= intervalMs) {
        lastRefreshMs = after;
        emit refreshed();
    }
    arm();
}

void Poller::arm()
{
    if (!running)
        return;
    if (order.isEmpty()) {
        timer->start(intervalMs);
        return;
    }
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const Schedule &s : qAsConst(schedules))
        earliest = std::min(earliest, s.dueMs);
    const qint64 wait = std::max<qint64>(0, earliest - clock.elapsed());
    // Staleness is looked at least once an interval, even while nothing is due.
    timer->start(static_cast<int>(std::min<qint64>(wait, intervalMs)));
}

void Poller::readSlow(quint8 address)
{
    AbstractDriver *driver = link.driver(address);
    cZr7SdM0Driver *sspd = link.sspd(address);
    const UnitLink::Outcome outcome = link.transaction([driver, sspd] {
        if (!driver || !driver->getDeviceInfo())
            return false;
        if (!sspd)
            return true;
        bool answered = false;
        sspd->deviceParams()->readSync(&answered);
        return answered;
    });
    auto it = schedules.find(address);
    if (it == schedules.end())
        return;
    if (outcome == UnitLink::Outcome::Answered) {
        it->slowPending = false;
        emit slowQuantitiesRead(address);
    }
}

void Poller::poll(quint8 address)
{
    const qint64 requestedMs = clock.elapsed();

    QDateTime answeredAt;
    ZR7SDM0V1_Data_t sspdRecord{};
    ZR7TDM0V1_Data_t tempRecord{};
    const ModuleKind kind = link.kindOf(address);
    const UnitLink::Outcome outcome = kind == ModuleKind::Sspd ? link.readSspd(address, sspdRecord, &answeredAt)
                                                               : link.readTemperature(address, tempRecord, &answeredAt);
    const qint64 now = clock.elapsed();

    // The module list may have changed during the exchange.
    auto status = modules.find(address);
    auto schedule = schedules.find(address);
    if (status == modules.end() || schedule == schedules.end() || status->kind != kind)
        return;

    switch (outcome) {
    case UnitLink::Outcome::Answered:
        // The slow quantities only of a module that answers: a silent one
        // would hold the connection for a time-out per quantity.
        if (schedule->slowPending)
            readSlow(address);
        status = modules.find(address);
        schedule = schedules.find(address);
        if (status == modules.end() || schedule == schedules.end())
            return;
        status->lastAnswerMs = now;
        status->lastAnswerUtc = answeredAt;
        status->haveReading = true;
        // Readings keep to the interval's grid; after a long hold-up the grid starts anew.
        schedule->dueMs += intervalMs;
        if (schedule->dueMs <= requestedMs)
            schedule->dueMs = requestedMs + intervalMs;
        if (kind == ModuleKind::Sspd) {
            status->sspd = sspdRecord;
            emit sspdSampled(address, answeredAt, sspdRecord);
        } else {
            status->temperature = tempRecord;
            emit temperatureSampled(address, answeredAt, tempRecord);
        }
        break;
    case UnitLink::Outcome::NoAnswer:
        ++status->timeouts;
        schedule->dueMs = requestedMs + AbstractDriver::lateAnswerLimitMs;
        emit timedOut(address, status->timeouts);
        break;
    case UnitLink::Outcome::Busy:
        return; // asked again at once
    default:
        schedule->dueMs = requestedMs + intervalMs;
        break;
    }
}

void Poller::updateStale()
{
    const qint64 now = clock.elapsed();
    const qint64 limit = qint64(staleIntervals) * intervalMs;
    for (const quint8 address : qAsConst(order)) {
        auto it = modules.find(address);
        const qint64 since = std::max(it->lastAnswerMs, startedMs);
        const bool stale = now - since > limit;
        if (stale != it->stale) {
            it->stale = stale;
            emit staleChanged(address, stale);
        }
    }
}
