#include "SettingCommands.h"

#include "drivers/cZr7SdM0Driver.h"
#include "drivers/cZr7TdM0Driver.h"
#include "measure/BiasRamp.h"
#include "measure/ModuleReading.h"
#include "measure/RampPlan.h"
#include "measure/UnitLink.h"
#include "zrctl/CommandSupport.h"
#include "zrctl/ModuleRequest.h"
#include "zrctl/NumberText.h"
#include "zrctl/ZrctlExitCode.h"

#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace SettingCommands {

namespace {

constexpr double amperesPerMicroampere = 1e-6;
constexpr double microamperesPerAmpere = 1e6;
// A writable value is written with its read code + 1.
constexpr quint8 codeSetCmpReferenceLevel = cZr7SdM0Driver::codeCmpReferenceLevel + 1;

const QString dataRequest = QStringLiteral("data request");
const QString currentWrite = QStringLiteral("current write");

using SwitchSlot = void (cZr7SdM0Driver::*)(bool);

struct SwitchCommand
{
    const char *name;
    quint8 code;
    SwitchSlot slot;
};

// The plain on/off commands of the SSPD driver module.
const std::vector<SwitchCommand> &plainSwitches()
{
    static const std::vector<SwitchCommand> switches = {
        {"short", cZr7SdM0Driver::codeShortEnable, &cZr7SdM0Driver::setShortEnable},
        {"amp", cZr7SdM0Driver::codeAmpEnable, &cZr7SdM0Driver::setAmpEnable},
        {"rf", cZr7SdM0Driver::codeRfKeyEnable, &cZr7SdM0Driver::setRfKeyEnable},
        {"latch", cZr7SdM0Driver::codeCmpLatchEnable, &cZr7SdM0Driver::setCmpLatchEnable},
        {"counter", cZr7SdM0Driver::codeCounterEnable, &cZr7SdM0Driver::setCounterEnable},
        {"autoreset", cZr7SdM0Driver::codeAutoResetEnable, &cZr7SdM0Driver::setAutoResetEnable},
    };
    return switches;
}

const QString comparatorSwitch = QStringLiteral("comparator");
const QString commutatorSwitch = QStringLiteral("commutator");

QString numberText(double value)
{
    return QString::number(value, 'g', ModuleReading::shownDigits);
}

// "reads 12.5 uA, 0.001 mV, 3 counts"
QString readingText(const ZR7SDM0V1_Data_t &data)
{
    const QVector<ModuleReading::Quantity> q = ModuleReading::ofSspd(data);
    return QStringLiteral("reads %1 %2, %3 %4, %5 counts")
        .arg(q.at(0).text, q.at(0).unit, q.at(1).text, q.at(1).unit, q.at(2).text);
}

using SspdTarget = CommandSupport::DriverTarget<cZr7SdM0Driver>;

SspdTarget connectSspd(const ZrctlOptions &options, ZrctlContext &context)
{
    return CommandSupport::reachDriver<cZr7SdM0Driver>(options, context, CommandSupport::sspdModule());
}

float amperesOf(double ua)
{
    return static_cast<float>(ua * amperesPerMicroampere);
}

bool writeCurrent(const SspdTarget &target, double ua, QString &error)
{
    cZr7SdM0Driver *driver = target.driver;
    const float amperes = amperesOf(ua);
    return ModuleRequest::write(target.number, driver, cZr7SdM0Driver::codeSetCurrent, currentWrite,
                                [driver, amperes] { driver->current()->writeRequest(amperes); }, error);
}

bool readData(const SspdTarget &target, ZR7SDM0V1_Data_t &data, QString &error)
{
    return ModuleRequest::read(target.number, target.driver->deviceData(), dataRequest, data, error);
}

// Steps from the present current to the target at the rate asked for. Every
// set point lies within the range set-current accepts: a ramp starts only
// from a current inside it.
int ramp(const ZrctlOptions &options, double targetUa, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    const quint8 address = ModuleListParser::busAddress(number);
    const std::unique_ptr<UnitLink> unitLink = CommandSupport::openLink(options, context, CommandSupport::sspdModule());
    if (!unitLink)
        return exitNoAnswer;
    UnitLink &link = *unitLink;
    context.stop.arm();

    ZR7SDM0V1_Data_t data{};
    const UnitLink::Outcome read = link.readSspd(address, data);
    if (read != UnitLink::Outcome::Answered)
        return CommandSupport::fail(context, exitNoAnswer,
                                    CommandSupport::exchangeError(link, number, dataRequest, cZr7SdM0Driver::codeData,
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
    const double startUa = std::clamp(double(data.current) * microamperesPerAmpere, -RampPlan::moduleLimitUa,
                                      RampPlan::moduleLimitUa);

    BiasRamp::Settings settings;
    settings.targetUa = targetUa;
    settings.stepUa = options.stepUa;
    settings.rateUaPerS = options.rateUaPerS;
    BiasRamp ramp(link, address, CommandSupport::clockOf(context));
    ramp.setStopCondition([&context] { return context.stop.requested(); });
    // Writes the module took, and steps read back after them: a ramp that
    // ends with more of the first failed on a read, else on a write.
    int writes = 0;
    int readBack = 0;
    QObject::connect(&link, &UnitLink::written, &ramp, [&writes](quint8) { ++writes; });
    QObject::connect(&ramp, &BiasRamp::started, &ramp, [&](double fromUa, double toUa, int steps) {
        context.out << "module " << number << ": ramp from " << RampPlan::uaText(fromUa) << " to "
                    << RampPlan::uaText(toUa) << " in " << steps << " step(s) of at most "
                    << RampPlan::uaText(options.stepUa) << " at " << numberText(options.rateUaPerS) << " uA/s\n";
        context.out.flush();
    });
    QObject::connect(&ramp, &BiasRamp::progress, &ramp,
                     [&](int step, int steps, double setUa, const ZR7SDM0V1_Data_t &record) {
                         readBack = step;
                         context.out << "step " << step << '/' << steps << ": " << RampPlan::uaText(setUa)
                                     << " set; " << readingText(record) << '\n';
                         context.out.flush();
                     });

    switch (ramp.runFrom(startUa, settings)) {
    case BiasRamp::Result::Done:
        return exitDone;
    case BiasRamp::Result::Stopped:
    case BiasRamp::Result::StoppedNormal:
        CommandSupport::note(context, QStringLiteral("ramp stopped at %1 (target %2)")
                                          .arg(RampPlan::uaText(ramp.setUa()), RampPlan::uaText(targetUa)));
        return exitInterrupted;
    case BiasRamp::Result::Refused:
        return CommandSupport::fail(context, exitNoAnswer, ramp.errorText());
    case BiasRamp::Result::NoAnswer:
        break;
    }
    const bool readFailed = writes > readBack;
    UnitLink::Outcome outcome = UnitLink::Outcome::NoAnswer;
    if (!link.isConnected())
        outcome = UnitLink::Outcome::NotConnected;
    else if (readFailed && link.driver(address) && link.driver(address)->answerLength() >= 0)
        outcome = UnitLink::Outcome::BadAnswer;
    const QString error =
        readFailed ? CommandSupport::exchangeError(link, number, dataRequest, cZr7SdM0Driver::codeData, outcome,
                                                   int(sizeof data))
                   : CommandSupport::exchangeError(link, number, currentWrite, cZr7SdM0Driver::codeSetCurrent, outcome,
                                                   ModuleRequest::anyLength);
    return CommandSupport::fail(context, exitNoAnswer,
                                error + QStringLiteral("; the ramp stopped at ") + RampPlan::uaText(ramp.setUa()));
}

} // namespace

QStringList switchNames()
{
    QStringList names;
    for (const SwitchCommand &s : plainSwitches())
        names << QString::fromLatin1(s.name);
    names << comparatorSwitch << commutatorSwitch;
    return names;
}

int setCurrent(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    double targetUa = 0.0;
    if (!NumberText::toFiniteDouble(options.arguments.at(1), targetUa))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("the current is a number of microamperes, got \"%1\"")
                                              .arg(options.arguments.at(1)));
    if (std::fabs(targetUa) > RampPlan::moduleLimitUa)
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("the bias current must lie from %1 to %2 uA, got %3")
                                              .arg(-RampPlan::moduleLimitUa)
                                              .arg(RampPlan::moduleLimitUa)
                                              .arg(options.arguments.at(1)));

    if (options.hasStep)
        return ramp(options, targetUa, context);
    SspdTarget target = connectSspd(options, context);
    if (!target.driver)
        return target.module.exitCode;

    if (!writeCurrent(target, targetUa, error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    ZR7SDM0V1_Data_t data{};
    if (!readData(target, data, error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    context.out << "module " << number << ": " << RampPlan::uaText(targetUa) << " set; " << readingText(data) << '\n';
    context.out.flush();
    return exitDone;
}

int setCmp(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    double level = 0.0;
    if (!NumberText::toFiniteDouble(options.arguments.at(1), level) || level < minCmpLevel || level > maxCmpLevel)
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("the comparator level is a number from %1 to %2, got \"%3\"")
                                              .arg(minCmpLevel)
                                              .arg(maxCmpLevel)
                                              .arg(options.arguments.at(1)));

    SspdTarget target = connectSspd(options, context);
    if (!target.driver)
        return target.module.exitCode;
    cZr7SdM0Driver *driver = target.driver;
    const auto value = static_cast<float>(level);
    if (!ModuleRequest::write(number, driver, codeSetCmpReferenceLevel, QStringLiteral("comparator level write"),
                              [driver, value] { driver->cmpReferenceLevel()->writeRequest(value); }, error))
        return CommandSupport::fail(context, exitNoAnswer, error);
    context.out << "module " << number << ": comparator level " << numberText(level) << " set\n";
    context.out.flush();
    return exitDone;
}

int setSwitch(const ZrctlOptions &options, ZrctlContext &context)
{
    const int number = options.modules.at(0);
    QString error;
    const QString name = options.arguments.at(1);
    if (!switchNames().contains(name))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("unknown switch \"%1\"; the switches are %2")
                                              .arg(name, switchNames().join(QStringLiteral(", "))));
    const QString stateText = options.arguments.at(2);
    bool on = false;
    if (stateText == QLatin1String("on") || stateText == QLatin1String("1"))
        on = true;
    else if (stateText != QLatin1String("off") && stateText != QLatin1String("0"))
        return CommandSupport::usageError(context, options.command,
                                          QStringLiteral("a switch is set on or off, got \"%1\"").arg(stateText));

    bool done = false;
    if (name == commutatorSwitch) {
        const CommandSupport::ModuleTarget target =
            CommandSupport::reachModule(options, context, CommandSupport::temperatureModule());
        if (!target)
            return target.exitCode;
        auto *driver = target.bind<cZr7TdM0Driver>();
        done = ModuleRequest::write(number, driver, cZr7TdM0Driver::codeSetCommutator, QStringLiteral("commutator switch"),
                                    [driver, on] { driver->commutatorTurnOn(on); }, error);
    } else {
        SspdTarget target = connectSspd(options, context);
        if (!target.driver)
            return target.module.exitCode;
        cZr7SdM0Driver *driver = target.driver;
        if (name == comparatorSwitch) {
            // As the panel does: the comparator group of the status word, the other bits as read.
            quint32 status = 0;
            done = ModuleRequest::read(number, driver->deviceStatus(), QStringLiteral("status request"), status, error);
            if (done) {
                status = ZR7SDM0V1_Status::withComparator(status, on);
                done = ModuleRequest::write(number, driver, cZr7SdM0Driver::codeSetStatus, QStringLiteral("status write"),
                                            [driver, status] { driver->deviceStatus()->writeRequest(status); },
                                            error);
            }
        } else {
            for (const SwitchCommand &s : plainSwitches()) {
                if (name != QLatin1String(s.name))
                    continue;
                const SwitchSlot slot = s.slot;
                done = ModuleRequest::write(number, driver, s.code, name + QStringLiteral(" switch"),
                                            [driver, slot, on] { (driver->*slot)(on); }, error);
            }
        }
    }
    if (!done)
        return CommandSupport::fail(context, exitNoAnswer, error);
    context.out << "module " << number << ": " << name << (on ? " on" : " off") << '\n';
    context.out.flush();
    return exitDone;
}

} // namespace SettingCommands
