#include "ZrDeviceClass.h"

#include "zrtango/ServerContext.h"
#include "zrtango/ZrAttr.h"
#include "zrtango/ZrSpectrumAttr.h"

ZrDeviceClass::ZrDeviceClass(std::string &name, const std::vector<AttrSpec> &specs, bool polled)
    : Tango::DeviceClass(name), specs(specs), polled(polled)
{
}

void ZrDeviceClass::attribute_factory(std::vector<Tango::Attr *> &list)
{
    const int pollMs = polled ? ServerContext::current().options.pollMs : 0;
    for (size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].maxLength > 0)
            list.push_back(new ZrSpectrumAttr(specs[i], int(i)));
        else
            list.push_back(new ZrAttr(specs[i], int(i), pollMs));
    }
}

void ZrDeviceClass::addDevice(Tango::DeviceImpl *device)
{
    device_list.push_back(device);
    if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
        export_device(device);
    else
        export_device(device, device->get_name().c_str());
}
