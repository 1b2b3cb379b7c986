/*
 * Turns the command line into a SimOptions value, or into a message about the first argument that
 * cannot be used. parse starts from the defaults and walks the arguments once, checking each value
 * as it is met and storing it in options. Fault arguments are only collected on the way. After the
 * loop the default modules are filled in if none were given, and then SimFaultOption reads the
 * faults against the final list of addresses. When parse returns false, options may be partly
 * filled and should not be used.
 */
#include "SimOptions.h"

#include "SimFaultOption.h"

#include "transport/zrHostAddress.h"

#include <QSet>

namespace {

// Accepts decimal text up to max. Empty text and numbers too large for 64 bits fail through ok,
// and a leading '+' is refused separately because toULongLong would take it. The limit is checked
// on the 64-bit value, so callers can narrow the result without losing bits.
bool parseUnsigned(const QString &text, quint64 max, quint64 &value)
{
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok && value <= max && !text.startsWith(QLatin1Char('+'));
}

// "3:ZR7SDM0V1": bus address 0 to 255, then a type text that cannot break
// the module list format.
bool parseModule(const QString &text, std::pair<quint8, QString> &module, QString &error)
{
    // The first colon splits the text: "3:ZR7SDM0V1" gives address 3 and type "ZR7SDM0V1". In
    // "3:A:B" the type is "A:B", which the check below refuses.
    const int colon = text.indexOf(QLatin1Char(':'));
    quint64 address = 0;
    if (colon < 0 || !parseUnsigned(text.left(colon), 255, address)) {
        error = QStringLiteral("--module wants ADDRESS:TYPE with an address from 0 to 255, got \"%1\"").arg(text);
        return false;
    }
    const QString type = text.mid(colon + 1);
    if (type.isEmpty() || type.contains(QLatin1Char(':')) || type.contains(QLatin1Char('='))
        || type.contains(QLatin1Char('<')) || type.contains(QLatin1Char('\0'))) {
        error = QStringLiteral("--module type \"%1\" must be non-empty and contain no ':', '=' or '<'").arg(type);
        return false;
    }
    module = {static_cast<quint8>(address), type};
    return true;
}

} // namespace

// The defaults in this text are written out by hand. They must be kept in step with the initial
// values in SimOptions and the fallback modules in parse.
QString SimOptions::usage()
{
    return QStringLiteral(
        "Usage: zrsim [options]\n"
        "Simulates a control unit with plug-in modules on TCP port 9876.\n"
        "\n"
        "Options:\n"
        "  --listen ADDRESS     IPv4 address to listen on (default 127.0.0.1;\n"
        "                       0.0.0.0 listens on all interfaces)\n"
        "  --port N             TCP port, 1 to 65535 (default 9876)\n"
        "  --module ADDR:TYPE   a module at bus address ADDR (0 to 255) with the\n"
        "                       type text TYPE, e.g. 3:ZR7SDM0V1 or 12:ZR7TDM0V1;\n"
        "                       repeat for more modules. Without any --module the\n"
        "                       unit carries 3:ZR7SDM0V1 and 12:ZR7TDM0V1.\n"
        "  --seed N             seed of the simulated noise, of the lost answers\n"
        "                       and of garbage bytes (default 1)\n"
        "  --fault FAULT        switch a fault on; see below\n"
        "  -v, --verbose        log every request, every write, every connection\n"
        "                       and what the faults did to standard error\n"
        "  -h, --help           show this help\n"
        "\n")
        + SimFaultOption::usage();
}

bool SimOptions::parse(const QStringList &arguments, SimOptions &options, QString &error)
{
    options = SimOptions();
    QSet<quint8> taken;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasInlineValue = false;
        // Only the first '=' separates name and value, so "--fault=NAME=VALUE" keeps "NAME=VALUE"
        // whole. Short options are not split: "-v=1" stays one name and is unknown.
        const int eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            hasInlineValue = true;
        }
        // Called only by options that need a value. An inline value wins, even an empty one;
        // otherwise the next argument is consumed, whatever it looks like, and moving i on keeps
        // the loop from reading it again as an option.
        const auto takeValue = [&]() -> bool {
            if (hasInlineValue)
                return true;
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            value = arguments.at(++i);
            return true;
        };

        // This only sets a flag and parsing goes on, so a bad argument after it still makes parse
        // return false.
        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            options.help = true;
        } else if (name == QLatin1String("-v") || name == QLatin1String("--verbose")) {
            options.verbose = true;
        } else if (name == QLatin1String("--listen")) {
            if (!takeValue())
                return false;
            options.listenAddress = zrHostAddress::fromDottedDecimal(value);
            if (options.listenAddress.isNull()) {
                error = QStringLiteral("--listen wants an IPv4 address such as 127.0.0.1, got \"%1\"").arg(value);
                return false;
            }
        } else if (name == QLatin1String("--port")) {
            quint64 port = 0;
            if (!takeValue())
                return false;
            // The limit covers only the upper end, so 0 is refused here.
            if (!parseUnsigned(value, 65535, port) || port == 0) {
                error = QStringLiteral("--port wants a number from 1 to 65535, got \"%1\"").arg(value);
                return false;
            }
            options.port = static_cast<quint16>(port);
        } else if (name == QLatin1String("--module")) {
            std::pair<quint8, QString> module;
            // The order matters: if the value is missing, parseModule is not run and the "needs a
            // value" message stays.
            if (!takeValue() || !parseModule(value, module, error))
                return false;
            // An address must be unique because it is the key by which faults find their module.
            if (taken.contains(module.first)) {
                error = QStringLiteral("--module: bus address %1 is given twice").arg(module.first);
                return false;
            }
            taken.insert(module.first);
            options.modules.push_back(module);
        } else if (name == QLatin1String("--fault")) {
            if (!takeValue())
                return false;
            options.faultArguments << value;
        } else if (name == QLatin1String("--seed")) {
            quint64 seed = 0;
            if (!takeValue())
                return false;
            if (!parseUnsigned(value, 0xffffffffu, seed)) {
                error = QStringLiteral("--seed wants a number from 0 to 4294967295, got \"%1\"").arg(value);
                return false;
            }
            options.seed = static_cast<quint32>(seed);
        } else {
            // No value was taken on this path, so i still points at the argument and the message
            // shows it as typed, with any "=VALUE".
            error = QStringLiteral("unknown option \"%1\"").arg(arguments.at(i));
            return false;
        }
    }
    // This has to come before the addresses are gathered, so that a fault for address 3 or 12 is
    // accepted when no --module was given.
    if (options.modules.empty()) {
        options.modules.push_back({3, QStringLiteral("ZR7SDM0V1")});
        options.modules.push_back({12, QStringLiteral("ZR7TDM0V1")});
    }
    // Faults name modules, so they are read once every module is known.
    std::vector<quint8> addresses;
    for (const auto &module : options.modules)
        addresses.push_back(module.first);
    return SimFaultOption::parse(options.faultArguments, addresses, options.faults, error);
}
