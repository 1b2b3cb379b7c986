#ifndef MODULESNAPSHOT_H
#define MODULESNAPSHOT_H

#include "modulelist/ModuleKind.h"
#include "drivers/ZR7SDM0V1Records.h"
#include "drivers/ZR7TDM0V1Records.h"
#include "measure/UnitLink.h"

#include <QString>

// What the server knows of one module at one moment: a copy, so that Tango's
// threads read it without touching the link, which lives in the main thread.
struct ModuleSnapshot
{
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
};

#endif // MODULESNAPSHOT_H
