#include "ZrAttr.h"

#include "zrtango/ZrDevice.h"

ZrAttr::ZrAttr(const AttrSpec &spec, int index, int pollMs)
    : Tango::Attr(spec.name, spec.type, spec.write), index(index)
{
    Tango::UserDefaultAttrProp props;
    setProperties(spec, props);
    set_default_properties(props);
    // Change events come from the poller's readings; the polling here only
    // gives periodic events, from the same readings. Where criteria are
    // shipped Tango checks each change against the attribute's abs_change and
    // rel_change, so a client's own criteria filter what it gets (Tango
    // refuses a subscription to a checked attribute without any).
    set_change_event(true, spec.absChange != nullptr || spec.relChange != nullptr);
    // Memorizing needs the central database; the module's set point is the
    // write value otherwise (SspdDevice).
    if (spec.memorized && Tango::Util::_UseDb && !Tango::Util::_FileDb) {
        set_memorized();
        set_memorized_init(false);
    }
    if (pollMs > 0)
        set_polling_period(pollMs);
}

void ZrAttr::setProperties(const AttrSpec &spec, Tango::UserDefaultAttrProp &props)
{
    props.set_label(spec.name);
    if (spec.unit && *spec.unit)
        props.set_unit(spec.unit);
    if (spec.format && *spec.format)
        props.set_format(spec.format);
    props.set_description(spec.description);
    if (spec.minValue)
        props.set_min_value(spec.minValue);
    if (spec.maxValue)
        props.set_max_value(spec.maxValue);
    if (spec.absChange)
        props.set_event_abs_change(spec.absChange);
    if (spec.relChange)
        props.set_event_rel_change(spec.relChange);
    if (!spec.enumLabels.empty()) {
        std::vector<std::string> labels = spec.enumLabels;
        props.set_enum_labels(labels);
    }
}

void ZrAttr::read(Tango::DeviceImpl *device, Tango::Attribute &attribute)
{
    static_cast<ZrDevice *>(device)->readAttribute(index, attribute);
}

bool ZrAttr::is_allowed(Tango::DeviceImpl *device, Tango::AttReqType type)
{
    return static_cast<ZrDevice *>(device)->isAttributeAllowed(index, type);
}

void ZrAttr::write(Tango::DeviceImpl *device, Tango::WAttribute &attribute)
{
    static_cast<ZrDevice *>(device)->writeAttribute(index, attribute);
}
