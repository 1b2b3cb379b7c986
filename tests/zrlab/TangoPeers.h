#ifndef TANGOPEERS_H
#define TANGOPEERS_H

// What the workbench meets on a shared zrtango besides itself: the server
// at a ramp speed slow enough for another client to act while a ramp runs,
// and another client in a process of its own (PyTango in the system's
// Python), told apart from this one by its process id.

#include "TangoFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace tangotest {

// Starts zrtango on server's unit as TangoFixture does, but ramping at
// rateUaPerS; server.serving() tells when it serves.
inline bool startTangoAtRate(Server &server, double rateUaPerS)
{
    if (server.tangoPort == 0)
        server.tangoPort = freeLoopbackPort();
    if (server.tangoPort == 0)
        return false;
    server.output.clear();
    server.tango = std::make_unique<QProcess>();
    server.tango->setProcessChannelMode(QProcess::MergedChannels);
    QProcess *process = server.tango.get();
    QObject::connect(process, &QProcess::readyRead, process, [&server, process] { server.output += process->readAll(); });
    process->start(QStringLiteral(ZR_ZRTANGO_PATH),
                   {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                    QString::number(server.unitPort), QStringLiteral("--tango-port"), QString::number(server.tangoPort),
                    QStringLiteral("--tango-listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--family"), family,
                    QStringLiteral("--rate"), QString::number(rateUaPerS), QStringLiteral("--low"),
                    QString::number(softLowUa), QStringLiteral("--high"), QString::number(softHighUa)});
    return process->waitForStarted();
}

// A PyTango client of one device in a /usr/bin/python3 process: one request
// per line on its standard input, one JSON answer per line on its output.
class PyTangoClient
{
public:
    struct Answer
    {
        bool ok = false;
        QJsonValue value;
        // Tango's error, or why no answer came.
        QString reason;
        QString desc;
    };

    // Python with PyTango takes a while to load on a slow machine.
    static constexpr int answerWaitMs = 30000;

    bool start(const QString &deviceUrl)
    {
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), deviceUrl});
        if (!process->waitForStarted())
            return false;
        const Answer first = request(QStringLiteral("pid"));
        pid = first.value.toInt();
        return first.ok && pid == process->processId();
    }

    // Current, Holder, SweepCurrent...; a spectrum comes as an array (null when empty).
    Answer read(const QString &attribute) { return request(QStringLiteral("read"), attribute); }
    Answer write(const QString &attribute, double value)
    {
        return request(QStringLiteral("write"), QJsonArray{attribute, value});
    }
    Answer state() { return request(QStringLiteral("state")); }

    Answer request(const QString &name, const QJsonValue &argument = QJsonValue())
    {
        Answer answer;
        if (!process || process->state() != QProcess::Running) {
            answer.reason = QStringLiteral("the client is not running");
            return answer;
        }
        process->write(QJsonDocument(QJsonArray{name, argument}).toJson(QJsonDocument::Compact) + '\n');
        const bool came = QTest::qWaitFor(
            [this] { return process->canReadLine() || process->state() != QProcess::Running; }, answerWaitMs);
        if (!came || !process->canReadLine()) {
            answer.reason = QStringLiteral("no answer to %1").arg(name);
            return answer;
        }
        const QJsonObject reply = QJsonDocument::fromJson(process->readLine()).object();
        answer.ok = !reply.contains(QLatin1String("reason"));
        answer.value = reply.value(QLatin1String("value"));
        answer.reason = reply.value(QLatin1String("reason")).toString();
        answer.desc = reply.value(QLatin1String("desc")).toString();
        return answer;
    }

    qint64 pid = 0;

    ~PyTangoClient()
    {
        if (!process)
            return;
        process->closeWriteChannel();
        if (!process->waitForFinished())
            process->kill();
    }

private:
    static constexpr const char *script = R"(
import json, os, sys, tango
device = tango.DeviceProxy(sys.argv[1])
device.set_source(tango.DevSource.DEV)
def plain(v):
    if isinstance(v, tango.DevState):
        return str(v)
    return v.tolist() if hasattr(v, "tolist") else v
requests = {
    "pid": lambda _: os.getpid(),
    "read": lambda name: plain(device.read_attribute(name).value),
    "write": lambda a: device.write_attribute(a[0], a[1]),
    "state": lambda _: str(device.state()),
}
for line in sys.stdin:
    name, argument = json.loads(line)
    try:
        answer = {"value": requests[name](argument)}
    except tango.DevFailed as failure:
        answer = {"reason": failure.args[0].reason, "desc": failure.args[0].desc}
    print(json.dumps(answer), flush=True)
)";

    std::unique_ptr<QProcess> process;
};

} // namespace tangotest

#endif // TANGOPEERS_H
