/*
 * Shows the unit's connection and module list as a Tango device. texts() gathers the values from
 * UnitService's snapshot and the server's options; readAttribute() serves them to clients, and
 * publish() compares them with the set it pushed last, to send change events only where something
 * differs. Host and Port come from the options and are not pushed. currentState() takes its own
 * snapshot of the unit for the state and its status text.
 */
#include "UnitDevice.h"

#include "zrtango/ServerContext.h"
#include "zrtango/UnitService.h"

#include <QMetaEnum>

namespace {

// More modules than a bus has addresses cannot be listed.
constexpr long maxModules = 256;

} // namespace

UnitDevice::UnitDevice(Tango::DeviceClass *deviceClass, std::string &name, UnitService &service, DeviceNaming naming)
    : ZrDevice(deviceClass, name, service), naming(std::move(naming))
{
}

const std::vector<AttrSpec> &UnitDevice::attributes()
{
    static const std::vector<AttrSpec> specs = {
        {"Connection", Tango::DEV_STRING, "", "%s",
         "The connection to the unit: Connected, Connecting, Lost, Reconnecting or Disconnected."},
        {"Host", Tango::DEV_STRING, "", "%s", "The unit's IPv4 address (the Host property)."},
        {"Port", Tango::DEV_LONG, "", "%d", "The unit's TCP port (the Port property)."},
        {"Modules", Tango::DEV_STRING, "", "%s", "The unit's module list: \"ADDRESS TYPE\" per module.",
         Tango::READ, nullptr, nullptr, {}, maxModules},
        {"ModuleDevices", Tango::DEV_STRING, "", "%s", "The devices of the listed modules this server serves.",
         Tango::READ, nullptr, nullptr, {}, maxModules},
    };
    return specs;
}

// Works from one copy of the unit's state, so that the connection, the modules and their devices
// belong together. An entry for which naming() gives an empty name is left out of devices: three
// modules, one of them unnamed, give three module texts and two device names.
UnitDevice::Texts UnitDevice::texts() const
{
    const UnitService::UnitSnapshot unit = service.unit();
    const ZrTangoOptions &options = ServerContext::current().options;
    Texts t;
    // The text is the enumerator's own name, so renaming one in UnitLink::State changes what
    // clients read.
    t.connection = {QMetaEnum::fromType<UnitLink::State>().valueToKey(int(unit.state))};
    t.host = {options.host.toString().toStdString()};
    t.port = options.port;
    for (const ModuleListParser::Entry &entry : unit.modules) {
        t.modules.push_back(std::to_string(entry.number) + " " + entry.typeText.toStdString());
        const std::string device = naming(entry);
        if (!device.empty())
            t.devices.push_back(device);
    }
    return t;
}

void UnitDevice::readAttribute(int index, Tango::Attribute &attribute)
{
    // Tango sends a read's value after it has let go of the device's lock,
    // when the next read may already be filling its own: each read hands
    // Tango copies that Tango frees once they are sent.
    const Texts t = texts();
    const std::vector<std::string> *values = nullptr;
    switch (index) {
    case Connection:
        values = &t.connection;
        break;
    case Host:
        values = &t.host;
        break;
    case Port:
        attribute.set_value(new Tango::DevLong(t.port), 1, 0, true);
        return;
    case Modules:
        values = &t.modules;
        break;
    default:
        values = &t.devices;
        break;
    }
    const bool scalar = index == Connection || index == Host;
    // The allocation has to match the way Tango frees it: a plain new for a scalar, an array for a
    // spectrum, and string_dup for the strings in them.
    Tango::DevString *copies = scalar ? new Tango::DevString : new Tango::DevString[values->size()];
    for (size_t i = 0; i < values->size(); ++i)
        copies[i] = Tango::string_dup(values->at(i).c_str());
    attribute.set_value(copies, long(values->size()), 0, true);
}

// Any state but Connected is UNKNOWN, a first attempt still under way included; the link's error
// is added only when there is one.
Tango::DevState UnitDevice::currentState(std::string &why)
{
    const UnitService::UnitSnapshot unit = service.unit();
    if (unit.state == UnitLink::State::Connected) {
        why = "Connected to the unit at " + unit.unitText.toStdString() + "; it lists "
              + std::to_string(unit.modules.size()) + " modules.";
        return Tango::ON;
    }
    why = "The unit at " + unit.unitText.toStdString() + " is unreachable";
    if (!unit.error.isEmpty())
        why += ": " + unit.error.toStdString();
    why += ".";
    return Tango::UNKNOWN;
}

void UnitDevice::publish()
{
    const Texts t = texts();
    // The texts are gathered before the device's lock is taken, so that it is not held while the
    // snapshot is copied and the names are made.
    DeviceLock guard(this);
    const auto pushTexts = [this](const char *name, const std::vector<std::string> &values) {
        // Tango takes non-const pointers; the copy owns the characters they point to until the
        // push returns.
        std::vector<std::string> copy = values;
        std::vector<Tango::DevString> pointers;
        for (std::string &text : copy)
            pointers.push_back(const_cast<char *>(text.c_str()));
        // data() of an empty vector may be null, so an empty list is pushed with a valid pointer
        // and length 0.
        static Tango::DevString none = const_cast<char *>("");
        push_change_event(name, pointers.empty() ? &none : pointers.data(), long(pointers.size()));
    };
    if (!pushedOnce || t.connection != pushed.connection)
        pushTexts("Connection", t.connection);
    if (!pushedOnce || t.modules != pushed.modules)
        pushTexts("Modules", t.modules);
    if (!pushedOnce || t.devices != pushed.devices)
        pushTexts("ModuleDevices", t.devices);
    // Remembered only after the pushes: if one throws, the old set stays and the next call tries
    // again.
    pushed = t;
    pushedOnce = true;
    publishState();
}
