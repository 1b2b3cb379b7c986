/*
 * Serves one module's scalar attributes from the snapshot the service gives of it. The read path
 * (readAttribute) and the event path (publish) both turn a snapshot into a list of numbers through
 * values, ask quality whether each counts, and convert it to the type in the attribute table. An
 * index therefore means the same place in the table, in values and in the typed buffers.
 * currentState derives the state and its status text from a snapshot too. publish remembers what
 * it last sent, so that after a first full round only changes go out.
 */
#include "ModuleDevice.h"

#include "zrtango/UnitService.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// NaN is a value like any other here: a module that keeps sending it has not changed.
bool same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Tango names attributes without regard to case; its database keeps them in lower case.
bool sameName(const std::string &a, const char *b)
{
    const size_t n = std::char_traits<char>::length(b);
    return a.size() == n && std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// The buffers have one place per table entry whatever its type, so a table index needs no
// translation. specs is kept by reference, so the table must outlive the device.
ModuleDevice::ModuleDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, quint8 address,
                           ModuleKind kind, const std::vector<AttrSpec> &specs)
    : ZrDevice(deviceClass, name, service),
      address(address),
      kind(kind),
      specs(specs),
      doubles(specs.size()),
      booleans(new Tango::DevBoolean[specs.size()]()),
      ulongs(specs.size()),
      shorts(specs.size())
{
}

Tango::AttrQuality ModuleDevice::quality(int, const ModuleSnapshot &snapshot) const
{
    // All of these must hold: a reading taken earlier does not count once the link is down, the
    // module is unlisted or of another kind, or it is stale.
    const bool fresh = snapshot.linkState == UnitLink::State::Connected && snapshot.listed
                       && snapshot.kind == kind && !snapshot.stale && snapshot.haveReading;
    return fresh ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
}

Tango::DevState ModuleDevice::readingState(const ModuleSnapshot &, std::string &why) const
{
    why = "The module answers.";
    return Tango::ON;
}

Tango::DevState ModuleDevice::currentState(std::string &why)
{
    const ModuleSnapshot s = service.module(address);
    const std::string unit = s.unitText.toStdString();
    // The checks run from the outermost cause inwards and the first that applies decides: with the
    // link down and the module stale, the state is UNKNOWN for the link, not FAULT.
    if (s.linkState != UnitLink::State::Connected) {
        why = "The unit at " + unit + " is unreachable";
        if (!s.linkError.isEmpty())
            why += ": " + s.linkError.toStdString();
        why += ".";
        return Tango::UNKNOWN;
    }
    if (!s.listed) {
        why = "The unit no longer lists module " + std::to_string(address) + ".";
        return Tango::FAULT;
    }
    if (s.kind != kind) {
        why = "The unit lists another kind of module at address " + std::to_string(address) + " now.";
        return Tango::FAULT;
    }
    if (s.stale) {
        why = "Module " + std::to_string(address) + " does not answer (" + std::to_string(s.timeouts)
              + " requests unanswered).";
        return Tango::FAULT;
    }
    if (!s.haveReading) {
        why = "Waiting for the first reading of module " + std::to_string(address) + ".";
        return Tango::UNKNOWN;
    }
    Tango::DevState state = Tango::MOVING;
    if (s.moving) {
        char target[32];
        std::snprintf(target, sizeof target, "%.2f", s.targetUa);
        why = std::string("Ramping the bias current to ") + target + " uA.";
    } else {
        state = readingState(s, why);
        // Only ON can become ALARM, so any other state from readingState keeps its own reason. The
        // alarm comes first in the text and the state's reason follows.
        if (state == Tango::ON) {
            const std::string alarm = alarmText(s);
            if (!alarm.empty()) {
                state = Tango::ALARM;
                why = alarm + " " + why;
            }
        }
    }
    // A failed ramp's reason is the state's own.
    if (!s.note.isEmpty() && !s.rampFailed)
        why += " Last request: " + s.note.toStdString() + ".";
    return state;
}

std::string ModuleDevice::alarmText(const ModuleSnapshot &s)
{
    const std::vector<double> v = values(s);
    Tango::MultiAttribute *attributes = get_device_attr();
    for (size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].type != Tango::DEV_DOUBLE || quality(int(i), s) == Tango::ATTR_INVALID)
            continue;
        Tango::Attribute &attribute = attributes->get_attr_by_name(specs[i].name);
        const auto &configured = attribute.is_alarmed();
        Tango::DevDouble limit = 0.0;
        const char *side = nullptr;
        // get_min_alarm throws when no limit is set, so the configured bits are tested first. A
        // value equal to the limit raises nothing, and neither does NaN, which compares false.
        if (configured.test(Tango::Attribute::min_level)) {
            attribute.get_min_alarm(limit);
            if (v[i] < limit)
                side = "below its min_alarm";
        }
        if (!side && configured.test(Tango::Attribute::max_level)) {
            attribute.get_max_alarm(limit);
            if (v[i] > limit)
                side = "above its max_alarm";
        }
        if (side) {
            char value[32], bound[32];
            std::snprintf(value, sizeof value, "%g", v[i]);
            std::snprintf(bound, sizeof bound, "%g", limit);
            const std::string unit = *specs[i].unit ? std::string(" ") + specs[i].unit : std::string();
            // For a value of 12.5 against a max_alarm of 10 with the unit uA, the text after the
            // name is "reads 12.5 uA, above its max_alarm 10 uA."
            return std::string(specs[i].name) + " reads " + value + unit + ", " + side + " " + bound + unit + ".";
        }
    }
    return {};
}

void ModuleDevice::startPolling(int pollMs)
{
    // What the admin device's AddObjPolling does, without a database to note
    // it in. A period a client set before and a database kept (polled_attr,
    // which Tango read into the device as it made it) stands. A copy: each
    // request below changes Tango's own list.
    const std::vector<std::string> chosen = get_polled_attr();
    Tango::DServer *admin = Tango::Util::instance()->get_dserver_device();
    for (const AttrSpec &spec : specs) {
        int period = pollMs;
        // The list holds pairs of a name and a period in milliseconds; testing i + 1 keeps out a
        // last name without a period.
        for (size_t i = 0; i + 1 < chosen.size(); i += 2) {
            if (!sameName(chosen[i], spec.name))
                continue;
            char *end = nullptr;
            const long ms = std::strtol(chosen[i + 1].c_str(), &end, 10);
            // The whole text must be a positive number that fits an int: "500" replaces pollMs,
            // while "500ms" stops at the m and leaves it.
            if (end != chosen[i + 1].c_str() && *end == '\0' && ms > 0 && ms <= std::numeric_limits<int>::max())
                period = int(ms);
        }
        Tango::DevVarLongStringArray request;
        request.lvalue.length(1);
        request.lvalue[0] = period;
        request.svalue.length(3);
        request.svalue[0] = Tango::string_dup(get_name().c_str());
        request.svalue[1] = Tango::string_dup("attribute");
        request.svalue[2] = Tango::string_dup(spec.name);
        admin->add_obj_polling(&request, false);
    }
}

// Tango keeps the pointer given to set_value and reads through it after this returns, so the value
// goes into a member buffer and not a local.
void ModuleDevice::setValue(int index, double value, Tango::Attribute &attribute)
{
    const size_t i = size_t(index);
    switch (specs.at(i).type) {
    case Tango::DEV_BOOLEAN:
        booleans[i] = value != 0.0;
        attribute.set_value(&booleans[i]);
        break;
    case Tango::DEV_ULONG:
        ulongs[i] = Tango::DevULong(value);
        attribute.set_value(&ulongs[i]);
        break;
    case Tango::DEV_ENUM:
        shorts[i] = Tango::DevShort(value);
        attribute.set_value(&shorts[i]);
        break;
    default:
        doubles[i] = value;
        attribute.set_value(&doubles[i]);
        break;
    }
}

void ModuleDevice::readAttribute(int index, Tango::Attribute &attribute)
{
    const ModuleSnapshot s = service.module(address);
    const Tango::AttrQuality q = quality(index, s);
    if (q == Tango::ATTR_INVALID) {
        attribute.set_quality(Tango::ATTR_INVALID);
        return;
    }
    setValue(index, values(s).at(size_t(index)), attribute);
    if (q != Tango::ATTR_VALID)
        attribute.set_quality(q);
}

// Converts as setValue does, so a client gets the same value from an event as from a read. Locals
// serve here because the event is sent within the call.
void ModuleDevice::pushValue(int index, double value, Tango::AttrQuality q)
{
    const size_t i = size_t(index);
    const std::string name = specs.at(i).name;
    timeval now{};
    gettimeofday(&now, nullptr);
    switch (specs.at(i).type) {
    case Tango::DEV_BOOLEAN: {
        Tango::DevBoolean v = value != 0.0;
        push_change_event(name, &v, now, q);
        break;
    }
    case Tango::DEV_ULONG: {
        Tango::DevULong v = Tango::DevULong(value);
        push_change_event(name, &v, now, q);
        break;
    }
    case Tango::DEV_ENUM: {
        Tango::DevShort v = Tango::DevShort(value);
        push_change_event(name, &v, now, q);
        break;
    }
    default: {
        Tango::DevDouble v = value;
        push_change_event(name, &v, now, q);
        break;
    }
    }
}

void ModuleDevice::publish()
{
    const ModuleSnapshot s = service.module(address);
    const std::vector<double> v = values(s);
    DeviceLock guard(this);
    // The first round compares with nothing: while pushedOnce is false every attribute is sent,
    // whatever these start values are.
    if (!pushedOnce) {
        pushedValues.assign(v.size(), 0.0);
        pushedQualities.assign(v.size(), Tango::ATTR_VALID);
    }
    for (size_t i = 0; i < v.size(); ++i) {
        const Tango::AttrQuality q = quality(int(i), s);
        const bool valid = q != Tango::ATTR_INVALID;
        // A valid 5 after a valid 5 sends nothing; turning invalid sends once; while it stays
        // invalid, a changed number is not sent.
        if (pushedOnce && q == pushedQualities[i] && (!valid || same(v[i], pushedValues[i])))
            continue;
        pushValue(int(i), v[i], q);
        // Recorded after the push, so an attribute whose push threw does not count as sent and is
        // compared afresh at the next publish.
        pushedValues[i] = v[i];
        pushedQualities[i] = q;
    }
    pushedOnce = true;
    publishState();
}
