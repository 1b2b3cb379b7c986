#include "Poller.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "measure/UnitLink.h"
#include "measure/UnitReply.h"

#include <QTimer>

#include <algorithm>
#include <utility>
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
    round.clear();
    roundHasNews = false;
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
        // A module whose driver is new (listed anew, or of another kind) starts afresh.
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
    const qint64 now = clock.elapsed();
    // A round whose slowest module is still out after an interval is shown
    // as it stands: the modules that answered are in it, the others keep
    // their last reading and their staleness says how old it is.
    // (A round of modules that are all still out says nothing new.)
    if (!round.isEmpty() && now - roundStartedMs >= intervalMs) {
        round.clear();
        if (std::exchange(roundHasNews, false))
            refresh();
    }
    if (link.isConnected()) {
        for (const quint8 address : qAsConst(order)) {
            const Schedule &schedule = schedules[address];
            // Not while its identity is read: its readings keep their order.
            if (!schedule.asking && !schedule.slowAsking && schedule.dueMs <= now) {
                if (round.isEmpty()) {
                    roundStartedMs = now;
                    roundHasNews = false;
                }
                round.insert(address);
                poll(address);
            }
        }
    }
    updateStale();
    // Nothing asked (every module still out, or none listed): the readings
    // are shown once an interval all the same.
    if (round.isEmpty() && now - lastRefreshMs >= intervalMs)
        refresh();
    arm();
}

void Poller::roundAnswered(quint8 address)
{
    if (!round.remove(address))
        return;
    roundHasNews = true;
    if (round.isEmpty()) {
        roundHasNews = false;
        refresh();
    }
}

void Poller::refresh()
{
    if (!running || !link.isConnected())
        return;
    lastRefreshMs = clock.elapsed();
    emit refreshed();
}

void Poller::arm()
{
    if (!running)
        return;
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const Schedule &s : qAsConst(schedules)) {
        if (!s.asking && !s.slowAsking)
            earliest = std::min(earliest, s.dueMs);
    }
    // A module turns stale at its moment, not at the next look after it.
    for (const ModuleStatus &m : qAsConst(modules)) {
        if (!m.stale)
            earliest = std::min(earliest, staleAtMs(m));
    }
    const qint64 wait = std::max<qint64>(0, earliest - clock.elapsed());
    // Looked at least once an interval, even while nothing is due.
    timer->start(static_cast<int>(std::min<qint64>(wait, intervalMs)));
}

void Poller::readSlow(quint8 address, std::function<void()> then)
{
    auto it = schedules.find(address);
    if (it == schedules.end() || it->slowAsking)
        return;
    it->slowAsking = true;
    UnitReply *reply = link.readIdentity(address);
    connect(reply, &UnitReply::finished, this, [this, address, reply, then = std::move(then)] {
        auto schedule = schedules.find(address);
        if (schedule == schedules.end())
            return;
        schedule->slowAsking = false;
        if (reply->isAnswered()) {
            schedule->slowPending = false;
            emit slowQuantitiesRead(address);
        }
        then();
        if (running)
            arm();
    });
}

void Poller::poll(quint8 address)
{
    const qint64 requestedMs = clock.elapsed();
    const ModuleKind kind = link.kindOf(address);
    schedules[address].asking = true;
    UnitReply *reply = kind == ModuleKind::Sspd ? link.readSspd(address) : link.readTemperature(address);
    connect(reply, &UnitReply::finished, this,
            [this, address, kind, requestedMs, reply] { answered(address, kind, requestedMs, *reply); });
}

void Poller::answered(quint8 address, ModuleKind kind, qint64 requestedMs, const UnitReply &reply)
{
    // The module list may have changed meanwhile.
    auto status = modules.find(address);
    auto schedule = schedules.find(address);
    if (status == modules.end() || schedule == schedules.end() || status->kind != kind)
        return;
    schedule->asking = false;
    const qint64 now = clock.elapsed();

    switch (reply.outcome()) {
    case UnitLink::Outcome::Answered: {
        ZR7SDM0V1_Data_t sspdRecord{};
        ZR7TDM0V1_Data_t tempRecord{};
        const bool taken = kind == ModuleKind::Sspd ? reply.take(sspdRecord) : reply.take(tempRecord);
        if (!taken)
            break;
        status->lastAnswerMs = now;
        status->lastAnswerUtc = reply.answeredAt();
        // Readings keep to the interval's grid; after a long hold-up the grid starts anew.
        schedule->dueMs += intervalMs;
        if (schedule->dueMs <= requestedMs)
            schedule->dueMs = requestedMs + intervalMs;
        const QDateTime answeredAt = reply.answeredAt();
        const auto emitSample = [this, address, kind, answeredAt, sspdRecord, tempRecord] {
            auto current = modules.find(address);
            if (!running || current == modules.end() || current->kind != kind)
                return;
            // A reading held back while the identity was read may come after
            // its module went stale (a silent module's identity read times
            // out): told then, it would pass for an answer, so it is dropped.
            if (clock.elapsed() >= staleAtMs(*current))
                return;
            current->haveReading = true;
            if (kind == ModuleKind::Sspd) {
                current->sspd = sspdRecord;
                emit sspdSampled(address, answeredAt, sspdRecord);
            } else {
                current->temperature = tempRecord;
                emit temperatureSampled(address, answeredAt, tempRecord);
            }
        };
        // The slow quantities only of a module that answers (a silent one
        // would take a time-out per quantity), and before the reading they
        // come with: whoever shows it has the module's identity and
        // parameters by then.
        if (schedule->slowPending && !schedule->slowAsking) {
            readSlow(address, [this, address, emitSample] {
                emitSample();
                roundAnswered(address);
            });
            return;
        }
        emitSample();
        break;
    }
    case UnitLink::Outcome::NoAnswer:
        ++status->timeouts;
        schedule->dueMs = requestedMs + intervalMs;
        emit timedOut(address, status->timeouts);
        break;
    default:
        schedule->dueMs = requestedMs + intervalMs;
        break;
    }
    if (!running)
        return;
    updateStale();
    roundAnswered(address);
    arm();
}

qint64 Poller::staleAtMs(const ModuleStatus &module) const
{
    return std::max(module.lastAnswerMs, startedMs) + qint64(staleIntervals) * intervalMs;
}

void Poller::updateStale()
{
    const qint64 now = clock.elapsed();
    for (const quint8 address : qAsConst(order)) {
        auto it = modules.find(address);
        const bool stale = now >= staleAtMs(*it);
        if (stale != it->stale) {
            it->stale = stale;
            emit staleChanged(address, stale);
        }
    }
}
