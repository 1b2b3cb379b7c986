#include "TempDevice.h"

namespace {

constexpr double millivoltsPerVolt = 1e3;
// The attributes' places in attributes().
constexpr int temperatureIndex = 0;
constexpr int pressureIndex = 1;

} // namespace

TempDevice::TempDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address)
    : ModuleDevice(deviceClass, name, service, address, ModuleKind::Temperature, attributes())
{
}

const std::vector<AttrSpec> &TempDevice::attributes()
{
    static const std::vector<AttrSpec> specs = {
        {"Temperature", Tango::DEV_DOUBLE, "K", "%7.3f", "Temperature at the sensor."},
        {"Pressure", Tango::DEV_DOUBLE, "mbar", "%.3e", "Pressure."},
        {"TempSensorVoltage", Tango::DEV_DOUBLE, "V", "%8.5f", "Voltage across the temperature sensor."},
        {"PressSensorDifference", Tango::DEV_DOUBLE, "mV", "%8.4f",
         "Difference of the pressure sensor's voltages, P minus N."},
        {"Commutator", Tango::DEV_BOOLEAN, "", "",
         "The sensor commutator is on; the server switches it on while it serves the module."},
    };
    return specs;
}

std::vector<double> TempDevice::values(const ModuleSnapshot &s) const
{
    const ZR7TDM0V1_Data_t &r = s.temperature;
    return {
        double(r.temperature),
        double(r.pressure),
        double(r.tempSensorVoltage),
        (double(r.pressSensorVoltageP) - double(r.pressSensorVoltageN)) * millivoltsPerVolt,
        r.commutatorOn != 0 ? 1.0 : 0.0,
    };
}

Tango::AttrQuality TempDevice::quality(int index, const ModuleSnapshot &s) const
{
    const Tango::AttrQuality q = ModuleDevice::quality(index, s);
    const bool measured = s.temperature.commutatorOn != 0;
    if (!measured && (index == temperatureIndex || index == pressureIndex))
        return Tango::ATTR_INVALID;
    return q;
}
