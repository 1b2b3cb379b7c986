#ifndef BIASRAMP_H
#define BIASRAMP_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/DetectorState.h"
#include "measure/MeasureProcedure.h"
#include "measure/RampPlan.h"

#include <QObject>
#include <QString>

#include <functional>

class MeasureClock;
class UnitLink;

// Moves an SSPD module's bias current from its present set point to a
// target in steps no larger than the step, at the rate, and never outside
// the limits: a ramp whose start or target lies outside them is refused
// before anything is written. It runs on the link's replies and the clock's
// pauses (a step machine): start() returns at once and finished() tells the
// end. Between steps it can be stopped, and, when asked, it stops by itself
// once the detector is normal. Any number of ramps run at once on different
// modules; a second one on a module that is held is refused.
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

    Result outcome = Result::Running;
    double lastSetUa = 0.0;
    // (the step machine's own state goes here)
};

#endif // BIASRAMP_H
