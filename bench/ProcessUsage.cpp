/*
 * Reads CPU time, memory and process age from getrusage, the /proc files and the C allocator. The
 * functions keep no state, so a caller measures a span by calling twice and subtracting. The two
 * that parse a stat file find their fields by counting from the end of the command name.
 */
#include "ProcessUsage.h"

#include <QFile>
#include <QList>
#include <QByteArray>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace processUsage {

namespace {

// Field 22 of /proc/self/stat counts from 1; after the ") " that ends the
// command name, the fields start at number 3.
constexpr int startTimeField = 22;
// User and system time follow each other, so a list long enough for field 15 also holds field 14.
constexpr int userTimeField = 14;
constexpr int systemTimeField = 15;
constexpr int firstFieldAfterName = 3;

double secondsOf(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

double cpuSeconds()
{
    rusage usage {};
    // Failure gives 0.0 here, not the -1 that the /proc readers return.
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0.0;
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1.0;
    const QByteArray statText = stat.readAll();
    // The last ')' is searched for because the command name may itself hold spaces and
    // parentheses, which would shift fields counted from the front.
    const int nameEnd = statText.lastIndexOf(')');
    if (nameEnd < 0)
        return -1.0;
    const QList<QByteArray> fields = statText.mid(nameEnd + 2).split(' ');
    // Field 15 lands at index 12 of the split list, since its first entry is field 3.
    const int system = systemTimeField - firstFieldAfterName;
    if (fields.size() <= system)
        return -1.0;
    const double ticks = fields.at(userTimeField - firstFieldAfterName).toDouble() + fields.at(system).toDouble();
    // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // /proc files report a size of 0, so atEnd() is true at once: read it whole.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:")) {
            // simplified() turns the tabs and runs of spaces into single spaces, so the number is
            // the second part.
            const QList<QByteArray> parts = line.simplified().split(' ');
            return parts.size() >= 2 ? parts.at(1).toLongLong() : -1;
        }
    }
    return -1;
}

double ageMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1.0;
    const QByteArray statText = stat.readAll();
    const int nameEnd = statText.lastIndexOf(')');
    if (nameEnd < 0)
        return -1.0;
    const QList<QByteArray> fields = statText.mid(nameEnd + 2).split(' ');
    const int index = startTimeField - firstFieldAfterName;
    if (fields.size() <= index)
        return -1.0;
    // The start time and the uptime both count from boot, so their difference is the age. With 100
    // ticks per second, an uptime of 5000.25 s and a start at tick 500000 give 250 ms.
    const double startTicks = fields.at(index).toDouble();
    const double upSeconds = uptime.readAll().split(' ').value(0).toDouble();
    return upSeconds * 1000.0 - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

qint64 heapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps on their own are counted in hblkhd, not in uordblks, so both
    // are needed.
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

} // namespace processUsage
