#ifndef TEMPDEVICE_H
#define TEMPDEVICE_H

#include "zrtango/ModuleDevice.h"

// A temperature module; its commutator is switched on while the server
// serves it, and a client may switch it as the SSPD device's switches are
// switched (the same state rules, writers and line of work).
class TempDevice : public ModuleDevice
{
public:
    enum Attribute {
        Temperature,
        Pressure,
        TempSensorVoltage,
        PressSensorDifference,
        Commutator,
        PressSensorVoltageP,
        PressSensorVoltageN,
    };

    TempDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address);

    static const std::vector<AttrSpec> &attributes();

    void writeAttribute(int index, Tango::WAttribute &attribute) override;
    bool isAttributeAllowed(int index, Tango::AttReqType type) override;

protected:
    std::vector<double> values(const ModuleSnapshot &snapshot) const override;
    // With the commutator off the module measures nothing: its temperature
    // and pressure (it reads 0 K and 0 mbar) are ATTR_INVALID, and so they
    // are while it settles after being switched on.
    Tango::AttrQuality quality(int index, const ModuleSnapshot &snapshot) const override;
};

#endif // TEMPDEVICE_H
