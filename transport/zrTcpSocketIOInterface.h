#ifndef ZRTCPSOCKETIOINTERFACE_H
#define ZRTCPSOCKETIOINTERFACE_H

#include "transport/zrFrameAssembler.h"
#include "transport/zrIOInterfaceImpl.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class QTcpSocket;

// Binary frames (address, command, dataLength, data) and text queries to the
// control unit over one TCP connection.
class zrTcpSocketIOInterface : public zrIOInterfaceImpl
{
    Q_OBJECT
public:
    explicit zrTcpSocketIOInterface(QObject *parent = nullptr);
    ~zrTcpSocketIOInterface() override;

    QHostAddress address() const;
    void setAddress(const QHostAddress &address);
    quint16 port() const;
    void setPort(const quint16 &port);

    // Open and not unconnected or bound: a socket that is still connecting counts as ready.
    bool isSocketReady() const;

    // Sends the text, processes events for waitMs and returns what arrived
    // meanwhile (decoded as UTF-8 up to the first zero byte). ok is false only
    // when the connection cannot be started.
    QString tcpIpQuery(QString query, int waitMs, bool &ok);

protected:
    bool pInitialize() override;
    bool pSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

private slots:
    void dataReady();

private:
    void connectDataReady();
    void disconnectDataReady();
    void closeIfOpen();

    QTcpSocket *socket;
    QHostAddress hostAddress;
    quint16 hostPort = 0;
    zrFrameAssembler receiveBuffer;
};

#endif // ZRTCPSOCKETIOINTERFACE_H
