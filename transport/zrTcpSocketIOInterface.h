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
//
// The socket is unbuffered: a frame goes to the system within the call that
// sends it, and what arrives is read within the notification that announces
// it, with no extra round of the event loop either way. Such a socket does not
// report the end of the connection by itself, so the reads and writes here do.
class zrTcpSocketIOInterface : public zrIOInterfaceImpl
{
    Q_OBJECT
public:
    // The bytes of one frame travel together. An unfinished frame that has
    // seen nothing more for as long as a driver waits for an answer is given
    // up when new bytes come (see dataReady).
    static constexpr int unfinishedFrameLifetimeMs = 1000;
    // One read takes at most this much; a longer arrival takes several.
    static constexpr int readChunkSize = 4096;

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

    // The same query in two halves, for a caller that waits on a timer of
    // its own instead of in place: begin sends it (false when the connection
    // cannot be started), end takes what arrived since and returns it.
    bool beginTextQuery(const QString &query);
    QString endTextQuery();

    // By default every send empties the receive buffer: one exchange at a
    // time, and whatever was left of the last one goes. A caller that keeps
    // several modules' requests in flight at once turns this off and
    // empties the buffer itself (discardReceived) when nothing is in flight.
    void setClearOnSend(bool on) { clearOnSend = on; }
    void discardReceived() { receiveBuffer.clear(); }

signals:
    // Every complete frame of one arrival has been delivered: whoever waits
    // for a burst to end (a repeated answer in it) can act now.
    void framesDelivered();

protected:
    bool pInitialize() override;
    bool pSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

private slots:
    void dataReady();

private:
    enum class ReadResult { Open, Ended };

    void connected();
    bool writeBytes(const char *bytes, int count);
    // Reads everything the system holds and hands it to take; Ended when the
    // peer closed the connection or it failed.
    template <class Take>
    ReadResult readArrived(Take take);
    void closeIfOpen();

    QTcpSocket *socket;
    QHostAddress hostAddress;
    quint16 hostPort = 0;
    zrFrameAssembler receiveBuffer;
    QElapsedTimer sinceLastBytes;
    // What was sent while the connection was still being made.
    QByteArray unsent;
    // While a text query waits, what arrives is its answer.
    bool collectingText = false;
    QByteArray textAnswer;
    bool clearOnSend = true;
};

#endif // ZRTCPSOCKETIOINTERFACE_H
