#include "SimConnection.h"

#include "SimLog.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// A client that keeps sending while answers are held back could otherwise
// grow the queue without bound; beyond this many waiting writes new ones are
// dropped.
constexpr std::size_t maxQueuedWrites = 4096;

} // namespace

SimConnection::SimConnection(QTcpSocket *socket, RequestTaker taker, const SimLog &log, QObject *parent)
    : QObject(parent), client(socket), takeRequest(std::move(taker)), log(log), sendTimer(new QTimer(this))
{
    clock.start();
    client->setParent(this);
    sendTimer->setSingleShot(true);
    sendTimer->setTimerType(Qt::PreciseTimer);
    connect(sendTimer, &QTimer::timeout, this, &SimConnection::flushDue);
    connect(client, &QTcpSocket::readyRead, this, &SimConnection::readRequests);
    connect(client, &QTcpSocket::disconnected, this, &SimConnection::dropClient);
    log.note(QStringLiteral("connection from %1:%2").arg(client->peerAddress().toString()).arg(client->peerPort()));
}

SimConnection::~SimConnection()
{
    // The socket goes with this object and may still report its end; nobody listens any more.
    disconnect(client, nullptr, this, nullptr);
}

void SimConnection::setCloseAfterFrames(int frames)
{
    if (frames == closeAfterFrames)
        return;
    closeAfterFrames = frames;
    framesTaken = 0;
}

void SimConnection::send(const QByteArray &bytes)
{
    if (!closing)
        enqueue({{bytes, 0}});
}

void SimConnection::abort()
{
    queue.clear();
    sendTimer->stop();
    closing = true;
    client->abort();
    dropClient();
}

void SimConnection::readRequests()
{
    const QByteArray bytes = client->readAll();
    // Once the unit has decided to close, what the client still says is not heard.
    if (closing)
        return;
    buffer.append(bytes);
    while (!closing) {
        std::optional<SimExchange> exchange = takeRequest(buffer);
        if (!exchange)
            break;
        enqueue(exchange->writes);
        if (exchange->isFrame && ++framesTaken == closeAfterFrames) {
            // The answer to this frame still goes out first.
            enqueueClose();
            buffer.clear();
        }
    }
}

void SimConnection::enqueue(const std::vector<SimWrite> &writes)
{
    qint64 at = clock.elapsed();
    for (const SimWrite &w : writes) {
        if (queue.size() >= maxQueuedWrites) {
            log.note(QStringLiteral("write queue full, %1 bytes dropped").arg(w.bytes.size()));
            continue;
        }
        at = std::max(at + w.delayMs, lastDueMs);
        queue.push_back({at, w.bytes, false});
        lastDueMs = at;
    }
    flushDue();
}

void SimConnection::enqueueClose()
{
    closing = true;
    lastDueMs = std::max(lastDueMs, clock.elapsed());
    queue.push_back({lastDueMs, QByteArray(), true});
    flushDue();
}

void SimConnection::flushDue()
{
    if (gone) {
        queue.clear();
        return;
    }
    const qint64 now = clock.elapsed();
    while (!queue.empty() && queue.front().dueMs <= now) {
        const Pending next = queue.front();
        queue.pop_front();
        if (next.closeAfter) {
            log.note(QStringLiteral("closing the connection after %1 frames").arg(framesTaken));
            queue.clear();
            // Whatever was written still goes out before the close.
            client->disconnectFromHost();
            return;
        }
        client->write(next.bytes);
        // On its way now, not at the next turn of the event loop: the log
        // line is true even if the process dies right after it.
        client->flush();
        log.sent(next.bytes);
    }
    if (!queue.empty())
        sendTimer->start(static_cast<int>(queue.front().dueMs - now));
}

void SimConnection::dropClient()
{
    if (gone)
        return;
    gone = true;
    queue.clear();
    sendTimer->stop();
    closing = true;
    log.note(QStringLiteral("connection closed"));
    emit closed();
    deleteLater();
}
