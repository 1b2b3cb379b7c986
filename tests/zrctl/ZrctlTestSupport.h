#ifndef ZRCTLTESTSUPPORT_H
#define ZRCTLTESTSUPPORT_H

// Fixtures of the zrctl tests: zrctl runs in this process with captured
// streams, against the simulated unit or a scripted one on 127.0.0.1 (the
// shared scripted peer).

#include "ListenOrSkip.h"
#include "ScriptedPeer.h"
#include "TestFrame.h"
#include "zrSimulator.h"
#include "measure/MeasureClock.h"
#include "zrctl/StopRequest.h"
#include "zrctl/Zrctl.h"
#include "zrctl/ZrctlContext.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QIODevice>
#include <QStringList>
#include <QTimer>
#include <QTextStream>
#include <QtTest>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace zrctltest {

constexpr quint8 sspdAddress = 3;
constexpr quint8 tempAddress = 12;
// Listed by the unit, but no module answers there.
constexpr quint8 silentAddress = 9;

using zrtest::Frame;

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs zrctl in-process; stop and clock may be null (the wall clock).
inline Result runIn(const QStringList &arguments, StopRequest *stop = nullptr, bool terminal = false,
                    MeasureClock *clock = nullptr)
{
    Result result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    StopRequest never;
    ZrctlContext context{out, err, stop ? *stop : never, terminal, false, clock};
    result.exitCode = runZrctl(arguments, context);
    out.flush();
    err.flush();
    return result;
}

// Runs zrctl in-process with its results going to outDevice (result.out
// stays empty), as to a standard output that may fail.
inline Result runInto(QIODevice &outDevice, const QStringList &arguments, MeasureClock *clock = nullptr)
{
    Result result;
    QTextStream out(&outDevice);
    QTextStream err(&result.err);
    StopRequest never;
    ZrctlContext context{out, err, never, false, false, clock};
    result.exitCode = runZrctl(arguments, context);
    err.flush();
    return result;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file's bytes; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The float at offset; 0 when the bytes end before it.
inline float floatOf(const QByteArray &bytes, int offset = 0)
{
    const QByteArray field = bytes.mid(offset, int(sizeof(float)));
    return field.size() == int(sizeof(float)) ? zrtest::valueOf<float>(field) : 0.0f;
}

inline quint32 bitsOf(float value)
{
    return zrtest::valueOf<quint32>(zrtest::floatBytes(value));
}

inline float floatFromBits(quint32 bits)
{
    return zrtest::valueOf<float>(zrtest::bytesOf(bits));
}

// The simulated unit with an SSPD driver module at 3 and a temperature
// module at 12, listening on 127.0.0.1 port 0, and a record of every frame
// it is sent.
struct SimUnit
{
    zrSimulator simulator;
    std::vector<Frame> frames;
    int textQueries = 0;

    bool start(const QString &extraListEntries = QString())
    {
        if (!simulator.addModule(sspdAddress, QStringLiteral("ZR7SDM0V1"))
            || !simulator.addModule(tempAddress, QStringLiteral("ZR7TDM0V1")))
            return false;
        if (!extraListEntries.isEmpty())
            simulator.setModuleListText(simulator.moduleListText() + QStringLiteral("<br>") + extraListEntries);
        QObject::connect(&simulator, &zrSimulator::frameReceived, &simulator,
                         [this](quint8 address, quint8 command, const QByteArray &data) {
                             frames.push_back({address, command, data});
                         });
        QObject::connect(&simulator, &zrSimulator::textQueryReceived, &simulator,
                         [this](const QByteArray &) { ++textQueries; });
        return simulator.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    QStringList portArgs() const { return {QStringLiteral("--port"), QString::number(simulator.serverPort())}; }

    Result run(const QStringList &arguments, StopRequest *stop = nullptr, bool terminal = false,
               MeasureClock *clock = nullptr)
    {
        return runIn(arguments + portArgs(), stop, terminal, clock);
    }

    std::vector<Frame> framesWith(quint8 command) const
    {
        std::vector<Frame> result;
        for (const Frame &f : frames) {
            if (f.command == command)
                result.push_back(f);
        }
        return result;
    }
};

// A unit that answers the module list with a fixed text and every frame
// through a script: the answer's data, or nothing for silence.
class ScriptedUnit
{
public:
    using Script = std::function<std::optional<QByteArray>(quint8 address, quint8 command, const QByteArray &data)>;

    ScriptedUnit(const QString &moduleList, Script script) : answer(std::move(script))
    {
        peer.setModuleList(moduleList);
        peer.setScript([this](const Frame &request) -> std::optional<QByteArray> {
            const std::optional<QByteArray> reply = answer(request.address, request.command, request.data);
            if (!reply)
                return QByteArray(); // silent
            const QByteArray frame = zrtest::frameBytes(request.address, request.command, *reply);
            const int delay = answerDelayMs          ? answerDelayMs(peer.requests().size())
                              : moduleAnswerDelayMs ? moduleAnswerDelayMs(request.address)
                                                    : 0;
            if (delay <= 0)
                return frame;
            peer.sendLater(delay, frame);
            return QByteArray();
        });
    }

    // How long each answer waits before it goes out, by the frame's number
    // (1 for the first frame received); unset: at once.
    std::function<int(int frameNumber)> answerDelayMs;
    // Or by the module it comes from.
    std::function<int(quint8 address)> moduleAnswerDelayMs;

    bool start() { return peer.listen(); }
    QStringList portArgs() const { return {QStringLiteral("--port"), QString::number(peer.port())}; }
    Result run(const QStringList &arguments, StopRequest *stop = nullptr, bool terminal = false,
               MeasureClock *clock = nullptr)
    {
        return runIn(arguments + portArgs(), stop, terminal, clock);
    }

private:
    zrtest::ScriptedPeer peer;
    Script answer;
};

} // namespace zrctltest

#endif // ZRCTLTESTSUPPORT_H
