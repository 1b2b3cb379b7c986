/*
 * Carries a unit link's frames and its module list text query over one TCP socket interface, which
 * it creates, owns and passes the calls on to. The wait between the two halves of the query is
 * left to the caller.
 */
#include "TcpUnitChannel.h"

#include "transport/zrTcpSocketIOInterface.h"
#include "transport/zrUnitService.h"

TcpUnitChannel::TcpUnitChannel(const QHostAddress &host, quint16 port)
    : hostAddress(host), hostPort(port), tcp(new zrTcpSocketIOInterface)
{
    tcp->setAddress(hostAddress);
    tcp->setPort(hostPort);
    tcp->setClearOnSend(false);
}

TcpUnitChannel::~TcpUnitChannel()
{
    delete tcp;
}

zrIOInterface *TcpUnitChannel::io()
{
    return tcp;
}

bool TcpUnitChannel::beginModuleList()
{
    return tcp->beginTextQuery(QString::fromLatin1(zrUnitService::moduleListQuery));
}

QString TcpUnitChannel::endModuleList()
{
    return tcp->endTextQuery();
}

bool TcpUnitChannel::isReachable() const
{
    return tcp->isSocketReady();
}

void TcpUnitChannel::drop()
{
    tcp->setPort(hostPort); // closes the socket
}

void TcpUnitChannel::discardReceived()
{
    tcp->discardReceived();
}

QString TcpUnitChannel::unitText() const
{
    return QStringLiteral("%1:%2").arg(hostAddress.toString()).arg(hostPort);
}

bool TcpUnitChannel::notifyDeliveries(QObject *context, std::function<void()> then)
{
    // The connection ends with context, so then is not called after context is destroyed.
    QObject::connect(tcp, &zrTcpSocketIOInterface::framesDelivered, context, std::move(then));
    return true;
}
