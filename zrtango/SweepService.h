#ifndef SWEEPSERVICE_H
#define SWEEPSERVICE_H

#include "measure/BiasSweep.h"
#include "measure/MeasureClock.h"
#include "zrtango/ModuleSnapshot.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>

class UnitService;

// The sweeps of the unit's SSPD modules, run in the server (a device's
// Sweep command): each is a BiasSweep in its module's line of work, with
// every safety rule of the measurement layer, and what it measures goes
// into the module's snapshot as it comes, for the device to read and
// publish. A sweep belongs to the server, not to the client that asked for
// it: it runs to its end unless StopSweep, Stop, a new target from the
// client that started it (SspdDevice) or the server's end stops it, and a
// stopped sweep still ramps back to its return point.
class SweepService : public QObject
{
    Q_OBJECT
public:
    explicit SweepService(UnitService &service, QObject *parent = nullptr);

    // Any thread. Queues a sweep with settings that BiasSweep::check took;
    // the snapshot shows it queued, held by holder, from now on.
    void requestSweep(quint8 address, const BiasSweep::Settings &settings, const ModuleSnapshot::Holder &holder);
    // Any thread. A queued sweep does not begin; a running one ends at its
    // next chance and ramps back to its return point, held by no one.
    void requestStop(quint8 address);

private:
    // Main thread, at the sweep's turn in the line of work.
    MeasureProcedure *begin(quint8 address, int serial, const BiasSweep::Settings &settings);
    void sweepFinished(quint8 address, int serial, BiasSweep *sweep);
    // The sweep never began: the server is ending, or it was stopped first.
    void endUnbegun(quint8 address, int serial, const QString &why);
    // Changes the sweep's part of the snapshot while it is the module's last sweep.
    void update(quint8 address, int serial, const std::function<void(ModuleSnapshot &)> &change);

    UnitService &service;
    MeasureClock clock;
    QMap<quint8, QPointer<BiasSweep>> running;
};

#endif // SWEEPSERVICE_H
