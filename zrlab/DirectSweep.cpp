/*
 * Wraps a BiasSweep as a LabSweep: calls are handed down to it and its signals are passed up. It
 * also tells when the module changes hands, through holdChanged(), at a successful start, at the
 * end and on deletion while holding.
 */
#include "DirectSweep.h"

#include "measure/BiasSweep.h"
#include "measure/UnitLink.h"
#include "zrlab/LabClock.h"

#include <utility>

DirectSweep::DirectSweep(UnitLink &link, quint8 address, QObject *parent)
    : LabSweep(parent), link(link), sweep(new BiasSweep(link, address, LabClock::shared(), this))
{
    connect(sweep, &BiasSweep::rampingToStart, this, &LabSweep::rampingToStart);
    connect(sweep, &BiasSweep::pointMeasured, this, &LabSweep::pointMeasured);
    connect(sweep, &BiasSweep::progress, this, &LabSweep::progress);
    connect(sweep, &BiasSweep::latched, this, &LabSweep::latched);
    connect(sweep, &BiasSweep::returning, this, &LabSweep::returning);
    connect(sweep, &BiasSweep::resettingAtEnd, this, &LabSweep::resettingAtEnd);
    connect(sweep, &MeasureProcedure::finished, this, [this] {
        // The module is free again by the time the sweep says it ended.
        emit holdChanged();
        // Sent after holdChanged(), so directly connected listeners already know that the module
        // is free when finished() is handled.
        emit finished();
    });
}

DirectSweep::~DirectSweep()
{
    // The hold has to be looked up while the sweep still exists. Deleting it here, not in
    // ~QObject, leaves this object able to emit holdChanged() afterwards; sweep is null during
    // that signal, so its slots must not query this object.
    const bool held = MeasureProcedure::holderOf(link, sweep->address()) == sweep;
    delete std::exchange(sweep, nullptr);
    if (held)
        emit holdChanged();
}

void DirectSweep::start(const BiasSweep::Settings &settings)
{
    sweep->start(settings);
    // A refused start leaves the module with its other holder or with none, and no signal is sent.
    if (MeasureProcedure::holderOf(link, sweep->address()) == sweep)
        emit holdChanged();
}

void DirectSweep::requestStop()
{
    sweep->requestStop();
}

bool DirectSweep::isRunning() const
{
    return sweep->isRunning();
}

BiasSweep::Result DirectSweep::result() const
{
    return sweep->result();
}

QString DirectSweep::errorText() const
{
    return sweep->errorText();
}

QVector<BiasSweep::Point> DirectSweep::points() const
{
    return sweep->points();
}

double DirectSweep::startUa() const
{
    return sweep->startUa();
}

double DirectSweep::finalUa() const
{
    return sweep->finalUa();
}

QString DirectSweep::returnError() const
{
    return sweep->returnError();
}

QString DirectSweep::endStateText() const
{
    return sweep->endStateText();
}
