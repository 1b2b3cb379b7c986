/*
 * Polls one module many times in a single process and reports how the heap develops, to show
 * whether polling leaks. A warm-up comes first and sets the baseline; the remaining polls run in
 * batches, with the heap printed after each. Progress goes to standard output, and a simulator
 * that fails to start is reported on standard error. The exit code tells only whether every poll
 * was answered; heap growth is left for the reader to judge.
 */
#include "BenchSections.h"

#include "BenchModules.h"
#include "ProcessUsage.h"
#include "SimulatorProcess.h"

#include "drivers/cZr7SdM0Driver.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QTextStream>

#include <algorithm>

namespace {

// A tenth of the run, at least this many polls, warms the heap up: pools,
// caches and the socket's buffers reach their working size.
constexpr int minWarmUpPolls = 1000;
// A divisor: the warm-up is total / 10.
constexpr int warmUpShare = 10;
constexpr int checkpointCount = 10;

// Under valgrind the C allocator is replaced and reports nothing: then only
// the heap profiler can tell.
QString heapText(qint64 bytes)
{
    return bytes > 0 ? QStringLiteral("%1 B").arg(bytes) : QStringLiteral("unknown");
}

} // namespace

int runSoak(const BenchOptions &options)
{
    using namespace benchModules;
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString error;
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start({{sspdAddress, QString::fromLatin1(sspdType)}}, error)) {
        err << "zrbench: " << error << "\n";
        return 1;
    }

    zrTcpSocketIOInterface transport;
    transport.setAddress(simulator.address());
    transport.setPort(simulator.port());
    cZr7SdM0Driver driver;
    driver.setDevAddress(sspdAddress);
    driver.setIOInterface(&transport);

    int unanswered = 0;
    // An unanswered poll is counted and the run goes on, so one lost answer does not end a long
    // soak.
    const auto poll = [&driver, &unanswered] {
        bool ok = false;
        driver.deviceData()->readSync(&ok);
        if (!ok)
            ++unanswered;
    };

    const int total = options.soakPolls;
    // 50000 polls give a warm-up of 5000, and 5000 polls give the minimum of 1000. A run of 600 is
    // all warm-up, as the outer min caps it at the total.
    const int warmUp = std::min(total, std::max(minWarmUpPolls, total / warmUpShare));
    out << "soak: " << total << " polls (readSync of deviceData) against the simulator at "
        << simulator.address().toString() << "\n";
    // The stream's own buffers are allocated by the first flush: before the baseline.
    out.flush();
    for (int i = 0; i < warmUp; ++i)
        poll();
    const qint64 heapAfterWarmUp = processUsage::heapInUseBytes();
    out << "soak: warm-up of " << warmUp << " polls ended at " << qRound64(processUsage::ageMs())
        << " ms of process age; heap in use " << heapText(heapAfterWarmUp) << ", VmRSS "
        << processUsage::residentKiB() << " KiB\n";
    out.flush();

    qint64 highest = heapAfterWarmUp;
    // At least 1, or the loop below would never advance when fewer than ten polls remain. 50000
    // polls leave 45000 after the warm-up, so a batch is 4500.
    const int step = std::max(1, (total - warmUp) / checkpointCount);
    int done = warmUp;
    while (done < total) {
        // The last batch takes only what is left. With 10005 polls, ten batches of 900 follow the
        // warm-up of 1000, and an eleventh does the remaining 5.
        const int calls = std::min(step, total - done);
        for (int i = 0; i < calls; ++i)
            poll();
        done += calls;
        const qint64 heap = processUsage::heapInUseBytes();
        highest = std::max(highest, heap);
        out << "soak: " << done << " polls: heap in use " << heapText(heap) << "\n";
        out.flush();
    }

    const qint64 heapAtEnd = processUsage::heapInUseBytes();
    // Keeps the division below valid when the warm-up used up the whole run.
    const int measured = std::max(1, total - warmUp);
    out << "soak: end: heap in use " << heapText(heapAtEnd) << ", highest after warm-up " << heapText(highest);
    // Growth is printed only when both readings are known; a difference from an unknown baseline
    // would mean nothing.
    if (heapAtEnd > 0 && heapAfterWarmUp > 0) {
        // Growth of 4500 B over 45000 polls prints as 0.1000 B per poll. The figure is negative
        // when the heap shrank.
        out << "; growth after warm-up " << (heapAtEnd - heapAfterWarmUp) << " B ("
            << QString::number(double(heapAtEnd - heapAfterWarmUp) / measured, 'f', 4) << " B per poll)";
    }
    out << ", VmRSS " << processUsage::residentKiB() << " KiB; " << unanswered << " unanswered\n";
    return unanswered == 0 ? 0 : 1;
}
