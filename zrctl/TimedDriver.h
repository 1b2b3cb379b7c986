#ifndef TIMEDDRIVER_H
#define TIMEDDRIVER_H

#include <QDateTime>

// A module driver that notes when its last request went out. A request may
// wait inside the driver for the late answer of an earlier one before it is
// sent, so only the moment it leaves tells the time of a reading's request.
template <class Driver>
class TimedDriver : public Driver
{
public:
    using Driver::Driver;

    void sendMsg(quint8 command, quint8 dataLength, quint8 *data) override
    {
        Driver::sendMsg(command, dataLength, data);
        sent = QDateTime::currentDateTimeUtc();
    }

    // Null before the first request.
    QDateTime lastRequestSent() const { return sent; }

private:
    QDateTime sent;
};

#endif // TIMEDDRIVER_H
