/*
 * Checks on and ends a process by its pid alone, with signal 0 and the state letter in /proc.
 */
#include "DetachedProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace detachedProcess {

namespace {

constexpr int pollMs = 5;

} // namespace

bool running(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    // Ended but not yet reaped by whoever adopted it: a zombie ("pid (name) Z ...").
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The pid answered the signal but its state cannot be read: count it as running.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The name may itself hold parentheses, so the last one ends it; the state letter follows
    // after a space.
    const int nameEnd = line.lastIndexOf(')');
    return nameEnd < 0 || line.mid(nameEnd + 2, 1) != "Z";
}

void stop(qint64 &pid, int timeoutMs)
{
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGTERM);
    QElapsedTimer waited;
    waited.start();
    while (running(pid) && waited.elapsed() < timeoutMs)
        QThread::msleep(pollMs);
    if (running(pid))
        ::kill(pid_t(pid), SIGKILL);
    pid = 0;
}

} // namespace detachedProcess
