/*
 * Wraps a BiasRamp so that the workbench can use it as a LabRamp: commands and queries go straight
 * to it, and its signals come back out as LabRamp's. Added here is holdChanged(), sent when a
 * start takes the module, when the ramp ends and when a holding ramp is deleted.
 */
#include "DirectRamp.h"

#include "measure/BiasRamp.h"
#include "measure/UnitLink.h"
#include "zrlab/LabClock.h"

#include <utility>

DirectRamp::DirectRamp(UnitLink &link, quint8 address, QObject *parent)
    : LabRamp(parent), link(link), ramp(new BiasRamp(link, address, LabClock::shared(), this))
{
    connect(ramp, &BiasRamp::started, this, &LabRamp::started);
    connect(ramp, &BiasRamp::progress, this, &LabRamp::progress);
    connect(ramp, &BiasRamp::waiting, this, &LabRamp::waiting);
    connect(ramp, &MeasureProcedure::finished, this, [this] {
        // The module is free again by the time the ramp says it ended.
        emit holdChanged();
        emit finished();
    });
}

DirectRamp::~DirectRamp()
{
    // Asked before the deletion, while ramp can still be compared. Leaving ramp to ~QObject would
    // be too late to emit holdChanged(). A slot on that signal must not call back into this
    // object, as ramp is null by then.
    const bool held = MeasureProcedure::holderOf(link, ramp->address()) == ramp;
    delete std::exchange(ramp, nullptr);
    if (held)
        emit holdChanged();
}

void DirectRamp::start(const BiasRamp::Settings &settings)
{
    ramp->start(settings);
    claimed();
}

void DirectRamp::startFrom(double startUa, const BiasRamp::Settings &settings)
{
    ramp->startFrom(startUa, settings);
    claimed();
}

void DirectRamp::claimed()
{
    if (MeasureProcedure::holderOf(link, ramp->address()) == ramp)
        emit holdChanged();
}

void DirectRamp::requestStop()
{
    ramp->requestStop();
}

bool DirectRamp::isRunning() const
{
    return ramp->isRunning();
}

BiasRamp::Result DirectRamp::result() const
{
    return ramp->result();
}

double DirectRamp::setUa() const
{
    return ramp->setUa();
}

QString DirectRamp::errorText() const
{
    return ramp->errorText();
}
