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

namespace {

void requireDatabase(const std::string &device, const char *origin)
{
    if (Tango::Util::instance()->get_database())
        return;
    Tango::Except::throw_exception(
        "ZR_NoDatabase",
        "Refused, nothing changed: without a Tango database " + device
            + " cannot keep attribute properties (abs_change, rel_change, limits, ...) that a client sets. "
              "Run zrtango with --tango-db or --tango-file to set them.",
        origin);
}

} // namespace

void ZrDevice::set_attribute_config(const Tango::AttributeConfigList &config)
{
    requireDatabase(get_name(), "ZrDevice::set_attribute_config");
    Tango::Device_5Impl::set_attribute_config(config);
}

void ZrDevice::set_attribute_config_3(const Tango::AttributeConfigList_3 &config)
{
    requireDatabase(get_name(), "ZrDevice::set_attribute_config_3");
    Tango::Device_5Impl::set_attribute_config_3(config);
}

void ZrDevice::set_attribute_config_4(const Tango::AttributeConfigList_3 &config, const Tango::ClntIdent &client)
{
    requireDatabase(get_name(), "ZrDevice::set_attribute_config_4");
    Tango::Device_5Impl::set_attribute_config_4(config, client);
}

void ZrDevice::set_attribute_config_5(const Tango::AttributeConfigList_5 &config, const Tango::ClntIdent &client)
{
    requireDatabase(get_name(), "ZrDevice::set_attribute_config_5");
    Tango::Device_5Impl::set_attribute_config_5(config, client);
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
