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
    ~ZrDeviceClass() override;

    void attribute_factory(std::vector<Tango::Attr *> &list) override;
    void command_factory() override {}
    // Makes the named devices this server serves: at start, and again when
    // Tango deletes and asks for them (DevRestart, RestartServer, the admin
    // device's Init). Names of modules the unit has not listed are left out.
    void device_factory(const Tango::DevVarStringArray *names) override;

    // With the central database: defines the device for this server unless
    // it is already; throws if another server holds it.
    void defineInDatabase(const std::string &deviceName);
    // Makes device reachable by clients.
    void addDevice(Tango::DeviceImpl *device);

protected:
    // Tango owns its classes: it deletes them at exit, and on RestartServer
    // and the admin device's Init, where it asks for them anew. One of each
    // at a time, made on first use after the last one was deleted.
    template <class Class>
    static Class *single()
    {
        static ZrDeviceClass *cls = nullptr;
        if (!cls) {
            std::string name = Class::className;
            cls = new Class(name);
            cls->slot = &cls;
        }
        return static_cast<Class *>(cls);
    }

private:
    const std::vector<AttrSpec> &specs;
    bool polled;
    // Where single() keeps this class, cleared when Tango deletes it.
    ZrDeviceClass **slot = nullptr;
};

#endif // ZRDEVICECLASS_H
