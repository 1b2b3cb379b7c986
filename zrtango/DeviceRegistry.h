#ifndef DEVICEREGISTRY_H
#define DEVICEREGISTRY_H

#include "modulelist/ModuleKind.h"
#include "zrtango/UnitService.h"

#include <QMap>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>

#include <tango.h>

#include <string>

class ModuleDevice;
class SspdDevice;
class UnitDevice;
class ZrDevice;
struct ZrTangoOptions;

// The server's devices: the unit's, and one per module the unit lists, also
// when it pushes a new list later. A module the unit no longer lists keeps
// its device, in FAULT. Each change the service reports is published by the
// device it concerns, in the main thread.
//
// Tango deletes devices from its own threads (DevRestart, RestartServer, the
// admin device's Init, Kill and the signals that end the server) and asks for
// them again through device_factory: every device tells the registry when it
// goes, and nothing is published to a device that has gone. Locks are taken in
// one order: the admin device's monitor, then the registry's lock, then a
// device's own monitor.
class DeviceRegistry : public QObject
{
    Q_OBJECT
public:
    // How long the main thread waits before it tries again to make the
    // devices of newly listed modules, when the admin device is busy.
    static constexpr int syncRetryMs = 200;

    DeviceRegistry(UnitService &service, const ZrTangoOptions &options, QObject *parent = nullptr);

    // Tango's device_factory of a class of this server, in whatever thread
    // Tango calls it: makes the devices it names that this server serves and
    // that have none. The unit's class also makes the unit's device and those
    // of every module served or listed that has none.
    void deviceFactory(Tango::DeviceClass *deviceClass, const Tango::DevVarStringArray *names);
    // Any thread: device is being deleted by Tango.
    void forget(ZrDevice *device);
    // Tango's signal thread, before Tango ends the server: the main thread
    // stops publishing and lets the unit go before this returns.
    void shutDown();
    // Main thread: publishes nothing more and makes no more devices.
    void close();

private:
    struct Module
    {
        ModuleKind kind = ModuleKind::Unknown;
        // Null while Tango has deleted it and not yet asked for it again.
        ModuleDevice *device = nullptr;
    };

    void sync();
    void makeUnit(const std::string &name);
    // The device of the module at address, of kind, named name, made and exported.
    void makeModule(quint8 address, ModuleKind kind, const std::string &name);
    // Makes a device for every module served or listed that has none.
    void makeMissing();
    void startPolling(ModuleDevice *device, const std::string &name);
    std::string deviceName(quint8 address, ModuleKind kind) const;
    void publish(ZrDevice *device);
    void moduleUpdated(quint8 address);
    void unitUpdated();
    void unitEvent(UnitService::Severity severity, const QString &text);
    void moduleEvent(quint8 address, UnitService::Severity severity, const QString &text);
    // With WriteMemorizedCurrentAtStart on: Current's memorized value, which
    // the module is ramped to once it has answered.
    void readMemorizedStart(quint8 address, SspdDevice *device);
    void writeMemorizedStart(quint8 address);
    // Main thread: close, switch the commutators off, let the unit go.
    void finish();

    UnitService &service;
    const ZrTangoOptions &options;
    // Guards what follows: Tango's threads make and delete devices while the
    // main thread publishes. Recursive: a device that cannot be exported is
    // deleted, and forgets itself, under it.
    mutable QRecursiveMutex lock;
    bool closed = false;
    UnitDevice *unitDevice = nullptr;
    QMap<quint8, Module> modules;
    // The SSPD modules whose memorized Current was looked at: once a server
    // run, not again when Tango remakes their devices.
    QSet<quint8> memorizedRead;
    QMap<quint8, double> memorizedTargets;
};

#endif // DEVICEREGISTRY_H
