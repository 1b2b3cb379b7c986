/*
 * Builds the unit device's Tango class from UnitDevice's attribute table and hands out its
 * instance.
 */
#include "UnitDeviceClass.h"

#include "zrtango/UnitDevice.h"

UnitDeviceClass::UnitDeviceClass(std::string &name) : ZrDeviceClass(name, UnitDevice::attributes(), false)
{
}

UnitDeviceClass *UnitDeviceClass::instance()
{
    return single<UnitDeviceClass>();
}
