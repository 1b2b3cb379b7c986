#ifndef LABSWEEP_H
#define LABSWEEP_H

#include "measure/BiasSweep.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <cmath>

// A bias sweep of one SSPD module through the workbench's source: the
// measurement layer's BiasSweep on the direct link, or the server's Sweep
// command on Tango, whose points come as change events. Its life and
// signals are BiasSweep's: start() returns at once, finished() comes
// exactly once (also for a refusal), and the bias goes back to the return
// point whatever ended the points.
class LabSweep : public QObject
{
    Q_OBJECT
public:
    explicit LabSweep(QObject *parent = nullptr) : QObject(parent) {}

    virtual void start(const BiasSweep::Settings &settings) = 0;
    // Ends the sweep after the point being measured; the bias goes back.
    virtual void requestStop() = 0;
    virtual bool isRunning() const = 0;
    virtual BiasSweep::Result result() const = 0;
    virtual QString errorText() const = 0;
    virtual QVector<BiasSweep::Point> points() const = 0;
    // The present set point the sweep started from (its default return point).
    virtual double startUa() const = 0;
    // Where the bias was left, as the module read back last; NaN when the
    // source cannot tell.
    virtual double finalUa() const { return std::nan(""); }
    // Why the way back failed, when it did; the sweep's own result stays.
    virtual QString returnError() const { return QString(); }
    // The detector at the return point, in words (BiasSweep::endStateText);
    // empty when not known.
    virtual QString endStateText() const { return QString(); }

signals:
    void rampingToStart(double fromUa, double toUa);
    void pointMeasured(const BiasSweep::Point &point);
    void progress(int done, int total);
    void latched(const BiasSweep::Point &point);
    void returning(double fromUa, double toUa);
    // The detector is normal at the return point and is being reset.
    void resettingAtEnd(double atUa);
    void finished();
};

#endif // LABSWEEP_H
