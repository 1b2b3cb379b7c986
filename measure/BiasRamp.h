#ifndef BIASRAMP_H
#define BIASRAMP_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/DetectorState.h"
#include "measure/RampPlan.h"

#include <QObject>
#include <QString>

#include <functional>

class MeasureClock;
class UnitLink;

// Moves an SSPD module's bias current from its present set point to a
// target in steps no larger than the step, at the rate, and never outside
// the limits: a ramp whose start or target lies outside them is refused
// before anything is written. Between steps it can be stopped, and, when
// asked, it stops by itself once the detector is normal. It waits in place,
// so it must not be run from inside another exchange on the link.
class BiasRamp : public QObject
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
        Done,
        Stopped,       // asked to
        StoppedNormal, // the detector went normal
        Refused,       // nothing written
        NoAnswer,      // a write or read went unanswered; the set point is the last one confirmed
    };

    BiasRamp(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent = nullptr);

    // Empty when a ramp from startUa with these settings may run.
    static QString check(const Settings &settings, double startUa);

    // Reads the present set point from the data record and ramps from there.
    Result run(const Settings &settings);
    // Ramps from startUa, the set point the caller knows.
    Result runFrom(double startUa, const Settings &settings);

    // Checked between steps, with requestStop().
    void setStopCondition(std::function<bool()> condition) { stopCondition = std::move(condition); }
    void requestStop() { stopRequested = true; }

    // The last set point the module confirmed (the start before the first).
    double setUa() const { return lastSetUa; }
    QString errorText() const { return lastError; }

signals:
    void started(double fromUa, double toUa, int steps);
    // After each confirmed step; record is the data record read after it.
    void progress(int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record);

private:
    bool stopping() const;

    UnitLink &link;
    quint8 address;
    MeasureClock &clock;
    std::function<bool()> stopCondition;
    bool stopRequested = false;
    double lastSetUa = 0.0;
    QString lastError;
};

#endif // BIASRAMP_H
