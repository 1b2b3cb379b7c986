/*
 * Turns the argument list into a LabOptions value and supplies the help and version texts. parse()
 * works in two stages: a loop collects the raw texts and stops at the first mistake, then the
 * combination and the values are checked and the default port is filled in. Nothing is printed
 * here and the program is not ended here; the caller looks at error, help and version in the
 * result.
 */
#include "LabOptions.h"

#include "measure/UnitLink.h"
#include "transport/zrHostAddress.h"
#include "zrlab/TangoSource.h"

#include <QHostAddress>

namespace {

// Takes both spellings of an option. "--port=9000" leaves i alone; "--port 9000" found at i = 1
// moves i to 2, so that parse()'s loop goes on at 3 and does not read the value as an option.
bool takeValue(const QStringList &arguments, int &i, const QString &option, QString &value, QString &error)
{
    const QString &argument = arguments.at(i);
    const QString prefix = option + QLatin1Char('=');
    // The prefix includes the equals sign, so "--host=" succeeds with an empty value. An option
    // that must not be empty is checked by its caller.
    if (argument.startsWith(prefix)) {
        value = argument.mid(prefix.size());
        return true;
    }
    if (i + 1 >= arguments.size()) {
        error = QStringLiteral("%1 needs a value").arg(option);
        return false;
    }
    // The next argument is the value whatever it looks like, even when it starts with dashes.
    value = arguments.at(++i);
    return true;
}

} // namespace

LabOptions LabOptions::parse(const QStringList &arguments, const QString &tangoHost)
{
    LabOptions options;
    options.tangoHostEnv = tangoHost;
    QString portText;
    // Argument 0 is the program's name. The loop ends once error is set, so the user is told of
    // the first mistake.
    for (int i = 1; i < arguments.size() && options.error.isEmpty(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument == QLatin1String("--host") || argument.startsWith(QLatin1String("--host="))) {
            // The return value is not needed here: a missing value sets options.error, which ends
            // the loop.
            takeValue(arguments, i, QStringLiteral("--host"), options.host, options.error);
        } else if (argument == QLatin1String("--port") || argument.startsWith(QLatin1String("--port="))) {
            takeValue(arguments, i, QStringLiteral("--port"), portText, options.error);
        } else if (argument == QLatin1String("--tango") || argument.startsWith(QLatin1String("--tango="))) {
            // An empty family would leave viaTango() false, and the program would go on as if
            // --tango had not been given.
            if (takeValue(arguments, i, QStringLiteral("--tango"), options.tangoFamily, options.error)
                && options.tangoFamily.isEmpty())
                options.error = QStringLiteral("--tango needs a family, the middle part of the device names");
        } else if (argument == QLatin1String("--tango-url") || argument.startsWith(QLatin1String("--tango-url="))) {
            if (takeValue(arguments, i, QStringLiteral("--tango-url"), options.tangoUrl, options.error)
                && options.tangoUrl.isEmpty())
                options.error = QStringLiteral("--tango-url needs a URL such as tango://HOST:PORT/zr/FAMILY#dbase=no");
        } else {
            options.error = QStringLiteral("unknown argument \"%1\"").arg(argument);
        }
    }
    // With --help or --version the combination of the other options does not matter, but a mistake
    // found in the loop still counts.
    if (!options.error.isEmpty() || options.help || options.version)
        return options;

    if (options.viaTango()) {
        if (!options.tangoFamily.isEmpty() && !options.tangoUrl.isEmpty())
            options.error = QStringLiteral("--tango and --tango-url name the devices twice: give one");
        else if (!options.host.isEmpty() || !portText.isEmpty())
            options.error = QStringLiteral("--host and --port name the unit itself; through zrtango give only --tango or --tango-url");
        else if (!options.tangoUrl.isEmpty())
            TangoSource::parseUrl(options.tangoUrl, options.error);
        else
            TangoSource::ofFamily(options.tangoFamily, options.tangoHostEnv, options.error);
        return options;
    }
    if (!options.host.isEmpty() && zrHostAddress::fromDottedDecimal(options.host).isNull())
        options.error = QStringLiteral("\"%1\" is not an IPv4 address (four groups of 0 to 255)").arg(options.host);
    // Read as a uint before narrowing, so that 70000 is refused instead of wrapping to 4464 in a
    // quint16. Refusing 0 keeps 0 free to mean "not given" below.
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        if (!ok || port < 1 || port > 65535)
            options.error = QStringLiteral("\"%1\" is not a port (1 to 65535)").arg(portText);
        else
            options.port = static_cast<quint16>(port);
    }
    // This has to come before the default is filled in, or a plain start without arguments would
    // be refused.
    if (options.error.isEmpty() && options.host.isEmpty() && options.port != 0)
        options.error = QStringLiteral("--port needs --host");
    if (options.port == 0)
        options.port = UnitLink::defaultPort;
    return options;
}

QString LabOptions::helpText()
{
    return QStringLiteral(
        "Usage: zrlab [--host ADDRESS] [--port N]\n"
        "       zrlab --tango FAMILY | --tango-url URL\n"
        "The lab workbench of an SSPD driver and temperature module control unit:\n"
        "every module at a glance, live trends, bias ramps within limits, bias\n"
        "sweeps and CSV logging.\n"
        "\n"
        "Options:\n"
        "  --host ADDRESS  the control unit's IPv4 address, each group read as a\n"
        "                  decimal number (192.168.010.001 is 192.168.10.1);\n"
        "                  without it a dialog asks\n"
        "  --port N        its TCP port (default 9876)\n"
        "  --tango FAMILY  work through the zrtango devices zr/FAMILY/... that the\n"
        "                  Tango database TANGO_HOST names, with other workbenches\n"
        "                  and clients of the same unit at the same time\n"
        "  --tango-url URL the same without a database, e.g.\n"
        "                  tango://192.168.10.5:10000/zr/lab1#dbase=no\n"
        "  -h, --help      show this help and exit\n"
        "  --version       show the version and exit\n");
}

// The About box trims this text and cuts "zrlab " off its front, so the prefix has to stay.
QString LabOptions::versionText()
{
    return QStringLiteral("zrlab %1\n").arg(QStringLiteral(ZR_VERSION));
}
