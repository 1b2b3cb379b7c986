#ifndef SCRIPTEDPEER_H
#define SCRIPTEDPEER_H

// The far end of the control unit's connection on loopback, standing in for
// the unit's service and its modules. It logs every request frame and answers
// each with the same address and code, carrying the data set for that code
// (none by default), unless the code is silenced. A script, when set, sees
// each request first and may answer in its own way. With a module list set,
// it also answers the list query the way the unit does.

#include "TestFrame.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <optional>

namespace zrtest {

class ScriptedPeer
{
public:
    // The bytes to write for a request (empty: stay silent), or nothing to
    // leave the request to the answers per code.
    using Script = std::function<std::optional<QByteArray>(const Frame &request)>;

    ScriptedPeer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] { accept(); });
    }
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0)
    {
        return server.listen(address, port);
    }
    QHostAddress address() const { return server.serverAddress(); }
    quint16 port() const { return server.serverPort(); }
    bool isListening() const { return server.isListening(); }
    QTcpServer &tcpServer() { return server; }

    void setAnswer(quint8 command, const QByteArray &data) { answers.insert(command, data); }
    void silence(quint8 command) { silenced.insert(command); }
    void setScript(Script s) { script = std::move(s); }

    // Answers "SYST:..." lines with this text; unset, every byte is a frame.
    void setModuleList(const QString &text) { moduleList = text; }
    int textQueries() const { return queries; }

    const QList<Frame> &requests() const { return received; }
    // The requests as "address code [data]" lines.
    QStringList requestLog() const
    {
        QStringList lines;
        for (const Frame &f : received)
            lines << frameText(f);
        return lines;
    }
    void clearRequests() { received.clear(); }

    // Writes bytes to the connected client now (send) or after delayMs (sendLater).
    void send(const QByteArray &bytes)
    {
        if (client)
            client->write(bytes);
    }
    void sendLater(int delayMs, const QByteArray &bytes)
    {
        QTimer::singleShot(delayMs, &server, [this, bytes] { send(bytes); });
    }
    // A frame the module sends without being asked.
    void push(quint8 address, quint8 command, const QByteArray &data) { send(frameBytes(address, command, data)); }

    QTcpSocket *connection() const { return client; }

    // A transport bound to this peer; the connection starts with the first use.
    void attach(zrTcpSocketIOInterface &transport) const
    {
        transport.setAddress(server.serverAddress());
        transport.setPort(server.serverPort());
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

    // True while a list query is still to come in whole.
    bool takeQuery(QTcpSocket *socket)
    {
        while (moduleList && pending.startsWith("SYST:")) {
            const int end = pending.indexOf('\n');
            if (end < 0)
                return true;
            pending.remove(0, end + 1);
            ++queries;
            socket->write(moduleList->toUtf8());
        }
        return false;
    }

    void readFrom(QTcpSocket *socket)
    {
        pending += socket->readAll();
        while (!takeQuery(socket)) {
            const std::optional<Frame> request = takeFrame(pending);
            if (!request)
                return;
            answer(socket, *request);
        }
    }

    void answer(QTcpSocket *socket, const Frame &request)
    {
        received.append(request);
        if (script) {
            if (const std::optional<QByteArray> bytes = script(request)) {
                if (!bytes->isEmpty())
                    socket->write(*bytes);
                return;
            }
        }
        if (!silenced.contains(request.command))
            socket->write(frameBytes(request.address, request.command, answers.value(request.command)));
    }

    QTcpServer server;
    QTcpSocket *client = nullptr;
    QByteArray pending;
    QList<Frame> received;
    QHash<quint8, QByteArray> answers;
    QSet<quint8> silenced;
    Script script;
    std::optional<QString> moduleList;
    int queries = 0;
};

// A script that answers every request with an empty frame of the same code.
inline QByteArray echoEmpty(const Frame &request)
{
    return frameBytes(request.address, request.command);
}

} // namespace zrtest

#endif // SCRIPTEDPEER_H
