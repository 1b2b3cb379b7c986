#include "UnitDeviceClass.h"

#include "zrtango/DeviceRegistry.h"
#include "zrtango/ServerContext.h"
#include "zrtango/UnitDevice.h"

#include <csignal>

UnitDeviceClass::UnitDeviceClass(std::string &name) : ZrDeviceClass(name, UnitDevice::attributes(), false)
{
}

UnitDeviceClass *UnitDeviceClass::instance()
{
    return single<UnitDeviceClass>();
}

void UnitDeviceClass::device_factory(const Tango::DevVarStringArray *names)
{
    ZrDeviceClass::device_factory(names);
    if (!signalsRegistered) {
        // The signals on which Tango ends the server.
        for (const int signo : {SIGINT, SIGTERM, SIGQUIT})
            register_signal(signo);
        signalsRegistered = true;
    }
}

void UnitDeviceClass::signal_handler(long)
{
    ServerContext::current().registry->shutDown();
}
