#ifndef BIASRAMP_H
#define BIASRAMP_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/DetectorState.h"
#include "measure/MeasureProcedure.h"
#include "measure/RampPlan.h"
#include "measure/UnitLink.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

class MeasureClock;
class UnitLink;
class UnitReply;

// Moves an SSPD module's bias current from its present set point to a
// target in steps no larger than the step, at the rate, and never outside
// the limits (as they are when each step is written, see limitsSource): a
// ramp whose target lies outside them is refused before anything is
// written. From a start outside the limits it may still go toward them or
// to 0, never elsewhere (RampPlan::moveRefusal). It runs on the link's
// replies and the clock's pauses (a step machine): start() returns at once
// and finished() tells the end. Between steps it can be stopped, and, when
// asked, it stops by itself once the detector is normal.
//
// Every step is read back: a step counts once the data record shows its
// current, and setUa() is always what the module read back last (or the
// start), never a value merely written. A record that shows another current
// (another client, a unit that restarted) ends the ramp with Mismatch where
// the module is. Brief faults are ridden out: a write whose answer is lost
// is confirmed by a read (UnitLink::setCurrent), a lost read is tried
// again, a dropped connection or a module missing from a pushed list is
// waited for, and the ramp goes on from what the module then reads. It gives
// up (NoAnswer) only after faultDeadlineMs without a confirmed step.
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
    // How long a ramp rides out faults without a confirmed step.
    static constexpr int defaultFaultDeadlineMs = 30000;
    // The pause before a lost read is tried again.
    static constexpr int faultRetryMs = 200;

    struct Settings
    {
        double targetUa = 0.0;
        double stepUa = RampPlan::defaultStepUa;
        double rateUaPerS = RampPlan::defaultRateUaPerS;
        RampPlan::Limits limits;
        // When set, asked for the limits each time a step is written (and at
        // the check); limits is then unused. Limits that narrow under a
        // running ramp stop it (Stopped) before the step they forbid.
        RampPlan::LimitsSource limitsSource;
        bool stopWhenNormal = false;
        double normalThresholdV = DetectorState::defaultThresholdV;
        int faultDeadlineMs = defaultFaultDeadlineMs;
    };

    enum class Result {
        Running,       // not ended yet
        Done,
        Stopped,       // asked to, or the limits no longer allow the next step
        StoppedNormal, // the detector went normal
        Refused,       // nothing written
        NoAnswer,      // no confirmed step within the deadline; setUa() is the last read back
        Mismatch,      // the module reads another current than the one set; setUa() is what it reads
    };
    Q_ENUM(Result)

    BiasRamp(UnitLink &link, quint8 address, MeasureClock &clock, QObject *parent = nullptr);

    // Empty when a ramp from startUa with these settings may run (the
    // limits from limitsSource when set).
    static QString check(const Settings &settings, double startUa);

    // Reads the present set point from the data record and ramps from there.
    void start(const Settings &settings);
    // Ramps from startUa, the set point the caller knows.
    void startFrom(double startUa, const Settings &settings);

    // Running until finished() (MeasureProcedure), then how it ended.
    Result result() const { return outcome; }
    // The current the module read back last (the start before the first
    // read): where the bias is, as far as anyone can know.
    double setUa() const { return lastSetUa; }

signals:
    void started(double fromUa, double toUa, int steps);
    // After each confirmed step; record is the data record read after it.
    void progress(int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record);
    // Riding out a fault: why it waits, and the bias as last read back.
    void waiting(const QString &why, double setUa);

private:
    friend class BiasSweep;

    // Checked, claimed, then the steps; the end comes from the event loop.
    void run(double startUa);
    void refuseLater();
    RampPlan::Limits limitsNow() const;
    // The plan's point at index, as it is written within these limits.
    double pointOf(int index, const RampPlan::Limits &limits) const;
    void nextStep();
    void writeStep();
    // Reads the record after the write of point; recovering: after a fault,
    // when the module may still hold the set point before it.
    void readBack(double point, bool recovering);
    void stepRead(const ZR7SDM0V1_Data_t &record, double point, bool recovering);
    void readPresent();
    // A write or read did not get through (point: the step it was about):
    // retry after a pause, or once the link or list brings the module back,
    // until the deadline.
    void fault(UnitLink::Outcome got, const QString &what, std::optional<double> point, std::function<void()> retry);
    void linkChanged();
    bool moduleReachable() const;
    void giveUp(const QString &why, std::optional<double> point);
    // Where the bias is, for messages.
    QString whereText(std::optional<double> unconfirmed) const;
    void finish(Result result);

    Result outcome = Result::Running;
    double lastSetUa = 0.0;
    Settings settings;
    QVector<double> plan;
    int stepIndex = 0;
    double rampStartUa = 0.0;
    // When the last step's write went out, and when the last step was
    // confirmed (or the ramp began): MeasureClock time.
    qint64 lastWriteMs = 0;
    qint64 lastConfirmedMs = 0;
    // The steps have begun (the start is known).
    bool begun = false;
    // Waiting for the link or the module list to bring the module back, and what then.
    bool awaitingModule = false;
    std::function<void()> resume;
};

#endif // BIASRAMP_H
