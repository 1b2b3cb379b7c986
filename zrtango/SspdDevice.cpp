/*
 * Serves one SSPD driver module as a Tango device: it turns snapshots of the module into
 * attributes, states and events, and client requests into calls on UnitService and its sweep
 * service. Reads work on a copy from service.module(address), so one answer is consistent in
 * itself. Requests pass their checks first and throw before anything is queued. Writing Current,
 * RampTo and the memorized value meet in ramp(), which uses the pace and limits that init_device()
 * read into props. While propertyError is set, the state is FAULT and ramps and sweeps are
 * refused.
 */
#include "SspdDevice.h"

#include "drivers/PhysicalUnits.h"
#include "drivers/cZr7SdM0Driver.h"
#include "measure/DetectorState.h"
#include "zrtango/StateMachine.h"
#include "zrtango/SweepArguments.h"
#include "zrtango/UnitService.h"

#include <QDebug>
#include <QString>

#include <cmath>

namespace {

using PhysicalUnits::microamperesPerAmpere;
using PhysicalUnits::millivoltsPerVolt;
// The comparator's reference level the module takes, in volts.
constexpr double minComparatorLevelV = ZR7SDM0V1_Param::minCmpReferenceLevel;
constexpr double maxComparatorLevelV = ZR7SDM0V1_Param::maxCmpReferenceLevel;

std::string uaText(double ua)
{
    return RampPlan::uaText(ua).toStdString();
}

// The on/off command of a switch attribute that has one of its own (the comparator has none).
quint8 switchCodeOf(int index)
{
    // Comparator must not come here: it would fall to the default and switch the auto reset.
    // writeAttribute() sends it through requestComparator() instead.
    switch (index) {
    case SspdDevice::Short:
        return cZr7SdM0Driver::codeShortEnable;
    case SspdDevice::Amplifier:
        return cZr7SdM0Driver::codeAmpEnable;
    case SspdDevice::RfKey:
        return cZr7SdM0Driver::codeRfKeyEnable;
    case SspdDevice::CmpLatch:
        return cZr7SdM0Driver::codeCmpLatchEnable;
    case SspdDevice::Counter:
        return cZr7SdM0Driver::codeCounterEnable;
    default:
        return cZr7SdM0Driver::codeAutoResetEnable;
    }
}

double bit(quint32 status, quint32 mask)
{
    // values() returns doubles for every attribute, so a flag becomes 1.0 or 0.0 whatever the
    // position of its bit in the status word.
    return (status & mask) ? 1.0 : 0.0;
}

// No client's key (ZrDevice::Client) is this: the server's own ramp holds against every client.
const char serverClient[] = "server";

} // namespace

SspdDevice::SspdDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address,
                       const Properties &properties)
    : ModuleDevice(deviceClass, name, service, address, ModuleKind::Sspd, attributes()),
      given(properties),
      props(properties)
{
    // Called from the constructor body, when given and props are already set: readProperties()
    // starts from given. Tango's Init command calls the same method again later, so it must work
    // on a device already in use.
    init_device();
}

const std::vector<AttrSpec> &SspdDevice::attributes()
{
    // The position in this list is the attribute's index: writeAttribute() finds a name with
    // attributes().at(index), and values() gives its numbers in the same order. A new entry needs
    // its place in both, and in the enum of indices.
    static const std::vector<AttrSpec> specs = {
        {"Current", Tango::DEV_DOUBLE, "uA", "%7.2f",
         "Bias current. A write ramps to it at the Rate and Step properties, within SoftLowLimit "
         "and SoftHighLimit.",
         Tango::READ_WRITE, "-99.99", "99.99", {}, 0, "0.005", true},
        {"Voltage", Tango::DEV_DOUBLE, "mV", "%8.3f", "Voltage across the detector.", Tango::READ, nullptr, nullptr,
         {}, 0, "0.01"},
        {"Counts", Tango::DEV_DOUBLE, "", "%.0f", "Counter reading of the last gate.", Tango::READ, nullptr, nullptr,
         {}, 0, "10"},
        {"Short", Tango::DEV_BOOLEAN, "", "", "The short switch takes the bias past the detector.",
         Tango::READ_WRITE},
        {"Amplifier", Tango::DEV_BOOLEAN, "", "", "The amplifier is on.", Tango::READ_WRITE},
        {"Comparator", Tango::DEV_BOOLEAN, "", "", "The comparator is on.", Tango::READ_WRITE},
        {"ComparatorLevel", Tango::DEV_DOUBLE, "V", "%6.3f", "Comparator reference level.", Tango::READ_WRITE, "0",
         "2.5", {}, 0, "0.0005"},
        {"StatusWord", Tango::DEV_ULONG, "", "0x%08x", "The module's status word as sent."},
        {"DetectorState", Tango::DEV_ENUM, "", "",
         "Shorted, superconducting, or latched normal (above 1 mV across the detector).", Tango::READ, nullptr,
         nullptr, {"Shorted", "Superconducting", "Normal"}},
        {"RfKey", Tango::DEV_BOOLEAN, "", "", "The RF key switch is on.", Tango::READ_WRITE},
        {"CmpLatch", Tango::DEV_BOOLEAN, "", "", "The comparator's latch is on.", Tango::READ_WRITE},
        {"Counter", Tango::DEV_BOOLEAN, "", "", "The counter is on; off, it counts nothing.", Tango::READ_WRITE},
        {"ModuleAutoReset", Tango::DEV_BOOLEAN, "", "",
         "The module's own auto reset of a latched detector is on (not the server's ResetLatch).",
         Tango::READ_WRITE},
    };
    return specs;
}

const AttrSpec &SspdDevice::holderAttribute()
{
    // Kept out of attributes() because it is a string, while values() carries only doubles. It is
    // read and pushed on a path of its own, in readAttribute() and publishHolder().
    static const AttrSpec spec = {
        "Holder", Tango::DEV_STRING, "", "%s",
        "Who holds the module: empty while no ramp or sweep runs, else the one under way and the client that "
        "started it (\"a ramp by 127.0.0.1 (pid 4242)\"). Another client's Current, RampTo and Sweep are "
        "refused meanwhile (ZR_Held); Stop and StopSweep are every client's."};
    return spec;
}

void SspdDevice::init_device()
{
    // A bad property does not throw: the device stays up and shows the reason in its state. An
    // Init after the correction reads the properties again and clears the text.
    propertyError = readProperties();
    if (!propertyError.empty())
        qWarning().noquote() << "zrtango:" << QString::fromStdString(get_name()) << "sends nothing:"
                             << QString::fromStdString(propertyError);
}

std::string SspdDevice::readProperties()
{
    // Starts again from the constructor's values, so a property removed from the database before
    // an Init falls back to them and does not keep what an earlier read left in props.
    props = given;
    // Without a database the command line gives them; with one, the device's properties.
    if (!Tango::Util::_UseDb)
        return {};
    // The order matters: entry i here is read into data[i] and stored through targets[i] below.
    // Rate, at index 1, goes to rateUaPerS.
    static const char *const names[] = {"Step", "Rate", "SoftLowLimit", "SoftHighLimit"};
    Tango::DbData data;
    for (const char *name : names)
        data.push_back(Tango::DbDatum(name));
    try {
        // Fills the entries of data in place, so they stay in the order of names.
        get_db_device()->get_property(data);
    } catch (const Tango::DevFailed &failure) {
        return "its properties cannot be read: "
               + std::string(failure.errors.length() > 0 ? failure.errors[0].desc.in() : "");
    }
    double *targets[] = {&props.stepUa, &props.rateUaPerS, &props.limits.lowUa, &props.limits.highUa};
    for (size_t i = 0; i < data.size(); ++i) {
        // Not set in the database: the value from given stays.
        if (data[i].is_empty())
            continue;
        std::string text;
        data[i] >> text;
        bool ok = false;
        const double value = QString::fromStdString(text).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return std::string("the property ") + names[i] + " wants a number, got \"" + text + "\"";
        *targets[i] = value;
    }
    // The least step and rate are checked on the final values, so this covers those from the
    // command line too when a database is in use but leaves them unset.
    if (props.stepUa < RampPlan::minStepUa)
        return "the property Step wants at least " + uaText(RampPlan::minStepUa);
    if (props.rateUaPerS < RampPlan::minRateUaPerS)
        return "the property Rate wants at least " + std::to_string(RampPlan::minRateUaPerS) + " uA/s";
    const QString limits = RampPlan::checkLimits(props.limits);
    if (!limits.isEmpty())
        return "the properties SoftLowLimit and SoftHighLimit: " + limits.toStdString();
    return {};
}

Tango::DevState SspdDevice::currentState(std::string &why)
{
    // The order is the precedence: a bad property first, then FAULT or UNKNOWN from ModuleDevice,
    // then a running sweep, and last whatever other state the base class found.
    if (!propertyError.empty()) {
        why = "The device sends nothing to the module: " + propertyError + ". Correct it, then Init.";
        return Tango::FAULT;
    }
    const Tango::DevState state = ModuleDevice::currentState(why);
    if (state == Tango::FAULT || state == Tango::UNKNOWN)
        return state;
    // A sweep handles a latch and its own ramps: it is the state while it runs.
    const ModuleSnapshot s = service.module(address);
    // Past this point the sweep replaces state and why. A detector that latches in the middle of a
    // sweep would otherwise show ALARM, though the sweep is dealing with it.
    if (!s.sweep.active())
        return state;
    why = SweepAttributes::statusText(s);
    return Tango::MOVING;
}

void SspdDevice::publish()
{
    // The base class publishes first and outside the lock taken below, which covers only the sweep
    // attributes and the holder.
    ModuleDevice::publish();
    const ModuleSnapshot s = service.module(address);
    DeviceLock guard(this);
    sweepAttributes.publish(*this, s.sweep);
    publishHolder();
}

void SspdDevice::publishHolder()
{
    // Tango's request threads hold this lock already; it is taken again by the same thread.
    DeviceLock guard(this);
    // Read under the lock. A snapshot taken before it could be older than the one another thread
    // has just pushed from, and the outdated text would then go out last and stay in pushedHolder.
    const ModuleSnapshot s = service.module(address);
    // The holder's text outlasts its ramp or sweep in the snapshot. held() also asks whether one
    // is still under way, so the attribute turns empty when it ends.
    const std::string holder = s.held() ? s.holder.text.toStdString() : std::string();
    if (holder == pushedHolder)
        return;
    // v only points into holder, which lives until the push has returned. Tango is not asked to
    // free it.
    Tango::DevString v = const_cast<char *>(holder.c_str());
    push_change_event(holderAttribute().name, &v);
    // Noted only after the push: if that throws, the next call finds the difference again and
    // retries.
    pushedHolder = holder;
}

void SspdDevice::readAttribute(int index, Tango::Attribute &attribute)
{
    // The sweep attributes have the highest indices and are counted from 0 in SweepAttributes.
    // HolderAttr must stay below FirstSweepAttribute, or its branch is never reached.
    if (index >= FirstSweepAttribute) {
        SweepAttributes::read(index - FirstSweepAttribute, service.module(address).sweep, attribute);
        return;
    }
    if (index == HolderAttr) {
        const ModuleSnapshot s = service.module(address);
        // The same rule as in publishHolder(), so that a read and an event give the same text.
        const std::string text = s.held() ? s.holder.text.toStdString() : std::string();
        // Tango sends it after it has let go of the device's lock: a copy it frees.
        attribute.set_value(new Tango::DevString(Tango::string_dup(text.c_str())), 1, 0, true);
        return;
    }
    ModuleDevice::readAttribute(index, attribute);
    if (index != Current || writeValueSeeded)
        return;
    // A client sees the module's set point as the last value written, not 0.
    const ModuleSnapshot s = service.module(address);
    // The flag stays unset without a reading, so a later read of Current tries again.
    if (!s.haveReading)
        return;
    // The cast holds because Current is declared READ_WRITE. The module counts in amperes: 1.25e-5
    // A is seeded as about 12.5 uA. It happens once, since a later seeding would overwrite what a
    // client has written.
    static_cast<Tango::WAttribute &>(attribute).set_write_value(double(s.sspd.current) * microamperesPerAmpere);
    writeValueSeeded = true;
}

std::vector<double> SspdDevice::values(const ModuleSnapshot &s) const
{
    const ZR7SDM0V1_Data_t &r = s.sspd;
    // One number for each entry of attributes(), in that order. The comparator level comes from
    // the parameters, not from the reading, and is 0 until they are known; quality() marks it
    // invalid until then.
    return {
        double(r.current) * microamperesPerAmpere,
        double(r.voltage) * millivoltsPerVolt,
        double(r.counts),
        bit(r.status, ZR7SDM0V1_Status::shortEnabled),
        bit(r.status, ZR7SDM0V1_Status::amplifierEnabled),
        bit(r.status, ZR7SDM0V1_Status::comparatorEnabled),
        double(s.params.cmpReferenceLevel),
        double(r.status),
        double(int(DetectorState::of(r))),
        bit(r.status, ZR7SDM0V1_Status::rfKeyEnabled),
        bit(r.status, ZR7SDM0V1_Status::cmpLatchEnabled),
        bit(r.status, ZR7SDM0V1_Status::counterEnabled),
        bit(r.status, ZR7SDM0V1_Status::autoResetEnabled),
    };
}

Tango::AttrQuality SspdDevice::quality(int index, const ModuleSnapshot &s) const
{
    // An invalid verdict of the base class stands: a ramp under way must not turn a value without
    // a valid reading into a changing one.
    const Tango::AttrQuality q = ModuleDevice::quality(index, s);
    if (q == Tango::ATTR_INVALID)
        return q;
    if (index == ComparatorLevel && !s.haveParams)
        return Tango::ATTR_INVALID;
    if (index == Current && (s.moving || s.sweep.active()))
        return Tango::ATTR_CHANGING;
    return q;
}

Tango::DevState SspdDevice::readingState(const ModuleSnapshot &s, std::string &why) const
{
    const double ua = double(s.sspd.current) * microamperesPerAmpere;
    // The first match wins: a failed ramp, then the soft limits, then the detector itself. A
    // failed ramp comes first because it waits to be acknowledged, even if the bias and the
    // detector look normal.
    if (s.rampFailed) {
        why = "The last ramp did not reach its target " + uaText(s.targetUa) + ": " + s.note.toStdString()
              + ". The module reads " + uaText(ua) + ". Stop acknowledges; meanwhile only a ramp toward 0 is taken.";
        return Tango::ALARM;
    }
    if (!props.limits.containsReadBack(ua)) {
        why = "The bias " + uaText(ua) + " lies outside the soft limits " + uaText(props.limits.lowUa) + " to "
              + uaText(props.limits.highUa) + ": only a ramp toward them or to 0 is taken.";
        return Tango::ALARM;
    }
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
    // The link is tested before the listing, so a lost connection is reported as such and not as a
    // missing module. Some callers want the snapshot, others only the exception.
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

bool SspdDevice::allowedInAlarm(double targetUa) const
{
    const ModuleSnapshot s = service.module(address);
    const double ua = double(s.sspd.current) * microamperesPerAmpere;
    // Outside the soft limits the ramp's own check lets it go toward them.
    return StateMachine::towardZero(ua, targetUa) || !props.limits.containsReadBack(ua);
}

void SspdDevice::writeAttribute(int index, Tango::WAttribute &attribute)
{
    static const char origin[] = "SspdDevice::writeAttribute";
    // Only a writer's (--writers); a refusal is logged with its reason.
    asWriter(attributes().at(size_t(index)).name, origin, [&] {
        switch (index) {
        case Current: {
            Tango::DevDouble target = 0.0;
            attribute.get_write_value(target);
            // The state alone does not settle this verdict; it depends on the target, which is
            // known only once the write value is at hand. A target refused here never reaches
            // ramp().
            if (StateMachine::allows(dev_state(), StateMachine::Request::WriteBias) == StateMachine::Verdict::TowardSafety
                && !allowedInAlarm(target))
                Tango::Except::throw_exception("API_AttrNotAllowed",
                                               "It is not allowed to write the attribute Current to " + uaText(target)
                                                   + " in ALARM: only a ramp toward 0 is taken.",
                                               origin);
            // Takes the same way as the RampTo command, so the checks on holder, properties and
            // limits exist once.
            rampTo(target);
            return;
        }
        case Short:
        case Amplifier:
        case Comparator:
        case RfKey:
        case CmpLatch:
        case Counter:
        case ModuleAutoReset: {
            Tango::DevBoolean on = false;
            attribute.get_write_value(on);
            // Called for its exception only: a missing module is refused to the client before the
            // request is made.
            checkedModule(origin);
            if (index == Comparator)
                service.requestComparator(address, on);
            else
                service.requestSwitch(address, switchCodeOf(index), on,
                                      QString::fromLatin1(attributes().at(size_t(index)).name));
            return;
        }
        case ComparatorLevel: {
            Tango::DevDouble volts = 0.0;
            // Both comparisons are false for a NaN, so the negated test below refuses it. Written
            // as "below the minimum or above the maximum", it would let a NaN through.
            attribute.get_write_value(volts);
            // The attribute's own limits hold these too; a NaN passes them.
            if (!(volts >= minComparatorLevelV && volts <= maxComparatorLevelV))
                Tango::Except::throw_exception("ZR_OutsideLimits",
                                               QStringLiteral("Refused, nothing sent: the comparator level wants %1 to %2 V.")
                                                   .arg(minComparatorLevelV)
                                                   .arg(maxComparatorLevelV)
                                                   .toStdString(),
                                               origin);
            checkedModule(origin);
            service.requestComparatorLevel(address, float(volts));
            return;
        }
        default:
            return;
        }
    });
}

bool SspdDevice::holdsAlready(const ModuleSnapshot &s, double targetUa)
{
    // This server holds the unit's one connection, so a fresh reading's
    // current is the module's set point. A target it holds to the float's
    // last digit, with nothing queued, running or waiting to be acknowledged,
    // needs no ramp: nothing is sent, and the device stays as it is.
    if (!s.haveReading || s.stale || s.moving || s.rampFailed || s.sweep.active() || !s.note.isEmpty())
        return false;
    // Compared as floats because the module's set point is one. A target of 12.3 uA becomes the
    // float nearest 1.23e-5 A, which can match exactly; compared as doubles, the float's rounding
    // would nearly always make the two differ.
    return static_cast<float>(targetUa / microamperesPerAmpere) == s.sspd.current;
}

const ModuleSnapshot::Holder *SspdDevice::heldByAnother(const ModuleSnapshot &s, const std::string &client)
{
    // Clients are told apart by key, not by the text shown. The pointer returned points into the
    // caller's snapshot and is valid only as long as that is.
    if (!s.held() || s.holder.client.toStdString() == client)
        return nullptr;
    return &s.holder;
}

void SspdDevice::requireNotHeld(const std::string &client, const char *origin) const
{
    // A local copy that lives to the end of the method, as the pointer from heldByAnother() needs.
    const ModuleSnapshot s = service.module(address);
    const ModuleSnapshot::Holder *holder = heldByAnother(s, client);
    if (!holder)
        return;
    // StopSweep is offered only for a sweep, since it does nothing to a plain ramp.
    const bool sweeping = holder->kind == ModuleSnapshot::Holder::Kind::Sweep;
    Tango::Except::throw_exception("ZR_Held",
                                   "held by " + holder->text.toStdString() + ": it must end or be stopped ("
                                       + (sweeping ? "Stop, StopSweep" : "Stop") + ") first; nothing sent.",
                                   origin);
}

void SspdDevice::rampTo(Tango::DevDouble targetUa)
{
    const Client client = requestClient();
    ModuleSnapshot::Holder holder;
    holder.kind = ModuleSnapshot::Holder::Kind::Ramp;
    holder.client = QString::fromStdString(client.key);
    holder.text = QString::fromStdString("a ramp by " + client.text);
    ramp(targetUa, holder);
}

void SspdDevice::rampToMemorized(double targetUa)
{
    // There is no client's request behind this ramp, so the holder is filled in by hand. It goes
    // through the same checks as a client's and is refused while a client holds the module.
    ModuleSnapshot::Holder holder;
    holder.kind = ModuleSnapshot::Holder::Kind::Ramp;
    holder.client = QString::fromLatin1(serverClient);
    holder.text = QStringLiteral("the server's memorized-value ramp");
    ramp(targetUa, holder);
}

void SspdDevice::ramp(double targetUa, const ModuleSnapshot::Holder &holder)
{
    static const char origin[] = "SspdDevice::rampTo";
    asWriter("RampTo", origin, [&] {
        // The same client's new target replaces its own ramp or stops its own sweep, below.
        requireNotHeld(holder.client.toStdString(), origin);
        const ModuleSnapshot s = checkedModule(origin);
        if (!propertyError.empty())
            Tango::Except::throw_exception("ZR_BadProperty", "Refused, nothing sent: " + propertyError + ".", origin);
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
        // Comes after the limit check, so a target outside the limits is refused even if the
        // module already sits there. Returning here leaves the holder as it was.
        if (holdsAlready(s, targetUa))
            return;
        // A new target stops a sweep; the ramp follows once the sweep is back at its return point.
        if (s.sweep.active())
            service.sweeps().requestStop(address);
        // The stop above must come first, so that the sweep is already ending when the ramp is
        // queued behind it.
        service.requestRamp(address, settings, holder);
        // Pushes the new holder at once if the snapshot shows it already; otherwise the next
        // publish() does.
        publishHolder();
    });
}

// Asks neither for a writer nor for the holder: any client may stop what another has started.
void SspdDevice::stop()
{
    // A sweep is the server's own: it stops also while the unit is away.
    service.sweeps().requestStop(address);
    // Needed before the check that follows, which throws while the unit is away and would skip the
    // second publishHolder().
    publishHolder();
    checkedModule("SspdDevice::stop");
    service.requestStop(address);
    publishHolder();
}

void SspdDevice::resetLatch()
{
    asWriter("ResetLatch", "SspdDevice::resetLatch", [this] {
        checkedModule("SspdDevice::resetLatch");
        service.requestResetLatch(address);
    });
}

void SspdDevice::sweep(Tango::DevString arguments)
{
    static const char origin[] = "SspdDevice::sweep";
    asWriter("Sweep", origin, [&] {
        const Client client = requestClient();
        requireNotHeld(client.key, origin);
        checkedModule(origin);
        if (!propertyError.empty())
            Tango::Except::throw_exception("ZR_BadProperty", "Refused, nothing sent: " + propertyError + ".", origin);
        BiasSweep::Settings settings;
        // A null argument is parsed as an empty string. From here refusal carries the first
        // objection, and each further check runs only while it is empty, so one throw at the end
        // serves them all.
        QString refusal = SweepArguments::parse(QString::fromUtf8(arguments ? arguments : ""), settings);
        if (refusal.isEmpty()) {
            // Its ramps to the start and back go at the device's own pace, within its limits.
            settings.rampStepUa = props.stepUa;
            settings.rampRateUaPerS = props.rateUaPerS;
            settings.limits = props.limits;
            refusal = BiasSweep::check(settings);
        }
        // The points are worked out only for settings that check() has accepted. The count is held
        // to what the sweep attributes can carry.
        if (refusal.isEmpty() && BiasSweep::setPoints(settings).size() > SweepAttributes::maxPoints)
            refusal = QStringLiteral("more than %1 points").arg(SweepAttributes::maxPoints);
        if (!refusal.isEmpty())
            Tango::Except::throw_exception("ZR_BadArgument", "Refused, nothing sent: " + refusal.toStdString() + ".",
                                           origin);
        ModuleSnapshot::Holder holder;
        holder.kind = ModuleSnapshot::Holder::Kind::Sweep;
        holder.client = QString::fromStdString(client.key);
        holder.text = QString::fromStdString("a sweep by " + client.text);
        service.sweeps().requestSweep(address, settings, holder);
        publishHolder();
    });
}

// Ends a sweep but leaves a plain ramp running, unlike stop(). It does not call checkedModule(),
// so it works while the unit is unreachable.
void SspdDevice::stopSweep()
{
    service.sweeps().requestStop(address);
    publishHolder();
}
