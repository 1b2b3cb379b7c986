#ifndef MEASURETESTSUPPORT_H
#define MEASURETESTSUPPORT_H

// Fixtures of the measurement layer's tests: the simulated unit on
// 127.0.0.1 port 0, a link to it, and a clock that only pretends to wait.

#include "ListenOrSkip.h"
#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"
#include "zrSimulator.h"

#include <QHostAddress>
#include <QtTest>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace measuretest {

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
constexpr quint8 setCurrentCode = 18;

inline float floatOf(const QByteArray &bytes)
{
    float value = 0.0f;
    if (bytes.size() == int(sizeof value))
        std::memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

// The simulated unit, an SSPD driver module at 3 and a temperature module at
// 12, and the bias set points it was sent, in microamperes.
struct SimUnit
{
    std::unique_ptr<zrSimulator> simulator;
    std::vector<double> setPointsUa;
    quint16 port = 0;

    bool start(quint16 atPort = 0)
    {
        simulator = std::make_unique<zrSimulator>();
        if (!simulator->addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"))
            || !simulator->addModule(tempAddress, QStringLiteral("ZR7TDM0V1")))
            return false;
        QObject::connect(simulator.get(), &zrSimulator::frameReceived, simulator.get(),
                         [this](quint8 address, quint8 command, const QByteArray &data) {
                             if (address == sspdAddress && command == setCurrentCode)
                                 setPointsUa.push_back(double(floatOf(data)) * 1e6);
                         });
        if (!simulator->listen(QHostAddress(QHostAddress::LocalHost), atPort))
            return false;
        port = simulator->serverPort();
        return true;
    }

    // The unit goes away: every connection drops and nobody listens.
    void kill() { simulator.reset(); }
};

// A clock for ramps and sweeps whose waits take no time: it records them
// and moves its own time on.
class FakeClock : public MeasureClock
{
public:
    qint64 elapsedMs() const override { return nowMs; }
    bool waitMs(int ms, const std::function<bool()> &stop) override
    {
        waits.push_back(ms);
        if (onWait)
            onWait();
        if (stop && stop())
            return false;
        nowMs += std::max(0, ms);
        return true;
    }

    qint64 nowMs = 0;
    std::vector<int> waits;
    std::function<void()> onWait;
};

} // namespace measuretest

#endif // MEASURETESTSUPPORT_H
