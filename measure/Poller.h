#ifndef POLLER_H
#define POLLER_H

#include "modulelist/ModuleKind.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QVector>

#include <functional>

class QTimer;
class UnitLink;
class UnitReply;

// Reads every module's data record once per interval, each module on its
// own: a request per module at a time through the link's queues, so a
// module that does not answer delays nobody else. A module's identity and
// parameters are read once when the link connects and again after a write
// to it, and after the unit came back (it may have been restarted, or the
// module swapped).
//
// A module that did not answer is asked again at its next interval; the
// link holds that request back until the late answer can no longer come
// (AbstractDriver::lateAnswerLimitMs after the request that timed out).
class Poller : public QObject
{
    Q_OBJECT
public:
    static constexpr int defaultIntervalMs = 500;
    // A module is stale when it has not answered for this many intervals.
    static constexpr int staleIntervals = 2;

    struct ModuleStatus
    {
        quint8 address = 0;
        ModuleKind kind = ModuleKind::Unknown;
        qint64 lastAnswerMs = -1; // on the poller's clock (elapsedMs); -1: none yet
        QDateTime lastAnswerUtc;
        bool stale = false;
        int timeouts = 0;
        bool haveReading = false;
        ZR7SDM0V1_Data_t sspd{};
        ZR7TDM0V1_Data_t temperature{};
    };

    explicit Poller(UnitLink &link, QObject *parent = nullptr);

    void setInterval(int ms);
    int interval() const { return intervalMs; }
    // Polls only these modules; empty (the default): every module the link has a driver for.
    void setAddresses(const QVector<quint8> &addresses);

    void start();
    void stop();
    bool isRunning() const { return running; }

    QVector<quint8> addresses() const { return order; }
    ModuleStatus status(quint8 address) const { return modules.value(address); }
    bool isStale(quint8 address) const { return modules.value(address).stale; }
    int timeouts(quint8 address) const { return modules.value(address).timeouts; }
    // Milliseconds since the poller was made; the clock of lastAnswerMs.
    qint64 elapsedMs() const { return clock.elapsed(); }

signals:
    // timeUtc is when the answer was taken.
    void sspdSampled(quint8 address, const QDateTime &timeUtc, const ZR7SDM0V1_Data_t &record);
    void temperatureSampled(quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record);
    void staleChanged(quint8 address, bool stale);
    void timedOut(quint8 address, int timeouts);
    // Identity and parameters were read.
    void slowQuantitiesRead(quint8 address);
    // About once an interval while connected: the moment to show (or log)
    // the readings again. It comes when every module asked in the round has
    // answered or failed, or an interval after the round started, whichever
    // is first, so a row holds the whole round of the modules that answer.
    void refreshed();

private:
    struct Schedule
    {
        qint64 dueMs = 0;
        bool slowPending = true;
        // A data read of this module is on its way.
        bool asking = false;
        bool slowAsking = false;
    };

    void rebuild();
    void tick();
    void poll(quint8 address);
    void answered(quint8 address, ModuleKind kind, qint64 requestedMs, const UnitReply &reply);
    // Identity and parameters, then whatever comes with them.
    void readSlow(quint8 address, std::function<void()> then);
    void updateStale();
    // When the module turns stale unless it answers before.
    qint64 staleAtMs(const ModuleStatus &module) const;
    // The module's part of the round is in; the round's last one shows it.
    void roundAnswered(quint8 address);
    void refresh();
    void arm();
    void linkStateChanged();

    UnitLink &link;
    QTimer *timer;
    QElapsedTimer clock;
    int intervalMs = defaultIntervalMs;
    bool running = false;
    qint64 startedMs = 0;
    qint64 lastRefreshMs = 0;
    // The modules asked in the running round, and when it started.
    QSet<quint8> round;
    qint64 roundStartedMs = 0;
    // A module of the round has answered (or failed) already.
    bool roundHasNews = false;
    QVector<quint8> wanted;
    QVector<quint8> order;
    QMap<quint8, ModuleStatus> modules;
    QMap<quint8, Schedule> schedules;
};

#endif // POLLER_H
