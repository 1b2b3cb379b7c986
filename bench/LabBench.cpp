#include "BenchSections.h"

#include "BenchFormat.h"
#include "BenchModules.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "CpuWindows.h"
#include "SimulatorProcess.h"

#include <QStringList>

#include <vector>

namespace {

constexpr double targetCorePercent = 2.0;
constexpr double targetRedrawMs = 5.0;
// The history's storage, and the map and keys around it.
constexpr double targetMemoryRatio = 1.01;
constexpr int childSlackMs = 60000;
constexpr int trendChildTimeoutMs = 120000;
constexpr int memoryChildTimeoutMs = 180000;
constexpr int msPerSecond = 1000;
constexpr double secondsPerMinute = 60.0;
constexpr double bytesPerKib = 1024.0;
constexpr int msDecimals = 2;

std::vector<double> numbers(const QString &list)
{
    std::vector<double> values;
    for (const QString &text : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        values.push_back(text.toDouble());
    return values;
}

QString modulesText()
{
    return QStringLiteral("%1 SSPD + %2 temperature modules")
        .arg(benchModules::monitoredSspdCount)
        .arg(benchModules::monitoredTempCount);
}

bool measureMonitoring(const BenchOptions &options, const SimulatorProcess &simulator, BenchTable &table,
                       QString &error)
{
    const QMap<QString, QString> figures = childRun::run(
        {QStringLiteral("--lab-poll-child"), simulator.address().toString(), QString::number(options.pollSeconds)},
        options.pollSeconds * msPerSecond + childSlackMs, error);
    cpuWindows::Share usage;
    if (figures.isEmpty() || !cpuWindows::read(figures, usage, error))
        return false;
    const int samples = figures.value(QStringLiteral("samples")).toInt();
    const int modules = figures.value(QStringLiteral("modules")).toInt();
    if (samples == 0 || modules != benchModules::monitoredCount) {
        error = QStringLiteral("the workbench read %1 samples of %2 modules").arg(samples).arg(modules);
        return false;
    }
    table.addRow({QStringLiteral("CPU of zrlab monitoring %1, trend shown").arg(modulesText()),
                  QStringLiteral("%1 s/min (%2% of a core)")
                      .arg(usage.median * secondsPerMinute, 0, 'f', 3)
                      .arg(usage.median * 100.0, 0, 'f', 3),
                  QStringLiteral("%1 samples in %2 s, %3 Hz a module; %4 traces in %5 plots")
                      .arg(samples)
                      .arg(usage.wallSeconds, 0, 'f', 1)
                      .arg(double(samples) / usage.wallSeconds / modules, 0, 'f', 2)
                      .arg(figures.value(QStringLiteral("traces")), figures.value(QStringLiteral("plots"))),
                  QStringLiteral("-"), QStringLiteral("< %1% of a core").arg(targetCorePercent),
                  BenchTable::verdictOf(usage.median * 100.0 < targetCorePercent)});
    return true;
}

bool measureRedraw(const BenchOptions &options, BenchTable &table, QString &error)
{
    const QMap<QString, QString> figures = childRun::run(
        {QStringLiteral("--lab-trend-child"), QString::number(options.redraws)}, trendChildTimeoutMs, error);
    if (figures.isEmpty())
        return false;
    const std::vector<double> total = numbers(figures.value(QStringLiteral("total_ms")));
    if (total.empty()) {
        error = QStringLiteral("the trend child timed no redraw");
        return false;
    }
    const double median = benchStats::median(total);
    table.addRow({QStringLiteral("trend redraw, %1 traces over 1 h at 2 Hz (%2 samples each)")
                      .arg(figures.value(QStringLiteral("traces")), figures.value(QStringLiteral("samples"))),
                  benchFormat::medianAndP90(median, benchStats::percentile(total, 0.9), QStringLiteral("ms"),
                                            msDecimals),
                  QStringLiteral("data %1 ms + painting %2 ms; %3 points drawn in %4 plots")
                      .arg(benchStats::median(numbers(figures.value(QStringLiteral("redraw_ms")))), 0, 'f', msDecimals)
                      .arg(benchStats::median(numbers(figures.value(QStringLiteral("paint_ms")))), 0, 'f', msDecimals)
                      .arg(figures.value(QStringLiteral("points")), figures.value(QStringLiteral("plots"))),
                  QStringLiteral("-"), QStringLiteral("< %1 ms").arg(targetRedrawMs),
                  BenchTable::verdictOf(median < targetRedrawMs)});
    table.addNote(QStringLiteral("trend redraw: %1 redraws, each with the paint it asks for").arg(total.size()));
    return true;
}

bool measureMemory(const SimulatorProcess &simulator, BenchTable &table, QString &error)
{
    const QMap<QString, QString> figures = childRun::run(
        {QStringLiteral("--lab-memory-child"), simulator.address().toString()}, memoryChildTimeoutMs, error);
    if (figures.isEmpty())
        return false;
    const double before = figures.value(QStringLiteral("rss_before_kib")).toDouble();
    const double after = figures.value(QStringLiteral("rss_after_kib")).toDouble();
    const double boundKib = figures.value(QStringLiteral("bound_bytes")).toDouble() / bytesPerKib;
    if (before <= 0 || after <= 0 || boundKib <= 0) {
        error = QStringLiteral("the memory child measured nothing");
        return false;
    }
    const double ratio = (after - before) / boundKib;
    table.addRow({QStringLiteral("zrlab resident memory (VmRSS), %1, 24 h of history").arg(modulesText()),
                  benchFormat::mebibytes(after),
                  QStringLiteral("+%1 (heap +%2) for %3 quantities (window alone %4); history bound %5; "
                                 "%6 points drawn in %7 traces")
                      .arg(benchFormat::mebibytes(after - before),
                           benchFormat::mebibytes(figures.value(QStringLiteral("heap_growth_bytes")).toDouble()
                                                  / bytesPerKib),
                           figures.value(QStringLiteral("quantities")), benchFormat::mebibytes(before),
                           benchFormat::mebibytes(boundKib), figures.value(QStringLiteral("points")),
                           figures.value(QStringLiteral("traces"))),
                  benchFormat::ratio(ratio), QStringLiteral("growth <= %1x the bound").arg(targetMemoryRatio),
                  BenchTable::verdictOf(ratio <= targetMemoryRatio)});
    return true;
}

} // namespace

bool runLabBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start(benchModules::monitoredModules(), error))
        return false;
    return measureMonitoring(options, simulator, table, error) && measureRedraw(options, table, error)
           && measureMemory(simulator, table, error);
}
