#include "LabChildren.h"

#include "BenchModules.h"
#include "CpuWindows.h"
#include "EventTimingApplication.h"
#include "PrivateSettings.h"
#include "ProcessUsage.h"

#include "measure/UnitLink.h"
#include "zrlab/DirectSource.h"
#include "zrlab/HistoryRecorder.h"
#include "zrlab/LocalTimeFile.h"
#include "zrlab/LabWindow.h"
#include "zrlab/TrendView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr qint64 msPerHour = 60 * 60 * 1000;
constexpr qint64 msPerDay = 24 * msPerHour;
constexpr qint64 sampleStepMs = 1000 / History::defaultRateHz;
constexpr double msPerNs = 1e-6;
// The trend as it sits under the cards of a full-screen window.
constexpr int trendWidth = 1400;
constexpr int trendHeight = 520;
constexpr int trendModules = 4;
constexpr int showMs = 300;
// Until every module has given its first reading (under a profiler too).
constexpr int firstReadingsWaitMs = 60000;

// The workbench keeps limits and recent units in its settings: each child's
// own, in a folder that goes with it, leave the user's and other runs' alone.
void isolateSettings()
{
    if (!zrtest::usePrivateSettings(QStringLiteral("zrbench-lab")))
        qFatal("zrbench: no folder for the workbench's settings");
}

// Every module of the unit read at least once: the cards and the trend's
// quantities are all there.
bool waitForReadings(LabWindow &window, int modules)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < firstReadingsWaitMs) {
        int read = 0;
        for (const quint8 address : window.source().addresses())
            read += window.source().status(address).haveReading ? 1 : 0;
        if (read == modules)
            return true;
        cpuWindows::runEventLoopFor(sampleStepMs);
    }
    std::fprintf(stderr, "zrbench: the workbench did not read all %d modules\n", modules);
    return false;
}

QString msList(const std::vector<double> &ms)
{
    QStringList texts;
    for (const double m : ms)
        texts << QString::number(m, 'f', 3);
    return texts.join(QLatin1Char(','));
}

} // namespace

int runLabPollChild(const QHostAddress &address, int seconds)
{
    // As zrlab starts.
    LocalTimeFile::name();
    isolateSettings();
    LabWindow window(address, UnitLink::defaultPort);
    window.show();
    window.start();
    if (!waitForReadings(window, benchModules::monitoredCount))
        return 1;
    int samples = 0;
    QObject::connect(&window.source(), &LabSource::sspdSampled, &window, [&samples] { ++samples; });
    QObject::connect(&window.source(), &LabSource::temperatureSampled, &window, [&samples] { ++samples; });
    cpuWindows::runEventLoopFor(cpuWindows::settleMs);
    samples = 0;
    const QString figures = cpuWindows::measure(seconds);

    QTextStream out(stdout);
    out << figures << " samples=" << samples << " modules=" << window.source().addresses().size()
        << " traces=" << window.trendView()->shown().size() << " plots=" << window.trendView()->plotCount() << "\n";
    return 0;
}

int runLabTrendChild(int redraws)
{
    // As zrlab starts.
    LocalTimeFile::name();
    isolateSettings();
    // The recorder takes its samples from a source; here they are given to it.
    DirectSource source(QHostAddress(QHostAddress::LocalHost), UnitLink::defaultPort);
    HistoryRecorder recorder(source);
    std::mt19937 noise(7);
    std::normal_distribution<float> volts(0.0f, 20e-6f);
    std::poisson_distribution<int> counts(1000);
    const qint64 samplesPerModule = msPerHour / sampleStepMs;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - msPerHour;
    for (qint64 i = 0; i < samplesPerModule; ++i) {
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(startMs + i * sampleStepMs, Qt::UTC);
        for (int address = 1; address <= trendModules; ++address) {
            ZR7SDM0V1_Data_t record{};
            record.current = 10e-6f;
            record.voltage = volts(noise) + 1e-4f * float(std::sin(double(i) / 600.0 + address));
            record.counts = float(counts(noise));
            recorder.recordSspd(quint8(address), at, record);
        }
    }

    // Voltage and counts are the quantities plotted before the user chooses.
    TrendView trend(recorder);
    trend.setWindowMs(msPerHour);
    trend.resize(trendWidth, trendHeight);
    trend.show();
    cpuWindows::runEventLoopFor(showMs);

    auto *app = static_cast<EventTimingApplication *>(QCoreApplication::instance());
    std::vector<double> dataMs;
    std::vector<double> totalMs;
    std::vector<double> paintMs;
    for (int i = 0; i < redraws; ++i) {
        app->startTiming();
        const qint64 paintBefore = app->paintNs();
        QElapsedTimer clock;
        clock.start();
        trend.redraw();
        const qint64 dataNs = clock.nsecsElapsed();
        // The canvases are painted when their update requests are delivered.
        QCoreApplication::processEvents();
        totalMs.push_back(double(clock.nsecsElapsed()) * msPerNs);
        dataMs.push_back(double(dataNs) * msPerNs);
        paintMs.push_back(double(app->paintNs() - paintBefore) * msPerNs);
        app->stopTiming();
    }

    int points = 0;
    for (const TrendExport::Series &series : trend.shown())
        points += series.points.size();
    QTextStream out(stdout);
    out << "total_ms=" << msList(totalMs) << " redraw_ms=" << msList(dataMs) << " paint_ms=" << msList(paintMs)
        << " traces=" << trend.shown().size() << " plots=" << trend.plotCount() << " points=" << points
        << " samples=" << samplesPerModule << "\n";
    return 0;
}

int runLabMemoryChild(const QHostAddress &address)
{
    // As zrlab starts.
    LocalTimeFile::name();
    isolateSettings();
    LabWindow window(address, UnitLink::defaultPort);
    window.show();
    window.start();
    if (!waitForReadings(window, benchModules::monitoredCount))
        return 1;
    cpuWindows::runEventLoopFor(cpuWindows::settleMs);
    const qint64 residentBefore = processUsage::residentKiB();
    const qint64 heapBefore = processUsage::heapInUseBytes();

    // A day at 2 Hz of every quantity the workbench keeps, ending now, as if
    // it had been running since; the live readings go on after it.
    History &history = window.recorder().history();
    const QStringList keys = history.quantities();
    history.clear();
    const qint64 samples = msPerDay / sampleStepMs;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - msPerDay;
    for (qint64 i = 0; i < samples; ++i) {
        for (int k = 0; k < keys.size(); ++k)
            history.append(keys.at(k), startMs + i * sampleStepMs, std::sin(double(i) / 600.0 + k));
    }
    // The whole day in view.
    window.trendView()->setWindowMs(msPerDay);
    window.trendView()->redraw();
    cpuWindows::runEventLoopFor(cpuWindows::settleMs);

    // What the trend keeps of the day besides the history: its drawn points.
    int points = 0;
    for (const TrendExport::Series &series : window.trendView()->shown())
        points += series.points.size();
    QTextStream out(stdout);
    out << "rss_before_kib=" << residentBefore << " rss_after_kib=" << processUsage::residentKiB()
        << " heap_growth_bytes=" << processUsage::heapInUseBytes() - heapBefore << " quantities=" << keys.size()
        << " samples=" << history.size(keys.value(0)) << " own_bytes=" << history.memoryBytes()
        << " bound_bytes=" << History::boundBytes(keys.size()) << " traces=" << window.trendView()->shown().size()
        << " points=" << points << "\n";
    return 0;
}
