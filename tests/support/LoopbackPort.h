#ifndef LOOPBACKPORT_H
#define LOOPBACKPORT_H

#include <QHostAddress>
#include <QTcpServer>

// A loopback port that nobody listens on (it was free a moment ago), for a
// connection that is refused; 0 when no port could be had.
inline quint16 refusingLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

#endif // LOOPBACKPORT_H
