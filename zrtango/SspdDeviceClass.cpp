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
    using Allowed = bool (Tango::DeviceImpl::*)(const CORBA::Any &);
    // Each with its state method: the state machine's table decides.
    command_list.push_back(new Tango::TemplCommand("Stop", static_cast<Plain>(&SspdDevice::stop),
                                                   static_cast<Allowed>(&SspdDevice::is_Stop_allowed)));
    command_list.push_back(new Tango::TemplCommandIn<Tango::DevDouble>(
        "RampTo", static_cast<WithDouble>(&SspdDevice::rampTo), static_cast<Allowed>(&SspdDevice::is_RampTo_allowed)));
    command_list.push_back(new Tango::TemplCommand("ResetLatch", static_cast<Plain>(&SspdDevice::resetLatch),
                                                   static_cast<Allowed>(&SspdDevice::is_ResetLatch_allowed)));
}
