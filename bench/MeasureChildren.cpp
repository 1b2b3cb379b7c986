/*
 * The child sides of the poller and history figures, and the link opening that the benches share
 * with them. The poll child opens a link, lets a poller settle and then counts samples while CPU
 * time is measured. The history child fills a History between two readings of the process's
 * memory. Both print their figures as one line on stdout, and messages about failure go to stderr,
 * out of the way of whoever reads the words.
 */
#include "MeasureChildren.h"

#include "BenchModules.h"
#include "CpuWindows.h"
#include "ProcessUsage.h"

#include "measure/History.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

constexpr qint64 bytesPerKib = 1024;
constexpr double msPerNs = 1e-6;
// The keys the workbench and the log give an SSPD module's numbers.
const char *const sspdQuantities[] = {"current_uA", "voltage_mV", "counts"};

constexpr int connectWaitMs = 10000;

} // namespace

bool openLink(UnitLink &link)
{
    // Other states pass by without ending the wait; the timer limits it to 10 s. The result is
    // asked of the link itself, so a time-out and a lost link both give false.
    QEventLoop loop;
    QObject::connect(&link, &UnitLink::stateChanged, &loop, [&loop, &link] {
        if (link.isConnected() || link.state() == UnitLink::State::Lost)
            loop.quit();
    });
    QTimer::singleShot(connectWaitMs, &loop, &QEventLoop::quit);
    link.open();
    loop.exec();
    return link.isConnected();
}

int runMeasurePollChild(const QHostAddress &address, int seconds)
{
    UnitLink link(address, UnitLink::defaultPort);
    if (!openLink(link)) {
        std::fprintf(stderr, "zrbench: the poller's link did not open: %s\n", qPrintable(link.errorText()));
        return 1;
    }
    Poller poller(link);
    int samples = 0;
    QObject::connect(&poller, &Poller::sspdSampled, &poller, [&samples] { ++samples; });
    QObject::connect(&poller, &Poller::temperatureSampled, &poller, [&samples] { ++samples; });
    poller.start();
    cpuWindows::runEventLoopFor(cpuWindows::settleMs);
    // Cleared after settling, so that the samples cover the same time as the CPU windows and leave
    // out the poller's start.
    samples = 0;
    const QString figures = cpuWindows::measure(seconds);

    QTextStream out(stdout);
    out << figures << " samples=" << samples << " modules=" << poller.addresses().size()
        << " interval_ms=" << poller.interval() << "\n";
    return 0;
}

int runHistoryChild()
{
    QStringList keys;
    for (int address = 1; address <= benchModules::monitoredCount; ++address) {
        for (const char *quantity : sspdQuantities)
            keys << QStringLiteral("m%1_%2").arg(address).arg(QLatin1String(quantity));
    }
    const int perQuantity = History::defaultCapacity;
    const qint64 stepMs = 1000 / History::defaultRateHz;

    // Read after the keys are built, so that this list is not counted as the history's memory.
    const qint64 heapBefore = processUsage::heapInUseBytes();
    const qint64 residentBefore = processUsage::residentKiB();
    QElapsedTimer filling;
    filling.start();
    {
        // The history must still be alive when the memory is read again, which is why the readings
        // and the output stand inside this block.
        History history;
        // As the poller fills it: every quantity at each moment, a day ending now.
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - perQuantity * stepMs;
        // At 2 Hz a step is 500 ms, and the last sample lies one step before now.
        for (int i = 0; i < perQuantity; ++i) {
            const qint64 timeMs = startMs + i * stepMs;
            for (int k = 0; k < keys.size(); ++k)
                history.append(keys.at(k), timeMs, std::sin(0.001 * i + k));
        }
        const double fillMs = double(filling.nsecsElapsed()) * msPerNs;
        const qint64 heapAfter = processUsage::heapInUseBytes();
        const qint64 residentAfter = processUsage::residentKiB();

        QTextStream out(stdout);
        out << "quantities=" << history.quantities().size() << " samples=" << history.size(keys.first())
            << " own_bytes=" << history.memoryBytes()
            << " bound_bytes=" << History::boundBytes(keys.size())
            << " heap_bytes=" << heapAfter - heapBefore
            << " rss_bytes=" << (residentAfter - residentBefore) * bytesPerKib
            << " fill_ms=" << QString::number(fillMs, 'f', 1) << "\n";
    }
    return 0;
}
