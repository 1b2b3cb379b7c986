/*
 * Presents a temperature module as Tango attributes: values() and quality() turn a module's
 * snapshot into numbers and their validity, and writeAttribute() passes a commutator switch on to
 * UnitService. The Attribute enum, the table in attributes() and the list from values() share one
 * order, so an index means the same entry in all three. A write is queued, not waited for, and its
 * effect shows once the module has been read back.
 */
#include "TempDevice.h"

#include "drivers/PhysicalUnits.h"
#include "zrtango/StateMachine.h"
#include "zrtango/UnitService.h"

namespace {

using PhysicalUnits::millivoltsPerVolt;

} // namespace

TempDevice::TempDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address)
    : ModuleDevice(deviceClass, name, service, address, ModuleKind::Temperature, attributes())
{
}

// Built once, at the first call; the Tango class and its devices work from this same table.
const std::vector<AttrSpec> &TempDevice::attributes()
{
    // Each number's shipped criterion is its format's last digit (the
    // pressure's a tenth of a percent, over its decades): a change clients
    // cannot see makes no event.
    static const std::vector<AttrSpec> specs = {
        {"Temperature", Tango::DEV_DOUBLE, "K", "%7.3f", "Temperature at the sensor.", Tango::READ, nullptr, nullptr,
         {}, 0, "0.001"},
        {"Pressure", Tango::DEV_DOUBLE, "mbar", "%.3e", "Pressure.", Tango::READ, nullptr, nullptr, {}, 0, nullptr,
         false, "0.1"},
        {"TempSensorVoltage", Tango::DEV_DOUBLE, "V", "%8.5f", "Voltage across the temperature sensor.", Tango::READ,
         nullptr, nullptr, {}, 0, "0.00001"},
        {"PressSensorDifference", Tango::DEV_DOUBLE, "mV", "%8.4f",
         "Difference of the pressure sensor's voltages, P minus N.", Tango::READ, nullptr, nullptr, {}, 0, "0.0001"},
        {"Commutator", Tango::DEV_BOOLEAN, "", "",
         "The sensor commutator is on; the server switches it on when it first sees the module and when the unit "
         "is back, and a client may switch it. Off, the module measures nothing.",
         Tango::READ_WRITE},
        {"PressSensorVoltageP", Tango::DEV_DOUBLE, "V", "%8.5f", "The pressure sensor's P voltage.", Tango::READ,
         nullptr, nullptr, {}, 0, "0.00001"},
        {"PressSensorVoltageN", Tango::DEV_DOUBLE, "V", "%8.5f", "The pressure sensor's N voltage.", Tango::READ,
         nullptr, nullptr, {}, 0, "0.00001"},
    };
    return specs;
}

// Gives one number per entry of attributes(), the commutator as 1 or 0. P minus N is taken in
// double before it is scaled: 1.0002 V and 1.0000 V give 0.2 mV.
std::vector<double> TempDevice::values(const ModuleSnapshot &s) const
{
    const ZR7TDM0V1_Data_t &r = s.temperature;
    return {
        double(r.temperature),
        double(r.pressure),
        double(r.tempSensorVoltage),
        (double(r.pressSensorVoltageP) - double(r.pressSensorVoltageN)) * millivoltsPerVolt,
        r.commutatorOn != 0 ? 1.0 : 0.0,
        double(r.pressSensorVoltageP),
        double(r.pressSensorVoltageN),
    };
}

// Only Temperature and Pressure are overridden; the voltages and the commutator keep the base
// class's quality even while the commutator is off or settling.
Tango::AttrQuality TempDevice::quality(int index, const ModuleSnapshot &s) const
{
    const Tango::AttrQuality q = ModuleDevice::quality(index, s);
    const bool measured = s.temperature.commutatorOn != 0 && !s.commutatorSettling;
    if (!measured && (index == Temperature || index == Pressure))
        return Tango::ATTR_INVALID;
    return q;
}

// The index does not matter, since Commutator is the one writable entry. A write is refused only
// on a clear No; other verdicts pass here.
bool TempDevice::isAttributeAllowed(int, Tango::AttReqType type)
{
    if (type == Tango::READ_REQ)
        return true;
    return StateMachine::allows(dev_state(), StateMachine::Request::WriteSetting) != StateMachine::Verdict::No;
}

void TempDevice::writeAttribute(int index, Tango::WAttribute &attribute)
{
    static const char origin[] = "TempDevice::writeAttribute";
    if (index != Commutator)
        return;
    asWriter(attributes().at(size_t(index)).name, origin, [&] {
        Tango::DevBoolean on = false;
        attribute.get_write_value(on);
        const ModuleSnapshot s = service.module(address);
        // The link is tested before the list, so that with the unit away a client hears of the
        // unit and not of a missing module.
        if (s.linkState != UnitLink::State::Connected)
            Tango::Except::throw_exception(
                "ZR_Unreachable", "The unit at " + s.unitText.toStdString() + " is unreachable.", origin);
        if (!s.listed || s.kind != ModuleKind::Temperature)
            Tango::Except::throw_exception("ZR_NoSuchModule",
                                           "The unit lists no temperature module at address "
                                               + std::to_string(address) + ".",
                                           origin);
        // Returns once the job is posted: a write that fails later shows in the module's note, not
        // as an exception here.
        service.requestCommutator(address, on);
    });
}
