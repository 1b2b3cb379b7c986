/*
 * Sets up a spectrum attribute from its AttrSpec and hands each read to the ZrDevice with the
 * stored index.
 */
#include "ZrSpectrumAttr.h"

#include "zrtango/ZrAttr.h"
#include "zrtango/ZrDevice.h"

ZrSpectrumAttr::ZrSpectrumAttr(const AttrSpec &spec, int index)
    : Tango::SpectrumAttr(spec.name, spec.type, spec.maxLength), index(index)
{
    Tango::UserDefaultAttrProp props;
    ZrAttr::setProperties(spec, props);
    set_default_properties(props);
    // Change events are pushed by code; false keeps Tango from checking change criteria first.
    set_change_event(true, false);
}

void ZrSpectrumAttr::read(Tango::DeviceImpl *device, Tango::Attribute &attribute)
{
    static_cast<ZrDevice *>(device)->readAttribute(index, attribute);
}
