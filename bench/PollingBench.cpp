/*
 * Measures what steady polling costs in CPU time. It starts a simulator with one SSPD module, runs
 * a child process that polls it for the chosen number of seconds, and turns the figures the child
 * hands back into one table row and one note. A failure at any step returns false before the table
 * is touched.
 */
#include "BenchSections.h"

#include "BenchModules.h"
#include "ChildRun.h"
#include "CpuWindows.h"
#include "SimulatorProcess.h"

namespace {

// In percent, so it is compared with share * 100, not with the bare fraction.
constexpr double targetCorePercent = 0.5;
constexpr double secondsPerMinute = 60.0;
constexpr int childSlackMs = 60000;
constexpr int msPerSecond = 1000;

} // namespace

bool runPollingBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    using namespace benchModules;
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start({{sspdAddress, QString::fromLatin1(sspdType)}}, error))
        return false;

    // The time limit is the polling time plus a minute of slack: 10 s of polling allows 70000 ms.
    const QMap<QString, QString> figures = childRun::run(
        {QStringLiteral("--poll-child"), simulator.address().toString(), QString::number(options.pollSeconds)},
        options.pollSeconds * msPerSecond + childSlackMs, error);
    if (figures.isEmpty())
        return false;

    cpuWindows::Share usage;
    if (!cpuWindows::read(figures, usage, error))
        return false;
    // A fraction of one core. A median of 0.004 prints as 0.240 s/min and 0.400%, and passes
    // because 0.4 is below 0.5.
    const double share = usage.median;
    const double cpu = usage.cpuSeconds;
    const double wall = usage.wallSeconds;
    const int polls = figures.value(QStringLiteral("polls")).toInt();

    // The verdict rests on the median alone; total CPU over total wall time is shown beside it for
    // comparison.
    table.addRow({QStringLiteral("CPU while polling one SSPD page"),
                  QStringLiteral("%1 s/min (%2% of a core)")
                      .arg(share * secondsPerMinute, 0, 'f', 3)
                      .arg(share * 100.0, 0, 'f', 3),
                  QStringLiteral("whole window %1 s/min, %2 polls in %3 s")
                      .arg(cpu / wall * secondsPerMinute, 0, 'f', 3)
                      .arg(polls)
                      .arg(wall, 0, 'f', 1),
                  QStringLiteral("-"), QStringLiteral("< %1% of a core").arg(targetCorePercent),
                  BenchTable::verdictOf(share * 100.0 < targetCorePercent)});
    table.addNote(QStringLiteral("polling: measured over %1 s in windows of up to 5 s, scaled to a minute%2")
                      .arg(options.pollSeconds)
                      .arg(options.pollSeconds < secondsPerMinute ? QStringLiteral(" (--full-minute for 60 s)")
                                                                   : QString()));
    return true;
}
