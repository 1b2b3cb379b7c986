#ifndef UNITSERVICE_H
#define UNITSERVICE_H

#include "measure/BiasRamp.h"
#include "measure/BiasSweep.h"
#include "measure/MeasureClock.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"
#include "zrtango/ModuleSnapshot.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>

class QTimer;

// The unit as the device server sees it. The link, the poller and the ramps
// live in the main thread; Tango calls the devices from its own threads, so
// they read snapshots taken under a lock and post their requests, which run
// here one at a time and never inside another exchange. A request is never
// waited for in Tango's thread: the device holds its lock meanwhile, and
// publishing an event from here takes that same lock.
class UnitService : public QObject
{
    Q_OBJECT
public:
    // ResetLatch keeps the short closed as long as a sweep's latch reset does.
    static constexpr int resetLatchShortMs = BiasSweep::defaultResetShortMs;

    struct UnitSnapshot
    {
        UnitLink::State state = UnitLink::State::Disconnected;
        QString unitText;
        QString error;
        QVector<ModuleListParser::Entry> modules;
    };

    UnitService(const QHostAddress &host, quint16 port, int pollMs, QObject *parent = nullptr);
    ~UnitService() override;

    // Connects and starts polling; true when the unit answered at once.
    bool start();
    // Switches the commutators off and closes the link.
    void finish();

    UnitLink &unitLink() { return link; }

    // Any thread.
    UnitSnapshot unit() const;
    ModuleSnapshot module(quint8 address) const;
    // Queues a ramp to targetUa; the module shows moving from now on.
    void requestRamp(quint8 address, const BiasRamp::Settings &settings);
    // Drops a queued ramp and stops a running one between steps.
    void requestStop(quint8 address);
    // Short on, a pause, short off.
    void requestResetLatch(quint8 address);

signals:
    // Main thread. The module's snapshot changed.
    void moduleUpdated(quint8 address);
    // The link's state or the module list changed.
    void unitUpdated();

private:
    struct Job
    {
        enum class Kind { Ramp, ResetLatch, Commutator };
        Kind kind = Kind::Ramp;
        quint8 address = 0;
        BiasRamp::Settings settings;
        bool on = true;
    };

    void post(const Job &job);
    void runJobs();
    void runJob(const Job &job);
    void runRamp(const Job &job);
    void linkStateChanged();
    void modulesChanged();
    void sspdSampled(quint8 address, const QDateTime &time, const ZR7SDM0V1_Data_t &record);
    void temperatureSampled(quint8 address, const QDateTime &time, const ZR7TDM0V1_Data_t &record);
    void staleChanged(quint8 address, bool stale);
    void timedOut(quint8 address, int timeouts);
    void slowQuantitiesRead(quint8 address);
    void switchCommutators(bool on);
    bool rampQueued(quint8 address) const;
    void setMoving(quint8 address, bool moving, const QString &note);
    template <class Change>
    void change(quint8 address, Change change);

    UnitLink link;
    Poller poller;
    MeasureClock clock;
    QTimer *jobTimer;
    QList<Job> jobs;
    bool jobRunning = false;
    BiasRamp *runningRamp = nullptr;
    quint8 runningAddress = 0;

    mutable QMutex lock;
    UnitSnapshot unitState;
    QMap<quint8, ModuleSnapshot> snapshots;
};

#endif // UNITSERVICE_H
