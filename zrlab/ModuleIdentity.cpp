/*
 * Turns the values a module's driver holds into text; with no driver at the address, both
 * functions give an empty string.
 */
#include "ModuleIdentity.h"

#include "drivers/AbstractDriver.h"
#include "drivers/DeviceValue.h"
#include "measure/UnitLink.h"

#include <QByteArray>

namespace ModuleIdentity {

QString udidHex(const UnitLink &link, quint8 address)
{
    const AbstractDriver *driver = link.driver(address);
    if (!driver)
        return QString();
    const UDID_t id = driver->getUDID()->value();
    // The length is passed because an identifier may contain zero bytes; from the pointer alone,
    // the array would end at the first one.
    const QByteArray bytes(reinterpret_cast<const char *>(id.bytes), sizeof id.bytes);
    // A driver that has read nothing yet holds zeros, which no module has.
    if (bytes.count('\0') == bytes.size())
        return QString();
    return QString::fromLatin1(bytes.toHex());
}

QString firmware(const UnitLink &link, quint8 address)
{
    const AbstractDriver *driver = link.driver(address);
    return driver ? driver->getFirmwareVersion()->value().trimmed() : QString();
}

} // namespace ModuleIdentity
