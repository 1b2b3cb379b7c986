#include "SimConnection.h"

#include "SimLog.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

// Past this many waiting writes the connection stops taking requests too:
// many small answers weigh more than their bytes.
constexpr std::size_t maxQueuedWrites = 4096;
// Requests are taken from the socket this many bytes at a time, and the
// socket holds at most maxUnreadInput of them; the rest stays with the
// network while the connection is paused.
constexpr qint64 readChunkSize = 1024;
constexpr qint64 maxUnreadInput = 64 * 1024;

} // namespace

SimConnection::SimConnection(QTcpSocket *socket, RequestTaker taker, const SimLog &log, QObject *parent)
    : QObject(parent), client(socket), takeRequest(std::move(taker)), log(log), sendTimer(new QTimer(this))
{
    clock.start();
    client->setParent(this);
    sendTimer->setSingleShot(true);
    sendTimer->setTimerType(Qt::PreciseTimer);
    connect(sendTimer, &QTimer::timeout, this, &SimConnection::flushDue);
    client->setReadBufferSize(maxUnreadInput);
    connect(client, &QTcpSocket::readyRead, this, &SimConnection::readRequests);
    // Queued: bytesWritten can come from inside a write, in the middle of
    // taking requests or of flushing the queue.
    connect(client, &QTcpSocket::bytesWritten, this, &SimConnection::resumeReading, Qt::QueuedConnection);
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
    if (closing)
        return;
    // Unasked bytes wait for nobody; a client that does not read misses them.
    if (outputFull()) {
        log.note(QStringLiteral("client not reading, %1 unasked bytes left out").arg(bytes.size()));
        return;
    }
    enqueue({{bytes, 0}});
}

void SimConnection::abort()
{
    clearQueue();
    sendTimer->stop();
    closing = true;
    client->abort();
    dropClient();
}

void SimConnection::clearQueue()
{
    queue.clear();
    queuedBytes = 0;
}

qint64 SimConnection::pendingOutput() const
{
    return queuedBytes + client->bytesToWrite();
}

bool SimConnection::outputFull() const
{
    return pendingOutput() >= maxPendingOutput || queue.size() >= maxQueuedWrites;
}

void SimConnection::readRequests()
{
    while (!closing) {
        if (outputFull()) {
            if (!paused)
                log.note(QStringLiteral("client not reading, %1 bytes wait for it").arg(pendingOutput()));
            paused = true;
            break;
        }
        paused = false;
        std::optional<SimExchange> exchange = takeRequest(buffer);
        if (!exchange) {
            if (client->bytesAvailable() <= 0)
                break;
            buffer.append(client->read(readChunkSize));
            continue;
        }
        enqueue(exchange->writes);
        if (exchange->isFrame && ++framesTaken == closeAfterFrames) {
            // The answer to this frame still goes out first.
            enqueueClose();
            buffer.clear();
        }
    }
    // Once the unit has decided to close, what the client still says is not heard.
    if (closing)
        client->readAll();
}

void SimConnection::resumeReading()
{
    if (paused && !outputFull())
        readRequests();
}

void SimConnection::enqueue(const std::vector<SimWrite> &writes)
{
    qint64 at = clock.elapsed();
    for (const SimWrite &w : writes) {
        at = std::max(at + w.delayMs, lastDueMs);
        queue.push_back({at, w.bytes, false});
        queuedBytes += w.bytes.size();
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
        clearQueue();
        return;
    }
    const qint64 now = clock.elapsed();
    while (!queue.empty() && queue.front().dueMs <= now) {
        const Pending next = queue.front();
        queue.pop_front();
        queuedBytes -= next.bytes.size();
        if (next.closeAfter) {
            log.note(QStringLiteral("closing the connection after %1 frames").arg(framesTaken));
            clearQueue();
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
    clearQueue();
    sendTimer->stop();
    closing = true;
    log.note(QStringLiteral("connection closed"));
    emit closed();
    deleteLater();
}
