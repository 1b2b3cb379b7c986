/*
 * Measures how much CPU a synchronous read burns while it waits for a module that never answers.
 * One answering module is read first to open the connection; after that, timeouts on the silent
 * address alternate with a busy loop of the same length. Both are expressed as CPU seconds per
 * wall second and reduced to medians for the table. The CPU time is that of this process alone, so
 * the simulator's share stays out.
 */
#include "BenchSections.h"

#include "BenchModules.h"
#include "BenchStats.h"
#include "ProcessUsage.h"
#include "SimulatorProcess.h"

#include "drivers/cZr7SdM0Driver.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <vector>

namespace {

// An odd count gives the median a middle value, so a single disturbed wait does not decide the
// result.
constexpr int waitCount = 3;
constexpr double targetCpuPerSecond = 0.02;
constexpr int cpuDecimals = 4;

// What waiting used to be: processing events in a loop that never sleeps.
void spinFor(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents();
}

QString cpuPerSecond(double value)
{
    return QStringLiteral("%1 s/s").arg(value, 0, 'f', cpuDecimals);
}

} // namespace

bool runSilentWaitBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    using namespace benchModules;
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start({{sspdAddress, QString::fromLatin1(sspdType)}}, error))
        return false;

    zrTcpSocketIOInterface transport;
    transport.setAddress(simulator.address());
    transport.setPort(simulator.port());
    cZr7SdM0Driver answering;
    answering.setDevAddress(sspdAddress);
    answering.setIOInterface(&transport);
    // Both drivers share one transport, so the connection opened by the answering one also serves
    // the silent one. The silent address is not among the modules given to the simulator.
    cZr7SdM0Driver silent;
    silent.setDevAddress(silentAddress);
    silent.setIOInterface(&transport);

    // Connected, so that every wait below is a pure wait for a silent module.
    bool ok = false;
    answering.deviceData()->readSync(&ok);
    if (!ok) {
        error = QStringLiteral("the simulator does not answer");
        return false;
    }

    std::vector<double> waiting;
    std::vector<double> spinning;
    int answeredBySilence = 0;
    for (int i = 0; i < waitCount; ++i) {
        QElapsedTimer wall;
        // getrusage counts from the start of the process, so the cost of the wait is the
        // difference of two readings.
        const double cpuBefore = processUsage::cpuSeconds();
        wall.start();
        silent.deviceData()->readSync(&ok);
        // Kept so that the spinning loop below runs for as long as this wait did.
        const qint64 waitedMs = wall.elapsed();
        // Nanoseconds keep the divisor precise. For example, 0.01 s of CPU over 0.5 s of wall time
        // is 0.02, which just meets the target.
        waiting.push_back((processUsage::cpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9));
        if (ok)
            ++answeredBySilence;

        const double spinBefore = processUsage::cpuSeconds();
        wall.restart();
        spinFor(waitedMs);
        spinning.push_back((processUsage::cpuSeconds() - spinBefore) / (double(wall.nsecsElapsed()) / 1e9));
    }
    // One answer is enough to void the run: that sample would be a round trip, not a wait.
    if (answeredBySilence > 0) {
        error = QStringLiteral("the silent module answered");
        return false;
    }

    const double waitMedian = benchStats::median(waiting);
    const double spinMedian = benchStats::median(spinning);
    // The ratio to the spinning loop is shown for comparison only; the verdict uses the absolute
    // CPU figure.
    table.addRow({QStringLiteral("CPU per second of waiting on a silent module"), cpuPerSecond(waitMedian),
                  QStringLiteral("spinning wait %1").arg(cpuPerSecond(spinMedian)),
                  QStringLiteral("%1x").arg(waitMedian / spinMedian, 0, 'f', 4),
                  QStringLiteral("<= %1 s/s").arg(targetCpuPerSecond),
                  BenchTable::verdictOf(waitMedian <= targetCpuPerSecond)});
    table.addNote(QStringLiteral("silent wait: %1 readSync timeouts of %2 ms each, user+sys CPU per wall second")
                      .arg(waitCount)
                      .arg(AbstractDriver::answerTimeoutMs));
    return true;
}
