/*
 * Carries out the commands that change a module: bias current, comparator level and switches. The
 * three public commands check their arguments before opening a link, so a mistyped command sends
 * nothing, then write through ModuleRequest and print what was set. A current with a step size
 * takes another path: ramp() opens its own link, reads the present current and lets a BiasRamp
 * walk to the target inside an event loop. Signal handlers there keep counters, from which the
 * code after the loop works out what to report.
 */
#include "SettingCommands.h"

#include "drivers/PhysicalUnits.h"
#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "measure/BiasRamp.h"
#include "measure/ModuleReading.h"
#include "measure/RampPlan.h"
#include "measure/UnitLink.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/CommandLoop.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/NumberText.h"
#include "zrctl/ReturnGuard.h"
#include "zrctl/ZrctlExitCode.h"

#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace SettingCommands {

namespace {

using PhysicalUnits::amperesPerMicroampere;
using PhysicalUnits::microamperesPerAmpere;
// Integer division turns the leave window into whole seconds for the messages, so 2500 ms would be
// shown as 2 s.
constexpr int millisecondsPerSecond = 1000;
// A writable value is written with its read code + 1.
constexpr quint8 codeSetCmpReferenceLevel = ZR7SDM0V1_Param::cmpReferenceLevelWriteCode;

// Shared by the ramp and the plain set-current, so that both name a failed request in the same
// words.
const QString dataRequest = QStringLiteral("data request");
const QString currentWrite = QStringLiteral("current write");

// Pairs the word typed by the user with the command code that takes a switchByte() as its value.
struct SwitchCommand
{
    const char *name;
    quint8 code;
};

// The plain on/off commands of the SSPD driver module.
const std::vector<SwitchCommand> &plainSwitches()
{
    // Adding a row here is enough for a new plain switch: switchNames() then offers and accepts
    // it, and setSwitch() finds its code.
    static const std::vector<SwitchCommand> switches = {
        {"short", cZr7SdM0Driver::codeShortEnable},
        {"amp", cZr7SdM0Driver::codeAmpEnable},
        {"rf", cZr7SdM0Driver::codeRfKeyEnable},
        {"latch", cZr7SdM0Driver::codeCmpLatchEnable},
        {"counter", cZr7SdM0Driver::codeCounterEnable},
        {"autoreset", cZr7SdM0Driver::codeAutoResetEnable},
    };
    return switches;
}

// These two are kept out of the table because setSwitch() handles them differently: one changes
// part of the status word, the other addresses a temperature module.
const QString comparatorSwitch = QStringLiteral("comparator");
const QString commutatorSwitch = QStringLiteral("commutator");

QString numberText(double value)
{
    // Format 'g' counts significant digits and drops trailing zeros, so 12.50 is shown as 12.5.
    return QString::number(value, 'g', ModuleReading::shownDigits);
}

// "reads 12.5 uA, 0.001 mV, 3 counts"
QString readingText(const ZR7SDM0V1_Data_t &data)
{
    // Relies on ofSspd() giving at least three quantities in the order current, voltage, counts;
    // the third is printed with a fixed word in place of its unit.
    const QVector<ModuleReading::Quantity> q = ModuleReading::ofSspd(data);
    return QStringLiteral("reads %1 %2, %3 %4, %5 counts")
        .arg(q.at(0).text, q.at(0).unit, q.at(1).text, q.at(1).unit, q.at(2).text);
}

CommandSupport::ModuleTarget connectSspd(const ZrctlOptions &options, ZrctlContext &context)
{
    return CommandSupport::reachModule(options, context, CommandSupport::sspdModule());
}

float amperesOf(double ua)
{
    // Narrowed to float because that is the type of the module's current field; ramp() compares
    // its limit in the same type for this reason.
    return static_cast<float>(ua * amperesPerMicroampere);
}

// Steps from the present current to the target at the rate asked for. Every
// set point lies within the range set-current accepts: a ramp starts only
// from a current inside it.
int ramp(const ZrctlOptions &options, double targetUa, ZrctlContext &context)
{
    // The listed number is for messages and the bus address for the link; the two must not be
    // swapped.
    const int number = options.modules.at(0);
    const quint8 address = ModuleListParser::busAddress(number);
    const std::unique_ptr<UnitLink> unitLink = CommandSupport::openLink(options, context, CommandSupport::sspdModule());
    if (!unitLink)
        return exitNoAnswer;
    UnitLink &link = *unitLink;
    context.stop.arm();

    ZR7SDM0V1_Data_t data{};
    // The present current must be known before the first write, since it is where the ramp begins;
    // without an answer the command ends with nothing written.
    const ModuleRequest::Answer read = ModuleRequest::await(link.readSspd(address));
    if (!read.take(data))
        return CommandSupport::fail(context, exitNoAnswer,
                                    ModuleRequest::failureText(link, number, dataRequest, cZr7SdM0Driver::codeData,
                                                               read, int(sizeof data)));
    // Compared as the float the module sends: a current set to the limit
    // reads back as the float nearest to it, which may lie a hair beyond.
    if (!std::isfinite(data.current) || std::fabs(data.current) > amperesOf(RampPlan::moduleLimitUa))
        return CommandSupport::fail(context, exitNoAnswer,
                                    QStringLiteral("module %1 reports a bias current of %2, outside the range "
                                                   "%3 to %4 uA; not ramping from it, nothing was written")
                                        .arg(number)
                                        .arg(RampPlan::uaText(double(data.current) * microamperesPerAmpere))
                                        .arg(-RampPlan::moduleLimitUa)
                                        .arg(RampPlan::moduleLimitUa));
    // Brings a reading a hair beyond the limit back onto it. If the float nearest to the limit is
    // slightly larger, it passes the check above but would convert to a start just outside the
    // range.
    const double startUa = std::clamp(double(data.current) * microamperesPerAmpere, -RampPlan::moduleLimitUa,
                                      RampPlan::moduleLimitUa);

    BiasRamp::Settings settings;
    settings.targetUa = targetUa;
    settings.stepUa = options.stepUa;
    settings.rateUaPerS = options.rateUaPerS;
    // Held by pointer so that the ramp can be destroyed early, when the user chooses to leave the
    // bias where it is.
    auto ownRamp = std::make_unique<BiasRamp>(link, address, CommandSupport::clockOf(context));
    BiasRamp &ramp = *ownRamp;
    ramp.setStopCondition([&context] { return context.stop.requested(); });
    // Writes the module took, and steps read back after them: a ramp that
    // ends with more of the first failed on a read, else on a write.
    int writes = 0;
    int readBack = 0;
    // The ramp is the context object of the connections to the link and its driver, so they end
    // when the ramp is destroyed.
    QObject::connect(&link, &UnitLink::written, &ramp, [&writes](quint8) { ++writes; });
    // The length of the last data record the module answered; -1 after one it did not.
    int lastReadLength = -1;
    AbstractDriver *driver = link.driver(address);
    QObject::connect(driver, &AbstractDriver::answerTaken, &ramp, [&lastReadLength](quint8 command, quint8 length) {
        if (command == cZr7SdM0Driver::codeData)
            lastReadLength = length;
    });
    // A missed answer must clear the earlier length, or a lost record would later be taken for one
    // of the wrong size. The value -1 keeps it apart from an answer of length 0.
    QObject::connect(driver, &AbstractDriver::answerMissed, &ramp, [&lastReadLength](quint8 command) {
        if (command == cZr7SdM0Driver::codeData)
            lastReadLength = -1;
    });
    QObject::connect(&ramp, &BiasRamp::started, &ramp, [&](double fromUa, double toUa, int steps) {
        context.out << "module " << number << ": ramp from " << RampPlan::uaText(fromUa) << " to "
                    << RampPlan::uaText(toUa) << " in " << steps << " step(s) of at most "
                    << RampPlan::uaText(options.stepUa) << " at " << numberText(options.rateUaPerS) << " uA/s\n";
        context.out.flush();
    });
    QObject::connect(&ramp, &BiasRamp::progress, &ramp,
                     [&](int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record) {
                         // Takes the step number itself and is set only once the record for that
                         // step has arrived, which makes it comparable with writes.
                         readBack = step;
                         context.out << "step " << step << '/' << steps << ": " << RampPlan::uaText(setUa)
                                     << " set; " << readingText(record) << '\n';
                         context.out.flush();
                     });

    QString lastWaitWhy;
    QObject::connect(&ramp, &BiasRamp::waiting, &ramp, [&](const QString &why, double setUa) {
        CommandSupport::noteWaiting(context, lastWaitWhy, why, setUa);
    });

    CommandLoop loop;
    QObject::connect(&ramp, &MeasureProcedure::finished, &ramp, [&loop] { loop.quit(); });
    // A stop request ends a pause at once; the ramp stops at its next step.
    context.stop.setListener([&ramp] {
        // Queued, so the ramp is asked to stop from the event loop and not from within the
        // listener.
        QMetaObject::invokeMethod(&ramp, &MeasureProcedure::requestStop, Qt::QueuedConnection);
    });
    // A step may still be on its way (riding out a fault): a second Ctrl-C
    // only warns, a third soon after leaves the bias where it is.
    const ReturnGuard guard(
        context.stop,
        [&] {
            CommandSupport::note(context, QStringLiteral("stopping the ramp after its step on the way; press Ctrl-C "
                                                         "again within %1 s to leave the bias at %2")
                                              .arg(ReturnGuard::leaveWindowMs / millisecondsPerSecond)
                                              .arg(RampPlan::uaText(ramp.setUa())));
        },
        [&loop] { loop.quit(); });
    // Started last, with the signal handlers, the stop listener and the guard in place, so that
    // nothing the ramp reports early is missed.
    ramp.startFrom(startUa, settings);
    loop.run();
    // The listener refers to the ramp, which may be destroyed just below.
    context.stop.setListener({});

    // Leaving quits the loop without waiting for the ramp's finished signal, so this must be
    // handled before ramp.result() is looked at.
    if (guard.left()) {
        // Fetched before the reset, after which the reference named ramp no longer refers to a
        // living object.
        const double knownUa = ramp.setUa();
        // Nothing more is written: the ramp ends here.
        ownRamp.reset();
        CommandSupport::note(context, QStringLiteral("ramp left on its way to %1; the bias is at %2")
                                          .arg(RampPlan::uaText(targetUa),
                                               CommandSupport::biasNowText(link, address, knownUa)));
        return exitStoppedBy(context.stop.signal());
    }

    // The cases return here except NoAnswer, which needs the counters below to tell which request
    // failed.
    switch (ramp.result()) {
    case BiasRamp::Result::Running: // not after finished()
    case BiasRamp::Result::Done:
        return exitDone;
    case BiasRamp::Result::Stopped:
    case BiasRamp::Result::StoppedNormal:
        CommandSupport::note(context, QStringLiteral("ramp stopped at %1 (target %2)")
                                          .arg(RampPlan::uaText(ramp.setUa()), RampPlan::uaText(targetUa)));
        return exitStoppedBy(context.stop.signal());
    case BiasRamp::Result::Refused:
        return CommandSupport::fail(context, exitNoAnswer, ramp.errorText());
    case BiasRamp::Result::Mismatch:
        // Someone else has the bias: the ramp stopped where the module is.
        return CommandSupport::fail(context, exitNoAnswer,
                                    ramp.errorText() + QStringLiteral("; the ramp stopped, the bias is at ")
                                        + RampPlan::uaText(ramp.setUa()));
    case BiasRamp::Result::NoAnswer:
        break;
    }
    // If the fourth write was taken but its record did not arrive, writes is 4 and readBack 3: the
    // read failed. If the fourth write itself got no answer, both are 3 and the write is blamed.
    const bool readFailed = writes > readBack;
    ModuleRequest::Answer failed;
    // A lost connection and a silent module get different texts, so the link's state at the end
    // decides which one is reported.
    failed.outcome = link.isConnected() ? UnitOutcome::NoAnswer : UnitOutcome::NotConnected;
    // A read back that was answered, with a record of the wrong size.
    if (readFailed && link.isConnected() && lastReadLength >= 0 && lastReadLength != int(sizeof data)) {
        // The record's bytes were not kept, so the answer is rebuilt with its length alone, to be
        // set against the expected sizeof data.
        failed.outcome = UnitOutcome::BadAnswer;
        failed.data.resize(lastReadLength);
    }
    // The data request expects a record of exact size, while the answer to a write may have any
    // length.
    const QString error =
        readFailed ? ModuleRequest::failureText(link, number, dataRequest, cZr7SdM0Driver::codeData, failed,
                                                int(sizeof data))
                   : ModuleRequest::failureText(link, number, currentWrite, cZr7SdM0Driver::codeSetCurrent, failed,
                                                ModuleRequest::anyLength);
    // The bias may be partway to the target by now, so the message has to say where it stands as
    // well as what failed.
    return CommandSupport::fail(context, exitNoAnswer,
                                error + QStringLiteral("; the ramp stopped, the bias is at ")
                                    + CommandSupport::biasNowText(link, address, ramp.setUa()));
}

} // namespace

// Lists the table's switches first, then the two special ones. setSwitch() checks names against
// this same list, so the help and the accepted names cannot drift apart.
QStringList switchNames()
{
    QStringList names;
    for (const SwitchCommand &s : plainSwitches())
        names << QString::fromLatin1(s.name);
    names << comparatorSwitch << commutatorSwitch;
    return names;
}

// Sets the current with a single write and reads a data record back to show its effect, or hands
// over to ramp() when a step size is given.
int setCurrent(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    double targetUa = 0.0;
    if (!NumberText::toFiniteDouble(options.arguments.at(1), targetUa))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("the current is a number of microamperes, got \"%1\"")
                                              .arg(options.arguments.at(1)));
    // Checked for both paths before the link is opened. A current equal to either limit is
    // accepted.
    if (std::fabs(targetUa) > RampPlan::moduleLimitUa)
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("the bias current must lie from %1 to %2 uA, got %3")
                                              .arg(-RampPlan::moduleLimitUa)
                                              .arg(RampPlan::moduleLimitUa)
                                              .arg(options.arguments.at(1)));

    // Must come before connectSspd(), because ramp() opens a link of its own.
    if (options.hasStep)
        return ramp(options, targetUa, context);
    const CommandSupport::ModuleTarget target = connectSspd(options, context);
    if (!target)
        return target.exitCode;

    // One write: a lost answer is reported, not tried again.
    if (!ModuleRequest::writeValue(*target.link, number, cZr7SdM0Driver::codeSetCurrent, currentWrite,
                                   amperesOf(targetUa), error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    // A failure from here on comes after the module took the write, so the exit code for no answer
    // does not mean that the current is unchanged.
    ZR7SDM0V1_Data_t data{};
    if (!ModuleRequest::read(*target.link, number, cZr7SdM0Driver::codeData, dataRequest, data, error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    // The first figure is the requested current, the rest is what the module measured.
    context.out << "module " << number << ": " << RampPlan::uaText(targetUa) << " set; " << readingText(data) << '\n';
    context.out.flush();
    return exitDone;
}

// Writes the level once and does not read it back; the level printed is the one asked for.
int setCmp(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    double level = 0.0;
    // The number must parse before the range is tested, and both ends of the range are accepted.
    // Text that is no number and a level out of range get the same message.
    if (!NumberText::toFiniteDouble(options.arguments.at(1), level) || level < minCmpLevel || level > maxCmpLevel)
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("the comparator level is a number from %1 to %2, got \"%3\"")
                                              .arg(minCmpLevel)
                                              .arg(maxCmpLevel)
                                              .arg(options.arguments.at(1)));

    const CommandSupport::ModuleTarget target = connectSspd(options, context);
    if (!target)
        return target.exitCode;
    if (!ModuleRequest::writeValue(*target.link, number, codeSetCmpReferenceLevel,
                                   QStringLiteral("comparator level write"), static_cast<float>(level), error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    context.out << "module " << number << ": comparator level " << numberText(level) << " set\n";
    context.out.flush();
    return exitDone;
}

// Checks the name and the state, picks the module kind that owns the switch, then takes one of
// three write paths that share done and error.
int setSwitch(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    const QString name = options.arguments.at(1);
    // This check also guarantees that the table search further down finds a match; an unknown name
    // there would end as a failure with no text.
    if (!switchNames().contains(name))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("unknown switch \"%1\"; the switches are %2")
                                              .arg(name, switchNames().join(QStringLiteral(", "))));
    const QString stateText = options.arguments.at(2);
    bool on = false;
    // "off" and "0" match neither error condition and leave on at false. The comparison is
    // case-sensitive, so "ON" is refused.
    if (stateText == QLatin1String("on") || stateText == QLatin1String("1"))
        on = true;
    else if (stateText != QLatin1String("off") && stateText != QLatin1String("0"))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("a switch is set on or off, got \"%1\"").arg(stateText));

    // Decided before connecting, since the kind of module to reach depends on it.
    const bool commutator = name == commutatorSwitch;
    const CommandSupport::ModuleTarget target = CommandSupport::reachModule(
        options, context, commutator ? CommandSupport::temperatureModule() : CommandSupport::sspdModule());
    if (!target)
        return target.exitCode;
    UnitLink &link = *target.link;
    bool done = false;
    if (commutator) {
        done = ModuleRequest::writeValue(link, number, cZr7TdM0Driver::codeSetCommutator,
                                         QStringLiteral("commutator switch"), cZr7TdM0Driver::commutatorByte(on), error);
    } else if (name == comparatorSwitch) {
        // As the panel does: the comparator group of the status word, the other bits as read.
        quint32 status = 0;
        // The && matters: if the status cannot be read, status is still 0, and writing a word
        // built from that would clear the module's other bits.
        done = ModuleRequest::read(link, number, cZr7SdM0Driver::codeStatus, QStringLiteral("status request"), status,
                                   error)
               && ModuleRequest::writeValue(link, number, cZr7SdM0Driver::codeSetStatus, QStringLiteral("status write"),
                                            ZR7SDM0V1_Status::withComparator(status, on), error);
    } else {
        // The names in the table differ from one another, so the loop sends one write although it
        // does not break.
        for (const SwitchCommand &s : plainSwitches()) {
            if (name == QLatin1String(s.name))
                done = ModuleRequest::writeValue(link, number, s.code, name + QStringLiteral(" switch"),
                                                 cZr7SdM0Driver::switchByte(on), error);
        }
    }
    // The three paths meet here, with error filled by whichever request failed.
    if (!done)
        return CommandSupport::fail(context, exitNoAnswer, error);
    context.out << "module " << number << ": " << name << (on ? " on" : " off") << '\n';
    context.out.flush();
    return exitDone;
}

} // namespace SettingCommands
