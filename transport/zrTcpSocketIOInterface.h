#ifndef ZRTCPSOCKETIOINTERFACE_H
#define ZRTCPSOCKETIOINTERFACE_H

#include "transport/zrFrameAssembler.h"
#include "transport/zrIOInterfaceImpl.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QString>

class QTcpSocket;

// Binary frames (address, command, dataLength, data) and text queries to the
// control unit over one TCP connection.
class zrTcpSocketIOInterface : public zrIOInterfaceImpl
{
    Q_OBJECT
public:
    // The bytes of one frame travel together. An unfinished frame that has
    // seen nothing more for as long as a driver waits for an answer is given
    // up when new bytes come (see dataReady).
    static constexpr int unfinishedFrameLifetimeMs = 1000;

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
    QElapsedTimer sinceLastBytes;
};

#endif // ZRTCPSOCKETIOINTERFACE_H
