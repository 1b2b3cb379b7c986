/*
 * Times writing a temperature table to a simulated module and reading it back, once through the
 * panel's driver and once as bare frames on a raw socket, and judges the driver by the ratio of
 * the two medians. Each call of measure() starts its own simulator, connects both clients to it,
 * lets them take turns, then checks the driver's data with one untimed transfer and adds a row and
 * a note to the table. The entry point runs it pinned to one core, on free cores, or both, as the
 * options ask.
 */
#include "BenchSections.h"

#include "AlternatingRuns.h"
#include "BenchFormat.h"
#include "BenchModules.h"
#include "BenchStats.h"
#include "CorePinning.h"
#include "RawFrameClient.h"
#include "SimulatorProcess.h"

#include "drivers/cZr7TdM0Driver.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <cstring>
#include <memory>

namespace {

constexpr int warmUpTransfers = 10;
// Highest driver median that passes, as a multiple of the raw one: against a raw 4.0 ms the driver
// may take up to 5.0 ms.
constexpr double targetRatio = 1.25;
// The two bytes after the frame header: index of the chunk's first entry, then the number of
// entries.
constexpr int chunkHeaderSize = 2;
constexpr int entrySize = sizeof(ZR7TDM0V1_TempTableEntry_t);
constexpr int chunkBytes = cZr7TdM0Driver::tempTableChunkSize * entrySize;
constexpr int chunkCount = cZr7TdM0Driver::tempTableSize / cZr7TdM0Driver::tempTableChunkSize;
// With a 3-byte frame header and 80 bytes of entries this is 3 + 2 + 80 = 85 bytes; the read
// answer carries no chunk header, hence 3 + 80 = 83. The note under the table spells these sizes
// out as text and has to be kept in step by hand.
constexpr int writeRequestSize = RawFrameClient::headerSize + chunkHeaderSize + chunkBytes;
constexpr int readRequestSize = RawFrameClient::headerSize + chunkHeaderSize;
// The module confirms a written chunk with a bare header and sends a read one back.
constexpr int writeAnswerSize = RawFrameClient::headerSize;
constexpr int readAnswerSize = RawFrameClient::headerSize + chunkBytes;
constexpr int msDecimals = 3;
constexpr double usPerMs = 1000.0;

// The twenty exchanges of one table write and read-back, as bare frames.
bool rawTransfer(RawFrameClient &raw)
{
    using namespace benchModules;
    // Bytes from index 5 on are never set, so the raw client writes a table of zeros.
    quint8 frame[writeRequestSize] = {};
    for (int chunk = 0; chunk < chunkCount; ++chunk) {
        frame[0] = tempAddress;
        frame[1] = cZr7TdM0Driver::codeWriteTempTable;
        // The length byte leaves out the frame header: 2 + 80 = 82 for a write, 2 for a read
        // request.
        frame[2] = chunkHeaderSize + chunkBytes;
        // The position counts entries, not bytes, and must fit in one byte.
        frame[3] = static_cast<quint8>(chunk * cZr7TdM0Driver::tempTableChunkSize);
        frame[4] = cZr7TdM0Driver::tempTableChunkSize;
        // An answer of any other size abandons the whole transfer, so a partial one is not
        // reported as completed.
        if (raw.exchange(frame, writeRequestSize) != writeAnswerSize)
            return false;
    }
    for (int chunk = 0; chunk < chunkCount; ++chunk) {
        frame[0] = tempAddress;
        frame[1] = cZr7TdM0Driver::codeReadTempTable;
        frame[2] = chunkHeaderSize;
        frame[3] = static_cast<quint8>(chunk * cZr7TdM0Driver::tempTableChunkSize);
        frame[4] = cZr7TdM0Driver::tempTableChunkSize;
        if (raw.exchange(frame, readRequestSize) != readAnswerSize)
            return false;
    }
    return true;
}

std::vector<double> inMs(const std::vector<double> &us)
{
    std::vector<double> ms;
    ms.reserve(us.size());
    for (const double value : us)
        ms.push_back(value / usPerMs);
    return ms;
}

bool measure(const BenchOptions &options, bool onOneCore, BenchTable &table, QString &error)
{
    using namespace benchModules;
    // Pinned before the simulator starts, so that it inherits the core.
    std::unique_ptr<CorePinning> pinning;
    // The pinning lasts until measure() returns; being declared before the simulator, it is also
    // released after it.
    if (onOneCore)
        pinning = std::make_unique<CorePinning>();
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start({{tempAddress, QString::fromLatin1(tempType)}}, error))
        return false;

    zrTcpSocketIOInterface transport;
    transport.setAddress(simulator.address());
    transport.setPort(simulator.port());
    cZr7TdM0Driver driver;
    driver.setDevAddress(tempAddress);
    driver.setIOInterface(&transport);
    // Something other than zeros, so that the read-back is worth comparing.
    ZR7TDM0V1_TempTableEntry_t *entries = driver.tempTable();
    // Entry 7 becomes 7 and 3.5. Halves of small integers are exact in a float, and no two entries
    // are alike, so a chunk put in the wrong place shows up.
    for (int i = 0; i < cZr7TdM0Driver::tempTableSize; ++i)
        entries[i] = {{float(i), float(i) * 0.5f}};
    ZR7TDM0V1_TempTableEntry_t written[cZr7TdM0Driver::tempTableSize];
    // The read-back lands in the driver's own table, so the reference has to be a separate copy.
    std::memcpy(written, entries, sizeof written);

    RawFrameClient raw;
    if (!raw.connectTo(simulator.address(), simulator.port())) {
        error = QStringLiteral("the raw client cannot connect to the simulator");
        return false;
    }

    alternatingRuns::Samples panel;
    alternatingRuns::Samples floor;
    // Taking turns within one run exposes both clients to the same machine load, which keeps the
    // ratio meaningful when absolute times drift.
    alternatingRuns::run(
        options.tableTransfers, warmUpTransfers,
        [&driver] { return driver.sendTempTable() && driver.receiveTempTable(); },
        [&raw] { return rawTransfer(raw); }, panel, floor);
    if (panel.us.empty() || floor.us.empty()) {
        error = QStringLiteral("no table transfer completed");
        return false;
    }
    // The raw client writes zeros meanwhile; the panel's last read-back follows its own write.
    driver.sendTempTable();
    // Cleared so that the comparison can succeed only with data that really came back. A failed
    // read counts as a mismatch.
    std::memset(entries, 0, sizeof written);
    const bool readBackMatches = driver.receiveTempTable() && std::memcmp(entries, written, sizeof written) == 0;

    const std::vector<double> panelMs = inMs(panel.us);
    const std::vector<double> floorMs = inMs(floor.us);
    const double panelMedian = benchStats::median(panelMs);
    const double floorMedian = benchStats::median(floorMs);
    const double ratio = panelMedian / floorMedian;
    const QString unit = QStringLiteral("ms");
    // The label follows whether the pinning took effect, not whether it was asked for.
    const QString where = pinning && pinning->active() ? QStringLiteral("one core") : QStringLiteral("free cores");
    // The verdict needs both the ratio within target and a matching read-back. Missing either
    // marks the row but measure() still returns true; false is kept for runs that gave no figures.
    table.addRow({QStringLiteral("temperature table write + read-back, %1").arg(where),
                  benchFormat::medianAndP90(panelMedian, benchStats::percentile(panelMs, 0.9), unit, msDecimals),
                  QStringLiteral("raw socket %1")
                      .arg(benchFormat::medianAndP90(floorMedian, benchStats::percentile(floorMs, 0.9), unit,
                                                     msDecimals)),
                  benchFormat::ratio(ratio), QStringLiteral("<= %1x").arg(targetRatio),
                  BenchTable::verdictOf(ratio <= targetRatio && readBackMatches)});
    table.addNote(QStringLiteral("table (%1): %2 transfers per client, in turn, each 10 x (85 B out, 3 B back) "
                                 "then 10 x (5 B out, 83 B back); %3 + %4 failed; read-back %5")
                      .arg(where)
                      .arg(options.tableTransfers)
                      .arg(panel.failures)
                      .arg(floor.failures)
                      .arg(readBackMatches ? QStringLiteral("matches") : QStringLiteral("DIFFERS")));
    return true;
}

} // namespace

bool runTempTableBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    // A failed one-core run ends the section with its error, and the free-core run is then
    // skipped.
    if (options.onOneCore() && !measure(options, true, table, error))
        return false;
    return !options.onFreeCores() || measure(options, false, table, error);
}
