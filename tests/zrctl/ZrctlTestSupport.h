#ifndef ZRCTLTESTSUPPORT_H
#define ZRCTLTESTSUPPORT_H

// Fixtures of the zrctl tests: zrctl runs in this process with captured
// streams, against the simulated unit or a scripted one on 127.0.0.1.

#include "zrSimulator.h"
#include "measure/MeasureClock.h"
#include "zrctl/StopRequest.h"
#include "zrctl/Zrctl.h"
#include "zrctl/ZrctlContext.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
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

struct Frame
{
    quint8 address;
    quint8 command;
    QByteArray data;
};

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

inline float floatOf(const QByteArray &bytes, int offset = 0)
{
    float value = 0.0f;
    if (bytes.size() >= offset + int(sizeof value))
        std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

inline quint32 bitsOf(float value)
{
    quint32 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatFromBits(quint32 bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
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
class ScriptedUnit : public QObject
{
public:
    using Script = std::function<std::optional<QByteArray>(quint8 address, quint8 command, const QByteArray &data)>;

    ScriptedUnit(const QString &moduleList, Script script) : list(moduleList), answer(std::move(script))
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = server.nextPendingConnection())
                connect(client, &QTcpSocket::readyRead, this, [this, client] { serve(client); });
        });
    }

    // How long each answer waits before it goes out, by the frame's number
    // (1 for the first frame received); unset: at once.
    std::function<int(int frameNumber)> answerDelayMs;

    bool start() { return server.listen(QHostAddress(QHostAddress::LocalHost), 0); }
    QStringList portArgs() const { return {QStringLiteral("--port"), QString::number(server.serverPort())}; }
    Result run(const QStringList &arguments) { return runIn(arguments + portArgs()); }

private:
    void serve(QTcpSocket *client)
    {
        buffer += client->readAll();
        for (;;) {
            if (buffer.startsWith("SYST:")) {
                const int end = buffer.indexOf('\n');
                if (end < 0)
                    return;
                buffer.remove(0, end + 1);
                client->write(list.toUtf8());
                continue;
            }
            if (buffer.size() < 3 || buffer.size() < 3 + static_cast<quint8>(buffer.at(2)))
                return;
            const auto address = static_cast<quint8>(buffer.at(0));
            const auto command = static_cast<quint8>(buffer.at(1));
            const int length = static_cast<quint8>(buffer.at(2));
            const QByteArray data = buffer.mid(3, length);
            buffer.remove(0, 3 + length);
            ++frames;
            if (const std::optional<QByteArray> reply = answer(address, command, data)) {
                QByteArray frame;
                frame.append(static_cast<char>(address));
                frame.append(static_cast<char>(command));
                frame.append(static_cast<char>(reply->size()));
                frame.append(*reply);
                const int delay = answerDelayMs ? answerDelayMs(frames) : 0;
                if (delay > 0)
                    QTimer::singleShot(delay, client, [client, frame] { client->write(frame); });
                else
                    client->write(frame);
            }
        }
    }

    QTcpServer server;
    QString list;
    Script answer;
    QByteArray buffer;
    int frames = 0;
};

} // namespace zrctltest

// started: the fixture's start() call.
#define START_UNIT(started)                                                                        \
    do {                                                                                           \
        if (!(started))                                                                            \
            QSKIP("cannot listen on 127.0.0.1");                                                   \
    } while (false)

#endif // ZRCTLTESTSUPPORT_H
