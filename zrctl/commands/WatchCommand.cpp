/*
 * Polls the chosen modules over one link and prints their readings at each refresh until the
 * requested count is reached, a stop is requested or the output is lost. The poller's signals
 * drive it: temperature samples keep the set of settling modules current, and each refresh draws
 * from the poller's latest status together with that set. The handlers capture locals of run() by
 * reference, so they are valid only while run() is active.
 */
#include "WatchCommand.h"

#include "measure/CommutatorSettle.h"
#include "measure/CsvWriter.h"
#include "measure/DetectorState.h"
#include "measure/Poller.h"
#include "measure/UnitLink.h"
#include "zrctl/CommandLoop.h"
#include "zrctl/CommandSupport.h"
#include "measure/ModuleReading.h"
#include "zrctl/ZrctlExitCode.h"

#include <QSet>
#include <QTextStream>

namespace WatchCommand {

namespace {

// Up a line and clear it: each module's line is written again in place.
const char *const lineUp = "\x1b[A";
// The carriage return is needed because the erase sequence leaves the cursor in its column.
const char *const clearLine = "\r\x1b[2K";
constexpr double millisecondsPerSecond = 1000.0;

// "m3 current 12.5 uA, voltage 0.001 mV, counts 3, ... superconducting"
// settling: the temperature module's commutator was switched on just now.
QString moduleText(const Poller &poller, quint8 address, bool settling)
{
    const Poller::ModuleStatus s = poller.status(address);
    QString text = QStringLiteral("m%1").arg(address);
    if (!s.haveReading)
        return text + (s.stale ? QStringLiteral(" (no reading yet)  [stale: no answer]") : QStringLiteral(" (no reading yet)"));
    const QVector<ModuleReading::Quantity> quantities =
        s.kind == ModuleKind::Sspd ? ModuleReading::ofSspd(s.sspd) : ModuleReading::ofTemperature(s.temperature, settling);
    QStringList parts;
    // Gives "name none (reason)", "counts 3" or "current 12.5 uA". Passing the strings to one
    // arg() call keeps a percent sign inside a value from being taken as a placeholder.
    for (const ModuleReading::Quantity &q : quantities)
        parts << (!q.unmeasured.isEmpty() ? QStringLiteral("%1 none (%2)").arg(q.name, q.unmeasured)
                  : q.unit.isEmpty() ? QStringLiteral("%1 %2").arg(q.name, q.text)
                                   : QStringLiteral("%1 %2 %3").arg(q.name, q.text, q.unit));
    text += QLatin1Char(' ') + parts.join(QStringLiteral(", "));
    if (s.kind == ModuleKind::Sspd)
        text += QStringLiteral(", ") + DetectorState::name(DetectorState::of(s.sspd));
    // The last values stay on the line with their age: an answer at 10000 ms seen at 12500 ms
    // gives "2.5 s old".
    if (s.stale)
        text += QStringLiteral("  [stale: %1 s old]")
                    .arg((poller.elapsedMs() - s.lastAnswerMs) / millisecondsPerSecond, 0, 'f', 1);
    return text;
}

} // namespace

int run(const ZrctlOptions &options, ZrctlContext &context)
{
    QVector<quint8> addresses;
    // The cast keeps only the low eight bits, so the numbers must already lie within 0 to 255.
    for (const int number : options.modules)
        addresses << static_cast<quint8>(number);

    const std::unique_ptr<UnitLink> unitLink =
        CommandSupport::openLink(options, context, CommandSupport::readableModule());
    if (!unitLink)
        return exitNoAnswer;
    UnitLink &link = *unitLink;

    // Declared after unitLink and so destroyed before it: the link outlives its poller.
    Poller poller(link);
    poller.setInterval(options.intervalMs);
    poller.setAddresses(addresses);
    CommutatorSettle commutators;
    QSet<quint8> settling;
    QObject::connect(&poller, &Poller::temperatureSampled, &poller,
                     [&](quint8 address, const QDateTime &timeUtc, const ZR7TDM0V1_Data_t &record) {
                         if (commutators.take(address, timeUtc, record) == CommutatorSettle::State::Settling)
                             settling.insert(address);
                         else
                             settling.remove(address);
                     });
    // On a terminal the lines are rewritten in place; on a pipe each refresh is one line.
    const bool inPlace = context.outIsTerminal;
    int refreshes = 0;
    bool drawn = false;
    CommandLoop loop;
    bool outputLost = false;
    const auto draw = [&] {
        if (inPlace) {
            // Every line ends in a newline, leaving the cursor below the block: three modules need
            // three steps up. The first refresh has no block yet and would overwrite earlier
            // terminal text.
            if (drawn) {
                for (int i = 0; i < addresses.size(); ++i)
                    context.out << lineUp;
            }
            for (const quint8 address : qAsConst(addresses))
                context.out << clearLine << moduleText(poller, address, settling.contains(address)) << '\n';
            drawn = true;
        } else {
            // The time of printing, shared by all modules on the line, not the time of a sample.
            QStringList parts{CsvWriter::timestamp(QDateTime::currentDateTimeUtc())};
            for (const quint8 address : qAsConst(addresses))
                parts << moduleText(poller, address, settling.contains(address));
            context.out << parts.join(QStringLiteral(" | ")) << '\n';
        }
        // A refresh that reaches nobody ends the watch.
        outputLost = !CommandSupport::outputWritten(context);
        ++refreshes;
        // A count of 0 sets no limit; with 3, the third refresh quits the loop.
        if (outputLost || (options.count > 0 && refreshes >= options.count))
            loop.quit();
    };
    QObject::connect(&poller, &Poller::refreshed, &poller, draw);
    // Connected after openLink() has returned, so the first connection is not announced as
    // "connected again".
    QObject::connect(&link, &UnitLink::stateChanged, &poller, [&](UnitLink::State state) {
        if (state == UnitLink::State::Lost)
            CommandSupport::note(context, link.errorText() + QStringLiteral("; trying again"));
        else if (state == UnitLink::State::Connected)
            CommandSupport::note(context, QStringLiteral("connected again to the unit at %1").arg(link.unitText()));
    });

    context.stop.arm();
    context.stop.setListener([&poller, &loop] {
        // Queued, so that quit() runs from the poller's event loop and not inside the listener.
        QMetaObject::invokeMethod(&poller, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    poller.start();
    if (!context.stop.requested())
        loop.run();
    // The listener refers to poller and loop, so it is removed before they go out of scope.
    context.stop.setListener({});
    poller.stop();
    link.close();
    return outputLost ? CommandSupport::outputFailed(context) : exitDone;
}

} // namespace WatchCommand
