#ifndef TCPUNITCHANNEL_H
#define TCPUNITCHANNEL_H

#include "measure/UnitChannel.h"

#include <QHostAddress>

class zrTcpSocketIOInterface;

// The unit's TCP service as a unit link's channel. Several modules' requests
// are in flight at once, so a send keeps what has arrived of other answers.
class TcpUnitChannel : public UnitChannel
{
public:
    TcpUnitChannel(const QHostAddress &host, quint16 port);
    ~TcpUnitChannel() override;

    zrIOInterface *io() override;
    bool beginModuleList() override;
    QString endModuleList() override;
    bool isReachable() const override;
    void drop() override;
    void discardReceived() override;
    QString unitText() const override;
    bool notifyDeliveries(QObject *context, std::function<void()> then) override;

private:
    QHostAddress hostAddress;
    quint16 hostPort;
    zrTcpSocketIOInterface *tcp;
};

#endif // TCPUNITCHANNEL_H
