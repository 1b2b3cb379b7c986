#ifndef CPUWINDOWS_H
#define CPUWINDOWS_H

#include <QMap>
#include <QString>

// A program's CPU time while it runs its event loop, taken in windows of a
// few seconds: the child measures, the parent reads the figures it printed.
namespace cpuWindows {

// Windows of up to this many seconds; each gives one share of a core.
constexpr int windowSeconds = 5;
// Start-up traffic and the first paints are over by then.
constexpr int settleMs = 1500;

// Runs the event loop, as the program does after start-up, for ms.
void runEventLoopFor(int ms);

// Runs the event loop for seconds in windows and returns the words
// "cpu_s=… wall_s=… windows=cpu/wall,…" for the parent.
QString measure(int seconds);

struct Share
{
    double median = 0; // of the windows' shares of one core (0 to 1)
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

// The child's figures read back; false, with error set, when there are none.
bool read(const QMap<QString, QString> &figures, Share &share, QString &error);

} // namespace cpuWindows

#endif // CPUWINDOWS_H
