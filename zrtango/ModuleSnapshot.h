#ifndef MODULESNAPSHOT_H
#define MODULESNAPSHOT_H

#include "modulelist/ModuleKind.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "measure/BiasSweep.h"
#include "measure/UnitLink.h"

#include <QDateTime>
#include <QString>
#include <QVector>

// What the server knows of one module at one moment: a copy, so that Tango's
// threads read it without touching the link, which lives in the main thread.
struct ModuleSnapshot
{
    // The module's last sweep run in the server (SweepService), as far as it has come.
    struct Sweep
    {
        enum class Phase { None, Queued, ToStart, Points, Returning, Ended };
        Phase phase = Phase::None;
        // Counts the sweeps asked for, so that a new one is told from the last.
        int serial = 0;
        BiasSweep::Settings settings;
        int total = 0;
        // Implicitly shared: a snapshot copies no points.
        QVector<BiasSweep::Point> points;
        // StopSweep, Stop or a new target: it ends and ramps back.
        bool stopAsked = false;
        // Known once the sweep has read the present set point.
        double returnUa = 0.0;
        // The sweep file's "#" lines: the parameters from the start, the end after it.
        QString parameterText;
        QString endText;
        BiasSweep::Result result = BiasSweep::Result::Running;
        QString errorText;

        bool active() const { return phase != Phase::None && phase != Phase::Ended; }
    };

    quint8 address = 0;
    ModuleKind kind = ModuleKind::Unknown;
    UnitLink::State linkState = UnitLink::State::Disconnected;
    QString unitText;
    QString linkError;
    bool listed = false;
    bool stale = false;
    int timeouts = 0;
    bool haveReading = false;
    ZR7SDM0V1_Data_t sspd{};
    ZR7TDM0V1_Data_t temperature{};
    // The commutator was switched on just now (CommutatorSettle): the
    // temperature and pressure are no readings yet.
    bool commutatorSettling = false;
    bool haveParams = false;
    ZR7SDM0V1_Param_t params{};
    // A ramp is queued or running.
    bool moving = false;
    double targetUa = 0.0;
    // Why the last ramp or command did not finish; empty when it did.
    QString note;
    // The last ramp ended short of its target for a fault (not a stop): the
    // device is in ALARM until Stop or a new target acknowledges it.
    bool rampFailed = false;
    // A note about where a ramp stopped holds while the module stays there.
    bool noteAtSetPoint = false;
    double noteUa = 0.0;
    // When it began to hold: a poller's reading answered before then (one
    // held back behind the module's other quantities) is from before the
    // end and says nothing about the module having moved since.
    QDateTime noteSinceUtc;
    Sweep sweep;

    // Who started the ramp or sweep under way (SspdDevice): while it runs,
    // another client's target or sweep is refused. Stop ends it for anyone.
    struct Holder
    {
        enum class Kind { None, Ramp, Sweep };
        Kind kind = Kind::None;
        // Tells one client from another (host and process); never shown.
        QString client;
        // "a ramp by 127.0.0.1 (pid 4242)": the Holder attribute and the refusal say it.
        QString text;
    };
    Holder holder;

    // The holder's ramp or sweep is still under way.
    bool held() const { return holder.kind != Holder::Kind::None && (moving || sweep.active()); }
};

#endif // MODULESNAPSHOT_H
