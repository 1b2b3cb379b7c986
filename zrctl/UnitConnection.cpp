/*
 * Sets up the TCP transport for one unit and fetches the unit's module list through it.
 * readModuleList() replaces entries only after an answer has come, so a failed query leaves the
 * former list in place.
 */
#include "UnitConnection.h"

#include "transport/zrUnitService.h"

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
    // An empty answer has two causes: if the socket is not ready the connection failed, and if it
    // is ready the unit stayed silent, which the next check reports.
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

QString UnitConnection::unitText() const
{
    return QStringLiteral("%1:%2").arg(hostAddress.toString()).arg(hostPort);
}
