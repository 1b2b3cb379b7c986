#include "SimulatorProcess.h"

#include <QStringList>

namespace {

constexpr quint16 unitPort = 9876;
// 127.0.9.1 to 127.0.9.32: away from the addresses the tests use.
const char *const addressPattern = "127.0.9.%1";
constexpr int firstHost = 1;
constexpr int hostCount = 32;
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 3000;
const QByteArray listeningMark("listening on");

} // namespace

SimulatorProcess::SimulatorProcess(const QString &program) : program(program)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setReadChannel(QProcess::StandardError);
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

bool SimulatorProcess::start(const QVector<Module> &modules, QString &error)
{
    stop();
    QStringList moduleArguments;
    for (const Module &module : modules)
        moduleArguments << QStringLiteral("--module") << QStringLiteral("%1:%2").arg(module.first).arg(module.second);

    for (int host = firstHost; host < firstHost + hostCount; ++host) {
        const QString address = QString::fromLatin1(addressPattern).arg(host);
        QStringList arguments{QStringLiteral("--listen"), address, QStringLiteral("--port"),
                              QString::number(unitPort)};
        arguments += moduleArguments;
        process.start(program, arguments);
        if (!process.waitForStarted(startTimeoutMs)) {
            error = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
            return false;
        }
        // The simulator says where it listens once it does, or ends when it cannot.
        QByteArray said;
        while (!said.contains(listeningMark) && process.state() == QProcess::Running) {
            if (!process.waitForReadyRead(startTimeoutMs))
                break;
            said += process.readAllStandardError();
        }
        if (said.contains(listeningMark)) {
            listenAddress = QHostAddress(address);
            listenPort = unitPort;
            return true;
        }
        process.waitForFinished(stopTimeoutMs);
        error = QString::fromLocal8Bit(said + process.readAllStandardError()).trimmed();
    }
    error = QStringLiteral("no free address for the simulator: %1").arg(error);
    return false;
}

void SimulatorProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(stopTimeoutMs)) {
        process.kill();
        process.waitForFinished(stopTimeoutMs);
    }
}
