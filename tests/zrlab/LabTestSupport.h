#ifndef LABTESTSUPPORT_H
#define LABTESTSUPPORT_H

// Fixtures of the workbench's tests: the simulated unit on 127.0.0.1 port 0
// (an SSPD driver module at 3, a temperature module at 12), settings of the
// tests' own, and the window connected to the unit.

#include "ListenOrSkip.h"
#include "PrivateSettings.h"
#include "zrSimulator.h"
#include "zrlab/LabWindow.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

namespace labtest {

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
// Readings come every 500 ms; a connection is tried again within 8 s.
constexpr int readingWaitMs = 5000;
constexpr int reconnectWaitMs = 20000;

// Empty settings of this test function's own: no test sees another's limits,
// and none clears what another executable beside it has stored.
inline void isolateSettings()
{
    QVERIFY2(zrtest::usePrivateSettings(QStringLiteral("zrlab-tests")), "no folder for the test's settings");
}

struct LabUnit
{
    std::unique_ptr<zrSimulator> simulator;
    std::unique_ptr<LabWindow> window;
    quint16 port = 0;

    bool startUnit(quint16 atPort = 0)
    {
        simulator = std::make_unique<zrSimulator>();
        simulator->setSeed(7);
        if (!simulator->addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"))
            || !simulator->addModule(tempAddress, QStringLiteral("ZR7TDM0V1")))
            return false;
        if (!simulator->listen(QHostAddress(QHostAddress::LocalHost), atPort))
            return false;
        port = simulator->serverPort();
        return true;
    }

    bool start()
    {
        if (!startUnit())
            return false;
        window = std::make_unique<LabWindow>(QHostAddress(QHostAddress::LocalHost), port);
        window->show();
        window->start();
        return true;
    }

    // The unit goes away: every connection drops and nobody listens.
    void kill() { simulator.reset(); }
};

} // namespace labtest

#define START_LAB(started) ZR_LISTEN_OR_SKIP(started, "127.0.0.1")

#endif // LABTESTSUPPORT_H
