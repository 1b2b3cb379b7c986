/*
 * Sets up what Tango clients see of an SSPD driver device: its attributes and its commands. The
 * attributes are appended to Tango's list in the order of SspdDevice's enum, and those added here
 * carry the index by which the device tells them apart. Commands are paired with a device method
 * to run and a state method that may refuse them first.
 */
#include "SspdDeviceClass.h"

#include "zrtango/SspdDevice.h"
#include "zrtango/SweepArguments.h"
#include "zrtango/SweepAttributes.h"
#include "zrtango/ZrAttr.h"
#include "zrtango/ZrSpectrumAttr.h"

SspdDeviceClass::SspdDeviceClass(std::string &name) : ZrDeviceClass(name, SspdDevice::attributes(), true)
{
}

// The constructor is private; ZrDeviceClass reaches it as a friend.
SspdDeviceClass *SspdDeviceClass::instance()
{
    return single<SspdDeviceClass>();
}

void SspdDeviceClass::attribute_factory(std::vector<Tango::Attr *> &list)
{
    ZrDeviceClass::attribute_factory(list);
    // Not polled: its events come as the holder changes.
    list.push_back(new ZrAttr(SspdDevice::holderAttribute(), SspdDevice::HolderAttr, 0));
    // Not polled: their events come as the sweep goes.
    const std::vector<AttrSpec> &sweep = SweepAttributes::attributes();
    for (size_t i = 0; i < sweep.size(); ++i) {
        // The position in the sweep's own table is shifted past the device's other indices.
        // FirstSweepAttribute is 14, so SweepCurrent, at position 3, gets 17.
        const int index = SspdDevice::FirstSweepAttribute + int(i);
        if (sweep[i].maxLength > 0)
            list.push_back(new ZrSpectrumAttr(sweep[i], index));
        else
            list.push_back(new ZrAttr(sweep[i], index, 0));
    }
}

void SspdDeviceClass::command_factory()
{
    using Plain = void (Tango::DeviceImpl::*)();
    using WithDouble = void (Tango::DeviceImpl::*)(Tango::DevDouble);
    using Allowed = bool (Tango::DeviceImpl::*)(const CORBA::Any &);
    // Each with its state method: the state machine's table decides.
    command_list.push_back(new Tango::TemplCommand("Stop", static_cast<Plain>(&SspdDevice::stop),
                                                   static_cast<Allowed>(&SspdDevice::is_Stop_allowed)));
    // The casts to DeviceImpl member pointers also pick the overload by its argument type.
    command_list.push_back(new Tango::TemplCommandIn<Tango::DevDouble>(
        "RampTo", static_cast<WithDouble>(&SspdDevice::rampTo), static_cast<Allowed>(&SspdDevice::is_RampTo_allowed)));
    command_list.push_back(new Tango::TemplCommand("ResetLatch", static_cast<Plain>(&SspdDevice::resetLatch),
                                                   static_cast<Allowed>(&SspdDevice::is_ResetLatch_allowed)));
    using WithString = void (Tango::DeviceImpl::*)(Tango::DevString);
    // Static, so the pointer from c_str() stays valid after this function returns.
    static const std::string sweepArgument = SweepArguments::help().toStdString();
    command_list.push_back(new Tango::TemplCommandIn<Tango::DevString>(
        "Sweep", static_cast<WithString>(&SspdDevice::sweep), static_cast<Allowed>(&SspdDevice::is_Sweep_allowed),
        sweepArgument.c_str(), "none"));
    command_list.push_back(new Tango::TemplCommand("StopSweep", static_cast<Plain>(&SspdDevice::stopSweep),
                                                   static_cast<Allowed>(&SspdDevice::is_StopSweep_allowed)));
}
