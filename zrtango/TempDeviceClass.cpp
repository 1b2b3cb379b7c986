/*
 * Builds the temperature devices' Tango class from TempDevice's attribute table and hands out its
 * instance.
 */
#include "TempDeviceClass.h"

#include "zrtango/TempDevice.h"

TempDeviceClass::TempDeviceClass(std::string &name) : ZrDeviceClass(name, TempDevice::attributes(), true)
{
}

TempDeviceClass *TempDeviceClass::instance()
{
    return single<TempDeviceClass>();
}
