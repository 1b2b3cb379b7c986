/*
 * Makes the Tango devices for the unit and its modules and keeps a pointer to each while it
 * exists. Tango calls deviceFactory, which creates what it named and, for the unit's class,
 * whatever is absent; unitUpdated later goes through sync to add devices for newly listed modules.
 * Updates and events from the service arrive as signals and are passed to the device they concern
 * under the registry's lock. A deleted device clears its pointer through forget but leaves its
 * module's kind behind, so that it can be made again alike. Once closed is set, no device is made
 * or published to.
 */
#include "DeviceRegistry.h"

#include "zrtango/SspdDevice.h"
#include "zrtango/SspdDeviceClass.h"
#include "zrtango/TempDevice.h"
#include "zrtango/TempDeviceClass.h"
#include "zrtango/UnitDevice.h"
#include "zrtango/UnitDeviceClass.h"
#include "zrtango/UnitService.h"
#include "zrtango/ZrTangoOptions.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <utility>

namespace {

void warn(const char *what, const Tango::DevFailed &failure)
{
    const QString reason = failure.errors.length() > 0 ? QString::fromLatin1(failure.errors[0].desc.in()) : QString();
    qWarning().noquote() << "zrtango:" << what << reason;
}

// A boolean device property as Tango writes one (true, 1, false, 0); empty when it is neither.
std::optional<bool> propertyFlag(const std::string &text)
{
    const QString word = QString::fromStdString(text).trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Tango compares device names without regard to case.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A device as this server makes it: it tells the registry when Tango deletes
// it, before any of it is taken apart, so that the main thread, which may be
// publishing to it at that moment, is done with it first.
template <class Device>
class Served final : public Device
{
public:
    template <class... Args>
    explicit Served(DeviceRegistry &registry, Args &&...args) : Device(std::forward<Args>(args)...), registry(registry)
    {
    }
    // This body runs before the base class destructors, so the object is still a whole Device
    // while forget waits for the registry's lock.
    ~Served() override { registry.forget(this); }

private:
    DeviceRegistry &registry;
};

// Holds the admin device's monitor, which Tango holds around every admin
// command (QueryDevice, DevPollStatus, PolledDevice, DevRestart, Init ...).
class AdminLock
{
public:
    // get_monitor throws DevFailed when the monitor stays busy too long; the object then never
    // came to exist, so the destructor does not release a monitor that is not held.
    AdminLock() : monitor(Tango::Util::instance()->get_dserver_device()->get_dev_monitor()) { monitor.get_monitor(); }
    ~AdminLock() { monitor.rel_monitor(); }
    AdminLock(const AdminLock &) = delete;
    AdminLock &operator=(const AdminLock &) = delete;

private:
    Tango::TangoMonitor &monitor;
};

} // namespace

DeviceRegistry::DeviceRegistry(UnitService &service, const ZrTangoOptions &options, QObject *parent)
    : QObject(parent), service(service), options(options)
{
    connect(&service, &UnitService::moduleUpdated, this, &DeviceRegistry::moduleUpdated);
    connect(&service, &UnitService::unitUpdated, this, &DeviceRegistry::unitUpdated);
    connect(&service, &UnitService::unitEvent, this, &DeviceRegistry::unitEvent);
    connect(&service, &UnitService::moduleEvent, this, &DeviceRegistry::moduleEvent);
}

void DeviceRegistry::deviceFactory(Tango::DeviceClass *deviceClass, const Tango::DevVarStringArray *names)
{
    QMutexLocker locker(&lock);
    if (closed)
        return;
    const bool unitClass = deviceClass->get_name() == UnitDeviceClass::className;
    const QVector<ModuleListParser::Entry> listed = service.unit().modules;
    for (CORBA::ULong i = 0; names && i < names->length(); ++i) {
        const std::string name = (*names)[i].in();
        const std::string lower = lowered(name);
        if (unitClass) {
            if (!unitDevice && lower == lowered(options.unitDevice().toStdString()))
                makeUnit(name);
            continue;
        }
        // A module served before keeps its kind; one listed now is served from now on.
        QMap<quint8, ModuleKind> candidates;
        // Numbers outside 0 to 255 are dropped before the cast, which would wrap them: 256 would
        // become address 0 and pass for another module.
        for (const ModuleListParser::Entry &entry : listed) {
            if (entry.number >= 0 && entry.number <= 255)
                candidates.insert(quint8(entry.number), moduleKindOf(entry.typeText));
        }
        // QMap::insert replaces an existing entry, so the served kind wins: address 3 served as
        // Sspd and now listed as Temperature stays a candidate as Sspd.
        for (auto it = modules.cbegin(); it != modules.cend(); ++it)
            candidates.insert(it.key(), it->kind);
        for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
            const std::string own = deviceName(it.key(), it.value());
            // A kind without a name, another module's name and a module that already has a device
            // are passed over, so a name Tango repeats makes no second device.
            if (own.empty() || lowered(own) != lower || modules.value(it.key()).device)
                continue;
            const char *kindClass =
                it.value() == ModuleKind::Sspd ? SspdDeviceClass::className : TempDeviceClass::className;
            if (deviceClass->get_name() == kindClass)
                makeModule(it.key(), it.value(), name);
        }
    }
    if (unitClass) {
        if (!unitDevice)
            makeUnit(options.unitDevice().toStdString());
        makeMissing();
    }
}

void DeviceRegistry::forget(ZrDevice *device)
{
    bool ending = false;
    {
        QMutexLocker locker(&lock);
        if (unitDevice == device)
            unitDevice = nullptr;
        for (Module &module : modules) {
            if (module.device == device)
                module.device = nullptr;
        }
        // The test of closed keeps devices deleted during an orderly end from asking for finish
        // again.
        ending = !closed && Tango::Util::instance()->is_svr_shutting_down();
    }
    // Kill, or a signal Tango ends the server on: the same way out as
    // SIGINT and SIGTERM. Not waited for here, in one of Tango's threads.
    if (ending)
        QMetaObject::invokeMethod(this, &DeviceRegistry::finish, Qt::QueuedConnection);
}

void DeviceRegistry::shutDown()
{
    // Must be called from a thread other than the registry's, and without the registry's lock
    // held: the blocking call waits for finish, which needs both.
    QMetaObject::invokeMethod(this, &DeviceRegistry::finish, Qt::BlockingQueuedConnection);
}

void DeviceRegistry::finish()
{
    {
        // finish may be asked for more than once, by shutDown and by several deleted devices; the
        // first call does the work.
        QMutexLocker locker(&lock);
        if (closed)
            return;
    }
    // Closing first means that whatever the service reports while it finishes is not published.
    close();
    service.finish();
}

void DeviceRegistry::close()
{
    QMutexLocker locker(&lock);
    closed = true;
    unitDevice = nullptr;
    modules.clear();
}

std::string DeviceRegistry::deviceName(quint8 address, ModuleKind kind) const
{
    switch (kind) {
    case ModuleKind::Sspd:
        return options.sspdDevice(address).toStdString();
    case ModuleKind::Temperature:
        return options.temperatureDevice(address).toStdString();
    case ModuleKind::Unknown:
        break;
    }
    return {};
}

void DeviceRegistry::makeUnit(const std::string &name)
{
    std::string deviceName = name;
    UnitDeviceClass *deviceClass = UnitDeviceClass::instance();
    try {
        deviceClass->defineInDatabase(deviceName);
        const DeviceRegistry *registry = this;
        // The callback lets the unit device ask for the name of a listed module's device by the
        // registry's own rule; an entry outside 0 to 255 gets an empty one.
        auto *unit = new Served<UnitDevice>(
            *this, deviceClass, deviceName, service, [registry](const ModuleListParser::Entry &entry) -> std::string {
                if (entry.number < 0 || entry.number > 255)
                    return {};
                return registry->deviceName(quint8(entry.number), moduleKindOf(entry.typeText));
            });
        deviceClass->addDevice(unit);
        // Set last: if a step before it throws, unitDevice stays null, and sync makes no module
        // devices while it is.
        unitDevice = unit;
    } catch (const Tango::DevFailed &failure) {
        warn("cannot serve the unit:", failure);
    }
}

void DeviceRegistry::makeModule(quint8 address, ModuleKind kind, const std::string &name)
{
    std::string deviceName = name;
    ModuleDevice *device = nullptr;
    try {
        switch (kind) {
        case ModuleKind::Sspd: {
            SspdDeviceClass *deviceClass = SspdDeviceClass::instance();
            deviceClass->defineInDatabase(deviceName);
            SspdDevice::Properties props;
            props.stepUa = options.stepUa;
            props.rateUaPerS = options.rateUaPerS;
            props.limits = options.softLimits;
            auto *sspd = new Served<SspdDevice>(*this, deviceClass, deviceName, service, address, props);
            deviceClass->addDevice(sspd);
            device = sspd;
            readMemorizedStart(address, sspd);
            break;
        }
        case ModuleKind::Temperature: {
            TempDeviceClass *deviceClass = TempDeviceClass::instance();
            deviceClass->defineInDatabase(deviceName);
            auto *temp = new Served<TempDevice>(*this, deviceClass, deviceName, service, address);
            deviceClass->addDevice(temp);
            device = temp;
            break;
        }
        case ModuleKind::Unknown:
            return;
        }
    } catch (const Tango::DevFailed &failure) {
        warn("cannot serve a module:", failure);
        // Leaves modules without the device, so the next deviceFactory or sync that finds it
        // absent tries again.
        return;
    }
    modules[address] = Module{kind, device};
    startPolling(device, deviceName);
}

void DeviceRegistry::startPolling(ModuleDevice *device, const std::string &name)
{
    // Tango polls the devices made while it starts (also on RestartServer),
    // and puts a restarted device's polling back itself.
    Tango::Util *tango = Tango::Util::instance();
    std::string restarting = name;
    if (tango->is_svr_starting() || tango->is_device_restarting(restarting))
        return;
    try {
        device->startPolling(options.pollMs);
    } catch (const Tango::DevFailed &failure) {
        // A device that cannot be polled stays in service: its change events are pushed by publish
        // and do not depend on the polling.
        warn("cannot poll a module:", failure);
    }
}

void DeviceRegistry::makeMissing()
{
    QMap<quint8, ModuleKind> wanted;
    for (const ModuleListParser::Entry &entry : service.unit().modules) {
        if (entry.number >= 0 && entry.number <= 255)
            wanted.insert(quint8(entry.number), moduleKindOf(entry.typeText));
    }
    // A module served before keeps its device and its kind, listed or not.
    for (auto it = modules.cbegin(); it != modules.cend(); ++it)
        wanted.insert(it.key(), it->kind);
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        // value() gives a default Module with a null device for an address never served, so new
        // modules and deleted devices are caught by one test.
        if (!modules.value(it.key()).device)
            makeModule(it.key(), it.value(), deviceName(it.key(), it.value()));
    }
}

void DeviceRegistry::sync()
{
    Tango::Util *tango = Tango::Util::instance();
    {
        // A look without the admin monitor first, so that an update with no module to add does not
        // wait for a busy admin command. The lock is released again before the monitor is taken,
        // which keeps the order of the locks.
        QMutexLocker locker(&lock);
        // No unit device: Tango is deleting or making the devices itself.
        if (closed || !unitDevice || tango->is_svr_shutting_down())
            return;
        bool missing = false;
        for (const ModuleListParser::Entry &entry : service.unit().modules) {
            // An unknown kind does not count as missing: makeModule gives it no device, and
            // counting it would take the admin monitor at every update.
            if (entry.number >= 0 && entry.number <= 255 && moduleKindOf(entry.typeText) != ModuleKind::Unknown
                && !modules.value(quint8(entry.number)).device)
                missing = true;
        }
        if (!missing)
            return;
    }
    // Tango's threads read the device lists and the polling list under the
    // admin device's monitor; a device goes into them under it too.
    try {
        AdminLock admin;
        QMutexLocker locker(&lock);
        // Tango may have deleted the unit, or the registry may have been closed, between the two
        // locks, so the conditions are tested again.
        if (!closed && unitDevice && !tango->is_svr_shutting_down())
            makeMissing();
    } catch (const Tango::DevFailed &) {
        // A busy monitor is tried again from the event loop, and each retry starts over from the
        // list as it is then.
        QTimer::singleShot(syncRetryMs, this, &DeviceRegistry::sync);
    }
}

void DeviceRegistry::publish(ZrDevice *device)
{
    if (!device)
        return;
    // An exception must not leave a slot that Qt called, so a failed push ends here as a warning.
    try {
        device->publish();
    } catch (const Tango::DevFailed &failure) {
        warn("cannot push an event:", failure);
    }
}

void DeviceRegistry::moduleUpdated(quint8 address)
{
    QMutexLocker locker(&lock);
    if (closed)
        return;
    publish(modules.value(address).device);
    // The reading is published first, then the start ramp is tried; once the target has been
    // taken, this test fails and later updates skip it.
    if (memorizedTargets.contains(address))
        writeMemorizedStart(address);
}

void DeviceRegistry::readMemorizedStart(quint8 address, SspdDevice *device)
{
    if (!Tango::Util::_UseDb || memorizedRead.contains(address))
        return;
    // Marked before reading, so a failed read or a bad value is not tried again in this run
    // either.
    memorizedRead.insert(address);
    Tango::DbData flag;
    flag.push_back(Tango::DbDatum("WriteMemorizedCurrentAtStart"));
    // Tango keeps a memorized write value as the attribute property __value.
    Tango::DbData attribute;
    attribute.push_back(Tango::DbDatum("Current"));
    try {
        device->get_db_device()->get_property(flag);
        if (flag[0].is_empty())
            return;
        std::string text;
        flag[0] >> text;
        const std::optional<bool> on = propertyFlag(text);
        if (!on) {
            device->log(UnitService::Severity::Warning,
                        "the property WriteMemorizedCurrentAtStart wants true or false, got \"" + text
                            + "\"; nothing is written at start");
            return;
        }
        if (!*on)
            return;
        device->get_db_device()->get_attribute_property(attribute);
    } catch (const Tango::DevFailed &failure) {
        device->log(UnitService::Severity::Warning,
                    "cannot read Current's memorized value: "
                        + std::string(failure.errors.length() > 0 ? failure.errors[0].desc.in() : ""));
        return;
    }
    // Entry 0 is the attribute itself with its number of properties; the properties follow from 1.
    for (size_t i = 1; i < attribute.size(); ++i) {
        if (attribute[i].name != "__value" || attribute[i].is_empty())
            continue;
        std::string text;
        attribute[i] >> text;
        bool ok = false;
        const double value = QString::fromStdString(text).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            device->log(UnitService::Severity::Warning,
                        "Current's memorized value \"" + text + "\" is not a number; nothing is written at start");
            return;
        }
        memorizedTargets.insert(address, value);
        return;
    }
    device->log(UnitService::Severity::Info, "Current has no memorized value yet; nothing is written at start");
}

void DeviceRegistry::writeMemorizedStart(quint8 address)
{
    auto *device = dynamic_cast<SspdDevice *>(modules.value(address).device);
    const ModuleSnapshot s = service.module(address);
    // Once the module has answered: the ramp starts from its set point.
    if (!device || s.linkState != UnitLink::State::Connected || !s.listed || !s.haveReading)
        return;
    // From here the target is used up: whether it is ramped to, refused or overtaken by a client,
    // it is not tried again. The return above leaves it in place for the module's next update.
    const double target = memorizedTargets.take(address);
    const std::string what = "the memorized Current " + RampPlan::uaText(target).toStdString();
    // Held through the state check, the ramp and the new write value, so that no other thread
    // taking the device's monitor gets between these steps.
    ZrDevice::DeviceLock guard(device);
    // A client's target, or its sweep, came first: it is the newer wish.
    if (s.moving || s.sweep.active()) {
        device->log(UnitService::Severity::Info, what + " is not written at start: a client moved the bias first");
        return;
    }
    // As a client's RampTo would be: the state machine, then the ramp's limits.
    CORBA::Any argument;
    argument <<= Tango::DevDouble(target);
    if (!device->is_RampTo_allowed(argument)) {
        const Tango::DevState state = device->dev_state();
        device->log(UnitService::Severity::Warning, what + " is not written at start: the device is in "
                                                        + std::string(Tango::DevStateName[state]) + " ("
                                                        + device->dev_status() + ")");
        return;
    }
    try {
        device->rampToMemorized(target);
        // The device takes Current's write value from the module's set point
        // at its first read of it: that read is made here, before the target
        // is set, so that clients see the target as the value written.
        Tango::WAttribute &current = device->get_device_attr()->get_w_attr_by_name("Current");
        device->readAttribute(SspdDevice::Current, current);
        current.set_write_value(Tango::DevDouble(target));
        device->log(UnitService::Severity::Info, "ramping to " + what + " (WriteMemorizedCurrentAtStart)");
    } catch (const Tango::DevFailed &) {
        device->log(UnitService::Severity::Warning, what + " is not written at start");
    }
}

void DeviceRegistry::unitEvent(UnitService::Severity severity, const QString &text)
{
    QMutexLocker locker(&lock);
    if (closed)
        return;
    // While the unit has no device, as when Tango is remaking it, the text goes to the program's
    // own log instead.
    if (unitDevice)
        unitDevice->log(severity, text.toStdString());
    else
        qWarning().noquote() << "zrtango:" << text;
}

void DeviceRegistry::moduleEvent(quint8 address, UnitService::Severity severity, const QString &text)
{
    QMutexLocker locker(&lock);
    if (closed)
        return;
    if (ModuleDevice *device = modules.value(address).device)
        device->log(severity, text.toStdString());
    else
        qWarning().noquote() << "zrtango:" << text;
}

void DeviceRegistry::unitUpdated()
{
    // Called before the lock is taken, because sync takes the admin device's monitor: the other
    // way round, an admin command waiting in forget for the lock and this thread waiting for the
    // monitor would block each other.
    sync();
    QMutexLocker locker(&lock);
    if (!closed)
        publish(unitDevice);
}
