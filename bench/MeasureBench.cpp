/*
 * Measures the CPU time of the poller, the time of a bias sweep against a bare socket doing the
 * same exchanges, and the heap taken by a day of history, and gives each figure a table row with a
 * verdict. The poller and the history run in child processes, whose key=value words come back as a
 * map; the sweep runs in this process, on one core, on free cores or both. runMeasureBench goes
 * through them in a fixed order and stops at the first that returns false. A missed target only
 * changes the verdict of a row, while false means that no figure could be taken.
 */
#include "BenchSections.h"

#include "AlternatingRuns.h"
#include "BenchFormat.h"
#include "BenchModules.h"
#include "BenchStats.h"
#include "ChildRun.h"
#include "CorePinning.h"
#include "CpuWindows.h"
#include "MeasureChildren.h"
#include "RawFrameClient.h"
#include "SimulatorProcess.h"

#include "drivers/PhysicalUnits.h"
#include "drivers/cZr7SdM0Driver.h"
#include "measure/BiasSweep.h"
#include "measure/MeasureClock.h"
#include "measure/UnitLink.h"

#include <QEventLoop>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Each target is compared with a median or a ratio in the same unit as its row: percent of one
// core here, and below it the stack's time over the raw client's and the heap's growth over the
// bound.
constexpr double targetPollerCorePercent = 1.0;
constexpr double targetSweepRatio = 1.1;
// A ring's vector header, the map's nodes and their keys come on top of the samples.
constexpr double targetHistoryRatio = 1.01;
// Added to the measuring time to give the child's time limit: a 30 s measurement gets 30 * 1000 +
// 60000 = 90000 ms, which leaves room for starting, connecting and settling.
constexpr int childSlackMs = 60000;
constexpr int historyChildTimeoutMs = 120000;
constexpr int msPerSecond = 1000;
constexpr double secondsPerMinute = 60.0;
constexpr double usPerMs = 1000.0;
constexpr double bytesPerMb = 1e6;

// 100 points, 0 to 9.9 uA: well under the simulated detector's critical current.
constexpr double sweepLowUa = 0.0;
constexpr double sweepStepUa = 0.1;
constexpr int sweepPoints = 100;
// A hundred points have 99 steps between them, so the top is 0 + 99 * 0.1 = 9.9 uA. Change the
// step or the count and the top follows.
constexpr double sweepHighUa = sweepLowUa + (sweepPoints - 1) * sweepStepUa;
using PhysicalUnits::amperesPerMicroampere;
constexpr int warmUpSweeps = 1;
// A sweep of 100 points on a healthy simulator ends long before this.
constexpr int sweepWaitMs = 60000;

// The whole answer to a data read: the header and then the packed data. An exchange of another
// length counts as failed in rawSweep.
constexpr int dataAnswerSize = RawFrameClient::headerSize + sizeof(ZR7SDM0V1_Data_t);
// A write is answered by a bare header.
constexpr int writeAnswerSize = RawFrameClient::headerSize;

bool measurePoller(const BenchOptions &options, BenchTable &table, QString &error)
{
    // The simulator lives as long as this function, so it is there for the child's whole run. The
    // child is given its address and the seconds, but no port.
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start(benchModules::monitoredModules(), error))
        return false;
    const QMap<QString, QString> figures = childRun::run(
        {QStringLiteral("--measure-poll-child"), simulator.address().toString(), QString::number(options.pollSeconds)},
        options.pollSeconds * msPerSecond + childSlackMs, error);
    cpuWindows::Share usage;
    if (figures.isEmpty() || !cpuWindows::read(figures, usage, error))
        return false;
    // A missing or unreadable word turns into 0 here, so it ends in the error below and is not
    // taken for a measurement. The module count must match too, or the CPU figure would belong to
    // another load than the one the row names.
    const int samples = figures.value(QStringLiteral("samples")).toInt();
    const int modules = figures.value(QStringLiteral("modules")).toInt();
    if (samples == 0 || modules != benchModules::monitoredCount) {
        error = QStringLiteral("the poller read %1 samples of %2 modules").arg(samples).arg(modules);
        return false;
    }
    // Samples of all modules together, so the rate is divided by their number: 600 samples in 60 s
    // from 5 modules are 2 Hz a module.
    const double rateHz = double(samples) / usage.wallSeconds / modules;
    // The median is a share of one core. A share of 0.005 shows as 0.3 s/min and 0.5%, and passes;
    // exactly 1% would not, as the comparison is strict.
    table.addRow({QStringLiteral("CPU of the poller, %1 SSPD + %2 temperature modules")
                      .arg(benchModules::monitoredSspdCount)
                      .arg(benchModules::monitoredTempCount),
                  QStringLiteral("%1 s/min (%2% of a core)")
                      .arg(usage.median * secondsPerMinute, 0, 'f', 3)
                      .arg(usage.median * 100.0, 0, 'f', 3),
                  QStringLiteral("%1 samples in %2 s, %3 Hz a module")
                      .arg(samples)
                      .arg(usage.wallSeconds, 0, 'f', 1)
                      .arg(rateHz, 0, 'f', 2),
                  QStringLiteral("-"), QStringLiteral("< %1% of a core").arg(targetPollerCorePercent),
                  BenchTable::verdictOf(usage.median * 100.0 < targetPollerCorePercent)});
    return true;
}

// Runs the event loop until the reply has finished; its outcome.
UnitLink::Outcome awaitReply(UnitReply *reply)
{
    // The outcome is copied inside the slot, so the reply is not touched after the loop has ended.
    // The call has no time limit of its own and must be made before the reply finishes, since an
    // earlier signal would be missed and the loop would wait on.
    UnitLink::Outcome outcome = UnitLink::Outcome::NoAnswer;
    QEventLoop loop;
    QObject::connect(reply, &UnitReply::finished, &loop, [&loop, &outcome, reply] {
        outcome = reply->outcome();
        loop.quit();
    });
    loop.exec();
    return outcome;
}

BiasSweep::Result runSweep(BiasSweep &sweep, const BiasSweep::Settings &settings)
{
    // The connection is made before start, and the loop is entered only if the sweep is still
    // running then: a quit that comes before exec is lost, and a sweep refused at once would
    // otherwise hold the loop until the timer. If the timer ends the wait, the sweep is asked to
    // stop. The caller accepts nothing but Done with all points.
    QEventLoop loop;
    QObject::connect(&sweep, &BiasSweep::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(sweepWaitMs, &loop, &QEventLoop::quit);
    sweep.start(settings);
    if (sweep.isRunning())
        loop.exec();
    if (sweep.isRunning())
        sweep.requestStop();
    return sweep.result();
}

// The sweep's own exchanges, sent by the raw client: the present set point
// read, the ramp to the start (one write, since it starts there, and the
// ramp's read after it), a write and a read per point, the ramp to the
// return point (one write and its read: it ends there).
bool rawSweep(RawFrameClient &raw, const QVector<double> &points)
{
    const quint8 read[] = {benchModules::sspdAddress, cZr7SdM0Driver::codeData, 0};
    // The payload is a float in amperes, copied behind the three header bytes with memcpy because
    // that place in the frame need not be aligned for a float. 9.9 uA goes out as 9.9e-6.
    const auto write = [&raw](double ua) {
        const float amperes = static_cast<float>(ua * amperesPerMicroampere);
        quint8 frame[RawFrameClient::headerSize + sizeof amperes] = {benchModules::sspdAddress,
                                                                     cZr7SdM0Driver::codeSetCurrent, sizeof amperes};
        std::memcpy(frame + RawFrameClient::headerSize, &amperes, sizeof amperes);
        return raw.exchange(frame, sizeof frame) == writeAnswerSize;
    };
    const auto readBack = [&raw, &read] { return raw.exchange(read, sizeof read) == dataAnswerSize; };
    // The order matches the stack's sweep exchange for exchange, as the ratio is fair only if both
    // do the same work. A change to the exchanges of BiasSweep has to be repeated here and in the
    // count of the note in measureSweep.
    if (!readBack() || !write(points.first()) || !readBack())
        return false;
    for (const double ua : points) {
        if (!write(ua) || !readBack())
            return false;
    }
    // The last point is written once more although it is already set, to stand for the stack's
    // ramp to its return point.
    return write(points.last()) && readBack();
}

bool measureSweep(const BenchOptions &options, bool onOneCore, BenchTable &table, QString &error)
{
    using namespace benchModules;
    // Pinned before the simulator starts, so that it inherits the core.
    std::unique_ptr<CorePinning> pinning;
    if (onOneCore)
        pinning = std::make_unique<CorePinning>();
    SimulatorProcess simulator(options.simulatorProgram);
    if (!simulator.start({{sspdAddress, QString::fromLatin1(sspdType)}}, error))
        return false;

    // The stack and the raw client each hold their own connection to the same simulator, both
    // opened before the timing, so that no sweep includes a connect.
    UnitLink link(simulator.address(), simulator.port());
    if (!openLink(link)) {
        error = QStringLiteral("the sweep's link did not open: %1").arg(link.errorText());
        return false;
    }
    RawFrameClient raw;
    if (!raw.connectTo(simulator.address(), simulator.port())) {
        error = QStringLiteral("the raw client cannot connect to the simulator");
        return false;
    }

    // No settle time and one reading a point: what is left is the exchanges.
    // Up and down in turn, each sweep starting where the last one ended and
    // staying there, so that neither ramp has more than its one write.
    MeasureClock clock;
    BiasSweep sweep(link, sspdAddress, clock);
    BiasSweep::Settings settings;
    settings.stepUa = sweepStepUa;
    settings.settleMs = 0;
    settings.samples = 1;
    settings.onLatch = BiasSweep::LatchPolicy::Continue;
    bool upward = true;
    QString sweepError;
    // The direction turns with each call, whether or not the sweep then succeeds. The first sweep
    // goes from 0 to 9.9 uA, the second from 9.9 to 0, and returnUa equal to toUa keeps the module
    // at the end it reached.
    const auto nextSettings = [&settings, &upward] {
        settings.fromUa = upward ? sweepLowUa : sweepHighUa;
        settings.toUa = upward ? sweepHighUa : sweepLowUa;
        settings.returnUa = settings.toUa;
        upward = !upward;
        return settings;
    };
    // Puts the module at 0 uA, the start of the first upward sweep, so that its first ramp is as
    // short as the later ones. It also shows that the module answers before the runs begin.
    if (awaitReply(link.setCurrent(sspdAddress, static_cast<float>(sweepLowUa * amperesPerMicroampere)))
        != UnitLink::Outcome::Answered) {
        error = QStringLiteral("the sweep's module does not answer");
        return false;
    }

    alternatingRuns::Samples stack;
    alternatingRuns::Samples floor;
    // The raw client keeps a direction of its own, so both go up and then both go down. Taking
    // turns, the stack goes from 0 to 9.9, the raw client from 0 to 9.9, and the stack then finds
    // the module at 9.9, where its downward sweep starts.
    bool rawUpward = true;
    alternatingRuns::run(
        options.sweeps, warmUpSweeps,
        [&] {
            const BiasSweep::Result result = runSweep(sweep, nextSettings());
            if (result != BiasSweep::Result::Done || sweep.points().size() != sweepPoints) {
                sweepError = sweep.errorText();
                return false;
            }
            return true;
        },
        [&] {
            // Only the range and the step are set, as the points are all that rawSweep needs. They
            // come from the same setPoints as the stack's class offers, so both clients visit the
            // same currents.
            BiasSweep::Settings s;
            s.fromUa = rawUpward ? sweepLowUa : sweepHighUa;
            s.toUa = rawUpward ? sweepHighUa : sweepLowUa;
            s.stepUa = sweepStepUa;
            rawUpward = !rawUpward;
            return rawSweep(raw, BiasSweep::setPoints(s));
        },
        stack, floor);
    // Checked before the medians and the divisions by size below, which need at least one run of
    // each client. Only the stack's runs fill sweepError, so an empty text is reported as the raw
    // client.
    if (stack.us.empty() || floor.us.empty()) {
        error = QStringLiteral("no sweep ran through: %1").arg(sweepError.isEmpty() ? QStringLiteral("raw client")
                                                                                       : sweepError);
        return false;
    }

    std::vector<double> stackMs;
    std::vector<double> floorMs;
    for (const double us : stack.us)
        stackMs.push_back(us / usPerMs);
    for (const double us : floor.us)
        floorMs.push_back(us / usPerMs);
    const double stackMedian = benchStats::median(stackMs);
    const double floorMedian = benchStats::median(floorMs);
    const double ratio = stackMedian / floorMedian;
    const QString unit = QStringLiteral("ms");
    // Names the cores by what took effect: a pinning that was asked for but is not active is shown
    // as free cores.
    const QString where = pinning && pinning->active() ? QStringLiteral("one core") : QStringLiteral("free cores");
    constexpr int msDecimals = 2;
    table.addRow({QStringLiteral("%1-point bias sweep, settle 0, 1 reading, %2").arg(sweepPoints).arg(where),
                  benchFormat::medianAndP90(stackMedian, benchStats::percentile(stackMs, 0.9), unit, msDecimals),
                  QStringLiteral("raw socket %1")
                      .arg(benchFormat::medianAndP90(floorMedian, benchStats::percentile(floorMs, 0.9), unit,
                                                     msDecimals)),
                  benchFormat::ratio(ratio), QStringLiteral("<= %1x").arg(targetSweepRatio),
                  BenchTable::verdictOf(ratio <= targetSweepRatio)});
    // The exchanges come to 2 * 100 + 5 = 205: two for each point, three for the first read and
    // the ramp to the start, and two for the return. CPU time is spread over the sweeps that were
    // kept, so 0.5 s over 50 sweeps is 10 ms each.
    table.addNote(QStringLiteral("sweep (%1): %2 sweeps per client, in turn, %3 exchanges each; client CPU %4 ms "
                                 "vs %5 ms per sweep; %6 + %7 failed")
                      .arg(where)
                      .arg(options.sweeps)
                      .arg(2 * sweepPoints + 5)
                      .arg(stack.cpuSeconds * msPerSecond / double(stack.us.size()), 0, 'f', 2)
                      .arg(floor.cpuSeconds * msPerSecond / double(floor.us.size()), 0, 'f', 2)
                      .arg(stack.failures)
                      .arg(floor.failures));
    return true;
}

bool measureHistory(BenchTable &table, QString &error)
{
    const QMap<QString, QString> figures =
        childRun::run({QStringLiteral("--history-child")}, historyChildTimeoutMs, error);
    if (figures.isEmpty())
        return false;
    // A word that is absent reads as 0, so the check below catches an incomplete answer as well as
    // a heap that did not grow, and keeps the division by the bound valid.
    const double bound = figures.value(QStringLiteral("bound_bytes")).toDouble();
    const double heap = figures.value(QStringLiteral("heap_bytes")).toDouble();
    const double resident = figures.value(QStringLiteral("rss_bytes")).toDouble();
    if (bound <= 0 || heap <= 0) {
        error = QStringLiteral("the history child measured nothing");
        return false;
    }
    // The verdict rests on the heap alone: 50.4 MB against a bound of 50 MB is 1.008 and passes.
    // The resident set and the history's own count are shown beside it for comparison.
    const double ratio = heap / bound;
    const int quantities = figures.value(QStringLiteral("quantities")).toInt();
    table.addRow({QStringLiteral("history of %1 SSPD modules (%2 quantities), 24 h at 2 Hz: heap growth")
                      .arg(benchModules::monitoredCount)
                      .arg(quantities),
                  QStringLiteral("%1 MB").arg(heap / bytesPerMb, 0, 'f', 2),
                  QStringLiteral("bound %1 MB; VmRSS +%2 MB, its own count %3 MB")
                      .arg(bound / bytesPerMb, 0, 'f', 2)
                      .arg(resident / bytesPerMb, 0, 'f', 2)
                      .arg(figures.value(QStringLiteral("own_bytes")).toDouble() / bytesPerMb, 0, 'f', 2),
                  benchFormat::ratio(ratio), QStringLiteral("<= %1x the bound").arg(targetHistoryRatio),
                  BenchTable::verdictOf(ratio <= targetHistoryRatio)});
    table.addNote(QStringLiteral("history: %1 samples a quantity, filled in %2 ms in a fresh process")
                      .arg(figures.value(QStringLiteral("samples")), figures.value(QStringLiteral("fill_ms"))));
    return true;
}

} // namespace

bool runMeasureBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    // Rows added before a failure stay in the table, so a false return can leave it partly filled.
    if (!measurePoller(options, table, error))
        return false;
    if (options.onOneCore() && !measureSweep(options, true, table, error))
        return false;
    if (options.onFreeCores() && !measureSweep(options, false, table, error))
        return false;
    return measureHistory(table, error);
}
