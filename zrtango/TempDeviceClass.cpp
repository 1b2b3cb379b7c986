#include "TempDeviceClass.h"

#include "zrtango/TempDevice.h"

TempDeviceClass::TempDeviceClass(std::string &name) : ZrDeviceClass(name, TempDevice::attributes(), true)
{
}

TempDeviceClass *TempDeviceClass::instance()
{
    // Tango deletes its classes at exit.
    static TempDeviceClass *cls = [] {
        std::string name = className;
        return new TempDeviceClass(name);
    }();
    return cls;
}
