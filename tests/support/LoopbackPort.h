#ifndef LOOPBACKPORT_H
#define LOOPBACKPORT_H

#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port that was free a moment ago, for a server started later
// (a Tango server); 0 when no port could be had. It is drawn below the
// system's ephemeral range, so that no connection made meanwhile is handed
// it as its local port, as a port the system chose itself could be.
inline quint16 freeLoopbackPort()
{
    constexpr int lowestPort = 10000;
    constexpr int attempts = 50;
    int ephemeralLow = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> bounds = range.readAll().simplified().split(' ');
        bool ok = false;
        const int low = bounds.value(0).toInt(&ok);
        if (ok && low > lowestPort + attempts)
            ephemeralLow = low;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(lowestPort, ephemeralLow));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

// A loopback port that refuses every connection for as long as this lives.
// The socket is bound but never listens, so the kernel answers each attempt
// with a reset. A port that was merely free a moment ago is no good: another
// test running at the same time may be handed it and answer. Without
// SO_REUSEADDR nobody else can bind it meanwhile. port is 0 when no socket
// could be had.
class RefusingPort
{
public:
    RefusingPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    quint16 port = 0;

private:
    int fd = -1;
};

#endif // LOOPBACKPORT_H
