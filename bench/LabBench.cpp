/*
 * Measures the zrlab workbench against a simulated unit and adds one table row for each measure:
 * CPU while monitoring, latency of a shown change, trend redraw and resident memory. Each
 * measurement runs in a child process through childRun::run(), whose printed figures are checked,
 * reduced to medians or ratios and compared with the targets below. The direct link's CPU and
 * latency are kept and serve as the baseline for the same measures on Tango. Each step returns
 * false with error set when it has no usable figures, which ends the run.
 */
#include "BenchSections.h"

#include "BenchFormat.h"
#include "BenchModules.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "CpuWindows.h"
#include "LabChildren.h"
#include "SimulatorProcess.h"
#include "TangoServerProcess.h"

#include <QStringList>

#include <vector>

namespace {

constexpr double targetCorePercent = 2.0;
constexpr double targetRedrawMs = 5.0;
// The history's storage, and the map and keys around it.
constexpr double targetMemoryRatio = 1.01;
// Added to the time the measurement itself takes, for the child's start-up, first readings and
// settling.
constexpr int childSlackMs = 60000;
constexpr int trendChildTimeoutMs = 120000;
constexpr int memoryChildTimeoutMs = 180000;
// What zrtango may cost the workbench: its events against the direct link's polls.
constexpr double targetTangoCpuRatio = 2.0;
// A change waits up to one poll interval to be read; the rest is the way to the card.
constexpr double targetLatencyOverPollMs = 100.0;
// The latency child gives a change up after 10 s, then pauses up to a poll.
constexpr int changeBoundMs = 11000;
constexpr double latencyPercentile = 0.95;
constexpr int msPerSecond = 1000;
constexpr double secondsPerMinute = 60.0;
constexpr double bytesPerKib = 1024.0;
constexpr int msDecimals = 2;

// Reads a comma-separated list as the children print it. A missing figure arrives as an empty
// string and gives an empty vector, which the callers test before they take a median for the
// verdict.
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

// The order is fixed: mode, unit address, count, then the Tango options. The count is seconds for
// the poll child and changes for the latency child.
QStringList childArguments(const QString &mode, const LabLink &link, int count)
{
    QStringList arguments{mode, link.unit.toString(), QString::number(count)};
    if (link.viaTango()) {
        arguments << QStringLiteral("--via-tango") << link.tangoHost << link.family;
        if (link.serverPid > 0)
            arguments << QStringLiteral("--server-pid") << QString::number(link.serverPid);
    }
    return arguments;
}

// The workbench's CPU while it monitors every module, in a child of its own.
struct Monitoring
{
    // Filled by monitor(); its wallSeconds is above 0 once that has succeeded.
    cpuWindows::Share usage;
    int samples = 0;
    int modules = 0;
    QMap<QString, QString> figures;
    // 1200 samples in 60 s from 10 modules make 2 Hz. Valid only after monitor() returned true,
    // which rules out a zero divisor.
    double hzPerModule() const { return double(samples) / usage.wallSeconds / modules; }
};

// Runs the poll child over the given link and fills result. Both the direct and the Tango
// measurement go through here, so their figures come from the same procedure.
bool monitor(const BenchOptions &options, const LabLink &link, Monitoring &result, QString &error)
{
    // The child's time limit grows with the span: 60 s of polling allow 60 * 1000 + 60000 = 120000
    // ms.
    result.figures = childRun::run(childArguments(QStringLiteral("--lab-poll-child"), link, options.pollSeconds),
                                   options.pollSeconds * msPerSecond + childSlackMs, error);
    if (result.figures.isEmpty() || !cpuWindows::read(result.figures, result.usage, error))
        return false;
    result.samples = result.figures.value(QStringLiteral("samples")).toInt();
    result.modules = result.figures.value(QStringLiteral("modules")).toInt();
    // A missing or unreadable word became 0 above and is caught here. The module count must match
    // too, or the CPU figure would belong to a lighter load than the row's text claims.
    if (result.samples == 0 || result.modules != benchModules::monitoredCount) {
        error = QStringLiteral("the workbench read %1 samples of %2 modules").arg(result.samples).arg(result.modules);
        return false;
    }
    return true;
}

// Takes a share of one core from 0 to 1: 0.01 becomes "0.600 s/min (1.000% of a core)".
QString cpuText(double share)
{
    return QStringLiteral("%1 s/min (%2% of a core)")
        .arg(share * secondsPerMinute, 0, 'f', 3)
        .arg(share * 100.0, 0, 'f', 3);
}

// Leaves the figures in direct for the caller, as measureTangoMonitoring() needs them for its
// ratio.
bool measureMonitoring(const BenchOptions &options, const LabLink &link, BenchTable &table, Monitoring &direct,
                       QString &error)
{
    if (!monitor(options, link, direct, error))
        return false;
    // The verdict uses the median of the windows, while the sample rate comes from the whole span.
    table.addRow({QStringLiteral("CPU of zrlab monitoring %1, trend shown").arg(modulesText()),
                  cpuText(direct.usage.median),
                  QStringLiteral("%1 samples in %2 s, %3 Hz a module; %4 traces in %5 plots")
                      .arg(direct.samples)
                      .arg(direct.usage.wallSeconds, 0, 'f', 1)
                      .arg(direct.hzPerModule(), 0, 'f', 2)
                      .arg(direct.figures.value(QStringLiteral("traces")), direct.figures.value(QStringLiteral("plots"))),
                  QStringLiteral("-"), QStringLiteral("< %1% of a core").arg(targetCorePercent),
                  BenchTable::verdictOf(direct.usage.median * 100.0 < targetCorePercent)});
    return true;
}

bool measureTangoMonitoring(const BenchOptions &options, const LabLink &link, const Monitoring &direct,
                            BenchTable &table, QString &error)
{
    Monitoring tango;
    if (!monitor(options, link, tango, error))
        return false;
    // zrtango's own CPU over the same span: what the unit costs on Tango, besides the workbench.
    const double serverShare = tango.figures.value(QStringLiteral("server_cpu_s")).toDouble() / tango.usage.wallSeconds;
    // Median against median: 1.5% of a core on Tango and 1.0% directly give 1.5, within the
    // target. The server's own share is shown in the row but is not part of the ratio.
    const double ratio = tango.usage.median / direct.usage.median;
    table.addRow({QStringLiteral("CPU of zrlab on Tango monitoring %1, trend shown").arg(modulesText()),
                  cpuText(tango.usage.median),
                  QStringLiteral("direct link %1; zrtango meanwhile %2; %3 samples (%4 SSPD, %5 temperature) "
                                 "in %6 s, %7 Hz a module")
                      .arg(cpuText(direct.usage.median), cpuText(serverShare))
                      .arg(tango.samples)
                      .arg(tango.figures.value(QStringLiteral("sspd_samples")),
                           tango.figures.value(QStringLiteral("temp_samples")))
                      .arg(tango.usage.wallSeconds, 0, 'f', 1)
                      .arg(tango.hzPerModule(), 0, 'f', 2),
                  benchFormat::ratio(ratio), QStringLiteral("<= %1x the direct link").arg(targetTangoCpuRatio),
                  BenchTable::verdictOf(ratio <= targetTangoCpuRatio)});
    return true;
}

// From set currents written at the simulator to the card's label showing them.
struct Latency
{
    // One entry for each change that was shown; the changes that were not are counted in missed
    // and do not enter the median.
    std::vector<double> ms;
    int missed = 0;
    int pollMs = 0;
    double median() const { return benchStats::median(ms); }
    double high() const { return benchStats::percentile(ms, latencyPercentile); }
    QString text() const
    {
        return QStringLiteral("%1 ms (p95 %2)").arg(median(), 0, 'f', 0).arg(high(), 0, 'f', 0);
    }
};

// Has the latency child write set currents one after another and collects the delays it saw. Some
// missed changes are no error here: they stay in latency for the row to judge.
bool measureLatency(const BenchOptions &options, const LabLink &link, Latency &latency, QString &error)
{
    // Allows for every change being missed: 20 changes give 20 * 11000 + 60000 = 280000 ms.
    const QMap<QString, QString> figures =
        childRun::run(childArguments(QStringLiteral("--lab-latency-child"), link, options.changes),
                      options.changes * changeBoundMs + childSlackMs, error);
    if (figures.isEmpty())
        return false;
    latency.ms = numbers(figures.value(QStringLiteral("latency_ms")));
    latency.missed = figures.value(QStringLiteral("missed")).toInt();
    latency.pollMs = figures.value(QStringLiteral("poll_ms")).toInt();
    // With no change shown there is no median, and the row's ratio would have nothing to divide.
    if (latency.ms.empty()) {
        error = QStringLiteral("the workbench showed none of %1 changes").arg(options.changes);
        return false;
    }
    return true;
}

void addLatencyRow(const Latency &tango, const Latency &direct, BenchTable &table)
{
    // The target follows the poll interval the child reported: polls every 500 ms allow a median
    // of 600 ms. One missed change fails the row, however good the median is.
    const double targetMs = tango.pollMs + targetLatencyOverPollMs;
    table.addRow({QStringLiteral("set current changed at the simulator to the SSPD card's label, on Tango"),
                  tango.text(),
                  QStringLiteral("direct link %1; %2 and %3 changes shown, %4 and %5 missed; polls every %6 ms")
                      .arg(direct.text())
                      .arg(tango.ms.size())
                      .arg(direct.ms.size())
                      .arg(tango.missed)
                      .arg(direct.missed)
                      .arg(tango.pollMs),
                  benchFormat::ratio(tango.median() / direct.median()),
                  QStringLiteral("median <= %1 ms (a poll + %2), none missed").arg(targetMs).arg(targetLatencyOverPollMs),
                  BenchTable::verdictOf(tango.median() <= targetMs && tango.missed == 0)});
}

// Takes both Tango measurements from one server, started here on the simulator's address and port.
// It needs the direct figures complete, as both rows divide by them.
bool measureOnTango(const BenchOptions &options, const SimulatorProcess &simulator, const Monitoring &direct,
                    const Latency &directLatency, BenchTable &table, QString &error)
{
    TangoServerProcess server(options.tangoProgram);
    if (!server.start(simulator.address(), simulator.port(), error))
        return false;
    // The unit stays the simulator's address although the window reads through Tango: the latency
    // child writes its set currents straight to the unit on a connection of its own.
    LabLink link;
    link.unit = simulator.address();
    link.tangoHost = server.tangoHost();
    link.family = server.family();
    // Lets the poll child read the server's CPU time before and after its span.
    link.serverPid = server.processId();
    if (!measureTangoMonitoring(options, link, direct, table, error))
        return false;
    Latency tango;
    if (!measureLatency(options, link, tango, error))
        return false;
    addLatencyRow(tango, directLatency, table);
    return true;
}

// Needs no simulator: the child fills an hour of history itself and times redraws of it. The
// verdict is on the total, from the redraw call until the pending events have been processed.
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
    // The medians of data and painting are taken separately, so they need not add up to the median
    // of the total.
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

// Compares how much the child's resident memory grew, once a day of history was filled in and
// drawn, with the bound the history states for that many quantities.
bool measureMemory(const SimulatorProcess &simulator, BenchTable &table, QString &error)
{
    const QMap<QString, QString> figures = childRun::run(
        {QStringLiteral("--lab-memory-child"), simulator.address().toString()}, memoryChildTimeoutMs, error);
    if (figures.isEmpty())
        return false;
    // Taken after the window has read every module and settled, so the window's own memory is not
    // part of the growth.
    const double before = figures.value(QStringLiteral("rss_before_kib")).toDouble();
    const double after = figures.value(QStringLiteral("rss_after_kib")).toDouble();
    // The bound is printed in bytes, the resident sizes in KiB; the ratio needs one unit.
    const double boundKib = figures.value(QStringLiteral("bound_bytes")).toDouble() / bytesPerKib;
    // Missing figures read as 0 and end here, before the division.
    if (before <= 0 || after <= 0 || boundKib <= 0) {
        error = QStringLiteral("the memory child measured nothing");
        return false;
    }
    // Growing from 102400 to 122880 KiB with a bound of 20480 KiB gives exactly 1.0. The target
    // leaves 1% above that.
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

// The steps are chained with &&, so the first failure skips the rest and its error is the one
// reported; rows added before it stay in the table.
bool runLabBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    // Declared first so that it outlives every step: all but the redraw need it running.
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start(benchModules::monitoredModules(), error))
        return false;
    LabLink direct;
    direct.unit = simulator.address();
    Monitoring directCpu;
    Latency directLatency;
    // The direct rows before zrtango starts: it would poll the same simulator meanwhile.
    return measureMonitoring(options, direct, table, directCpu, error)
           && measureLatency(options, direct, directLatency, error)
           && measureOnTango(options, simulator, directCpu, directLatency, table, error)
           && measureRedraw(options, table, error) && measureMemory(simulator, table, error);
}
