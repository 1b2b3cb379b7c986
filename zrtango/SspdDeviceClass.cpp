#include "SspdDeviceClass.h"

#include "zrtango/SspdDevice.h"

SspdDeviceClass::SspdDeviceClass(std::string &name) : ZrDeviceClass(name, SspdDevice::attributes(), true)
{
}

SspdDeviceClass *SspdDeviceClass::instance()
{
    return single<SspdDeviceClass>();
}

void SspdDeviceClass::command_factory()
{
    using Plain = void (Tango::DeviceImpl::*)();
    using WithDouble = void (Tango::DeviceImpl::*)(Tango::DevDouble);
    command_list.push_back(new Tango::TemplCommand("Stop", static_cast<Plain>(&SspdDevice::stop)));
    command_list.push_back(
        new Tango::TemplCommandIn<Tango::DevDouble>("RampTo", static_cast<WithDouble>(&SspdDevice::rampTo)));
    command_list.push_back(new Tango::TemplCommand("ResetLatch", static_cast<Plain>(&SspdDevice::resetLatch)));
}
