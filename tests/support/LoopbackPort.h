#ifndef LOOPBACKPORT_H
#define LOOPBACKPORT_H

#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port that was free a moment ago, for a server started later
// (a Tango server); 0 when no port could be had.
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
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
