#ifndef RAWFRAMECLIENT_H
#define RAWFRAMECLIENT_H

#include <QHostAddress>
#include <QtGlobal>

// The least a client can do for one exchange: a blocking POSIX socket with
// TCP_NODELAY, one write of the request and reads until one whole answer
// frame is in. The floor against which the panel's stack is measured.
class RawFrameClient
{
public:
    static constexpr int headerSize = 3;
    static constexpr int maxFrameSize = headerSize + 255;

    RawFrameClient() = default;
    ~RawFrameClient();
    RawFrameClient(const RawFrameClient &) = delete;
    RawFrameClient &operator=(const RawFrameClient &) = delete;

    bool connectTo(const QHostAddress &address, quint16 port);
    void close();

    // Sends the request and returns the size of the answer frame (header
    // included), or -1 when the connection failed or closed.
    int exchange(const quint8 *request, int requestSize);

private:
    int fd = -1;
    quint8 answer[maxFrameSize] = {};
};

#endif // RAWFRAMECLIENT_H
