#include "UnitDeviceClass.h"

#include "zrtango/DeviceRegistry.h"
#include "zrtango/ServerContext.h"
#include "zrtango/UnitDevice.h"
#include "zrtango/UnitService.h"

#include <csignal>

UnitDeviceClass::UnitDeviceClass(std::string &name) : ZrDeviceClass(name, UnitDevice::attributes(), false)
{
}

UnitDeviceClass *UnitDeviceClass::instance()
{
    return single<UnitDeviceClass>();
}

void UnitDeviceClass::device_factory(const Tango::DevVarStringArray *)
{
    ServerContext::current().registry->createDevices();
    if (!signalsRegistered) {
        register_signal(SIGINT);
        register_signal(SIGTERM);
        signalsRegistered = true;
    }
}

void UnitDeviceClass::signal_handler(long)
{
    // The main thread publishes to the devices Tango is about to delete:
    // it stops, and lets the unit go, before this returns.
    ServerContext &context = ServerContext::current();
    QMetaObject::invokeMethod(
        context.registry,
        [&context] {
            context.registry->close();
            context.service->finish();
        },
        Qt::BlockingQueuedConnection);
}
