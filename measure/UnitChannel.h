#ifndef UNITCHANNEL_H
#define UNITCHANNEL_H

#include <QObject>
#include <QString>

#include <functional>

class zrIOInterface;

// What a unit link needs of its connection: the frames (a message
// interface), the module list query in two halves, and the receive buffer.
// TcpUnitChannel is the one for a real unit; tests give one in memory.
class UnitChannel
{
public:
    virtual ~UnitChannel() = default;

    // The frames to and from the modules; owned by the channel.
    virtual zrIOInterface *io() = 0;
    // Sends the module list query; false when the connection cannot be started.
    virtual bool beginModuleList() = 0;
    // What arrived since beginModuleList.
    virtual QString endModuleList() = 0;
    // The connection is up, or still being made.
    virtual bool isReachable() const = 0;
    // Closes the connection; the next query starts a new one.
    virtual void drop() = 0;
    // No request is in flight: bytes left of an unfinished frame can go.
    virtual void discardReceived() {}
    // "127.0.0.1:9876", for messages.
    virtual QString unitText() const = 0;
    // Calls then, with context, each time the frames of one arrival have all
    // been delivered; false when this channel cannot tell (the link then
    // completes its replies from the event loop).
    virtual bool notifyDeliveries(QObject *context, std::function<void()> then)
    {
        Q_UNUSED(context)
        Q_UNUSED(then)
        return false;
    }
};

#endif // UNITCHANNEL_H
