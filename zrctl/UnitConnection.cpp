#include "UnitConnection.h"

#include "transport/zrUnitService.h"
#include "zrctl/ModuleKindText.h"
#include "zrctl/PrintableText.h"

UnitConnection::UnitConnection(const QHostAddress &host, quint16 port, QObject *parent)
    : QObject(parent), hostAddress(host), hostPort(port), tcp(new zrTcpSocketIOInterface(this))
{
    tcp->setAddress(hostAddress);
    tcp->setPort(hostPort);
}

bool UnitConnection::readModuleList(QString &error)
{
    bool started = false;
    const QString answer = tcp->tcpIpQuery(QString::fromLatin1(zrUnitService::moduleListQuery), zrUnitService::moduleListWaitMs, started);
    if (!started || (answer.isEmpty() && !tcp->isSocketReady())) {
        error = QStringLiteral("cannot connect to the unit at %1").arg(unitText());
        return false;
    }
    if (answer.isEmpty()) {
        error = QStringLiteral("the unit at %1 did not answer the module list query (%2) within %3 ms")
                    .arg(unitText())
                    .arg(QString::fromLatin1(zrUnitService::moduleListQuery).trimmed())
                    .arg(zrUnitService::moduleListWaitMs);
        return false;
    }
    entries = ModuleListParser::parse(answer);
    return true;
}

bool UnitConnection::find(int number, ModuleListParser::Entry &entry, QString &error) const
{
    for (const ModuleListParser::Entry &e : entries) {
        if (e.number == number) {
            entry = e;
            return true;
        }
    }
    error = QStringLiteral("module %1 is not in the unit's list").arg(number);
    // A module listed above 255 is named by its number, not by its bus address.
    for (const ModuleListParser::Entry &e : entries) {
        if (e.number != number && ModuleListParser::busAddress(e.number) == number) {
            error += QStringLiteral("; module %1 is at bus address %2, name it %1").arg(e.number).arg(number);
            break;
        }
    }
    return false;
}

bool UnitConnection::findOfKind(int number, ModuleKind wanted, ModuleListParser::Entry &entry,
                                QString &error) const
{
    if (!find(number, entry, error))
        return false;
    const ModuleKind kind = moduleKindOf(entry.typeText);
    if (kind == wanted)
        return true;
    error = QStringLiteral("module %1 is listed as %2 (type \"%3\"), not as %4 module")
                .arg(number)
                .arg(kind == ModuleKind::Unknown ? QStringLiteral("a module of unknown kind")
                                                 : QStringLiteral("a ") + moduleKindText(kind) + QStringLiteral(" module"),
                     PrintableText::of(entry.typeText),
                     wanted == ModuleKind::Sspd ? QStringLiteral("an SSPD driver") : QStringLiteral("a temperature"));
    return false;
}

QString UnitConnection::unitText() const
{
    return QStringLiteral("%1:%2").arg(hostAddress.toString()).arg(hostPort);
}
