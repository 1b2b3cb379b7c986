#ifndef ZRDEVICECLASS_H
#define ZRDEVICECLASS_H

#include "zrtango/AttrSpec.h"

#include <tango.h>

#include <string>
#include <vector>

// A device class of this server: its attributes come from a table, and its
// devices are made by the server as the unit lists modules, also after start.
class ZrDeviceClass : public Tango::DeviceClass
{
public:
    // With polled set, Tango reads the scalar attributes at the poll interval, for periodic events.
    ZrDeviceClass(std::string &name, const std::vector<AttrSpec> &specs, bool polled);

    void attribute_factory(std::vector<Tango::Attr *> &list) override;
    void command_factory() override {}
    // The server makes the devices itself (addDevice); the list Tango passes is not used.
    void device_factory(const Tango::DevVarStringArray *) override {}

    // With the central database: defines the device for this server unless
    // it is already; throws if another server holds it.
    void defineInDatabase(const std::string &deviceName);
    // Makes device reachable by clients.
    void addDevice(Tango::DeviceImpl *device);

protected:
    // Tango owns its classes and deletes them at exit: one of each, made on first use.
    template <class Class>
    static Class *single()
    {
        static Class *cls = [] {
            std::string name = Class::className;
            return new Class(name);
        }();
        return cls;
    }

private:
    const std::vector<AttrSpec> &specs;
    bool polled;
};

#endif // ZRDEVICECLASS_H
