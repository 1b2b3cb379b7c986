#ifndef TEMPDEVICE_H
#define TEMPDEVICE_H

#include "zrtango/ModuleDevice.h"

// A temperature module; its commutator is switched on while the server serves it.
class TempDevice : public ModuleDevice
{
public:
    TempDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address);

    static const std::vector<AttrSpec> &attributes();

protected:
    std::vector<double> values(const ModuleSnapshot &snapshot) const override;
    // With the commutator off the module measures nothing: its temperature
    // and pressure (it reads 0 K and 0 mbar) are ATTR_INVALID.
    Tango::AttrQuality quality(int index, const ModuleSnapshot &snapshot) const override;
};

#endif // TEMPDEVICE_H
