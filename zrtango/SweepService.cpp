/*
 * Runs bias sweeps as procedures in a module's line of work and mirrors their progress into the
 * module's snapshot. A request first writes a queued sweep with a new serial into the snapshot,
 * then hands UnitService a procedure whose start function builds the BiasSweep when its turn
 * comes. The sweep's signals then move the snapshot through ToStart, Points, Returning and Ended.
 * Each callback carries the serial of its request, so a sweep that a newer request has replaced in
 * the snapshot can no longer change it.
 */
#include "SweepService.h"

#include "drivers/PhysicalUnits.h"
#include "measure/SweepFile.h"
#include "zrtango/ModuleSnapshot.h"
#include "zrtango/UnitService.h"

#include <QDateTime>

using Phase = ModuleSnapshot::Sweep::Phase;

namespace {

using PhysicalUnits::amperesPerMicroampere;

} // namespace

SweepService::SweepService(UnitService &service, QObject *parent) : QObject(parent), service(service)
{
}

void SweepService::requestSweep(quint8 address, const BiasSweep::Settings &settings,
                                const ModuleSnapshot::Holder &holder)
{
    int serial = 0;
    const int total = BiasSweep::setPoints(settings).size();
    // updateModule() runs the lambda before it returns, so the captured references hold and serial
    // is set by the time the procedure below copies it.
    service.updateModule(address, [&serial, &settings, &holder, total](ModuleSnapshot &s) {
        s.holder = holder;
        serial = s.sweep.serial + 1;
        // The serial is read before this reset and put back after it, so it goes on counting:
        // after sweep 4 comes sweep 5, with no points and no stop asked.
        s.sweep = ModuleSnapshot::Sweep();
        s.sweep.serial = serial;
        s.sweep.phase = Phase::Queued;
        s.sweep.settings = settings;
        s.sweep.total = total;
        // A new request acknowledges what the last one left to say, as a new ramp does.
        s.note.clear();
        s.rampFailed = false;
        s.noteAtSetPoint = false;
    });
    UnitService::Procedure procedure;
    procedure.start = [this, address, serial, settings] { return begin(address, serial, settings); };
    // UnitService calls this instead of start when its end clears the waiting jobs or a job
    // reaches it after that.
    procedure.dropped = [this, address, serial] {
        endUnbegun(address, serial, QStringLiteral("the server ended before the sweep began"));
    };
    service.requestProcedure(address, procedure);
}

void SweepService::requestStop(quint8 address)
{
    service.updateModule(address, [](ModuleSnapshot &s) {
        if (s.sweep.active())
            s.sweep.stopAsked = true;
        // Its way back is no one's: the next target may be anyone's. A ramp waiting behind it keeps its holder.
        if (s.holder.kind == ModuleSnapshot::Holder::Kind::Sweep)
            s.holder = ModuleSnapshot::Holder();
    });
    // The map of running sweeps is looked up in the service's own thread. If the sweep begins
    // before this call arrives, it is found here; if not, begin() sees stopAsked.
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            if (BiasSweep *sweep = running.value(address))
                sweep->requestStop();
        },
        Qt::QueuedConnection);
}

// The serial is compared under the snapshots' lock, so no newer request can slip in between the
// test and the change.
void SweepService::update(quint8 address, int serial, const std::function<void(ModuleSnapshot &)> &change)
{
    service.updateModule(address, [serial, &change](ModuleSnapshot &s) {
        if (s.sweep.serial == serial)
            change(s);
    });
}

// Returning null tells UnitService that the job is already over and the next one may run;
// otherwise the job lasts until the returned procedure emits finished().
MeasureProcedure *SweepService::begin(quint8 address, int serial, const BiasSweep::Settings &settings)
{
    const ModuleSnapshot snapshot = service.module(address);
    // A newer request has taken over the snapshot, so this one gives up its turn and has nothing
    // left there to mark as ended.
    if (snapshot.sweep.serial != serial)
        return nullptr;
    if (snapshot.sweep.stopAsked) {
        endUnbegun(address, serial, QStringLiteral("the sweep was stopped before it began"));
        return nullptr;
    }
    auto *sweep = new BiasSweep(service.unitLink(), address, clock, this);
    running.insert(address, sweep);
    connect(sweep, &BiasSweep::rampingToStart, this, [this, address, serial, settings](double fromUa, double) {
        const QString parameters = SweepFile::parameterText(settings, service.unitLink().unitText(), address,
                                                            QDateTime::currentDateTimeUtc(), fromUa);
        update(address, serial, [&parameters, &settings, fromUa](ModuleSnapshot &s) {
            s.sweep.phase = Phase::ToStart;
            // Without a return point in the settings the sweep goes back to where it set out: from
            // 3 uA, returnUa is 3.
            s.sweep.returnUa = settings.returnUa.value_or(fromUa);
            s.sweep.parameterText = parameters;
        });
    });
    connect(sweep, &BiasSweep::pointMeasured, this, [this, address, serial](const BiasSweep::Point &point) {
        update(address, serial, [&point](ModuleSnapshot &s) {
            s.sweep.phase = Phase::Points;
            s.sweep.points.append(point);
            // The module's readings between the poller's: the point's means.
            s.sspd.current = float(point.currentUa * amperesPerMicroampere);
            s.sspd.voltage = float(point.voltageV);
            s.sspd.counts = float(point.counts);
        });
    });
    connect(sweep, &BiasSweep::returning, this, [this, address, serial](double, double toUa) {
        update(address, serial, [toUa](ModuleSnapshot &s) {
            s.sweep.phase = Phase::Returning;
            s.sweep.returnUa = toUa;
        });
    });
    connect(sweep, &MeasureProcedure::finished, this,
            [this, address, serial, sweep] { sweepFinished(address, serial, sweep); });
    // Started only after the map entry and the connections are made, so that none of its signals
    // is missed.
    sweep->start(settings);
    return sweep;
}

void SweepService::sweepFinished(quint8 address, int serial, BiasSweep *sweep)
{
    // Removed only if the entry still points to this sweep, so that another one at the address
    // would keep its own.
    if (running.value(address) == sweep)
        running.remove(address);
    // finished() is still being delivered.
    sweep->deleteLater();
    // deleteLater() takes effect only back in the event loop, so the sweep can still be read here.
    const BiasSweep::Result result = sweep->result();
    const bool refused = result == BiasSweep::Result::Refused;
    const QString endText = refused ? QString() : SweepFile::endText(*sweep);
    const QString error = sweep->errorText();
    const QString returnError = sweep->returnError();
    const double finalUa = sweep->finalUa();
    const BiasSweep::EndState endState = sweep->endState();
    update(address, serial, [&](ModuleSnapshot &s) {
        // The device is still once it shows ON: with the bias the sweep read last, not one from its way back.
        if (endState.known) {
            s.sspd.current = float(endState.currentUa * amperesPerMicroampere);
            s.sspd.voltage = float(endState.voltageV);
        }
        s.sweep.phase = Phase::Ended;
        s.sweep.result = result;
        s.sweep.errorText = error;
        s.sweep.endText = endText;
        // A failed way back outranks the sweep's own result: it is told even after Done, and the
        // note on the result is left out.
        if (!returnError.isEmpty()) {
            // As a failed ramp: ALARM until Stop or a new target acknowledges it.
            s.rampFailed = true;
            s.targetUa = s.sweep.returnUa;
            s.note = QStringLiteral("the sweep's way back: %1").arg(returnError);
            return;
        }
        if (result == BiasSweep::Result::Done)
            return;
        s.note = QStringLiteral("Sweep %1: %2").arg(SweepFile::resultName(result), error);
        if (!refused)
            s.note += QStringLiteral("; the bias is at %1").arg(RampPlan::uaText(finalUa));
        // It holds while the module stays where the sweep left it.
        s.noteAtSetPoint = true;
        // UnitService::takeSspdReading() compares later readings with noteUa to drop the note once
        // the bias has moved, and passes over readings older than noteSinceUtc.
        s.noteUa = finalUa;
        s.noteSinceUtc = QDateTime::currentDateTimeUtc();
    });
}

void SweepService::endUnbegun(quint8 address, int serial, const QString &why)
{
    update(address, serial, [&why](ModuleSnapshot &s) {
        s.sweep.phase = Phase::Ended;
        s.sweep.result = BiasSweep::Result::Stopped;
        s.sweep.errorText = why;
    });
}
