#ifndef BIASRAMP_H
#define BIASRAMP_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/DetectorState.h"
#include "measure/MeasureProcedure.h"
#include "measure/RampPlan.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class MeasureClock;
class UnitLink;
class UnitReply;

// Moves an SSPD module's bias current from its present set point to a
// target in steps no larger than the step, at the rate, and never outside
// the limits: a ramp whose start or target lies outside them is refused
// before anything is written. It runs on the link's replies and the clock's
// pauses (a step machine): start() returns at once and finished() tells the
// end. Between steps it can be stopped, and, when asked, it stops by itself
// once the detector is normal.
//
// Its pace: the wait before each step is the step's share of the rate less
// the time the last step's write and read took, so slow answers do not slow
// the ramp down. Any number of ramps run at once on different modules of one
// link, each at its own pace; a ramp or sweep started on a module that
// another one holds is refused (Refused, errorText says so) and writes
// nothing: stop the first one, then start again.
//
// start() and startFrom() while it runs do nothing.
class BiasRamp : public MeasureProcedure
{
    Q_OBJECT
public:
    struct Settings
    {
        double targetUa = 0.0;
        double stepUa = 1.0;
        double rateUaPerS = RampPlan::defaultRateUaPerS;
        RampPlan::Limits limits;
        bool stopWhenNormal = false;
        double normalThresholdV = DetectorState::defaultThresholdV;
    };

    enum class Result {
        Running,       // not ended yet
        Done,
        Stopped,       // asked to
        StoppedNormal, // the detector went normal
        Refused,       // nothing written
        NoAnswer,      // a write or read went unanswered; the set point is the last one confirmed
    };
    Q_ENUM(Result)

    BiasRamp(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent = nullptr);

    // Empty when a ramp from startUa with these settings may run.
    static QString check(const Settings &settings, double startUa);

    // Reads the present set point from the data record and ramps from there.
    void start(const Settings &settings);
    // Ramps from startUa, the set point the caller knows.
    void startFrom(double startUa, const Settings &settings);

    // Running until finished() (MeasureProcedure), then how it ended.
    Result result() const { return outcome; }
    // The last set point the module confirmed (the start before the first).
    double setUa() const { return lastSetUa; }

signals:
    void started(double fromUa, double toUa, int steps);
    // After each confirmed step; record is the data record read after it.
    void progress(int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record);

private:
    friend class BiasSweep;

    // Checked, claimed, then the steps; the end comes from the event loop.
    void run(double startUa);
    void refuseLater();
    void nextStep();
    void writeStep();
    void stepWritten(UnitReply *write, double point);
    void stepRead(UnitReply *read);
    void finish(Result result);

    Result outcome = Result::Running;
    double lastSetUa = 0.0;
    Settings settings;
    QVector<double> plan;
    int stepIndex = 0;
    // When the last step's write went out (MeasureClock time).
    qint64 lastWriteMs = 0;
};

#endif // BIASRAMP_H
