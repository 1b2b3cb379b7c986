#ifndef DRIVERTESTSUPPORT_H
#define DRIVERTESTSUPPORT_H

// Fixtures shared by the driver tests: a scripted module peer on loopback, a
// message interface that only records, and helpers to build and hand frames
// to a driver directly.

#include "drivers/AbstractDriver.h"
#include "transport/zrIOInterface.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QList>
#include <QtTest>

#include <cstring>
#include <functional>
#include <vector>

namespace drivertest {

constexpr int frameHeaderSize = 3;

struct Frame
{
    quint8 address = 0;
    quint8 command = 0;
    QByteArray data;

    bool operator==(const Frame &o) const
    {
        return address == o.address && command == o.command && data == o.data;
    }
};

inline QByteArray frameBytes(quint8 address, quint8 command, const QByteArray &data = QByteArray())
{
    QByteArray bytes;
    bytes.append(static_cast<char>(address));
    bytes.append(static_cast<char>(command));
    bytes.append(static_cast<char>(data.size()));
    return bytes + data;
}

template <class T>
QByteArray bytesOf(const T &value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof(T));
}

template <class T>
T valueOf(const QByteArray &bytes)
{
    T value;
    Q_ASSERT(bytes.size() == int(sizeof(T)));
    std::memcpy(&value, bytes.constData(), sizeof(T));
    return value;
}

inline QByteArray floatBytes(float value)
{
    return bytesOf(value);
}

// Hands one frame to the driver's handler the way the transport does, from a
// buffer of exactly dataLength bytes (so an out-of-bounds read shows under a
// sanitizer; for length 0 the pointer may be null).
inline bool deliver(AbstractDriver &driver, quint8 address, quint8 command, const QByteArray &data)
{
    std::vector<quint8> bytes(data.begin(), data.end());
    return driver.pMsgReceived(address, command, static_cast<quint8>(bytes.size()), bytes.data());
}

// Hands the frame over as the answer to a request with its code, put in
// flight first: the driver takes only answers to what it asked. The request
// goes nowhere when the driver is not bound.
inline bool deliverAnswer(AbstractDriver &driver, quint8 address, quint8 command, const QByteArray &data)
{
    driver.sendMsg(command, 0, nullptr);
    return deliver(driver, address, command, data);
}

// True when fn returned without processing any pending event.
inline bool runsWithoutEvents(const std::function<void()> &fn)
{
    bool processed = false;
    QObject context;
    QTimer::singleShot(0, &context, [&processed] { processed = true; });
    fn();
    return !processed;
}

// A message interface that records every frame sent through it and delivers
// frames only when the test asks.
class RecordingInterface : public zrIOInterface
{
public:
    bool initialize() override { return true; }

    bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override
    {
        sent.append({address, command, QByteArray(reinterpret_cast<const char *>(data), dataLength)});
        return true;
    }

    void receive(quint8 address, quint8 command, const QByteArray &data)
    {
        QByteArray copy = data;
        emit msgReceived(address, command, static_cast<quint8>(copy.size()),
                         reinterpret_cast<quint8 *>(copy.data()));
    }

    QList<Frame> sent;
};

// A module on loopback: records every request frame and answers as the
// script says (empty answer: stay silent).
class FakeModulePeer
{
public:
    using Script = std::function<QByteArray(const Frame &request)>;

    FakeModulePeer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] { accept(); });
    }

    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }

    void setScript(Script s) { script = std::move(s); }
    const QList<Frame> &requests() const { return received; }
    void clearRequests() { received.clear(); }

    // Writes bytes to the connected transport now (send) or after delayMs (sendLater).
    void send(const QByteArray &bytes)
    {
        if (client)
            client->write(bytes);
    }
    void sendLater(int delayMs, const QByteArray &bytes)
    {
        QTimer::singleShot(delayMs, &server, [this, bytes] { send(bytes); });
    }

    // A transport bound to this peer; the connection starts with the first use.
    void attach(zrTcpSocketIOInterface &transport) const
    {
        transport.setAddress(QHostAddress(QHostAddress::LocalHost));
        transport.setPort(port());
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            client = socket;
            pending.clear();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
        }
    }

    void readFrom(QTcpSocket *socket)
    {
        pending += socket->readAll();
        while (pending.size() >= frameHeaderSize) {
            const int size = frameHeaderSize + static_cast<quint8>(pending.at(2));
            if (pending.size() < size)
                return;
            const Frame request{static_cast<quint8>(pending.at(0)), static_cast<quint8>(pending.at(1)),
                                pending.mid(frameHeaderSize, size - frameHeaderSize)};
            pending.remove(0, size);
            received.append(request);
            if (script) {
                const QByteArray answer = script(request);
                if (!answer.isEmpty())
                    socket->write(answer);
            }
        }
    }

    QTcpServer server;
    QTcpSocket *client = nullptr;
    QByteArray pending;
    QList<Frame> received;
    Script script;
};

// A script that answers every request with an empty frame of the same code.
inline QByteArray echoEmpty(const Frame &request)
{
    return frameBytes(request.address, request.command);
}

} // namespace drivertest

Q_DECLARE_METATYPE(drivertest::Frame)

namespace QTest {
template <>
inline char *toString(const drivertest::Frame &f)
{
    return QTest::toString(QStringLiteral("(%1, %2, %3)")
                               .arg(f.address)
                               .arg(f.command)
                               .arg(QString::fromLatin1(f.data.toHex())));
}
} // namespace QTest

#define ZR_LISTEN_OR_SKIP(peer)                                                                    \
    do {                                                                                           \
        if (!(peer).listen())                                                                      \
            QSKIP("cannot listen on 127.0.0.1");                                                   \
    } while (false)

#endif // DRIVERTESTSUPPORT_H
