#ifndef BIASSWEEP_H
#define BIASSWEEP_H

#include "measure/DetectorState.h"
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
// was stopped or the detector latched. No reading is taken at a point the
// module has not confirmed (UnitLink::setCurrent). Like the ramp it waits in place.
class BiasSweep : public QObject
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

    Result run(const Settings &settings);

    void setStopCondition(std::function<bool()> condition) { stopCondition = std::move(condition); }
    void requestStop() { stopRequested = true; }

    QVector<Point> points() const { return measured; }
    double startUa() const { return startedAtUa; }
    // Where the bias was left: the return point, or the last confirmed set point.
    double finalUa() const { return leftAtUa; }
    QString errorText() const { return lastError; }
    // Why the return ramp failed, when it did; the sweep's own result stays.
    QString returnError() const { return returnRampError; }

signals:
    void rampingToStart(double fromUa, double toUa);
    void pointMeasured(const BiasSweep::Point &point);
    void progress(int done, int total);
    void latched(const BiasSweep::Point &point);
    void returning(double fromUa, double toUa);

private:
    bool stopping() const;
    bool writePoint(double ua);
    bool measurePoint(Point &point, int samples);
    bool resetDetector(int shortMs);
    void returnRamp(double fromUa, const Settings &settings);

    UnitLink &link;
    quint8 address;
    MeasureClock &clock;
    std::function<bool()> stopCondition;
    bool stopRequested = false;
    double normalThresholdV = DetectorState::defaultThresholdV;
    QVector<Point> measured;
    double startedAtUa = 0.0;
    double leftAtUa = 0.0;
    QString lastError;
    QString returnRampError;
};

#endif // BIASSWEEP_H
