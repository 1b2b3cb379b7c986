#ifndef SERVERCONTEXT_H
#define SERVERCONTEXT_H

#include "zrtango/ZrTangoOptions.h"

class DeviceRegistry;
class UnitService;

// What Tango's class singletons need to make devices: the unit they serve
// and the command line. Set once in main before the server starts.
struct ServerContext
{
    UnitService *service = nullptr;
    DeviceRegistry *registry = nullptr;
    ZrTangoOptions options;

    static ServerContext &current();
};

#endif // SERVERCONTEXT_H
