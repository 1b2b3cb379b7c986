/*
 * Turns a zrctl argument list into a filled ZrctlOptions, or returns false with one message. The
 * parser walks the tokens once, hands each value option to a checker that stores the converted
 * value, and collects the other words as positional. Whether the options and the number of
 * arguments suit the command is decided after that walk, because the command may stand behind its
 * options. An option left out keeps the member's default, and the hasStep and hasRate marks tell a
 * given number from a default.
 */
#include "ZrctlOptions.h"

#include "transport/zrHostAddress.h"
#include "measure/RampPlan.h"
#include "zrctl/NumberText.h"
#include "zrctl/ZrctlCommands.h"

#include <QSet>

#include <limits>

namespace {

// The unit lists numbers that fit an int.
constexpr quint64 maxAddress = std::numeric_limits<int>::max();
// The largest TCP port, so the cast to quint16 in takeValue loses nothing.
constexpr quint64 maxPort = 65535;
// Stays below the int limit of 2147483647, because takeValue casts the count to int.
constexpr quint64 maxCount = 1000000000;

// One hour, 3600000 ms, which also fits the int it is stored in.
constexpr quint64 maxSettleMs = 60 * 60 * 1000;
const QString helpCommand = QStringLiteral("help");

// Options without a value. The token after one is read on its own, so in "--json list" the word
// list is still the command.
const QSet<QString> &flagOptions()
{
    static const QSet<QString> flags = {ZrctlOptionName::json, ZrctlOptionName::force, ZrctlOptionName::back};
    return flags;
}

// Options that take a value. A name added here also needs a branch in takeValue, which returns
// true for a name it has no branch for and stores nothing.
const QSet<QString> &valueOptions()
{
    static const QSet<QString> values = {ZrctlOptionName::host, ZrctlOptionName::port,  ZrctlOptionName::step, ZrctlOptionName::rate,
                                         ZrctlOptionName::rampStep,
                                         ZrctlOptionName::interval, ZrctlOptionName::count, ZrctlOptionName::out, ZrctlOptionName::settle,
                                         ZrctlOptionName::samples, ZrctlOptionName::sampleInterval, ZrctlOptionName::onLatch};
    return values;
}

// "-x" and "--x" are options; "-5", "-0.5" and "-.5" are numbers, and "-" alone names standard output.
bool looksLikeOption(const QString &token)
{
    // An empty argument ends here as well and counts as positional.
    if (token.size() < 2 || !token.startsWith(QLatin1Char('-')))
        return false;
    // In "-5" the second character is a digit, so the token is positional. In "--" it is a dash,
    // so the token counts as an option and parse handles it as the end mark.
    const QChar second = token.at(1);
    return !second.isDigit() && second != QLatin1Char('.');
}

// Reads plain decimal digits within min and max, both included. The base is fixed at 10, so "010"
// is 10 and not octal 8. On false, value may hold 0 or the number that was out of range, so
// callers use it only after true.
bool parseUnsigned(const QString &text, quint64 min, quint64 max, quint64 &value)
{
    // The number conversion tolerates surrounding spaces, so they are refused beforehand, together
    // with a leading plus.
    if (text.isEmpty() || text.startsWith(QLatin1Char('+')) || text.trimmed() != text)
        return false;
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok && value >= min && value <= max;
}

// Zero and negative numbers are refused, but value may already be overwritten by then.
bool parsePositive(const QString &text, double &value)
{
    return NumberText::toFiniteDouble(text, value) && value > 0.0;
}

// Turns one option's text into its member; false with a message naming the option.
bool takeValue(const QString &name, const QString &value, ZrctlOptions &options, QString &error)
{
    // Shared by the integer branches. Each one checks the range first and then casts to the
    // member's type.
    quint64 number = 0;
    if (name == ZrctlOptionName::host) {
        // A null address is the sign that the text was refused.
        options.host = zrHostAddress::fromDottedDecimal(value);
        if (options.host.isNull()) {
            error = QStringLiteral("--host wants an IPv4 address of four decimal groups 0 to 255, "
                                   "such as 192.168.010.001; got \"%1\"")
                        .arg(value);
            return false;
        }
    } else if (name == ZrctlOptionName::port) {
        if (!parseUnsigned(value, 1, maxPort, number)) {
            error = QStringLiteral("--port wants a TCP port from 1 to 65535, got \"%1\"").arg(value);
            return false;
        }
        options.port = static_cast<quint16>(number);
    } else if (name == ZrctlOptionName::step) {
        // The number goes straight into the member, so after a refusal stepUa may hold the refused
        // value. The options are not meant to be used once parse returns false.
        if (!parsePositive(value, options.stepUa) || options.stepUa < RampPlan::minStepUa) {
            error = QStringLiteral("--step wants a step of at least %1 uA, got \"%2\"")
                        .arg(RampPlan::minStepUa)
                        .arg(value);
            return false;
        }
        // parse relies on this mark for the sweep check and for choosing the default rate.
        options.hasStep = true;
    } else if (name == ZrctlOptionName::rampStep) {
        // Needs no mark of its own, as the member already starts at the default step of RampPlan.
        if (!parsePositive(value, options.rampStepUa) || options.rampStepUa < RampPlan::minStepUa) {
            error = QStringLiteral("--ramp-step wants a step of at least %1 uA, got \"%2\"")
                        .arg(RampPlan::minStepUa)
                        .arg(value);
            return false;
        }
    } else if (name == ZrctlOptionName::rate) {
        if (!parsePositive(value, options.rateUaPerS) || options.rateUaPerS < RampPlan::minRateUaPerS) {
            error = QStringLiteral("--rate wants a rate of at least %1 uA/s, got \"%2\"")
                        .arg(RampPlan::minRateUaPerS)
                        .arg(value);
            return false;
        }
        // Keeps parse from replacing the given rate with the default one.
        options.hasRate = true;
    } else if (name == ZrctlOptionName::interval) {
        if (!parseUnsigned(value, ZrctlOptions::minIntervalMs, ZrctlOptions::maxIntervalMs, number)) {
            error = QStringLiteral("--interval wants milliseconds from %1 to %2, got \"%3\"")
                        .arg(ZrctlOptions::minIntervalMs)
                        .arg(ZrctlOptions::maxIntervalMs)
                        .arg(value);
            return false;
        }
        options.intervalMs = static_cast<int>(number);
    } else if (name == ZrctlOptionName::count) {
        // Starts at 1 because 0 is the member's default and stands for logging until Ctrl-C.
        if (!parseUnsigned(value, 1, maxCount, number)) {
            error = QStringLiteral("--count wants a number of rows from 1 to %1, got \"%2\"").arg(maxCount).arg(value);
            return false;
        }
        options.count = static_cast<int>(number);
    } else if (name == ZrctlOptionName::settle) {
        if (!parseUnsigned(value, 0, maxSettleMs, number)) {
            error = QStringLiteral("--settle wants milliseconds from 0 to %1, got \"%2\"").arg(maxSettleMs).arg(value);
            return false;
        }
        options.settleMs = static_cast<int>(number);
    } else if (name == ZrctlOptionName::samples) {
        if (!parseUnsigned(value, 1, BiasSweep::maxSamples, number)) {
            error = QStringLiteral("--samples wants a number of readings from 1 to %1, got \"%2\"")
                        .arg(BiasSweep::maxSamples)
                        .arg(value);
            return false;
        }
        options.samples = static_cast<int>(number);
    } else if (name == ZrctlOptionName::sampleInterval) {
        if (!parseUnsigned(value, 0, BiasSweep::maxSampleIntervalMs, number)) {
            error = QStringLiteral("--sample-interval wants milliseconds from 0 to %1, got \"%2\"")
                        .arg(BiasSweep::maxSampleIntervalMs)
                        .arg(value);
            return false;
        }
        options.sampleIntervalMs = static_cast<int>(number);
    } else if (name == ZrctlOptionName::onLatch) {
        // The comparison is exact, so "Stop" is refused.
        if (value != QLatin1String("stop") && value != QLatin1String("reset") && value != QLatin1String("continue")) {
            error = QStringLiteral("--on-latch wants stop, reset or continue, got \"%1\"").arg(value);
            return false;
        }
        options.onLatch = value;
    } else if (name == ZrctlOptionName::out) {
        // "--out=" arrives here with an empty value.
        if (value.isEmpty()) {
            error = QStringLiteral("--out wants a file name");
            return false;
        }
        options.outFile = value;
    }
    return true;
}

} // namespace

// help is left out because parse checks the argument of help against this list and prints it in
// the message.
QStringList ZrctlOptions::commands()
{
    QStringList names;
    for (const ZrctlCommand &command : ZrctlCommands::all()) {
        if (command.name != helpCommand)
            names << command.name;
    }
    names.sort();
    return names;
}

// Works in stages: read the tokens, find the command, check its options, settle help, then check
// argument count and option combinations. The first failure ends it and leaves options partly
// filled.
bool ZrctlOptions::parse(const QStringList &arguments, ZrctlOptions &options, QString &error)
{
    // Clears whatever an earlier use left in the caller's object.
    options = ZrctlOptions();
    QStringList positional;
    // The options given, for the later check against the command. --help is not recorded, so it
    // goes with any command.
    QStringList seen;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &token = arguments.at(i);
        // After "--" even a token such as "--json" is positional.
        if (optionsEnded || !looksLikeOption(token)) {
            positional << token;
            continue;
        }
        if (token == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = token;
        QString value;
        bool inlineValue = false;
        // The split is at the first equals sign, so "--out=a=b" gives the name "--out" and the
        // value "a=b". Tokens with a single dash are not split, which makes "-h=1" an unknown
        // option.
        const int eq = token.indexOf(QLatin1Char('='));
        if (token.startsWith(QLatin1String("--")) && eq > 0) {
            name = token.left(eq);
            value = token.mid(eq + 1);
            inlineValue = true;
        }

        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            if (inlineValue) {
                error = QStringLiteral("--help takes no value");
                return false;
            }
            // The walk goes on, since the command to explain may still follow.
            options.help = true;
        } else if (flagOptions().contains(name)) {
            if (inlineValue) {
                error = QStringLiteral("%1 takes no value").arg(name);
                return false;
            }
            (name == ZrctlOptionName::json ? options.json : name == ZrctlOptionName::back ? options.back : options.force) = true;
            seen << name;
        } else if (valueOptions().contains(name)) {
            if (!inlineValue) {
                if (i + 1 >= arguments.size()) {
                    error = QStringLiteral("%1 needs a value").arg(name);
                    return false;
                }
                // The next token is the value whatever it looks like, and the increment keeps it
                // from being read again. "--step --json" thus fails in takeValue, because "--json"
                // is no number.
                value = arguments.at(++i);
            }
            // A repeated option overwrites the earlier value: "--step 5 --step 7" leaves 7.
            if (!takeValue(name, value, options, error))
                return false;
            seen << name;
        } else {
            error = QStringLiteral("unknown option \"%1\"").arg(name);
            return false;
        }
    }

    // --help without a command leaves command empty, which selects the general help.
    if (positional.isEmpty()) {
        if (options.help)
            return true;
        error = QStringLiteral("no command given");
        return false;
    }
    // The first positional word is the command, and what remains are its own arguments.
    options.command = positional.takeFirst();
    const ZrctlCommand *shape = ZrctlCommands::find(options.command);
    if (!shape) {
        error = QStringLiteral("unknown command \"%1\"").arg(options.command);
        return false;
    }
    // Runs before help is settled, so an option foreign to the command fails even next to --help.
    for (const QString &name : qAsConst(seen)) {
        if (!shape->options.contains(name)) {
            error = QStringLiteral("%1 is not an option of %2").arg(name, options.command);
            return false;
        }
    }
    // "help sweep" ends up the same as "sweep --help": command is "sweep" and help is set. Without
    // an argument, value(0) yields an empty string, which means the general help. "help help" is
    // refused, as commands() leaves help out.
    if (options.command == helpCommand) {
        options.help = true;
        options.command = positional.value(0);
        if (positional.size() > 1 || (!options.command.isEmpty() && !commands().contains(options.command))) {
            error = QStringLiteral("help wants at most one command name, one of: %1")
                        .arg(commands().join(QStringLiteral(", ")));
            return false;
        }
        return true;
    }
    // Must come before the argument count, so that "eeprom-put --help" works without an address
    // and a file.
    if (options.help)
        return true;
    // unlimited is a marker and not a count, so it is tested before maxArguments is compared.
    if (positional.size() < shape->minArguments
        || (shape->maxArguments != ZrctlCommand::unlimited && positional.size() > shape->maxArguments)) {
        error = QStringLiteral("%1 takes %2, got %3 argument(s)")
                    .arg(options.command, shape->argumentsText)
                    .arg(positional.size());
        return false;
    }
    // The distance between sweep points has no default; without the option stepUa would stay 0.0.
    if (options.command == QLatin1String("sweep") && !options.hasStep) {
        error = QStringLiteral("sweep needs --step UA, the distance between its points");
        return false;
    }
    if (options.hasRate && !options.hasStep) {
        error = QStringLiteral("--rate sets the speed of a ramp; give --step as well");
        return false;
    }
    // Without a step, rateUaPerS stays 0.0; with a step alone, the ramp gets the default speed.
    if (options.hasStep && !options.hasRate)
        options.rateUaPerS = RampPlan::defaultRateUaPerS;
    // Set only on this last path, so a help request returns with arguments empty.
    options.arguments = positional;
    return true;
}

// number is written only on success. Leading zeros are accepted: "010" is module 10.
bool ZrctlOptions::parseAddress(const QString &text, int &number, QString &error)
{
    quint64 value = 0;
    if (!parseUnsigned(text, 0, maxAddress, value)) {
        error = QStringLiteral("a module address is a whole number from 0 up, as zrctl list shows it; got \"%1\"")
                    .arg(text);
        return false;
    }
    number = static_cast<int>(value);
    return true;
}
