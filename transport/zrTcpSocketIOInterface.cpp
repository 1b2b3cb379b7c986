#include "zrTcpSocketIOInterface.h"

#include "transport/zrEventWait.h"

#include <QDebug>
#include <QTcpSocket>

zrTcpSocketIOInterface::zrTcpSocketIOInterface(QObject *parent)
    : zrIOInterfaceImpl(parent), socket(new QTcpSocket(this))
{
    connectDataReady();
    // A refused or dropped connection takes every unanswered request with it.
    connect(socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            emit connectionLost();
    });
}

zrTcpSocketIOInterface::~zrTcpSocketIOInterface()
{
    closeIfOpen();
    socket->deleteLater();
}

QHostAddress zrTcpSocketIOInterface::address() const
{
    return hostAddress;
}

void zrTcpSocketIOInterface::setAddress(const QHostAddress &address)
{
    hostAddress = address;
    closeIfOpen();
}

quint16 zrTcpSocketIOInterface::port() const
{
    return hostPort;
}

void zrTcpSocketIOInterface::setPort(const quint16 &port)
{
    hostPort = port;
    closeIfOpen();
}

bool zrTcpSocketIOInterface::isSocketReady() const
{
    if (!socket->isOpen())
        return false;
    const QAbstractSocket::SocketState state = socket->state();
    return state != QAbstractSocket::UnconnectedState && state != QAbstractSocket::BoundState;
}

bool zrTcpSocketIOInterface::pInitialize()
{
    if (!isSocketReady())
        socket->connectToHost(hostAddress, hostPort, QIODevice::ReadWrite);
    return socket->state() == QAbstractSocket::ConnectedState;
}

bool zrTcpSocketIOInterface::pSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    if (!isSocketReady()) {
        initialize();
        if (!isSocketReady())
            return false;
    }

    // Every send starts a new exchange: whatever is left of earlier ones goes.
    receiveBuffer.clear();

    QByteArray frame;
    frame.reserve(zrFrameAssembler::headerSize + dataLength);
    frame.append(static_cast<char>(address));
    frame.append(static_cast<char>(command));
    frame.append(static_cast<char>(dataLength));
    if (dataLength > 0 && data)
        frame.append(reinterpret_cast<const char *>(data), dataLength);
    else if (dataLength > 0)
        frame.append(dataLength, '\0');
    socket->write(frame);
    return true;
}

QString zrTcpSocketIOInterface::tcpIpQuery(QString query, int waitMs, bool &ok)
{
    ok = true;
    if (!isSocketReady()) {
        initialize();
        if (!isSocketReady()) {
            ok = false;
            return QString();
        }
    }

    receiveBuffer.clear();
    // The answer is text: it must not be cut into frames while it arrives.
    disconnectDataReady();
    socket->write(query.toLatin1());
    qDebug() << query;

    // The answer has no end marker, so the query always waits the full time.
    zrEventWait::forMs(waitMs);

    const QByteArray answer = socket->readAll();
    qDebug() << answer;
    connectDataReady();

    // The answer is used up here: frames that follow are judged from the bytes
    // that come after it, never together with the tail of the text.
    receiveBuffer.clear();

    const int end = answer.indexOf('\0');
    return QString::fromUtf8(end < 0 ? answer : answer.left(end));
}

void zrTcpSocketIOInterface::dataReady()
{
    // Nothing else empties the buffer while no request goes out: a text
    // answer that came after its query, or noise, would otherwise have every
    // later frame (a module list the unit sends unasked) judged from the
    // wrong byte.
    if (receiveBuffer.size() > 0 && sinceLastBytes.isValid()
        && sinceLastBytes.elapsed() >= unfinishedFrameLifetimeMs)
        receiveBuffer.clear();
    sinceLastBytes.start();
    receiveBuffer.append(socket->readAll());

    // Deliver every complete frame in order and keep a trailing partial one.
    // Each frame is taken out of the buffer and delivered from its own copy:
    // a receiver may send (which empties the buffer) or wait for its answer
    // (which re-enters this slot) while the frame is being delivered.
    QByteArray frame;
    while (receiveBuffer.takeFrame(frame)) {
        auto *bytes = reinterpret_cast<quint8 *>(frame.data());
        emit msgReceived(bytes[0], bytes[1], bytes[2], bytes + zrFrameAssembler::headerSize);
    }
}

void zrTcpSocketIOInterface::connectDataReady()
{
    // readyRead is not emitted again while a receiver of a frame waits for its
    // own answer inside the delivery; channelReadyRead is, so nested waits see
    // their answers.
    connect(socket, &QTcpSocket::channelReadyRead, this, &zrTcpSocketIOInterface::dataReady,
            Qt::UniqueConnection);
}

void zrTcpSocketIOInterface::disconnectDataReady()
{
    disconnect(socket, &QTcpSocket::channelReadyRead, this, &zrTcpSocketIOInterface::dataReady);
}

void zrTcpSocketIOInterface::closeIfOpen()
{
    if (socket->isOpen())
        socket->close();
}
