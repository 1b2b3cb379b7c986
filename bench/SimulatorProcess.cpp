/*
 * Launches the simulator as a detached process and tries one loopback address after another until
 * it reports that it is listening. The process writes its standard error to a temporary file, and
 * reading that file back is how start() learns of success or of the reason for a failure. The
 * process id links start(), running() and stop(), and the destructor stops whatever is still
 * running.
 */
#include "SimulatorProcess.h"

#include "DetachedProcess.h"
#include "transport/zrUnitService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

namespace {

// 127.0.9.1 to 127.0.9.32: away from the addresses the tests use.
const char *const addressPattern = "127.0.9.%1";
constexpr int firstHost = 1;
constexpr int hostCount = 32;
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 3000;
// How often the log is looked at while the simulator starts.
constexpr int logPollMs = 5;
const QByteArray listeningMark("listening on");

} // namespace

SimulatorProcess::SimulatorProcess(const QString &program) : program(program)
{
    // The temporary file gets its name only when opened, and start() passes that name to the
    // launcher.
    log.open();
}

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

bool SimulatorProcess::start(const QVector<Module> &modules, QString &error)
{
    // A simulator from an earlier start is ended first, because launching overwrites its pid.
    stop();
    QStringList moduleArguments;
    // A pair of 5 and "X" becomes the two arguments --module and 5:X.
    for (const Module &module : modules)
        moduleArguments << QStringLiteral("--module") << QStringLiteral("%1:%2").arg(module.first).arg(module.second);

    for (int host = firstHost; host < firstHost + hostCount; ++host) {
        const QString address = QString::fromLatin1(addressPattern).arg(host);
        QStringList arguments{QStringLiteral("--listen"), address, QStringLiteral("--port"),
                              QString::number(zrUnitService::port)};
        arguments += moduleArguments;
        arguments += extraArguments;
        QProcess launcher;
        launcher.setProgram(program);
        launcher.setArguments(arguments);
        launcher.setStandardOutputFile(QProcess::nullDevice());
        // The file is truncated at each launch, so a listening line from an earlier process cannot
        // be mistaken for this one's.
        launcher.setStandardErrorFile(log.fileName());
        // A program that cannot be launched at all would fail on every address, so the search ends
        // here.
        if (!launcher.startDetached(&pid)) {
            error = QStringLiteral("cannot start %1: %2").arg(program, launcher.errorString());
            return false;
        }
        // The simulator says where it listens once it does, or ends when it cannot.
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // Three things end the wait: the listening line, the end of the process, or the time limit
        // of 10 s.
        while (!said.contains(listeningMark) && running() && waited.elapsed() < startTimeoutMs) {
            QThread::msleep(logPollMs);
            said = logText();
        }
        if (said.contains(listeningMark)) {
            listenAddress = QHostAddress(address);
            listenPort = zrUnitService::port;
            return true;
        }
        // Stopped before the next address is tried, as it may have run into the time limit and
        // still be alive. What it logged is kept, so the final error carries the last attempt's
        // message.
        stop();
        error = QString::fromLocal8Bit(logText()).trimmed();
    }
    error = QStringLiteral("no free address for the simulator: %1").arg(error);
    return false;
}

void SimulatorProcess::stop()
{
    detachedProcess::stop(pid, stopTimeoutMs);
}

bool SimulatorProcess::running() const
{
    return detachedProcess::running(pid);
}

// Opens the file afresh and reads it whole on each call; an unreadable file gives an empty text.
QByteArray SimulatorProcess::logText() const
{
    QFile file(log.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
