#include "BenchSections.h"

#include "BenchModules.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "SimulatorProcess.h"

#include <vector>

namespace {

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

    const QMap<QString, QString> figures = childRun::run(
        {QStringLiteral("--poll-child"), simulator.address().toString(), QString::number(options.pollSeconds)},
        options.pollSeconds * msPerSecond + childSlackMs, error);
    if (figures.isEmpty())
        return false;

    // Each window of a few seconds gives one share of a core; the median of
    // them resists a burst of noise, the total is the whole window's.
    std::vector<double> shares;
    const QStringList windows = figures.value(QStringLiteral("windows")).split(QLatin1Char(','));
    for (const QString &window : windows) {
        const QStringList parts = window.split(QLatin1Char('/'));
        if (parts.size() == 2 && parts.at(1).toDouble() > 0)
            shares.push_back(parts.at(0).toDouble() / parts.at(1).toDouble());
    }
    const double cpu = figures.value(QStringLiteral("cpu_s")).toDouble();
    const double wall = figures.value(QStringLiteral("wall_s")).toDouble();
    if (shares.empty() || wall <= 0) {
        error = QStringLiteral("the polling child gave no windows");
        return false;
    }
    const double share = benchStats::median(shares);
    const int polls = figures.value(QStringLiteral("polls")).toInt();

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
