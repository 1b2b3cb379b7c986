/*
 * Compares the time of one request through the driver and its transport with the same request over
 * a bare socket. Both clients talk to the same simulator and take turns, so disturbances on the
 * machine tend to hit both alike. The measurement can run with everything on one core, with free
 * cores, or both, and each variant adds its own row and note.
 */
#include "BenchSections.h"

#include "AlternatingRuns.h"
#include "BenchFormat.h"
#include "BenchModules.h"
#include "BenchStats.h"
#include "CorePinning.h"
#include "RawFrameClient.h"
#include "SimulatorProcess.h"

#include "drivers/cZr7SdM0Driver.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <memory>

namespace {

constexpr int warmUpCalls = 200;
constexpr double targetRatio = 1.25;
// The size of a complete data answer; a frame of another size is not accepted as one.
constexpr int dataAnswerSize = RawFrameClient::headerSize + sizeof(ZR7SDM0V1_Data_t);
constexpr int usDecimals = 1;
constexpr double usPerSecond = 1e6;

// Runs one variant from start to finish with its own simulator, transport and raw connection, so
// nothing carries over between variants. Returns false with error set, and adds no row, when a
// step fails.
bool measure(const BenchOptions &options, bool onOneCore, BenchTable &table, QString &error)
{
    using namespace benchModules;
    // Pinned before the simulator starts, so that it inherits the core.
    std::unique_ptr<CorePinning> pinning;
    // Declared ahead of the simulator, the pinning is also destroyed after it.
    if (onOneCore)
        pinning = std::make_unique<CorePinning>();
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start({{sspdAddress, QString::fromLatin1(sspdType)}}, error))
        return false;

    zrTcpSocketIOInterface transport;
    transport.setAddress(simulator.address());
    transport.setPort(simulator.port());
    cZr7SdM0Driver driver;
    driver.setDevAddress(sspdAddress);
    driver.setIOInterface(&transport);

    RawFrameClient raw;
    if (!raw.connectTo(simulator.address(), simulator.port())) {
        error = QStringLiteral("the raw client cannot connect to the simulator");
        return false;
    }
    const quint8 request[] = {sspdAddress, cZr7SdM0Driver::codeData, 0};

    alternatingRuns::Samples panel;
    alternatingRuns::Samples floor;
    // Each callable reports whether its exchange was answered: the driver through readSync's flag,
    // the raw client through the frame size.
    alternatingRuns::run(
        options.roundTrips, warmUpCalls,
        [&driver] {
            bool ok = false;
            driver.deviceData()->readSync(&ok);
            return ok;
        },
        [&raw, &request] { return raw.exchange(request, sizeof request) == dataAnswerSize; }, panel, floor);
    // The medians and the divisions by the sample count below need at least one sample from each
    // client.
    if (panel.us.empty() || floor.us.empty()) {
        error = QStringLiteral("no round trip was answered");
        return false;
    }

    const double panelMedian = benchStats::median(panel.us);
    const double floorMedian = benchStats::median(floor.us);
    // The limit is inclusive: 50 µs against a floor of 40 µs is 1.25 and still passes.
    const double ratio = panelMedian / floorMedian;
    const QString unit = QStringLiteral("µs");
    // The label follows what pinning achieved, not what was asked for, so a failed pinning is
    // reported as free cores.
    const QString where = pinning && pinning->active() ? QStringLiteral("one core") : QStringLiteral("free cores");
    table.addRow({QStringLiteral("round trip, readSync of deviceData, %1").arg(where),
                  benchFormat::medianAndP90(panelMedian, benchStats::percentile(panel.us, 0.9), unit, usDecimals),
                  QStringLiteral("raw socket %1")
                      .arg(benchFormat::medianAndP90(floorMedian, benchStats::percentile(floor.us, 0.9), unit,
                                                     usDecimals)),
                  benchFormat::ratio(ratio), QStringLiteral("<= %1x").arg(targetRatio),
                  BenchTable::verdictOf(ratio <= targetRatio)});
    // CPU time is spread over the timed samples: 0.02 s over 1000 samples shows as 20.0 µs.
    table.addNote(QStringLiteral("round trip (%1): %2 requests per client, in turn; client CPU %3 µs vs %4 µs "
                                 "per exchange; %5 + %6 unanswered")
                      .arg(where)
                      .arg(options.roundTrips)
                      .arg(panel.cpuSeconds * usPerSecond / double(panel.us.size()), 0, 'f', 1)
                      .arg(floor.cpuSeconds * usPerSecond / double(floor.us.size()), 0, 'f', 1)
                      .arg(panel.failures)
                      .arg(floor.failures));
    return true;
}

} // namespace

// The pinned variant comes first, and its failure ends the section. A variant that the options
// leave out counts as success.
bool runRoundTripBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    if (options.onOneCore() && !measure(options, true, table, error))
        return false;
    return !options.onFreeCores() || measure(options, false, table, error);
}
