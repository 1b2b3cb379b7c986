/*
 * Turns the command line into checked options and derives from them the device names and the
 * argument list for Tango. After parse, takeUnitProperties and takeReconnectProperty may replace
 * the host, port and reconnect pause with database properties where the command line gave none.
 * While no family is set the names follow host and port, so takeUnitProperties fixes the family
 * before it changes either. mayWrite compares against writerAddresses, which must have been
 * resolved from writers beforehand.
 */
#include "ZrTangoOptions.h"

#include "transport/zrHostAddress.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace {

constexpr quint64 maxPort = 65535;
const QString devicePrefix = QStringLiteral("zr/");

// Both bounds are inclusive, and value means something only when this returns true. For a port,
// "70000" converts without error but fails the range, so the callers' casts to quint16 or int
// cannot wrap.
bool parseUnsigned(const QString &text, quint64 low, quint64 high, quint64 &value)
{
    bool ok = false;
    value = text.toULongLong(&ok);
    return ok && value >= low && value <= high;
}

bool parseNumber(const QString &text, double &value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

QString ZrTangoOptions::usage()
{
    // Only the reconnect numbers are filled in from constants, in the order of the arg calls. The
    // other defaults are literal text, such as 500 for --poll, and have to be changed here
    // together with their constants.
    return QStringLiteral(
        "Usage: zrtango [options]\n"
        "Serves a control unit and its modules as Tango devices, without a Tango\n"
        "database unless --tango-file or --tango-db names one. The devices are\n"
        "named after the unit:\n"
        "  zr/FAMILY/unit       the unit: connection and module list\n"
        "  zr/FAMILY/sspdADDR   an SSPD driver module at bus address ADDR\n"
        "  zr/FAMILY/tempADDR   a temperature module at bus address ADDR\n"
        "FAMILY is the unit's address with '-' for '.', '_' and its port\n"
        "(127-0-0-1_9876), unless --family gives one. Without the central database\n"
        "a client reaches them as tango://HOST:TANGOPORT/zr/FAMILY/unit#dbase=no.\n"
        "\n"
        "Options:\n"
        "  --host ADDRESS       the unit's IPv4 address (default 127.0.0.1)\n"
        "  --port N             the unit's TCP port (default 9876)\n"
        "  --tango-port N       the Tango server's TCP port (default 10000)\n"
        "  --tango-listen ADDR  listen for Tango clients on this address only\n"
        "                       (default: every interface)\n"
        "  --family NAME        the middle part of the device names\n"
        "  --tango-file PATH    Tango's file database instead of none: the device\n"
        "                       properties (Step, Rate, SoftLowLimit, SoftHighLimit)\n"
        "                       are read from there\n"
        "  --tango-db           register in the Tango database TANGO_HOST names\n"
        "                       instead: the server zrtango/FAMILY must be defined\n"
        "                       there; the properties come from there, also the\n"
        "                       unit device's Host and Port; Tango picks the port\n"
        "                       unless --tango-port gives one\n"
        "  --poll MS            read every module this often (default 500)\n"
        "  --step UA            the largest step of a bias ramp (default 0.5)\n"
        "  --rate UA_PER_S      the speed of a bias ramp (default 1)\n"
        "  --low UA, --high UA  soft limits of the bias current (default the\n"
        "                       module's range, -99.99 to 99.99)\n"
        "  --reconnect-max-pause MS\n"
        "                       the longest pause between attempts to reach a lost\n"
        "                       unit (default %1, %2 to %3; with a database\n"
        "                       the unit device's ReconnectMaxPause property)\n"
        "  --writers HOST,...   only clients on these hosts (addresses or names,\n"
        "                       resolved at start) may write to the SSPD devices\n"
        "                       or run their commands; reads and Stop stay open to\n"
        "                       every client (default: every client may write)\n"
        "  -v, -vN, -ORBNAME VALUE\n"
        "                       Tango's trace level and omniORB's options, passed\n"
        "                       on to Tango (-ORBendPoint: use --tango-port and\n"
        "                       --tango-listen)\n"
        "  -h, --help           show this help\n"
        "\n"
        "Security: by default the server listens on every interface, and every\n"
        "machine that reaches the Tango port reaches every device; without\n"
        "--writers anyone of them may bias the detectors. In a lab, use\n"
        "--tango-listen 127.0.0.1 or --writers.\n")
        .arg(defaultReconnectMaxPauseMs)
        .arg(minReconnectMaxPauseMs)
        .arg(maxReconnectMaxPauseMs);
}

// Walks the arguments once from left to right. A repeated option that takes a value overrides the
// earlier one, except that Tango's own options add up. The first unusable argument ends the walk
// and leaves options partly filled. Help does not end it, so a bad argument after --help still
// returns false with help set.
bool ZrTangoOptions::parse(const QStringList &arguments, ZrTangoOptions &options, QString &error)
{
    // The last else of the chain below takes a name it does not recognise for --high, so an option
    // added to this list needs a branch of its own there.
    static const QStringList valued = {
        QStringLiteral("--host"), QStringLiteral("--port"), QStringLiteral("--tango-port"),
        QStringLiteral("--tango-listen"), QStringLiteral("--tango-file"), QStringLiteral("--family"), QStringLiteral("--poll"),
        QStringLiteral("--step"), QStringLiteral("--rate"), QStringLiteral("--low"), QStringLiteral("--high"),
        QStringLiteral("--reconnect-max-pause"), QStringLiteral("--writers"),
    };
    static const QRegularExpression traceLevel(QStringLiteral("^-v[1-5]?$"));
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        const int eq = name.indexOf(QLatin1Char('='));
        // Only arguments with two dashes are split, at the first '=': "--port=9000" becomes
        // "--port" and "9000", and "--family=" gives an empty value that the option's own check
        // has to judge.
        const bool inlineValue = name.startsWith(QLatin1String("--")) && eq > 0;
        if (inlineValue) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (name == QLatin1String("-h") || name == QLatin1String("--help")) {
            options.help = true;
            continue;
        }
        // With a value, as in "--tango-db=x", the argument falls through to the unknown options,
        // because valued does not list it.
        if (name == QLatin1String("--tango-db") && !inlineValue) {
            options.tangoDb = true;
            continue;
        }
        // Tango's own: its trace level, and omniORB's options with their values.
        if (traceLevel.match(name).hasMatch()) {
            options.tangoOptions << name;
            continue;
        }
        if (name.startsWith(QLatin1String("-ORB"))) {
            // tangoArguments adds the end point itself. Matching the prefix without regard to case
            // also refuses longer option names that begin the same way.
            if (name.startsWith(QLatin1String("-ORBendPoint"), Qt::CaseInsensitive)) {
                error = QStringLiteral("%1: the server's endpoint is --tango-port and --tango-listen").arg(name);
                return false;
            }
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 wants a value").arg(name);
                return false;
            }
            options.tangoOptions << name << arguments.at(++i);
            continue;
        }
        if (!valued.contains(name)) {
            error = QStringLiteral("unknown option \"%1\"").arg(name);
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= arguments.size()) {
                error = QStringLiteral("%1 wants a value").arg(name);
                return false;
            }
            // The next argument is taken whatever it looks like. That lets "--low -5" work, but
            // "--host --port" tries "--port" as the address.
            value = arguments.at(++i);
        }
        quint64 number = 0;
        double real = 0.0;
        if (name == QLatin1String("--host")) {
            options.host = zrHostAddress::fromDottedDecimal(value);
            if (options.host.isNull()) {
                error = QStringLiteral("--host wants an IPv4 address such as 127.0.0.1, got \"%1\"").arg(value);
                return false;
            }
            options.hostGiven = true;
        } else if (name == QLatin1String("--port") || name == QLatin1String("--tango-port")) {
            if (!parseUnsigned(value, 1, maxPort, number)) {
                error = QStringLiteral("%1 wants a TCP port from 1 to 65535, got \"%2\"").arg(name, value);
                return false;
            }
            if (name == QLatin1String("--port")) {
                options.port = static_cast<quint16>(number);
                options.portGiven = true;
            } else {
                options.tangoPort = static_cast<quint16>(number);
                options.tangoPortGiven = true;
            }
        } else if (name == QLatin1String("--tango-listen")) {
            if (zrHostAddress::fromDottedDecimal(value).isNull()) {
                error = QStringLiteral("--tango-listen wants an IPv4 address such as 127.0.0.1, got \"%1\"").arg(value);
                return false;
            }
            // Stored as the parsed address writes itself, since tangoArguments puts this text
            // unchanged into the end point.
            options.tangoListen = zrHostAddress::fromDottedDecimal(value).toString();
        } else if (name == QLatin1String("--tango-file")) {
            if (!QFileInfo(value).isFile()) {
                error = QStringLiteral("--tango-file: no file \"%1\"").arg(value);
                return false;
            }
            // The absolute path still names the same file if the working directory changes before
            // Tango opens it.
            options.tangoFile = QFileInfo(value).absoluteFilePath();
        } else if (name == QLatin1String("--family")) {
            // The family is the middle part of "zr/FAMILY/unit", so a '/' in it would break the
            // name into more parts. An empty value is refused too, because an empty family means
            // one derived from host and port.
            static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+$"));
            if (!allowed.match(value).hasMatch()) {
                error = QStringLiteral("--family wants letters, digits, '-' and '_' only, got \"%1\"").arg(value);
                return false;
            }
            // Tango ignores case in device names; lower case gives the names built here a single
            // spelling.
            options.family = value.toLower();
        } else if (name == QLatin1String("--poll")) {
            if (!parseUnsigned(value, minPollMs, maxPollMs, number)) {
                error = QStringLiteral("--poll wants milliseconds from %1 to %2, got \"%3\"")
                            .arg(minPollMs)
                            .arg(maxPollMs)
                            .arg(value);
                return false;
            }
            options.pollMs = static_cast<int>(number);
        } else if (name == QLatin1String("--reconnect-max-pause")) {
            if (!parseUnsigned(value, minReconnectMaxPauseMs, maxReconnectMaxPauseMs, number)) {
                error = QStringLiteral("--reconnect-max-pause wants milliseconds from %1 to %2, got \"%3\"")
                            .arg(minReconnectMaxPauseMs)
                            .arg(maxReconnectMaxPauseMs)
                            .arg(value);
                return false;
            }
            options.reconnectMaxPauseMs = static_cast<int>(number);
            options.reconnectMaxPauseGiven = true;
        } else if (name == QLatin1String("--writers")) {
            static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9._:-]+$"));
            // A later --writers replaces the list instead of extending it. An empty value or an
            // empty part, as in "a,,b", fails the pattern below, so an accepted option leaves at
            // least one host. That matters because mayWrite takes an empty list to mean that every
            // client may write.
            options.writers.clear();
            for (const QString &part : value.split(QLatin1Char(','))) {
                const QString host = part.trimmed();
                if (!hostName.match(host).hasMatch()) {
                    error = QStringLiteral("--writers wants host names or addresses separated by commas, got \"%1\"")
                                .arg(value);
                    return false;
                }
                options.writers << host;
            }
        } else {
            // Of the names in valued, only --step, --rate, --low and --high get this far.
            if (!parseNumber(value, real)) {
                error = QStringLiteral("%1 wants a number, got \"%2\"").arg(name, value);
                return false;
            }
            if (name == QLatin1String("--step"))
                options.stepUa = real;
            else if (name == QLatin1String("--rate"))
                options.rateUaPerS = real;
            else if (name == QLatin1String("--low"))
                options.softLimits.lowUa = real;
            else
                options.softLimits.highUa = real;
        }
    }
    if (options.tangoDb && !options.tangoFile.isEmpty()) {
        error = QStringLiteral("--tango-db and --tango-file: one database at a time");
        return false;
    }
    // The two limits are judged as a pair, so this waits until all arguments are read. If only one
    // was given, it is checked against the default of the other.
    const QString limitsError = RampPlan::checkLimits(options.softLimits);
    if (!limitsError.isEmpty()) {
        error = QStringLiteral("--low and --high: %1").arg(limitsError);
        return false;
    }
    // Step and rate have lower bounds only; zero and negative values must not reach a ramp.
    if (options.stepUa < RampPlan::minStepUa) {
        error = QStringLiteral("--step must be at least %1").arg(RampPlan::uaText(RampPlan::minStepUa));
        return false;
    }
    if (options.rateUaPerS < RampPlan::minRateUaPerS) {
        error = QStringLiteral("--rate must be at least %1 uA/s").arg(RampPlan::minRateUaPerS);
        return false;
    }
    return true;
}

// Works on copies of host and port, so that a bad Port property leaves the object unchanged even
// when the Host property was good. A property counts only if it is not empty and the command line
// did not give that setting. A Port of nothing but spaces is not empty, and is refused.
bool ZrTangoOptions::takeUnitProperties(const QString &hostProperty, const QString &portProperty, QString &error)
{
    const QString device = unitDevice();
    QHostAddress newHost = host;
    quint16 newPort = port;
    if (!hostGiven && !hostProperty.isEmpty()) {
        newHost = zrHostAddress::fromDottedDecimal(hostProperty.trimmed());
        if (newHost.isNull()) {
            error = QStringLiteral("the Host property of %1 wants an IPv4 address such as 127.0.0.1, got \"%2\"")
                        .arg(device, hostProperty);
            return false;
        }
    }
    if (!portGiven && !portProperty.isEmpty()) {
        quint64 number = 0;
        if (!parseUnsigned(portProperty.trimmed(), 1, maxPort, number)) {
            error = QStringLiteral("the Port property of %1 wants a TCP port from 1 to 65535, got \"%2\"")
                        .arg(device, portProperty);
            return false;
        }
        newPort = quint16(number);
    }
    // The devices keep the names they were registered under.
    if (family.isEmpty())
        family = deviceFamily();
    host = newHost;
    port = newPort;
    return true;
}

bool ZrTangoOptions::takeReconnectProperty(const QString &property, QString &error)
{
    // Unlike Host and Port, a property of only spaces counts as not set here, and the current
    // pause stays.
    if (reconnectMaxPauseGiven || property.trimmed().isEmpty())
        return true;
    quint64 number = 0;
    if (!parseUnsigned(property.trimmed(), minReconnectMaxPauseMs, maxReconnectMaxPauseMs, number)) {
        error = QStringLiteral("the ReconnectMaxPause property of %1 wants milliseconds from %2 to %3, got \"%4\"")
                    .arg(unitDevice())
                    .arg(minReconnectMaxPauseMs)
                    .arg(maxReconnectMaxPauseMs)
                    .arg(property);
        return false;
    }
    reconnectMaxPauseMs = int(number);
    return true;
}

// Without --writers every client passes, also one whose address is unknown. With it, only a match
// in writerAddresses passes, so a list whose names gave no address refuses everyone.
bool ZrTangoOptions::mayWrite(const QHostAddress &client) const
{
    if (writers.isEmpty())
        return true;
    for (const QHostAddress &writer : writerAddresses) {
        if (!client.isNull() && writer.isEqual(client, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    }
    return false;
}

QHostAddress ZrTangoOptions::clientAddress(const QString &peer)
{
    static const QString tcp = QStringLiteral("giop:tcp:");
    if (!peer.startsWith(tcp))
        return QHostAddress();
    QString host = peer.mid(tcp.size());
    // The port follows the last colon; an IPv6 address is in brackets.
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and an empty host before it (0).
    if (colon <= 0)
        return QHostAddress();
    host.truncate(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!address.setAddress(host))
        return QHostAddress();
    bool mapped = false;
    // mapped becomes true for a plain IPv4 address as well as for one wrapped in IPv6, so both
    // come back in the same form. Other IPv6 addresses are returned as they are.
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

QString ZrTangoOptions::deviceFamily() const
{
    if (!family.isEmpty())
        return family;
    // Replacing the dots is enough for an IPv4 address, the only kind that parse and
    // takeUnitProperties ask for.
    return host.toString().replace(QLatin1Char('.'), QLatin1Char('-')) + QLatin1Char('_') + QString::number(port);
}

QString ZrTangoOptions::unitDevice() const
{
    return devicePrefix + deviceFamily() + QStringLiteral("/unit");
}

QString ZrTangoOptions::sspdDevice(quint8 address) const
{
    // The quint8 is promoted to int, so address 3 is written as the digit in "sspd3" and not as a
    // character code.
    return devicePrefix + deviceFamily() + QStringLiteral("/sspd") + QString::number(address);
}

QString ZrTangoOptions::temperatureDevice(quint8 address) const
{
    return devicePrefix + deviceFamily() + QStringLiteral("/temp") + QString::number(address);
}

// Tango expects the instance name right after the program name. What follows depends on the
// database: none, a file or the central one. An end point is added in each case but one, the
// central database with neither a port nor a listening address given.
QStringList ZrTangoOptions::tangoArguments(const QString &program) const
{
    QStringList arguments{program, instance()};
    arguments << tangoOptions;
    QString port = QString::number(tangoPort);
    if (tangoDb) {
        // The database records where the server listens; the default Tango
        // port is the database's own, so the ORB picks a free one unless told.
        if (!tangoPortGiven) {
            // With no end point option at all, the ORB chooses both the interfaces and the port.
            if (tangoListen.isEmpty())
                return arguments;
            port.clear();
        }
    } else if (tangoFile.isEmpty()) {
        // Without a database Tango has to be told its devices here. Only the unit device is named,
        // since the modules become known when the unit lists them.
        arguments << QStringLiteral("-nodb") << QStringLiteral("-dlist") << unitDevice();
    } else {
        arguments << QStringLiteral("-file=") + tangoFile;
    }
    // With no listening address and the default port this reads "giop:tcp::10000", where the empty
    // host stands for every interface.
    arguments << QStringLiteral("-ORBendPoint") << QStringLiteral("giop:tcp:%1:%2").arg(tangoListen, port);
    return arguments;
}
