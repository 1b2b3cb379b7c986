#include "zrTcpSocketIOInterface.h"

#include "transport/zrEventWait.h"

#include <QDebug>
#include <QTcpSocket>

#include <cstring>
#include <utility>

zrTcpSocketIOInterface::zrTcpSocketIOInterface(QObject *parent)
    : zrIOInterfaceImpl(parent), socket(new QTcpSocket(this))
{
    // readyRead is not emitted again while a receiver of a frame waits for its
    // own answer inside the delivery; channelReadyRead is, so nested waits see
    // their answers.
    connect(socket, &QTcpSocket::channelReadyRead, this, &zrTcpSocketIOInterface::dataReady);
    connect(socket, &QAbstractSocket::connected, this, &zrTcpSocketIOInterface::connected);
    // A refused or dropped connection takes every unanswered request with it.
    connect(socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState) {
            unsent.clear();
            emit connectionLost();
        }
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
        socket->connectToHost(hostAddress, hostPort, QIODevice::ReadWrite | QIODevice::Unbuffered);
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
    if (clearOnSend)
        receiveBuffer.clear();

    char frame[zrFrameAssembler::maxFrameSize];
    frame[0] = static_cast<char>(address);
    frame[1] = static_cast<char>(command);
    frame[2] = static_cast<char>(dataLength);
    if (data)
        std::memcpy(frame + zrFrameAssembler::headerSize, data, dataLength);
    else
        std::memset(frame + zrFrameAssembler::headerSize, 0, dataLength);
    return writeBytes(frame, zrFrameAssembler::headerSize + dataLength);
}

QString zrTcpSocketIOInterface::tcpIpQuery(QString query, int waitMs, bool &ok)
{
    ok = beginTextQuery(query);
    if (!ok)
        return QString();
    // The answer has no end marker, so the query always waits the full time.
    zrEventWait::forMs(waitMs);
    return endTextQuery();
}

bool zrTcpSocketIOInterface::beginTextQuery(const QString &query)
{
    if (!isSocketReady()) {
        initialize();
        if (!isSocketReady())
            return false;
    }

    receiveBuffer.clear();
    // The answer is text: it must not be cut into frames while it arrives.
    textAnswer.clear();
    collectingText = true;
    const QByteArray text = query.toLatin1();
    writeBytes(text.constData(), text.size());
    qDebug() << query;
    return true;
}

QString zrTcpSocketIOInterface::endTextQuery()
{
    // Bytes that came after the last notification belong to the answer too.
    if (collectingText)
        dataReady();
    collectingText = false;

    const QByteArray answer = std::exchange(textAnswer, QByteArray());
    qDebug() << answer;

    // The answer is used up here: frames that follow are judged from the bytes
    // that come after it, never together with the tail of the text.
    receiveBuffer.clear();

    const int end = answer.indexOf('\0');
    return QString::fromUtf8(end < 0 ? answer : answer.left(end));
}

void zrTcpSocketIOInterface::connected()
{
    // Requests and answers are small and alternate: a frame must never be held
    // back to gather more.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (unsent.isEmpty())
        return;
    const QByteArray bytes = std::exchange(unsent, QByteArray());
    writeBytes(bytes.constData(), bytes.size());
}

bool zrTcpSocketIOInterface::writeBytes(const char *bytes, int count)
{
    // The unbuffered socket writes nothing before it is connected.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        unsent.append(bytes, count);
        return true;
    }
    // What the system cannot take at once, the socket keeps and sends as soon as it can.
    if (socket->write(bytes, count) == count)
        return true;
    // The socket is still connected in its own eyes: closing it reports the loss.
    closeIfOpen();
    return false;
}

template <class Take>
zrTcpSocketIOInterface::ReadResult zrTcpSocketIOInterface::readArrived(Take take)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return ReadResult::Open;
    char chunk[readChunkSize];
    for (;;) {
        // -1: the peer closed the connection or it failed. The socket has
        // dropped it by then, without a signal.
        const qint64 count = socket->read(chunk, readChunkSize);
        if (count < 0)
            return ReadResult::Ended;
        if (count > 0)
            take(chunk, int(count));
        if (count < readChunkSize)
            return ReadResult::Open;
    }
}

void zrTcpSocketIOInterface::dataReady()
{
    if (collectingText) {
        const ReadResult result
            = readArrived([this](const char *bytes, int count) { textAnswer.append(bytes, count); });
        if (result == ReadResult::Ended) {
            closeIfOpen();
            emit connectionLost();
        }
        return;
    }

    const ReadResult result = readArrived([this](const char *bytes, int count) {
        // Nothing else empties the buffer while no request goes out: a text
        // answer that came after its query, or noise, would otherwise have
        // every later frame (a module list the unit sends unasked) judged
        // from the wrong byte.
        if (receiveBuffer.size() > 0 && sinceLastBytes.isValid()
            && sinceLastBytes.elapsed() >= unfinishedFrameLifetimeMs)
            receiveBuffer.clear();
        sinceLastBytes.start();
        receiveBuffer.append(bytes, count);
    });
    if (result == ReadResult::Ended)
        closeIfOpen();

    // Deliver every complete frame in order and keep a trailing partial one.
    // Each frame is taken out of the buffer and delivered from its own copy:
    // a receiver may send (which empties the buffer) or wait for its answer
    // (which re-enters this slot) while the frame is being delivered.
    char frame[zrFrameAssembler::maxFrameSize];
    bool delivered = false;
    while (receiveBuffer.takeFrame(frame) > 0) {
        auto *bytes = reinterpret_cast<quint8 *>(frame);
        emit msgReceived(bytes[0], bytes[1], bytes[2], bytes + zrFrameAssembler::headerSize);
        delivered = true;
    }
    if (delivered)
        emit framesDelivered();

    // Told only now: an answer that came just before the end is still an
    // answer. A receiver that has started a new connection meanwhile keeps
    // its request.
    if (result == ReadResult::Ended && socket->state() == QAbstractSocket::UnconnectedState)
        emit connectionLost();
}

void zrTcpSocketIOInterface::closeIfOpen()
{
    unsent.clear();
    if (socket->isOpen())
        socket->close();
}
