#ifndef MEASURETESTSUPPORT_H
#define MEASURETESTSUPPORT_H

// Fixtures of the measurement layer's tests: the simulated unit on
// 127.0.0.1 port 0, SSPD driver modules in memory, and a clock that only
// pretends to wait.

#include "ListenOrSkip.h"
#include "ReplyWait.h"
#include "ScriptedChannel.h"
#include "TestClock.h"
#include "drivers/cZr7SdM0Driver.h"
#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"
#include "zrSimulator.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QMap>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <memory>
#include <vector>

namespace measuretest {

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
constexpr quint8 setCurrentCode = 18;
// How long a link may take to connect, to the simulator or in memory.
constexpr int linkOpenWaitMs = 5000;
// How long a procedure of a test may take to finish (with its time-outs).
constexpr int procedureWaitMs = 30000;

// Opens the link and runs the event loop until it is connected.
inline bool openLink(UnitLink &link)
{
    link.open();
    return QTest::qWaitFor([&link] { return link.isConnected(); }, linkOpenWaitMs);
}

// Writes the set point and waits for its answer.
inline bool writeSetPoint(UnitLink &link, quint8 address, double ua)
{
    return zrtest::await(link.writeCurrent(address, float(ua * 1e-6))).outcome == UnitOutcome::Answered;
}

// Runs the event loop until the procedure has finished. On its signal, not
// by polling: QTest::qWaitFor sleeps 10 ms between looks, which would pace
// every exchange of a sweep.
template <class Procedure>
bool waitFinished(Procedure &procedure, int timeoutMs = procedureWaitMs)
{
    if (!procedure.isRunning())
        return true;
    QSignalSpy finished(&procedure, &Procedure::finished);
    return finished.wait(timeoutMs);
}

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

// The clock whose pauses take no time (TestClock.h).
using FakeClock = zrtest::TestClock;

// SSPD driver modules in memory behind a link: each keeps the set point
// written to it and shows it as the current of its data record, normal
// (a voltage) above criticalUa. Every write is noted with its time.
struct MemorySspds
{
    struct Write
    {
        quint8 address = 0;
        double ua = 0.0;
        qint64 atMs = 0; // on elapsed
    };

    static constexpr double normalOhm = 1000.0;

    zrtest::ScriptedChannel *channel = nullptr;
    std::unique_ptr<UnitLink> link;
    QMap<quint8, float> amperes;
    std::vector<Write> writes;
    QElapsedTimer elapsed;
    double criticalUa = 1e9;
    // A request this says true to goes unanswered (a write: unset too).
    std::function<bool(const zrtest::Frame &)> lose;
    // A write this says true to is set, and only its answer is lost.
    std::function<bool(const zrtest::Frame &)> loseAnswer;
    // The counter reading of each data record (none: 0).
    std::function<float()> nextCounts;
    // Called with each request before it is answered (a test's clock moves here).
    std::function<void(const zrtest::Frame &)> onRequest;

    explicit MemorySspds(const QVector<quint8> &addresses)
    {
        auto owned = std::make_unique<zrtest::ScriptedChannel>(listOf(addresses));
        channel = owned.get();
        link = std::make_unique<UnitLink>(std::move(owned));
        elapsed.start();
        channel->frames.setScript([this](const zrtest::Frame &request) { return answer(request); });
    }

    bool open() { return openLink(*link); }

    // The module list text of these addresses, as the unit sends it.
    static QString listOf(const QVector<quint8> &addresses)
    {
        QStringList entries;
        for (int i = 0; i < addresses.size(); ++i)
            entries << QStringLiteral("SLOT%1:ADDR=%2:TYPE=ZR7SDM0V1").arg(i).arg(addresses.at(i));
        return entries.join(QStringLiteral("<br>"));
    }
    // The unit pushes a module list of these addresses.
    void pushList(const QVector<quint8> &addresses)
    {
        channel->frames.push(0, UnitLink::moduleListPushCode, listOf(addresses).toUtf8());
    }

    // The set point of this module, in microamperes.
    double setUa(quint8 address) const { return double(amperes.value(address)) * 1e6; }

    std::vector<Write> writesTo(quint8 address) const
    {
        std::vector<Write> of;
        std::copy_if(writes.cbegin(), writes.cend(), std::back_inserter(of),
                     [address](const Write &w) { return w.address == address; });
        return of;
    }

private:
    std::optional<QList<zrtest::Frame>> answer(const zrtest::Frame &request)
    {
        if (onRequest)
            onRequest(request);
        if (lose && lose(request))
            return QList<zrtest::Frame>{};
        if (request.command == cZr7SdM0Driver::codeSetCurrent && request.data.size() == int(sizeof(float))) {
            amperes[request.address] = floatOf(request.data);
            writes.push_back({request.address, double(amperes[request.address]) * 1e6, elapsed.elapsed()});
            if (loseAnswer && loseAnswer(request))
                return QList<zrtest::Frame>{};
            return QList<zrtest::Frame>{{request.address, request.command, QByteArray()}};
        }
        if (request.command == cZr7SdM0Driver::codeData) {
            ZR7SDM0V1_Data_t record{};
            record.current = amperes.value(request.address);
            if (double(record.current) * 1e6 > criticalUa)
                record.voltage = float(double(record.current) * normalOhm);
            if (nextCounts)
                record.counts = nextCounts();
            return QList<zrtest::Frame>{
                {request.address, request.command, QByteArray(reinterpret_cast<const char *>(&record), sizeof record)}};
        }
        return std::nullopt;
    }
};

// The writes' times are taken when the in-memory module answers them, a
// little after they went out: a late answer may shorten one gap by up to
// half a step, never the whole span by more.
inline bool keepsItsPace(const std::vector<MemorySspds::Write> &writes, int stepMs)
{
    for (size_t k = 1; k < writes.size(); ++k) {
        if (writes[k].atMs - writes[k - 1].atMs < stepMs / 2) {
            qWarning("write %d came %lld ms after the one before, the pace is %d ms", int(k),
                     writes[k].atMs - writes[k - 1].atMs, stepMs);
            return false;
        }
    }
    const qint64 span = writes.empty() ? 0 : writes.back().atMs - writes.front().atMs;
    if (writes.size() > 1 && span < qint64(writes.size() - 1) * stepMs - stepMs / 2) {
        qWarning("%d writes took %lld ms at %d ms apart", int(writes.size()), span, stepMs);
        return false;
    }
    return true;
}

} // namespace measuretest

#endif // MEASURETESTSUPPORT_H
