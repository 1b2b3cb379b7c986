#include "UnitDeviceClass.h"

#include "zrtango/DeviceRegistry.h"
#include "zrtango/ServerContext.h"
#include "zrtango/UnitDevice.h"

UnitDeviceClass::UnitDeviceClass(std::string &name) : ZrDeviceClass(name, UnitDevice::attributes(), false)
{
}

UnitDeviceClass *UnitDeviceClass::instance()
{
    // Tango deletes its classes at exit.
    static UnitDeviceClass *cls = [] {
        std::string name = className;
        return new UnitDeviceClass(name);
    }();
    return cls;
}

void UnitDeviceClass::device_factory(const Tango::DevVarStringArray *)
{
    ServerContext::current().registry->createDevices();
}
