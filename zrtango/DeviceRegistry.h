#ifndef DEVICEREGISTRY_H
#define DEVICEREGISTRY_H

#include <QMap>
#include <QObject>

class ModuleDevice;
class UnitDevice;
class UnitService;
class ZrDevice;
struct ZrTangoOptions;

// The server's devices, made in the main thread: the unit's at start, a
// module's when the unit first lists it, also when the unit pushes a new
// list later. A module the unit no longer lists keeps its device, in FAULT.
// Each change the service reports is published by the device it concerns.
class DeviceRegistry : public QObject
{
    Q_OBJECT
public:
    DeviceRegistry(UnitService &service, const ZrTangoOptions &options, QObject *parent = nullptr);

    // Makes the unit's device and those of the modules listed now.
    void createDevices();
    // Publishes nothing more and makes no more devices: Tango is deleting them.
    void close();

private:
    void sync();
    void publish(ZrDevice *device);
    void moduleUpdated(quint8 address);
    void unitUpdated();

    UnitService &service;
    const ZrTangoOptions &options;
    bool closed = false;
    // Tango has started: a device made now must ask for its polling itself.
    bool started = false;
    UnitDevice *unitDevice = nullptr;
    QMap<quint8, ModuleDevice *> modules;
};

#endif // DEVICEREGISTRY_H
