#ifndef BIASSWEEP_H
#define BIASSWEEP_H

#include "measure/BiasRamp.h"
#include "measure/DetectorState.h"
#include "measure/MeasureProcedure.h"
#include "measure/Poller.h"
#include "measure/RampPlan.h"
#include "measure/UnitReply.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class MeasureClock;
class UnitLink;

// A bias sweep of one SSPD module: the bias goes from A to B (and back to A
// when asked) in steps; at each point the sweep waits the settle time and
// takes N readings of the data record, which give the mean and standard
// deviation of voltage and counts and the detector's state. The readings of
// a point are spread over time, one every sampleIntervalMs (counted from
// when the one before was asked, so slow answers do not stretch it), so
// that their spread is the detector's and not that of one instant; a stop
// ends the wait for the next one at once. It starts with a ramp from the
// present set point to A and ends with one to the return
// point (by default the present set point it started from), also when it
// was stopped or the detector latched: that is its shutdown. No reading is
// taken at a point the module has not confirmed (UnitLink::setCurrent).
// Like the ramp it is a step machine on replies and pauses: start() returns
// at once, finished() tells the end, also of a refusal (from the event loop).
//
// The shutdown, the ramp to the return point, runs whenever the present set
// point was read, whatever ended the points: done, stopped, latched, a lost
// answer. It cannot be stopped: whoever stopped the sweep wants the bias
// left where it belongs. The reset of a latched detector (Reset) keeps its
// short for the whole resetShortMs even when a stop comes meanwhile.
//
// Every reading of a point is checked against its set point: a module that
// reads another current (another client wrote it, the unit restarted) ends
// the sweep with Mismatch and the bias goes back from where the module is.
//
// A present set point outside the limits is left by the ramp to the start
// (toward safety); the way back cannot return there, so such a sweep needs
// a returnUa inside the limits and is refused without one.
//
// A latched detector is never the end state: after the return ramp,
// whatever ended the sweep, the module is read there; a normal detector is
// reset (short on, resetShortMs, off, as the Reset policy does) and read
// again. endState() tells the outcome; a detector still normal ends the
// sweep with LeftNormal, whatever else ended it.
//
// A sweep or ramp started on a module that another one holds is refused
// (Refused, errorText says so) and writes nothing; its own ramps to the
// start and back are part of it. Sweeps on different modules of one link,
// and ramps beside them, each go at their own pace. start() while it runs
// does nothing.
class BiasSweep : public MeasureProcedure
{
    Q_OBJECT
public:
    enum class LatchPolicy {
        Stop,     // end the sweep at the first normal point
        Reset,    // short on, wait, short off, then go on with the next point
        Continue, // record the normal points as they come
    };

    static constexpr int defaultSettleMs = 100;
    static constexpr int defaultSamples = 5;
    // Between the readings of a point: as often as a card or a log reads it.
    static constexpr int defaultSampleIntervalMs = Poller::defaultIntervalMs;
    static constexpr int maxSampleIntervalMs = 60 * 60 * 1000;
    static constexpr int maxSamples = 10000;
    static constexpr int defaultResetShortMs = 200;
    static constexpr double defaultRampRateUaPerS = 10.0;

    struct Settings
    {
        double fromUa = 0.0;
        double toUa = 0.0;
        double stepUa = 1.0;
        bool back = false;
        int settleMs = defaultSettleMs;
        int samples = defaultSamples;
        // From one reading of a point to the next; 0: back to back.
        int sampleIntervalMs = defaultSampleIntervalMs;
        LatchPolicy onLatch = LatchPolicy::Stop;
        int resetShortMs = defaultResetShortMs;
        // Where the bias goes at the end; none: where it was at the start.
        std::optional<double> returnUa;
        // The ramps to the start and back go at the module's own pace: steps
        // of at most rampStepUa (never the sweep's stepUa) at this rate.
        double rampRateUaPerS = defaultRampRateUaPerS;
        double rampStepUa = RampPlan::defaultStepUa;
        RampPlan::Limits limits;
        // When set, the limits as they are when each set point (of a point
        // or of a ramp) is written; limits is then unused.
        RampPlan::LimitsSource limitsSource;
        double normalThresholdV = DetectorState::defaultThresholdV;
        // How long its ramps ride out faults (BiasRamp::Settings).
        int faultDeadlineMs = BiasRamp::defaultFaultDeadlineMs;
    };

    struct Point
    {
        int index = 0;         // 0 is the first point
        bool backward = false; // on the way back from B to A
        double setUa = 0.0;
        QDateTime timeUtc;     // when the first reading was taken
        int readings = 0;      // readings answered; those that were not are left out
        double currentUa = 0.0; // mean of the module's current readings
        double voltageV = 0.0;
        double voltageSdV = 0.0;
        double counts = 0.0;
        double countsSd = 0.0;
        DetectorState::State state = DetectorState::State::Superconducting;
        bool reset = false;    // the detector was reset after this point
    };

    enum class Result {
        Running,          // not ended yet
        Done,
        Stopped,          // asked to; the points so far are kept
        StoppedOnLatch,   // the detector went normal and the policy is Stop
        Refused,          // nothing written
        NoAnswer,         // the module stopped answering; the points so far are kept
        Mismatch,         // the module read another current than the point's; the points so far are kept
        LeftNormal,       // the detector is still normal at the return point after a reset (see endState)
    };
    Q_ENUM(Result)

    // The detector at the return point, read after the return ramp.
    struct EndState
    {
        bool known = false; // the module answered there
        DetectorState::State state = DetectorState::State::Superconducting;
        bool reset = false; // it was normal there, and the sweep reset it
        double currentUa = 0.0;
        double voltageV = 0.0;
    };

    BiasSweep(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent = nullptr);

    // Empty when the settings can be swept within their limits.
    static QString check(const Settings &settings);
    // From A to B, both included, then back to A when asked, B not repeated.
    static QVector<double> setPoints(const Settings &settings);

    void start(const Settings &settings);
    // Running until finished() (MeasureProcedure), then how it ended.
    Result result() const { return outcome; }

    QVector<Point> points() const { return measured; }
    double startUa() const { return startedAtUa; }
    // Where the bias was left, as the module read back last.
    double finalUa() const { return leftAtUa; }
    EndState endState() const { return ended; }
    // "superconducting at 0 uA", "superconducting at 12 uA after a reset",
    // "normal at 12 uA after a reset: still latched", "unknown: ...".
    QString endStateText() const;
    // Why the return ramp failed, when it did; the sweep's own result stays.
    QString returnError() const { return returnRampError; }

signals:
    void rampingToStart(double fromUa, double toUa);
    void pointMeasured(const BiasSweep::Point &point);
    void progress(int done, int total);
    void latched(const BiasSweep::Point &point);
    void returning(double fromUa, double toUa);
    // The detector is normal at the return point and is being reset.
    void resettingAtEnd(double atUa);

private:
    Result outcome = Result::Running;
    QVector<Point> measured;
    double startedAtUa = 0.0;
    double leftAtUa = 0.0;
    QString returnRampError;
    EndState ended;
    QString endReadError;

    // Mean and sample standard deviation, accumulated one value at a time.
    struct Spread
    {
        int n = 0;
        double mean = 0.0;
        double m2 = 0.0;
        void add(double x);
        double sd() const;
    };

    void presentRead(UnitReply *read);
    void rampedToStart();
    void nextPoint();
    void pointWritten(UnitReply *write);
    void readSample();
    void sampleRead(UnitReply *read);
    // The next reading at its time, or the point's end once it has them all.
    void nextSample();
    bool pointHasItsReadings() const;
    void pointRead();
    void resetShortOn(UnitReply *write);
    void resetShortOff(UnitReply *write);
    void pointDone();
    void stopRequested() override;
    // Ends the points with this result: the return ramp, the detector's
    // state there (reset when normal), then finished(). whereUnknown: a
    // write went unconfirmed, so the ramp reads the module first.
    void shutdown(Result result, bool whereUnknown = false);
    void readEnd();
    void endRead(const ZR7SDM0V1_Data_t &record);
    void endChecked();
    void finish(Result result);
    void finishLater(Result result);
    BiasRamp *newRamp();

    Settings settings;
    QVector<double> plan;
    int upCount = 0;
    int pointIndex = 0;
    // The last set point the module confirmed.
    double setUa = 0.0;
    // The point being measured and its readings so far.
    Point point;
    Spread current;
    Spread voltage;
    Spread counts;
    bool sawNormal = false;
    bool sawShorted = false;
    int readAttempts = 0;
    // When the last reading of the point was asked (MeasureClock time).
    qint64 lastSampleMs = 0;
    UnitOutcome lastReadOutcome = UnitOutcome::NoAnswer;
    // The ramp running for the sweep (to the start or back), if any.
    BiasRamp *ramp = nullptr;
    // Set when the points end: the result the shutdown hands on.
    Result ending = Result::Done;
    // The return ramp runs: a stop no longer reaches the ramp.
    bool shuttingDown = false;
    int endReads = 0;
};

#endif // BIASSWEEP_H
