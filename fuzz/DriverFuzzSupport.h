#ifndef DRIVERFUZZSUPPORT_H
#define DRIVERFUZZSUPPORT_H

// What both driver harnesses do the same way: read or write one holder
// through an answering unit and check the request that went out.

#include "drivers/AbstractDriver.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>

namespace fuzz {

// The identity holders every driver has: five texts and the identifier.
constexpr int identityCount = 6;

template <class T>
void readOne(const AnsweringUnit &unit, DeviceValue<T> *holder)
{
    bool ok = false;
    holder->readSync(&ok);
    ZR_FUZZ_CHECK(ok);
    ZR_FUZZ_CHECK(unit.lastRequest.command == holder->code());
    ZR_FUZZ_CHECK(unit.lastRequest.data.empty());
}

template <class T>
void writeOne(const AnsweringUnit &unit, DeviceValue<T> *holder)
{
    const T value = holder->value();
    holder->writeRequest(value);
    ZR_FUZZ_CHECK(unit.lastRequest.command == quint8(holder->code() + 1));
    ZR_FUZZ_CHECK(unit.lastRequest.data.size() == sizeof(T));
    ZR_FUZZ_CHECK(std::memcmp(unit.lastRequest.data.data(), &value, sizeof(T)) == 0);
    ZR_FUZZ_CHECK(holder->driver()->waitingAnswer());
}

// The identity holders are only read.
inline void readIdentity(const AnsweringUnit &unit, AbstractDriver &driver, int which)
{
    switch (which) {
    case 0: readOne(unit, driver.getDeviceType()); break;
    case 1: readOne(unit, driver.getModificationVersion()); break;
    case 2: readOne(unit, driver.getHardwareVersion()); break;
    case 3: readOne(unit, driver.getFirmwareVersion()); break;
    case 4: readOne(unit, driver.getDeviceDescription()); break;
    default: readOne(unit, driver.getUDID()); break;
    }
}

} // namespace fuzz

#endif // DRIVERFUZZSUPPORT_H
