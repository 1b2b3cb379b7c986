#include "SspdDevice.h"

#include "measure/DetectorState.h"
#include "zrtango/UnitService.h"

#include <cmath>

namespace {

constexpr double microamperesPerAmpere = 1e6;
constexpr double millivoltsPerVolt = 1e3;

std::string uaText(double ua)
{
    return RampPlan::uaText(ua).toStdString();
}

} // namespace

SspdDevice::SspdDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address,
                       const Properties &properties)
    : ModuleDevice(deviceClass, name, service, address, ModuleKind::Sspd, attributes()), props(properties)
{
    init_device();
}

const std::vector<AttrSpec> &SspdDevice::attributes()
{
    static const std::vector<AttrSpec> specs = {
        {"Current", Tango::DEV_DOUBLE, "uA", "%7.2f",
         "Bias current. A write ramps to it at the Rate and Step properties, within SoftLowLimit "
         "and SoftHighLimit.",
         Tango::READ_WRITE, "-99.99", "99.99"},
        {"Voltage", Tango::DEV_DOUBLE, "mV", "%8.3f", "Voltage across the detector."},
        {"Counts", Tango::DEV_DOUBLE, "", "%.0f", "Counter reading of the last gate."},
        {"Short", Tango::DEV_BOOLEAN, "", "", "The short switch takes the bias past the detector."},
        {"Amplifier", Tango::DEV_BOOLEAN, "", "", "The amplifier is on."},
        {"Comparator", Tango::DEV_BOOLEAN, "", "", "The comparator is on."},
        {"ComparatorLevel", Tango::DEV_DOUBLE, "V", "%6.3f", "Comparator reference level."},
        {"StatusWord", Tango::DEV_ULONG, "", "0x%08x", "The module's status word as sent."},
        {"DetectorState", Tango::DEV_ENUM, "", "",
         "Shorted, superconducting, or latched normal (above 1 mV across the detector).", Tango::READ, nullptr,
         nullptr, {"Shorted", "Superconducting", "Normal"}},
    };
    return specs;
}

void SspdDevice::init_device()
{
    readProperties();
}

void SspdDevice::readProperties()
{
    // Without a database the command line gives them; with one, the device's properties.
    if (!Tango::Util::_UseDb)
        return;
    Tango::DbData data;
    data.push_back(Tango::DbDatum("Step"));
    data.push_back(Tango::DbDatum("Rate"));
    data.push_back(Tango::DbDatum("SoftLowLimit"));
    data.push_back(Tango::DbDatum("SoftHighLimit"));
    get_db_device()->get_property(data);
    double *targets[] = {&props.stepUa, &props.rateUaPerS, &props.limits.lowUa, &props.limits.highUa};
    for (size_t i = 0; i < data.size(); ++i) {
        if (!data[i].is_empty())
            data[i] >> *targets[i];
    }
}

std::vector<double> SspdDevice::values(const ModuleSnapshot &s) const
{
    const ZR7SDM0V1_Data_t &r = s.sspd;
    return {
        double(r.current) * microamperesPerAmpere,
        double(r.voltage) * millivoltsPerVolt,
        double(r.counts),
        (r.status & ZR7SDM0V1_Status::shortEnabled) ? 1.0 : 0.0,
        (r.status & ZR7SDM0V1_Status::amplifierEnabled) ? 1.0 : 0.0,
        (r.status & ZR7SDM0V1_Status::comparatorEnabled) ? 1.0 : 0.0,
        double(s.params.cmpReferenceLevel),
        double(r.status),
        double(int(DetectorState::of(r))),
    };
}

Tango::AttrQuality SspdDevice::quality(int index, const ModuleSnapshot &s) const
{
    const Tango::AttrQuality q = ModuleDevice::quality(index, s);
    if (q == Tango::ATTR_INVALID)
        return q;
    if (index == ComparatorLevel && !s.haveParams)
        return Tango::ATTR_INVALID;
    if (index == Current && s.moving)
        return Tango::ATTR_CHANGING;
    return q;
}

Tango::DevState SspdDevice::readingState(const ModuleSnapshot &s, std::string &why) const
{
    const double ua = double(s.sspd.current) * microamperesPerAmpere;
    switch (DetectorState::of(s.sspd)) {
    case DetectorState::State::Normal: {
        char mv[32];
        std::snprintf(mv, sizeof mv, "%.3f", double(s.sspd.voltage) * millivoltsPerVolt);
        why = "The detector is latched normal: " + std::string(mv) + " mV at " + uaText(ua)
              + ". ResetLatch or a lower bias brings it back.";
        return Tango::ALARM;
    }
    case DetectorState::State::Shorted:
        why = "The short switch is closed; the bias is " + uaText(ua) + ".";
        return Tango::ON;
    case DetectorState::State::Superconducting:
        break;
    }
    why = "The detector is superconducting at " + uaText(ua) + ".";
    return Tango::ON;
}

ModuleSnapshot SspdDevice::checkedModule(const char *origin) const
{
    const ModuleSnapshot s = service.module(address);
    if (s.linkState != UnitLink::State::Connected)
        Tango::Except::throw_exception("ZR_Unreachable", "The unit at " + s.unitText.toStdString() + " is unreachable.",
                                       origin);
    if (!s.listed || s.kind != ModuleKind::Sspd)
        Tango::Except::throw_exception(
            "ZR_NoSuchModule", "The unit lists no SSPD driver module at address " + std::to_string(address) + ".",
            origin);
    return s;
}

void SspdDevice::writeAttribute(int index, Tango::WAttribute &attribute)
{
    if (index != Current)
        return;
    Tango::DevDouble target = 0.0;
    attribute.get_write_value(target);
    rampTo(target);
}

void SspdDevice::rampTo(Tango::DevDouble targetUa)
{
    static const char origin[] = "SspdDevice::rampTo";
    const ModuleSnapshot s = checkedModule(origin);
    BiasRamp::Settings settings;
    settings.targetUa = targetUa;
    settings.stepUa = props.stepUa;
    settings.rateUaPerS = props.rateUaPerS;
    settings.limits = props.limits;
    // The ramp starts from the set point the module reports when it runs;
    // the last reading is what can be checked now, before anything is queued.
    const double startUa = s.haveReading ? double(s.sspd.current) * microamperesPerAmpere : settings.targetUa;
    const QString refusal = BiasRamp::check(settings, startUa);
    if (!refusal.isEmpty())
        Tango::Except::throw_exception("ZR_OutsideLimits", "Refused, nothing sent: " + refusal.toStdString() + ".",
                                       origin);
    service.requestRamp(address, settings);
}

void SspdDevice::stop()
{
    checkedModule("SspdDevice::stop");
    service.requestStop(address);
}

void SspdDevice::resetLatch()
{
    checkedModule("SspdDevice::resetLatch");
    service.requestResetLatch(address);
}
