#include "zrSimulator.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>

#include <cstdio>

const char *const zrSimulator::moduleListQuery = "SYST:DEVL ?";

namespace {

constexpr int frameHeaderSize = 3;
const QByteArray textPrefix("SYST:");
// A text line longer than this is not a query the unit knows; it is dropped
// so that a stream without a line end cannot grow the buffer without bound.
constexpr int maxTextLine = 1024;

// One frame; a longer payload than one length byte can carry is cut.
QByteArray frameOf(quint8 address, quint8 command, const QByteArray &data)
{
    const QByteArray payload = data.left(255);
    QByteArray frame;
    frame.append(static_cast<char>(address));
    frame.append(static_cast<char>(command));
    frame.append(static_cast<char>(payload.size()));
    frame.append(payload);
    return frame;
}

} // namespace

zrSimulator::zrSimulator(QObject *parent) : QObject(parent), server(new QTcpServer(this))
{
    connect(server, &QTcpServer::newConnection, this, &zrSimulator::acceptConnections);
}

zrSimulator::~zrSimulator() = default;

bool zrSimulator::addModule(quint8 address, const QString &typeText)
{
    if (module(address))
        return false;
    moduleList.push_back(SimModule::create(address, typeText, noiseSeed));
    return true;
}

SimModule *zrSimulator::module(quint8 address) const
{
    for (const auto &m : moduleList) {
        if (m->address() == address)
            return m.get();
    }
    return nullptr;
}

bool zrSimulator::listen(const QHostAddress &address, quint16 port)
{
    return server->listen(address, port);
}

void zrSimulator::close()
{
    server->close();
    const auto clients = server->findChildren<QTcpSocket *>();
    for (QTcpSocket *client : clients)
        client->abort();
}

QString zrSimulator::errorString() const
{
    return server->errorString();
}

quint16 zrSimulator::serverPort() const
{
    return server->serverPort();
}

QHostAddress zrSimulator::serverAddress() const
{
    return server->serverAddress();
}

QString zrSimulator::moduleListText() const
{
    if (!moduleListOverride.isNull())
        return moduleListOverride;
    QStringList entries;
    int slot = 0;
    for (const auto &m : moduleList) {
        entries << QStringLiteral("SLOT%1:ADDR=%2:TYPE=%3")
                       .arg(slot++)
                       .arg(m->address())
                       .arg(m->typeText());
    }
    return entries.join(QStringLiteral("<br>"));
}

void zrSimulator::pushFrame(quint8 address, quint8 command, const QByteArray &data)
{
    const QByteArray frame = frameOf(address, command, data);
    log(QStringLiteral("->"), frame);
    const auto clients = server->findChildren<QTcpSocket *>();
    for (QTcpSocket *client : clients)
        client->write(frame);
}

void zrSimulator::acceptConnections()
{
    while (QTcpSocket *client = server->nextPendingConnection()) {
        // Each connection is its own stream, with its own buffer.
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readFrom(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        emit clientConnected();
    }
}

void zrSimulator::readFrom(QTcpSocket *client)
{
    QByteArray buffer = client->property("zrBuffer").toByteArray();
    buffer.append(client->readAll());
    const QByteArray out = handleIncoming(buffer);
    client->setProperty("zrBuffer", buffer);
    if (!out.isEmpty())
        client->write(out);
}

QByteArray zrSimulator::handleIncoming(QByteArray &buffer)
{
    QByteArray out;
    while (!buffer.isEmpty()) {
        // A text query starts with "SYST:"; a frame whose first bytes happen
        // to spell a prefix of it waits for one more byte to tell.
        const int n = qMin(buffer.size(), textPrefix.size());
        if (buffer.left(n) == textPrefix.left(n)) {
            const int end = buffer.indexOf('\n');
            if (end < 0) {
                if (buffer.size() > maxTextLine)
                    buffer.clear();
                return out;
            }
            const QByteArray line = buffer.left(end + 1);
            buffer.remove(0, end + 1);
            out.append(answerText(line));
            continue;
        }
        if (buffer.size() < frameHeaderSize)
            return out;
        const int frameSize = frameHeaderSize + static_cast<quint8>(buffer.at(2));
        if (buffer.size() < frameSize)
            return out;
        const auto address = static_cast<quint8>(buffer.at(0));
        const auto command = static_cast<quint8>(buffer.at(1));
        const QByteArray data = buffer.mid(frameHeaderSize, frameSize - frameHeaderSize);
        buffer.remove(0, frameSize);
        out.append(answerFrame(address, command, data));
    }
    return out;
}

QByteArray zrSimulator::answerText(const QByteArray &line)
{
    log(QStringLiteral("<-"), line);
    emit textQueryReceived(line);
    const QString text = QString::fromLatin1(line).trimmed();
    if (text != QLatin1String(moduleListQuery))
        return QByteArray();
    const QByteArray answer = moduleListText().toUtf8();
    log(QStringLiteral("->"), answer);
    return answer;
}

QByteArray zrSimulator::answerFrame(quint8 address, quint8 command, const QByteArray &data)
{
    log(QStringLiteral("<-"), frameOf(address, command, data));
    emit frameReceived(address, command, data);

    SimModule *target = module(address);
    if (!target)
        return QByteArray();
    const std::optional<QByteArray> answerData = target->answer(command, data);
    if (!answerData)
        return QByteArray();
    const QByteArray frame = frameOf(address, command, *answerData);
    log(QStringLiteral("->"), frame);
    return frame;
}

void zrSimulator::log(const QString &direction, const QByteArray &bytes) const
{
    if (!verbose)
        return;
    QString shown;
    for (const char c : bytes) {
        const auto u = static_cast<uchar>(c);
        if (u >= 0x20 && u < 0x7f && u != '\\')
            shown += QLatin1Char(c);
        else
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    QTextStream err(stderr);
    err << direction << ' ' << bytes.size() << " bytes: " << shown << '\n';
}
