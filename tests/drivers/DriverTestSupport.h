#ifndef DRIVERTESTSUPPORT_H
#define DRIVERTESTSUPPORT_H

// Helpers of the driver tests on top of the shared fixtures: hand frames to
// a driver directly, and compare records and holders.

#include "DebugLog.h"
#include "ListenOrSkip.h"
#include "ScriptedInterface.h"
#include "ScriptedPeer.h"
#include "TestFrame.h"
#include "drivers/AbstractDriver.h"
#include "drivers/DeviceValue.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <utility>
#include <vector>

namespace drivertest {

using namespace zrtest;

// Hands one frame to the driver's handler the way the transport does, from a
// buffer of exactly dataLength bytes (so an out-of-bounds read shows under a
// sanitizer; for length 0 the pointer may be null).
inline bool deliver(AbstractDriver &driver, quint8 address, quint8 command, const QByteArray &data)
{
    std::vector<quint8> bytes(data.begin(), data.end());
    return driver.pMsgReceived(address, command, static_cast<quint8>(bytes.size()), bytes.data());
}

// Hands the frame over as the answer to a request with its code, put in
// flight first: the driver takes only answers to what it asked. The request
// goes nowhere when the driver is not bound.
inline bool deliverAnswer(AbstractDriver &driver, quint8 address, quint8 command, const QByteArray &data)
{
    driver.sendMsg(command, 0, nullptr);
    return deliver(driver, address, command, data);
}

// True when fn returned without processing any pending event.
inline bool runsWithoutEvents(const std::function<void()> &fn)
{
    bool processed = false;
    QObject context;
    QTimer::singleShot(0, &context, [&processed] { processed = true; });
    fn();
    return !processed;
}

// The record with one change made.
template <class T>
T changed(T record, const std::function<void(T &)> &change)
{
    change(record);
    return record;
}

// A holder's code and the bytes of its value.
template <class T>
std::pair<int, QByteArray> codeAndBytes(const DeviceValue<T> *holder)
{
    return {holder->code(), bytesOf(holder->value())};
}

} // namespace drivertest

#endif // DRIVERTESTSUPPORT_H
