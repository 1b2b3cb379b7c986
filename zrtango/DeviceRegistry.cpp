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

namespace {

void warn(const char *what, const Tango::DevFailed &failure)
{
    const QString reason = failure.errors.length() > 0 ? QString::fromLatin1(failure.errors[0].desc.in()) : QString();
    qWarning().noquote() << "zrtango:" << what << reason;
}

} // namespace

DeviceRegistry::DeviceRegistry(UnitService &service, const ZrTangoOptions &options, QObject *parent)
    : QObject(parent), service(service), options(options)
{
    connect(&service, &UnitService::moduleUpdated, this, &DeviceRegistry::moduleUpdated);
    connect(&service, &UnitService::unitUpdated, this, &DeviceRegistry::unitUpdated);
}

void DeviceRegistry::createDevices()
{
    if (!unitDevice) {
        std::string name = options.unitDevice().toStdString();
        UnitDeviceClass::instance()->defineInDatabase(name);
        const ZrTangoOptions *names = &options;
        unitDevice = new UnitDevice(UnitDeviceClass::instance(), name, service,
                                    [names](const ModuleListParser::Entry &entry) -> std::string {
                                        if (entry.number < 0 || entry.number > 255)
                                            return {};
                                        const auto address = quint8(entry.number);
                                        switch (moduleKindOf(entry.typeText)) {
                                        case ModuleKind::Sspd:
                                            return names->sspdDevice(address).toStdString();
                                        case ModuleKind::Temperature:
                                            return names->temperatureDevice(address).toStdString();
                                        case ModuleKind::Unknown:
                                            break;
                                        }
                                        return {};
                                    });
        UnitDeviceClass::instance()->addDevice(unitDevice);
    }
    sync();
    started = true;
}

void DeviceRegistry::close()
{
    closed = true;
    unitDevice = nullptr;
    modules.clear();
}

void DeviceRegistry::sync()
{
    if (closed || !unitDevice)
        return;
    UnitLink &link = service.unitLink();
    for (const quint8 address : link.addresses()) {
        if (modules.contains(address))
            continue;
        try {
            ModuleDevice *device = nullptr;
            switch (link.kindOf(address)) {
            case ModuleKind::Sspd: {
                std::string name = options.sspdDevice(address).toStdString();
                SspdDeviceClass::instance()->defineInDatabase(name);
                SspdDevice::Properties props;
                props.stepUa = options.stepUa;
                props.rateUaPerS = options.rateUaPerS;
                props.limits = options.softLimits;
                auto *sspd = new SspdDevice(SspdDeviceClass::instance(), name, service, address, props);
                SspdDeviceClass::instance()->addDevice(sspd);
                device = sspd;
                break;
            }
            case ModuleKind::Temperature: {
                std::string name = options.temperatureDevice(address).toStdString();
                TempDeviceClass::instance()->defineInDatabase(name);
                auto *temp = new TempDevice(TempDeviceClass::instance(), name, service, address);
                TempDeviceClass::instance()->addDevice(temp);
                device = temp;
                break;
            }
            case ModuleKind::Unknown:
                break;
            }
            if (device) {
                modules.insert(address, device);
                if (started)
                    device->startPolling(options.pollMs);
            }
        } catch (const Tango::DevFailed &failure) {
            warn("cannot serve a module:", failure);
        }
    }
}

void DeviceRegistry::publish(ZrDevice *device)
{
    if (!device)
        return;
    try {
        device->publish();
    } catch (const Tango::DevFailed &failure) {
        warn("cannot push an event:", failure);
    }
}

void DeviceRegistry::moduleUpdated(quint8 address)
{
    publish(modules.value(address));
}

void DeviceRegistry::unitUpdated()
{
    sync();
    publish(unitDevice);
}
