#include "ZrDevice.h"

ZrDevice::ZrDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service)
    : Tango::Device_5Impl(deviceClass, name), service(service)
{
    set_change_event("State", true, false);
    set_change_event("Status", true, false);
}

void ZrDevice::writeAttribute(int, Tango::WAttribute &)
{
}

Tango::DevState ZrDevice::dev_state()
{
    std::string why;
    const Tango::DevState state = currentState(why);
    set_state(state);
    return state;
}

Tango::ConstDevString ZrDevice::dev_status()
{
    std::string why;
    const Tango::DevState state = currentState(why);
    set_state(state);
    statusText = why;
    return statusText.c_str();
}

void ZrDevice::publishState()
{
    std::string why;
    Tango::DevState state = currentState(why);
    if (statePushed && state == pushedState)
        return;
    statePushed = true;
    pushedState = state;
    set_state(state);
    set_status(why);
    // Tango 9.3 keeps a small copy of every State it is given and never
    // frees it (scripts/lsan.supp); the State changes seldom.
    push_change_event("State", &state);
}
