#include "TangoTarget.h"

#include <QRegularExpression>

namespace {

constexpr int maxPort = 65535;
constexpr int maxAddress = 255;

const QString scheme = QStringLiteral("tango://");
const QString noDatabase = QStringLiteral("dbase=no");
const QString withDatabase = QStringLiteral("dbase=yes");
const QString domain = QStringLiteral("zr");

// The pattern needs at least one character and allows no slash, so a family is one non-empty part
// of a device name.
bool validFamily(const QString &family)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return allowed.match(family).hasMatch();
}

// "host:port", or why not.
QString checkHostPort(const QString &text, const QString &what)
{
    // Split at the last colon; an earlier one stays in the host, where the character check refuses
    // it, as in "a:b:10000".
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return QStringLiteral("%1 \"%2\" has no port: HOST:PORT, e.g. lab-pc:10000").arg(what, text);
    const QString host = text.left(colon);
    static const QRegularExpression hostChars(QStringLiteral("^[A-Za-z0-9.-]+$"));
    if (host.isEmpty())
        return QStringLiteral("%1 \"%2\" has no host before the port").arg(what, text);
    if (!hostChars.match(host).hasMatch())
        return QStringLiteral("%1 \"%2\": the host may hold only letters, digits, '.' and '-'").arg(what, text);
    bool ok = false;
    // toInt() clears ok for an empty text or one with other characters after the digits, so
    // "lab-pc:" and "lab-pc:10000x" both fail here, as do 0 and 65536 by range.
    const int port = text.mid(colon + 1).toInt(&ok);
    if (!ok || port < 1 || port > maxPort)
        return QStringLiteral("%1 \"%2\": the port must be a number from 1 to %3").arg(what, text).arg(maxPort);
    return QString();
}

// Meant for a family that validFamily() has refused; it only picks which of the two reasons to
// give.
QString familyError(const QString &family)
{
    if (family.isEmpty())
        return QStringLiteral("no device family: the devices are zr/FAMILY/...");
    return QStringLiteral("the family \"%1\" may hold only letters, digits, '-' and '_'").arg(family);
}

} // namespace

std::optional<TangoTarget> TangoTarget::parseUrl(const QString &url, QString &error)
{
    const QString text = url.trimmed();
    if (!text.startsWith(scheme, Qt::CaseInsensitive)) {
        error = QStringLiteral("\"%1\" is no Tango URL: tango://HOST:PORT/zr/FAMILY#dbase=no").arg(text);
        return std::nullopt;
    }
    QString rest = text.mid(scheme.size());
    TangoTarget target;
    // The fragment is cut off first, so that it does not end up in the last path part. From
    // lab-pc:10000/zr/demo/unit#dbase=no the host lab-pc:10000 and the parts zr, demo and unit
    // remain.
    const int hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        const QString fragment = rest.mid(hash + 1);
        if (fragment.compare(noDatabase, Qt::CaseInsensitive) == 0)
            target.database = false;
        else if (fragment.compare(withDatabase, Qt::CaseInsensitive) != 0) {
            error = QStringLiteral("\"#%1\" in \"%2\": only #dbase=no (no database) is known").arg(fragment, text);
            return std::nullopt;
        }
        rest = rest.left(hash);
    }
    const int slash = rest.indexOf(QLatin1Char('/'));
    const QString hostPort = slash < 0 ? rest : rest.left(slash);
    const QString hostError = checkHostPort(hostPort, QStringLiteral("the Tango host"));
    if (!hostError.isEmpty()) {
        error = hostError;
        return std::nullopt;
    }
    // Without a slash the list is empty, which the check for the domain below reports as naming no
    // devices.
    QStringList parts = slash < 0 ? QStringList() : rest.mid(slash + 1).split(QLatin1Char('/'));
    // A trailing slash names nothing more.
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    if (parts.isEmpty() || parts.first().compare(domain, Qt::CaseInsensitive) != 0) {
        error = QStringLiteral("\"%1\" names no zrtango devices: tango://HOST:PORT/zr/FAMILY").arg(text);
        return std::nullopt;
    }
    if (parts.size() < 2 || !validFamily(parts.at(1))) {
        // value(1) is an empty string when nothing follows zr, which gives the message about a
        // missing family.
        error = familyError(parts.value(1));
        return std::nullopt;
    }
    // A device after the family is checked but not kept: /unit and /sspd3 lead to the same target.
    static const QRegularExpression member(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (parts.size() > 3 || (parts.size() == 3 && !member.match(parts.at(2)).hasMatch())) {
        error = QStringLiteral("\"%1\": after zr/FAMILY only a device such as /unit may follow").arg(text);
        return std::nullopt;
    }
    target.tangoHost = hostPort;
    target.family = parts.at(1);
    error.clear();
    return target;
}

std::optional<TangoTarget> TangoTarget::ofFamily(const QString &family, const QString &tangoHostEnv,
                                                  QString &error)
{
    const QString name = family.trimmed();
    if (!validFamily(name)) {
        error = familyError(name);
        return std::nullopt;
    }
    const QString host = tangoHostEnv.trimmed();
    if (host.isEmpty()) {
        error = QStringLiteral("TANGO_HOST is not set: export TANGO_HOST=HOST:PORT of the Tango database, or "
                               "name the server with tango://HOST:PORT/zr/%1#dbase=no")
                    .arg(name);
        return std::nullopt;
    }
    const QString hostError = checkHostPort(host, QStringLiteral("TANGO_HOST"));
    if (!hostError.isEmpty()) {
        error = hostError;
        return std::nullopt;
    }
    error.clear();
    // true stands for the database, since TANGO_HOST names one; a server without a database can
    // only be given by URL.
    return TangoTarget{host, name, true};
}

QString TangoTarget::deviceUrl(const TangoTarget &target, const QString &member)
{
    // The fragment must come last, after the member: without a database, "sspd3" of family demo
    // ends in /zr/demo/sspd3#dbase=no.
    return scheme + target.tangoHost + QLatin1Char('/') + domain + QLatin1Char('/') + target.family
           + QLatin1Char('/') + member + (target.database ? QString() : QStringLiteral("#") + noDatabase);
}

QString TangoTarget::familyUrl(const TangoTarget &target)
{
    // Carries neither a member nor #dbase=no, so two targets that differ only in the database give
    // the same text.
    return scheme + target.tangoHost + QLatin1Char('/') + domain + QLatin1Char('/') + target.family;
}

QMap<quint8, QPair<ModuleKind, QString>> TangoTarget::moduleDevices(const QStringList &devices,
                                                                    const QString &family)
{
    // Only this family's module devices, each address once; anything else the server lists is no module of ours.
    // Its own pattern: this runs on the caller's thread too.
    const QRegularExpression pattern(QStringLiteral("^zr/([A-Za-z0-9_-]+)/(sspd|temp)(\\d{1,3})$"),
                                     QRegularExpression::CaseInsensitiveOption);
    QMap<quint8, QPair<ModuleKind, QString>> wanted;
    for (const QString &device : devices) {
        const QRegularExpressionMatch match = pattern.match(device.trimmed());
        if (!match.hasMatch() || match.captured(1).compare(family, Qt::CaseInsensitive) != 0)
            continue;
        // Three digits reach 999, so the range is checked before the cast: 256 would otherwise
        // become address 0. The first device listed for an address wins, so after sspd3 both temp3
        // and sspd03 are passed over.
        const int address = match.captured(3).toInt();
        if (address > maxAddress || wanted.contains(quint8(address)))
            continue;
        const ModuleKind kind =
            match.captured(2).compare(QLatin1String("sspd"), Qt::CaseInsensitive) == 0 ? ModuleKind::Sspd
                                                                                         : ModuleKind::Temperature;
        // Keeps the name as the server spells it, without surrounding blanks; the map orders the
        // modules by address, whatever the order of the list.
        wanted.insert(quint8(address), {kind, device.trimmed()});
    }
    return wanted;
}
