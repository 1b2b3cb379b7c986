#ifndef UNITDEVICE_H
#define UNITDEVICE_H

#include "modulelist/ModuleListParser.h"
#include "zrtango/AttrSpec.h"
#include "zrtango/ZrDevice.h"

#include <functional>
#include <vector>

// The unit: its connection and its module list, with the names of the
// module devices. ON while connected, UNKNOWN while the unit is unreachable.
class UnitDevice : public ZrDevice
{
public:
    enum Attribute { Connection, Host, Port, Modules, ModuleDevices };

    // The device name of the module at an address, for ModuleDevices.
    using DeviceNaming = std::function<std::string(const ModuleListParser::Entry &)>;

    UnitDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, DeviceNaming naming);

    static const std::vector<AttrSpec> &attributes();

    void readAttribute(int index, Tango::Attribute &attribute) override;
    void publish() override;

protected:
    Tango::DevState currentState(std::string &why) override;

private:
    // The text values of Connection, Host, Modules and ModuleDevices, and Port.
    struct Texts
    {
        std::vector<std::string> connection, host, modules, devices;
        Tango::DevLong port = 0;
    };
    Texts texts() const;

    DeviceNaming naming;
    bool pushedOnce = false;
    Texts pushed;
};

#endif // UNITDEVICE_H
