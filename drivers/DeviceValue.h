#ifndef DEVICEVALUE_H
#define DEVICEVALUE_H

#include "drivers/AbstractDriver.h"

#include <QtGlobal>

#include <cstring>
#include <type_traits>

// One module value: the driver that asks for it, the command code that reads
// it (read code + 1 writes it) and the last value the module answered.
template <class T>
class DeviceValue
{
public:
    DeviceValue(AbstractDriver *owner, quint8 code, const T &value = T{})
        : owner(owner), readCode(code), heldValue(value)
    {
    }

    AbstractDriver *driver() const { return owner; }
    quint8 code() const { return readCode; }
    T value() const { return heldValue; }

    // A value the module answered; called by the owner's answer handler.
    void updateValue(const T &value) { heldValue = value; }

    void readRequest() { owner->sendMsg(readCode, 0, nullptr); }

    // The value held after the wait: the new one when the answer carried it.
    T readSync(bool *ok = nullptr)
    {
        readRequest();
        const bool answered = owner->waitingAnswer();
        if (ok)
            *ok = answered;
        return heldValue;
    }

    // Sends the value's bytes with the write code; the held value changes
    // only when an answer carries it.
    void writeRequest(const T &value)
    {
        static_assert(std::is_trivially_copyable<T>::value, "only plain values and records are written");
        static_assert(sizeof(T) <= 255, "a frame carries at most 255 data bytes");
        quint8 bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        owner->sendMsg(static_cast<quint8>(readCode + 1), static_cast<quint8>(sizeof(T)), bytes);
    }

private:
    AbstractDriver *owner;
    quint8 readCode;
    T heldValue;
};

#endif // DEVICEVALUE_H
