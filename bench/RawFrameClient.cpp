/*
 * Talks to a server over a plain blocking IPv4 socket, one request and one answer frame at a time.
 * connectTo() must succeed before exchange() can work, and the descriptor is -1 whenever there is
 * no connection.
 */
#include "RawFrameClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

RawFrameClient::~RawFrameClient()
{
    close();
}

bool RawFrameClient::connectTo(const QHostAddress &address, quint16 port)
{
    close();
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    // Addresses with no IPv4 form are refused before a socket is made.
    if (!isIpv4)
        return false;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(ipv4);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        close();
        return false;
    }
    return true;
}

void RawFrameClient::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int RawFrameClient::exchange(const quint8 *request, int requestSize)
{
    if (fd < 0)
        return -1;
    int sent = 0;
    while (sent < requestSize) {
        // send() may take only part of the request, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error return, where SIGPIPE would end the process.
        const ssize_t n = ::send(fd, request + sent, static_cast<size_t>(requestSize - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        sent += static_cast<int>(n);
    }

    // Ask for a whole frame's room: the answer normally comes in one read.
    int received = 0;
    // The frame's length is unknown until its header is in, so the loop first aims at 3 bytes. The
    // third byte then gives the payload size: 10 makes 13 bytes wanted, and 255 makes 258, exactly
    // the buffer's size.
    int wanted = headerSize;
    while (received < wanted) {
        const ssize_t n = ::recv(fd, answer + received, static_cast<size_t>(maxFrameSize - received), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the peer closed the connection in mid-frame.
        if (n <= 0)
            return -1;
        received += static_cast<int>(n);
        if (received >= headerSize)
            wanted = headerSize + answer[2];
    }
    return wanted;
}
