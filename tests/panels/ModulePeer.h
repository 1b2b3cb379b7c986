#ifndef MODULEPEER_H
#define MODULEPEER_H

// The module pages' fixture: a driver bound to an in-memory module that
// answers each request with the same address and code, carrying the data set
// for that code (none by default), unless the code is silenced.

#include "DebugLog.h"
#include "ScriptedInterface.h"
#include "TestFrame.h"

#include <QStringList>

using zrtest::bytesOf;
using zrtest::DebugLog;
using zrtest::frameText;

// A driver of the given kind at one bus address.
template <class Driver>
struct ModuleLink
{
    explicit ModuleLink(quint8 address) : address(address), peer(true)
    {
        driver.setDevAddress(address);
        driver.setIOInterface(&peer);
    }

    // The requests sent since the last call, in order.
    QStringList takeRequests() { return peer.takeSent(); }

    quint8 address;
    zrtest::ScriptedInterface peer;
    Driver driver;
};

#endif // MODULEPEER_H
