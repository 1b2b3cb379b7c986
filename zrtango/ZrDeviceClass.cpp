/*
 * Builds a Tango device class's attributes from its AttrSpec table and makes its devices known to
 * Tango. Tango calls the two factories; making the devices is left to the registry in the current
 * ServerContext, which must therefore exist before device_factory runs. With the central database,
 * defineInDatabase has to come before addDevice, which exports the device.
 */
#include "ZrDeviceClass.h"

#include "zrtango/DeviceRegistry.h"
#include "zrtango/ServerContext.h"
#include "zrtango/ZrAttr.h"
#include "zrtango/ZrSpectrumAttr.h"

ZrDeviceClass::ZrDeviceClass(std::string &name, const std::vector<AttrSpec> &specs, bool polled)
    : Tango::DeviceClass(name), specs(specs), polled(polled)
{
}

ZrDeviceClass::~ZrDeviceClass()
{
    // Empties the static pointer in single(), so that its next call builds a new class instead of
    // returning this deleted one.
    if (slot)
        *slot = nullptr;
}

void ZrDeviceClass::device_factory(const Tango::DevVarStringArray *names)
{
    ServerContext::current().registry->deviceFactory(this, names);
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

void ZrDeviceClass::defineInDatabase(const std::string &deviceName)
{
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb)
        return;
    // The central database exports only the devices it knows: a module the
    // unit lists is defined for this server when it is first served. One
    // that another server holds stays with it; two servers on one device
    // would fight over the unit.
    Tango::Util *tango = Tango::Util::instance();
    Tango::Database *db = tango->get_database();
    const std::string server = tango->get_ds_name();
    std::string name = deviceName;
    try {
        const Tango::DbDevFullInfo info = db->get_device_info(name);
        if (info.ds_full_name == server && info.class_name == get_name())
            return;
        // A device held by this server under another class gets past this test and is defined
        // again below with this class.
        if (info.ds_full_name != server)
            Tango::Except::throw_exception("ZR_DeviceTaken",
                                           name + " is defined for the server " + info.ds_full_name + ", not " + server,
                                           "ZrDeviceClass::defineInDatabase");
    } catch (const Tango::DevFailed &failure) {
        // The ZR_DeviceTaken thrown above lands here too and is passed on; only
        // DB_DeviceNotDefined continues to add_device.
        if (failure.errors.length() == 0 || std::string(failure.errors[0].reason.in()) != "DB_DeviceNotDefined")
            throw;
    }
    Tango::DbDevInfo info;
    info.name = name;
    info._class = get_name();
    info.server = server;
    db->add_device(info);
}
