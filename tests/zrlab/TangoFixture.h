#ifndef TANGOFIXTURE_H
#define TANGOFIXTURE_H

// The workbench's Tango tests' fixture: the simulated unit in-process on
// 127.0.0.1 port 0 (an SSPD driver module at 3, a temperature module at 12),
// faults switched at will, and zrtango without a database on a free
// loopback Tango port, serving it as the family "labtango".

#include "LoopbackPort.h"
#include "zrSimulator.h"

#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <memory>

#ifndef ZR_ZRTANGO_PATH
#error "the test needs zrtango's path as ZR_ZRTANGO_PATH"
#endif

namespace tangotest {

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
const QString family = QStringLiteral("labtango");
// zrtango's soft limits and ramp speed for the tests: quick ramps.
constexpr double softLowUa = -5.0;
constexpr double softHighUa = 25.0;
const QString rate = QStringLiteral("20");
// A server starts, readings come (every 500 ms), a lost server is noticed
// and tried again, with room for a slow machine of two cores.
constexpr int serveWaitMs = 30000;
constexpr int readingWaitMs = 10000;
constexpr int procedureWaitMs = 40000;
constexpr quint8 setCurrentCode = 18;

struct Server
{
    std::unique_ptr<zrSimulator> simulator;
    std::unique_ptr<QProcess> tango;
    QByteArray output;
    quint16 unitPort = 0;
    quint16 tangoPort = 0;
    int currentWrites = 0;

    bool startUnit()
    {
        simulator = std::make_unique<zrSimulator>();
        simulator->setSeed(7);
        if (!simulator->addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"))
            || !simulator->addModule(tempAddress, QStringLiteral("ZR7TDM0V1"))
            || !simulator->listen(QHostAddress(QHostAddress::LocalHost), 0))
            return false;
        unitPort = simulator->serverPort();
        QObject::connect(simulator.get(), &zrSimulator::frameReceived, simulator.get(),
                         [this](quint8 address, quint8 command, const QByteArray &) {
                             if (address == sspdAddress && command == setCurrentCode)
                                 ++currentWrites;
                         });
        return true;
    }

    // Starts zrtango (on the same Tango port as before, when there was one);
    // serving() tells when it serves.
    bool startTango()
    {
        if (tangoPort == 0)
            tangoPort = freeLoopbackPort();
        if (tangoPort == 0)
            return false;
        output.clear();
        tango = std::make_unique<QProcess>();
        tango->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(tango.get(), &QProcess::readyRead, tango.get(),
                         [this] { output += tango->readAll(); });
        tango->start(QStringLiteral(ZR_ZRTANGO_PATH),
                     {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                      QString::number(unitPort), QStringLiteral("--tango-port"), QString::number(tangoPort),
                      QStringLiteral("--tango-listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--family"),
                      family, QStringLiteral("--rate"), rate, QStringLiteral("--low"), QString::number(softLowUa),
                      QStringLiteral("--high"), QString::number(softHighUa)});
        return tango->waitForStarted();
    }

    bool serving() const { return output.contains("zrtango: serving"); }

    // SIGKILL: nothing of the server's way out.
    void killTango()
    {
        if (!tango)
            return;
        tango->kill();
        tango->waitForFinished();
        tango.reset();
    }

    QString url() const { return QStringLiteral("tango://127.0.0.1:%1/zr/%2#dbase=no").arg(tangoPort).arg(family); }

    // The server's way out would ramp through a unit that answers only from
    // the test's event loop: it is killed.
    ~Server() { killTango(); }
};

} // namespace tangotest

#endif // TANGOFIXTURE_H
