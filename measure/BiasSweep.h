#ifndef BIASSWEEP_H
#define BIASSWEEP_H

#include "measure/DetectorState.h"
#include "measure/MeasureProcedure.h"
#include "measure/RampPlan.h"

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
// deviation of voltage and counts and the detector's state. It starts with
// a ramp from the present set point to A and ends with one to the return
// point (by default the present set point it started from), also when it
// was stopped or the detector latched: that is its shutdown. No reading is
// taken at a point the module has not confirmed (UnitLink::setCurrent).
// Like the ramp it is a step machine on replies and pauses: start() returns
// at once, finished() tells the end.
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
        LatchPolicy onLatch = LatchPolicy::Stop;
        int resetShortMs = defaultResetShortMs;
        // Where the bias goes at the end; none: where it was at the start.
        std::optional<double> returnUa;
        // The ramps to the start and back: steps of stepUa at this rate.
        double rampRateUaPerS = defaultRampRateUaPerS;
        RampPlan::Limits limits;
        double normalThresholdV = DetectorState::defaultThresholdV;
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
    // Where the bias was left: the return point, or the last confirmed set point.
    double finalUa() const { return leftAtUa; }
    // Why the return ramp failed, when it did; the sweep's own result stays.
    QString returnError() const { return returnRampError; }

signals:
    void rampingToStart(double fromUa, double toUa);
    void pointMeasured(const BiasSweep::Point &point);
    void progress(int done, int total);
    void latched(const BiasSweep::Point &point);
    void returning(double fromUa, double toUa);

private:
    Result outcome = Result::Running;
    QVector<Point> measured;
    double startedAtUa = 0.0;
    double leftAtUa = 0.0;
    QString returnRampError;
    // (the step machine's own state goes here)
};

#endif // BIASSWEEP_H
