#ifndef UNITSERVICE_H
#define UNITSERVICE_H

#include "measure/BiasRamp.h"
#include "measure/BiasSweep.h"
#include "measure/CommutatorSettle.h"
#include "measure/MeasureClock.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"
#include "zrtango/ModuleSnapshot.h"
#include "zrtango/SweepService.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

class QTimer;

// The unit as the device server sees it. The link, the poller and the ramps
// live in the main thread and run on the link's replies and on timers;
// nothing here waits in place. Tango calls the devices from its own
// threads, so they read snapshots taken under a lock and post their
// requests, which run here. A request is never waited for in Tango's
// thread: the device holds its lock meanwhile, and publishing an event from
// here takes that same lock.
//
// Each module has its own line of work (ramps and latch resets, one at a
// time, in order), and the modules' lines run side by side: ramps on
// different modules move together, each at its own pace. A new target for a
// module replaces its waiting ramp and stops its running one, which then
// hands over to the new ramp when it has ended.
class UnitService : public QObject
{
    Q_OBJECT
public:
    // ResetLatch keeps the short closed as long as a sweep's latch reset does.
    static constexpr int resetLatchShortMs = BiasSweep::defaultResetShortMs;
    // The orderly end waits this long at most for the running ramps to stop
    // and the commutators to answer: an answer that is due comes within
    // AbstractDriver::answerTimeoutMs, a ramp stops at its next step.
    static constexpr int finishLimitMs = 2500;
    // With biased modules the end first ramps each of them to the safe
    // point at its own step and rate; it gives up after this long, saying
    // where each bias was left.
    static constexpr int exitRampLimitMs = 30000;
    // Where the end leaves every SSPD module's bias.
    static constexpr double safeUa = 0.0;

    // A procedure that another part of the server runs on a module (a
    // sweep): it takes its turn in the module's line of work like a ramp.
    // A new target waits behind it; the end stops it and ramps to the safe
    // point after it.
    struct Procedure
    {
        // Main thread, at its turn: the procedure, started, or null when it
        // no longer wants to run. The line goes on once it has finished.
        std::function<MeasureProcedure *()> start;
        // Main thread: the end dropped it before its turn.
        std::function<void()> dropped;
    };

    struct UnitSnapshot
    {
        UnitLink::State state = UnitLink::State::Disconnected;
        QString unitText;
        QString error;
        QVector<ModuleListParser::Entry> modules;
    };

    // How much an event the devices log matters (Tango's INFO, WARN and ERROR streams).
    enum class Severity { Info, Warning, Error };

    UnitService(const QHostAddress &host, quint16 port, int pollMs, QObject *parent = nullptr);
    ~UnitService() override;

    // Starts connecting and polling; firstAttemptEnded tells how the first attempt went.
    void start();
    // Begins the orderly end: polling and waiting work stop, running ramps
    // stop at their next step and every SSPD module ramps to safeUa, the
    // commutators are switched off; then the link closes and closed() is
    // emitted, at most exitRampLimitMs from now (finishLimitMs with nothing
    // to ramp). Once only; later calls do nothing.
    void finish();
    bool isClosed() const { return phase == Phase::Closed; }

    UnitLink &unitLink() { return link; }
    // The step and rate of the way out for a module that was never ramped
    // here (one that was keeps its last ramp's).
    void setExitRamp(double stepUa, double rateUaPerS);
    // The longest pause between attempts to reach a lost unit (at most the
    // link's own, UnitLink::longestRetryMs).
    void setReconnectMaxPause(int ms) { link.setLongestRetry(ms); }

    // Any thread.
    UnitSnapshot unit() const;
    ModuleSnapshot module(quint8 address) const;
    // Queues a ramp to targetUa; the module shows moving, held by holder, from now on.
    void requestRamp(quint8 address, const BiasRamp::Settings &settings, const ModuleSnapshot::Holder &holder);
    // Drops a waiting ramp and stops a running one between steps; the
    // module is no longer held from now on.
    void requestStop(quint8 address);
    // Short on, a pause, short off.
    void requestResetLatch(quint8 address);
    // One of the SSPD module's on/off switches (cZr7SdM0Driver::codeShortEnable ...);
    // what names it in Status when it goes unanswered.
    void requestSwitch(quint8 address, quint8 switchCode, bool on, const QString &what);
    // The temperature module's sensor commutator, in the module's line of work.
    void requestCommutator(quint8 address, bool on);
    // The comparator group of the status word: read, changed, written whole.
    void requestComparator(quint8 address, bool on);
    void requestComparatorLevel(quint8 address, float volts);
    // Queues procedure in the module's line of work.
    void requestProcedure(quint8 address, const Procedure &procedure);
    // Changes the module's snapshot for work run elsewhere (a sweep's
    // points) and publishes it.
    void updateModule(quint8 address, const std::function<void(ModuleSnapshot &)> &change);
    // The sweeps of the SSPD modules.
    SweepService &sweeps() { return sweepService; }

signals:
    // Main thread. The module's snapshot changed.
    void moduleUpdated(quint8 address);
    // The link's state or the module list changed.
    void unitUpdated();
    // Once after start(): the unit answered with its module list, or not (the link keeps trying).
    void firstAttemptEnded(bool answered);
    // The orderly end is over: the link is closed.
    void closed();
    // Main thread. Something a lab wants in its logs happened to the unit
    // (its loss, its return) or to a module (silent, answering again, a
    // ramp that failed).
    void unitEvent(UnitService::Severity severity, const QString &text);
    void moduleEvent(quint8 address, UnitService::Severity severity, const QString &text);

private:
    enum class Phase { Idle, Running, Finishing, Closed };

    struct Job
    {
        enum class Kind { Ramp, ResetLatch, Switch, Comparator, ComparatorLevel, Commutator, Procedure };
        Kind kind = Kind::Ramp;
        UnitService::Procedure procedure;
        BiasRamp::Settings settings;
        quint8 switchCode = 0;
        QString what;
        bool on = false;
        float volts = 0.0f;
    };

    // One module's line of work.
    struct ModuleWork
    {
        QList<Job> waiting;
        bool busy = false;
        // The running job's ramp, while it is one.
        BiasRamp *ramp = nullptr;
        // The last ramp's settings: the way out goes at the same step and rate.
        BiasRamp::Settings lastRamp;
        bool ramped = false;
        // Status says the running ramp waits out a fault.
        bool waitNoted = false;
        // The way out moves this module's bias (and says so).
        bool exitMoves = false;
        // The running job's procedure, while it is one; another part owns it.
        QPointer<MeasureProcedure> procedure;
    };

    void post(quint8 address, const Job &job);
    void runNext(quint8 address);
    void runRamp(quint8 address, const BiasRamp::Settings &settings);
    void rampFinished(quint8 address, BiasRamp *ramp, double targetUa);
    void runResetLatch(quint8 address);
    void runProcedure(quint8 address, const Procedure &procedure);
    void resetLatchDone(quint8 address, UnitLink::Outcome outcome);
    void runSetting(quint8 address, const Job &job);
    void settingWritten(quint8 address, const QString &what, UnitReply *write);
    void queueExitRamp(quint8 address);
    void exitRampLimitPassed();
    void jobDone(quint8 address);
    bool rampWaiting(quint8 address) const;
    void linkStateChanged();
    void modulesChanged();
    void sspdSampled(quint8 address, const QDateTime &time, const ZR7SDM0V1_Data_t &record);
    // answeredUtc: when the poller's reading was answered; invalid for one taken as it came.
    void takeSspdReading(quint8 address, const ZR7SDM0V1_Data_t &record, const QDateTime &answeredUtc = QDateTime());
    void temperatureSampled(quint8 address, const QDateTime &time, const ZR7TDM0V1_Data_t &record);
    void staleChanged(quint8 address, bool stale);
    // The module answered: it is not stale, whatever the poller says until its next look.
    void answered(quint8 address, ModuleSnapshot &s);
    // Shows the module stale when the poller says so, unless it has not been
    // asked since the unit came back (or since it was listed).
    void showStale(quint8 address);
    void timedOut(quint8 address, int timeouts);
    void slowQuantitiesRead(quint8 address);
    void switchCommutatorOn(quint8 address);
    void closeWhenIdle();
    void closeLink();
    void setMoving(quint8 address, bool moving, const QString &note);
    template <class Change>
    void change(quint8 address, Change change);

    UnitLink link;
    Poller poller;
    MeasureClock clock;
    QTimer *finishTimer;
    // The link state last shown, for the loss and the return.
    UnitLink::State shownLinkState = UnitLink::State::Disconnected;
    bool lossTold = false;
    Phase phase = Phase::Idle;
    bool firstAttemptTold = false;
    BiasRamp::Settings exitRamp;
    bool exitRamps = false;
    QMap<quint8, ModuleWork> work;
    // Temperature modules with a switch-on request out: one is enough.
    QSet<quint8> commutatorsSwitchingOn;
    int commutatorsSwitchingOff = 0;
    // SSPD modules read before their parameters came: the reading counts once they are in.
    QSet<quint8> readingsHeld;
    // Sees every temperature record in order, on the event loop.
    CommutatorSettle commutators;
    // The poller's word on each module's staleness.
    QSet<quint8> pollerStale;
    // Modules not yet asked since the unit came back or listed them: what
    // the poller says of their last answer is from before, not about now.
    QSet<quint8> awaitingAnswer;
    // Modules told as silent in the log: the log tells when they answer again.
    QSet<quint8> silenceTold;

    mutable QMutex lock;
    UnitSnapshot unitState;
    QMap<quint8, ModuleSnapshot> snapshots;

    // Last: its sweeps go before the link and the lock they use.
    SweepService sweepService{*this};
};

#endif // UNITSERVICE_H
