#include "LabChildren.h"

#include "BenchModules.h"
#include "CpuWindows.h"
#include "EventTimingApplication.h"
#include "LabelPaint.h"
#include "PrivateSettings.h"
#include "ProcessUsage.h"
#include "RawFrameClient.h"

#include "drivers/PhysicalUnits.h"
#include "drivers/cZr7SdM0Driver.h"
#include "measure/UnitLink.h"
#include "zrlab/DirectSource.h"
#include "zrlab/HistoryRecorder.h"
#include "zrlab/LabQuantities.h"
#include "zrlab/LocalTimeFile.h"
#include "zrlab/LabWindow.h"
#include "zrlab/SspdCard.h"
#include "zrlab/TangoSource.h"
#include "zrlab/TrendView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QStringList>
#include <QTextStream>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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
// The latency child's set currents: a step more each change, so that each
// change shows a text of its own (a missed one cannot pass for the next),
// starting again after stepsUp, at 10 uA, far below the critical current.
constexpr double changeStepUa = 0.1;
constexpr int stepsUp = 100;
using PhysicalUnits::amperesPerMicroampere;
// A change not shown by then is counted as missed: many poll intervals.
constexpr int changeWaitMs = 10000;
constexpr unsigned phaseSeed = 11;
const char *const currentLabelName = "lbCurrent";
const char *const currentKey = "current_uA";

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

// The unit directly, as zrlab opens it, or zrtango's devices without a database.
std::unique_ptr<LabWindow> openWindow(const LabLink &link)
{
    if (!link.viaTango())
        return std::make_unique<LabWindow>(link.unit, UnitLink::defaultPort);
    TangoSource::Target target;
    target.tangoHost = link.tangoHost;
    target.family = link.family;
    target.database = false;
    return std::make_unique<LabWindow>(new TangoSource(target));
}

// The set current written on a connection of its own, as another client of
// the unit would; true once the simulator acknowledged it.
bool writeCurrent(RawFrameClient &unit, float amperes)
{
    quint8 request[RawFrameClient::headerSize + sizeof(float)] = {benchModules::sspdAddress,
                                                                    cZr7SdM0Driver::codeSetCurrent, sizeof(float)};
    quint32 bits = 0;
    std::memcpy(&bits, &amperes, sizeof bits);
    qToLittleEndian(bits, request + RawFrameClient::headerSize);
    return unit.exchange(request, sizeof request) == RawFrameClient::headerSize;
}

QString msList(const std::vector<double> &ms)
{
    QStringList texts;
    for (const double m : ms)
        texts << QString::number(m, 'f', 3);
    return texts.join(QLatin1Char(','));
}

} // namespace

int runLabPollChild(const LabLink &link, int seconds)
{
    // As zrlab starts.
    LocalTimeFile::name();
    isolateSettings();
    const std::unique_ptr<LabWindow> window = openWindow(link);
    window->show();
    window->start();
    if (!waitForReadings(*window, benchModules::monitoredCount))
        return 1;
    int sspdSamples = 0;
    int tempSamples = 0;
    QObject::connect(&window->source(), &LabSource::sspdSampled, window.get(), [&sspdSamples] { ++sspdSamples; });
    QObject::connect(&window->source(), &LabSource::temperatureSampled, window.get(),
                     [&tempSamples] { ++tempSamples; });
    cpuWindows::runEventLoopFor(cpuWindows::settleMs);
    sspdSamples = 0;
    tempSamples = 0;
    const double serverBefore = link.serverPid > 0 ? processUsage::cpuSecondsOf(link.serverPid) : -1.0;
    const QString figures = cpuWindows::measure(seconds);
    const double serverAfter = link.serverPid > 0 ? processUsage::cpuSecondsOf(link.serverPid) : -1.0;

    QTextStream out(stdout);
    out << figures << " samples=" << sspdSamples + tempSamples << " sspd_samples=" << sspdSamples
        << " temp_samples=" << tempSamples << " modules=" << window->source().addresses().size()
        << " traces=" << window->trendView()->shown().size() << " plots=" << window->trendView()->plotCount();
    if (serverBefore >= 0 && serverAfter >= 0)
        out << " server_cpu_s=" << QString::number(serverAfter - serverBefore, 'f', 3);
    out << "\n";
    return 0;
}

int runLabLatencyChild(const LabLink &link, int changes)
{
    // As zrlab starts.
    LocalTimeFile::name();
    isolateSettings();
    const std::unique_ptr<LabWindow> window = openWindow(link);
    window->show();
    window->start();
    if (!waitForReadings(*window, benchModules::monitoredCount))
        return 1;
    cpuWindows::runEventLoopFor(cpuWindows::settleMs);
    SspdCard *card = window->sspdCard(benchModules::sspdAddress);
    QLabel *label = card ? card->findChild<QLabel *>(QLatin1String(currentLabelName)) : nullptr;
    RawFrameClient unit;
    if (!label || !unit.connectTo(link.unit, UnitLink::defaultPort)) {
        std::fprintf(stderr, "zrbench: no current label of module %d, or no connection to the unit\n",
                     benchModules::sspdAddress);
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    LabelPaint paint(label, clock);
    // A change lands anywhere in the poll cycle, as the user's would.
    std::mt19937 phase(phaseSeed);
    std::uniform_int_distribution<int> pauseMs(0, window->source().pollIntervalMs());
    std::vector<double> latencyMs;
    int missed = 0;
    for (int i = 0; i < changes; ++i) {
        const double shownUa = changeStepUa * (i % stepsUp + 1);
        paint.expect(LabQuantities::shown(QLatin1String(currentKey), shownUa));
        const qint64 changedNs = clock.nsecsElapsed();
        if (!writeCurrent(unit, float(shownUa * amperesPerMicroampere))) {
            std::fprintf(stderr, "zrbench: the simulator did not take the set current\n");
            return 1;
        }
        QEventLoop loop;
        QObject::connect(&paint, &LabelPaint::painted, &loop, &QEventLoop::quit);
        QTimer::singleShot(changeWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (paint.seen())
            latencyMs.push_back(double(paint.atNs() - changedNs) * msPerNs);
        else
            ++missed;
        cpuWindows::runEventLoopFor(pauseMs(phase));
    }
    // zrtango's way out drives a biased module to 0 first: leave none.
    if (changes > 0)
        writeCurrent(unit, 0.0f);

    QTextStream out(stdout);
    out << "latency_ms=" << msList(latencyMs) << " missed=" << missed
        << " poll_ms=" << window->source().pollIntervalMs() << "\n";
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
