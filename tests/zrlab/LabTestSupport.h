#ifndef LABTESTSUPPORT_H
#define LABTESTSUPPORT_H

// Fixtures of the workbench's tests: the simulated unit on 127.0.0.1 port 0
// (an SSPD driver module at 3, a temperature module at 12, and, when asked,
// a second SSPD driver module at 4), settings of the tests' own, the window
// connected to the unit, and the waits for a ramp or a sweep to end.

#include "ListenOrSkip.h"
#include "PrivateSettings.h"
#include "SimSspdModule.h"
#include "zrSimulator.h"
#include "zrlab/DirectSource.h"
#include "zrlab/LabWindow.h"
#include "zrlab/SspdCard.h"
#include "zrlab/SweepWindow.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

namespace labtest {

constexpr quint8 sspdAddress = 3;
constexpr quint8 secondSspdAddress = 4;
constexpr quint8 tempAddress = 12;
// Readings come every 500 ms; a connection is tried again within 8 s.
constexpr int readingWaitMs = 5000;
constexpr int reconnectWaitMs = 20000;
// A ramp or sweep of the tests ends well within this.
constexpr int procedureWaitMs = 30000;
constexpr double fastRateUaPerS = 200.0;
constexpr quint8 setCurrentCode = 18;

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
    // A second SSPD driver module at secondSspdAddress.
    bool secondSspd = false;

    bool startUnit(quint16 atPort = 0)
    {
        simulator = std::make_unique<zrSimulator>();
        simulator->setSeed(7);
        if (!simulator->addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"))
            || (secondSspd && !simulator->addModule(secondSspdAddress, QStringLiteral("ZR7SDM0V1")))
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

    // The window's direct link and its poller.
    UnitLink &link() const { return window->direct()->unitLink(); }
    Poller &poller() const { return window->direct()->poller(); }

    // The unit goes away: every connection drops and nobody listens.
    void kill() { simulator.reset(); }

    SimSspdModule *sim(quint8 address = sspdAddress) const
    {
        return static_cast<SimSspdModule *>(simulator->module(address));
    }

    // The module's set point to its resolution; it holds a float.
    double moduleUa(quint8 address = sspdAddress) const
    {
        return std::round(double(sim(address)->current()) * 1e8) / 100.0;
    }
};

inline QDoubleSpinBox *spin(QWidget *card, const char *name)
{
    return card->findChild<QDoubleSpinBox *>(QLatin1String(name));
}

// Sets a field as the user does: typed, then left.
inline void enter(QDoubleSpinBox *box, double value)
{
    box->setValue(value);
    emit box->editingFinished();
}

inline void setRamps(SspdCard *card, double rateUaPerS, double stepUa)
{
    enter(spin(card, "sbRate"), rateUaPerS);
    enter(spin(card, "sbStep"), stepUa);
}

inline void fastRamps(SspdCard *card)
{
    setRamps(card, fastRateUaPerS, 2.0);
}

// The card of this module, with its controls on and its identifier read.
inline SspdCard *readyCard(LabUnit &lab, quint8 address = sspdAddress)
{
    const bool ready = QTest::qWaitFor(
        [&lab, address] {
            SspdCard *card = lab.window->sspdCard(address);
            return card && spin(card, "sbSetPoint")->isEnabled() && !card->udidHex().isEmpty();
        },
        readingWaitMs);
    return ready ? lab.window->sspdCard(address) : nullptr;
}

// Ramps and waits for the end; Running when it did not end in time.
inline BiasRamp::Result rampAndWait(SspdCard *card, double targetUa)
{
    QSignalSpy ended(card, &SspdCard::rampEnded);
    card->rampTo(targetUa);
    if (ended.isEmpty() && !ended.wait(procedureWaitMs))
        return BiasRamp::Result::Running;
    return card->lastRampResult();
}

// Sweeps and waits for the end; Running when it did not end in time.
inline BiasSweep::Result sweepAndWait(SweepWindow *window)
{
    QSignalSpy ended(window, &SweepWindow::sweepEnded);
    if (!window->start())
        return BiasSweep::Result::Running;
    if (ended.isEmpty() && !ended.wait(procedureWaitMs))
        return BiasSweep::Result::Running;
    return window->result();
}

// The unit's module list as it pushes it with command 0, of these modules only.
inline void pushList(zrSimulator &unit, const QVector<quint8> &addresses)
{
    QStringList entries;
    int slot = 0;
    for (const quint8 address : addresses)
        entries << QStringLiteral("SLOT%1:ADDR=%2:TYPE=%3").arg(slot++).arg(address).arg(unit.module(address)->typeText());
    const QString text = entries.join(QStringLiteral("<br>"));
    unit.setModuleListText(text);
    unit.pushFrame(0, zrUnitService::moduleListCommand, text.toUtf8());
}

} // namespace labtest

#define START_LAB(started) ZR_LISTEN_OR_SKIP(started, "127.0.0.1")

#endif // LABTESTSUPPORT_H
