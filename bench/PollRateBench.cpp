/*
 * Measures whether one silent module slows the polling of the others. A simulator is started with
 * sixteen modules, the last made silent, and a poller reads them all over one link. Readings are
 * counted per address once the warm-up is over, and the slowest healthy module decides the
 * verdict.
 */
#include "BenchSections.h"

#include "MeasureChildren.h"
#include "SimulatorProcess.h"

#include "measure/Poller.h"
#include "measure/UnitLink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <algorithm>

namespace {

// Fifteen healthy SSPD driver modules at 1 to 15 and a silent one at 16.
constexpr int healthyModules = 15;
// The silent module takes the address after the last healthy one, so the loop over 1 to
// healthyModules below leaves it out.
constexpr int silentAddress = healthyModules + 1;
constexpr int pollIntervalMs = 500;
constexpr double targetRateShare = 0.05;
// Readings before this are left out: the first round also reads identities.
constexpr int warmUpMs = 2000;
constexpr int msPerSecond = 1000;

} // namespace

// The poll rate of every healthy module while one module never answers:
// the silent one's time-outs must hold back nobody else.
bool runPollRateBench(const BenchOptions &options, BenchTable &table, QString &error)
{
    QVector<SimulatorProcess::Module> modules;
    for (int address = 1; address <= silentAddress; ++address)
        modules.append({address, QStringLiteral("ZR7SDM0V1")});
    SimulatorProcess simulator(options.simulatorProgram);
    simulator.setExtraArguments({QStringLiteral("--fault"), QStringLiteral("silent@%1").arg(silentAddress)});
    if (!simulator.start(modules, error))
        return false;

    UnitLink link(simulator.address(), simulator.port());
    if (!openLink(link)) {
        error = QStringLiteral("the poll rate's link did not open: %1").arg(link.errorText());
        return false;
    }

    QEventLoop loop;
    Poller poller(link);
    poller.setInterval(pollIntervalMs);
    QMap<quint8, int> samples;
    QElapsedTimer since;
    QObject::connect(&poller, &Poller::sspdSampled, &loop,
                     [&samples, &since](quint8 address, const QDateTime &, const ZR7SDM0V1_Data_t &) {
                         // The clock is invalid until the warm-up timer starts it, so it also
                         // serves as the switch for counting.
                         if (since.isValid())
                             ++samples[address];
                     });
    poller.start();
    QTimer::singleShot(warmUpMs, &loop, [&since] { since.start(); });
    QTimer::singleShot(warmUpMs + options.pollSeconds * msPerSecond, &loop, &QEventLoop::quit);
    loop.exec();
    // The time that really passed since the warm-up, as the timers may fire late.
    const double seconds = since.elapsed() / double(msPerSecond);
    poller.stop();

    const double setRateHz = double(msPerSecond) / pollIntervalMs;
    // Starts at ten times the set rate, 20 Hz here, to be lowered by the modules. One without
    // readings counts as 0 and so fails the target.
    double slowestHz = setRateHz * 10;
    for (int address = 1; address <= healthyModules; ++address)
        slowestHz = std::min(slowestHz, samples.value(quint8(address)) / seconds);
    // At a set rate of 2 Hz, 1.94 Hz gives 0.97 and passes, 1.88 Hz gives 0.94 and fails. Polling
    // more than 5% too fast fails as well.
    const double share = slowestHz / setRateHz;
    table.addRow({QStringLiteral("poll rate of %1 healthy modules beside a silent one, set to %2 Hz")
                      .arg(healthyModules)
                      .arg(setRateHz, 0, 'f', 1),
                  QStringLiteral("%1 Hz (slowest module)").arg(slowestHz, 0, 'f', 2),
                  QStringLiteral("%1 readings of the silent module in %2 s")
                      .arg(samples.value(quint8(silentAddress)))
                      .arg(seconds, 0, 'f', 1),
                  QStringLiteral("%1×").arg(share, 0, 'f', 3),
                  QStringLiteral("within %1% of the set rate").arg(targetRateShare * 100, 0, 'f', 0),
                  BenchTable::verdictOf(qAbs(share - 1.0) <= targetRateShare)});
    return true;
}
