#ifndef LABRAMP_H
#define LABRAMP_H

#include "drivers/ZR7SDM0V1Records.h"
#include "measure/BiasRamp.h"

#include <QObject>
#include <QString>

// A bias ramp of one SSPD module through the workbench's source: the
// measurement layer's BiasRamp on the direct link, or the server's own
// ramp on Tango. Its life and signals are BiasRamp's: start() returns at
// once, finished() comes exactly once (also for a refusal, from the event
// loop), result() and setUa() tell the end. A card never knows which it has.
class LabRamp : public QObject
{
    Q_OBJECT
public:
    explicit LabRamp(QObject *parent = nullptr) : QObject(parent) {}

    // Reads the present set point and ramps from there.
    virtual void start(const BiasRamp::Settings &settings) = 0;
    // Ramps from the set point the caller knows.
    virtual void startFrom(double startUa, const BiasRamp::Settings &settings) = 0;
    // Ends the ramp at its next step; the bias stays at the last step set.
    virtual void requestStop() = 0;
    virtual bool isRunning() const = 0;
    virtual BiasRamp::Result result() const = 0;
    // Where the bias is, as last read back.
    virtual double setUa() const = 0;
    // Why it ended as it did; empty after a plain success.
    virtual QString errorText() const = 0;

signals:
    void started(double fromUa, double toUa, int steps);
    // After each confirmed step; record is the reading after it.
    void progress(int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record);
    // Riding out a fault: why it waits, and the bias as last read back.
    void waiting(const QString &why, double setUa);
    void finished();
};

#endif // LABRAMP_H
