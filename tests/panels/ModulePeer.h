#ifndef MODULEPEER_H
#define MODULEPEER_H

// Test fixtures for the module pages: a scripted module on loopback reached
// through the real TCP transport, and a capture of the debug log.

#include "transport/zrTcpSocketIOInterface.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMessageLogContext>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstring>

template <class T>
QByteArray bytesOf(const T &value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof(T));
}

// A frame as the peer's request log writes it: "5 22 [3a 01 00 00]".
inline QString frameText(quint8 address, quint8 command, const QByteArray &data = QByteArray())
{
    return QStringLiteral("%1 %2 [%3]")
        .arg(address)
        .arg(command)
        .arg(QString::fromLatin1(data.toHex(' ')));
}

// The far end of the control unit's connection, standing in for one or more
// modules: it logs every request frame and answers each with the same address
// and code, carrying the data scripted for that code (none by default), unless
// the code is silenced.
class ScriptedPeer
{
public:
    ScriptedPeer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connection = socket;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { takeFrames(socket); });
            }
        });
    }

    bool listen() { return server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server.serverPort(); }

    void setAnswer(quint8 command, const QByteArray &data) { answers.insert(command, data); }
    void silence(quint8 command) { silenced.insert(command); }

    // A frame the module sends without being asked.
    void push(quint8 address, quint8 command, const QByteArray &data)
    {
        if (connection)
            connection->write(frameBytes(address, command, data));
    }

    QStringList requests;

private:
    static QByteArray frameBytes(quint8 address, quint8 command, const QByteArray &data)
    {
        QByteArray frame;
        frame.append(static_cast<char>(address));
        frame.append(static_cast<char>(command));
        frame.append(static_cast<char>(data.size()));
        frame.append(data);
        return frame;
    }

    void takeFrames(QTcpSocket *socket)
    {
        pending.append(socket->readAll());
        while (pending.size() >= 3) {
            const int size = 3 + static_cast<quint8>(pending.at(2));
            if (pending.size() < size)
                return;
            const auto address = static_cast<quint8>(pending.at(0));
            const auto command = static_cast<quint8>(pending.at(1));
            requests << frameText(address, command, pending.mid(3, size - 3));
            pending.remove(0, size);
            if (!silenced.contains(command))
                socket->write(frameBytes(address, command, answers.value(command)));
        }
    }

    QTcpServer server;
    QTcpSocket *connection = nullptr;
    QByteArray pending;
    QHash<quint8, QByteArray> answers;
    QSet<quint8> silenced;
};

// A driver of the given kind at one bus address, bound to a transport that
// is connected to a scripted peer.
template <class Driver>
struct ModuleLink
{
    explicit ModuleLink(quint8 address) : address(address)
    {
        listening = peer.listen();
        io.setAddress(QHostAddress(QHostAddress::LocalHost));
        io.setPort(peer.port());
        driver.setDevAddress(address);
        driver.setIOInterface(&io);
    }

    // The requests sent since the last call, in order. A last exchange of its
    // own (code 0, which the peer always answers) makes sure that frames still
    // on their way have arrived; it is not part of the list.
    QStringList takeRequests()
    {
        driver.init();
        if (!driver.waitingAnswer())
            return {QStringLiteral("<no answer to the closing exchange>")};
        QStringList sent = peer.requests;
        peer.requests.clear();
        sent.removeLast();
        return sent;
    }

    quint8 address;
    bool listening = false;
    ScriptedPeer peer;
    zrTcpSocketIOInterface io;
    Driver driver;
};

// Debug lines of the default category written while an instance lives.
class DebugLog
{
public:
    DebugLog()
    {
        captured().clear();
        previous() = qInstallMessageHandler(&DebugLog::handle);
    }
    ~DebugLog() { qInstallMessageHandler(previous()); }

    QStringList lines() const { return captured(); }

private:
    static QStringList &captured()
    {
        static QStringList lines;
        return lines;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && context.category && std::strcmp(context.category, "default") == 0)
            captured() << message;
        else if (previous())
            previous()(type, context, message);
    }
};

#endif // MODULEPEER_H
