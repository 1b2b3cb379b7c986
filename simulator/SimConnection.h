#ifndef SIMCONNECTION_H
#define SIMCONNECTION_H

#include "SimExchange.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>

class QTcpSocket;
class QTimer;
class SimLog;

// One client of the simulated unit: its own receive buffer and its own queue
// of writes. Writes leave in the order they were queued, each no earlier than
// its due time, so a delayed answer holds back everything queued after it and
// the stream stays in request order.
//
// A client that sends requests but does not read the answers costs the unit
// at most maxPendingOutput bytes of waiting answers, plus the answer to the
// request that crossed the limit: past it the connection takes no further
// requests from that client until it has read, and they wait in the
// network's buffers, where TCP flow control stops the client.
class SimConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 maxPendingOutput = 256 * 1024;

    // Takes one complete request from the front of the buffer and returns its
    // answer; nothing while the buffer holds no complete request.
    using RequestTaker = std::function<std::optional<SimExchange>(QByteArray &buffer)>;

    // Takes over the socket (it becomes the connection's child).
    SimConnection(QTcpSocket *socket, RequestTaker taker, const SimLog &log, QObject *parent = nullptr);
    ~SimConnection() override;

    QTcpSocket *socket() const { return client; }

    // The connection closes once this many frames have come in on it
    // (counted from when this was set), after the answer to the last of
    // them has gone out; 0 or less: never.
    void setCloseAfterFrames(int frames);

    // Unasked bytes, written in order behind whatever is queued.
    void send(const QByteArray &bytes);

    // Drops the connection at once, queued writes included.
    void abort();

    // Bytes queued or in the socket's buffer, not yet handed to the network.
    qint64 pendingOutput() const;

signals:
    // The client is gone; the connection deletes itself later.
    void closed();

private:
    struct Pending
    {
        qint64 dueMs;
        QByteArray bytes;
        bool closeAfter;
    };

    void readRequests();
    void resumeReading();
    bool outputFull() const;
    void enqueue(const std::vector<SimWrite> &writes);
    void enqueueClose();
    void clearQueue();
    void flushDue();
    void dropClient();

    QTcpSocket *client;
    RequestTaker takeRequest;
    const SimLog &log;
    QByteArray buffer;
    std::deque<Pending> queue;
    qint64 queuedBytes = 0;
    QTimer *sendTimer;
    QElapsedTimer clock;
    qint64 lastDueMs = 0;
    int framesTaken = 0;
    int closeAfterFrames = 0;
    bool closing = false;
    bool gone = false;
    // Requests wait in the socket until the client reads its answers.
    bool paused = false;
};

#endif // SIMCONNECTION_H
