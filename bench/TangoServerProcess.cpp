/*
 * Launches the server program detached on a free loopback port, sends its output to a temporary
 * file, and polls that file until the serving mark shows up. A start first stops whatever server
 * this object still holds, then makes up to three attempts, each with a newly chosen port and an
 * emptied log. The process id and port left by the last attempt are what stop() and tangoHost()
 * work from, so the host text is meaningful only after a successful start.
 */
#include "TangoServerProcess.h"

#include "DetachedProcess.h"
#include "LoopbackPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

namespace {

const char *const benchFamily = "zrbench";
const char *const listenAddress = "127.0.0.1";
// The free port found can be taken by someone else before the server binds it.
constexpr int portAttempts = 3;
// omniORB and the first reading of every module, with room for a loaded machine.
constexpr int serveTimeoutMs = 30000;
// The server's way out switches off what it drove; with the bias at 0 that is quick.
constexpr int stopTimeoutMs = 5000;
constexpr int logPollMs = 10;
const QByteArray servingMark("zrtango: serving");

} // namespace

TangoServerProcess::TangoServerProcess(const QString &program) : program(program)
{
    // A QTemporaryFile has no file name until it is opened, and both the launcher and logText()
    // reach the log by name.
    log.open();
}

TangoServerProcess::~TangoServerProcess()
{
    stop();
}

bool TangoServerProcess::start(const QHostAddress &unit, quint16 unitPort, QString &error)
{
    stop();
    for (int attempt = 0; attempt < portAttempts; ++attempt) {
        tangoPort = freeLoopbackPort();
        if (tangoPort == 0) {
            error = QStringLiteral("no free loopback port for zrtango");
            return false;
        }
        // Without this, a serving mark left by an earlier server would end the wait below at once.
        log.resize(0);
        QProcess launcher;
        launcher.setProgram(program);
        launcher.setArguments({QStringLiteral("--host"), unit.toString(), QStringLiteral("--port"),
                               QString::number(unitPort), QStringLiteral("--tango-port"), QString::number(tangoPort),
                               QStringLiteral("--tango-listen"), QString::fromLatin1(listenAddress),
                               QStringLiteral("--family"), family()});
        // Both streams append to one file, so neither overwrites what the other wrote.
        launcher.setStandardOutputFile(log.fileName(), QIODevice::Append);
        launcher.setStandardErrorFile(log.fileName(), QIODevice::Append);
        if (!launcher.startDetached(&pid)) {
            error = QStringLiteral("cannot start %1: %2").arg(program, launcher.errorString());
            return false;
        }
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // A server that exits early ends the wait without using up the 30 seconds.
        while (!said.contains(servingMark) && detachedProcess::running(pid) && waited.elapsed() < serveTimeoutMs) {
            QThread::msleep(logPollMs);
            said = logText();
        }
        if (said.contains(servingMark))
            return true;
        stop();
        error = QStringLiteral("zrtango did not serve: %1").arg(QString::fromLocal8Bit(said).trimmed());
    }
    return false;
}

void TangoServerProcess::stop()
{
    detachedProcess::stop(pid, stopTimeoutMs);
}

QString TangoServerProcess::tangoHost() const
{
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(listenAddress)).arg(tangoPort);
}

QString TangoServerProcess::family() const
{
    return QString::fromLatin1(benchFamily);
}

QByteArray TangoServerProcess::logText() const
{
    QFile file(log.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
