#ifndef ZRIOINTERFACE_H
#define ZRIOINTERFACE_H

#include <QObject>

// The message interface that addressed devices see: make the connection ready,
// send one frame, and hear about every frame that arrives.
class zrIOInterface : public QObject
{
    Q_OBJECT
public:
    explicit zrIOInterface(QObject *parent = nullptr) : QObject(parent) {}

public slots:
    virtual bool initialize() = 0;
    virtual bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

signals:
    // data is valid only while the signal is being delivered.
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data);
    // The connection failed or closed: nothing sent so far will be answered.
    void connectionLost();
};

#endif // ZRIOINTERFACE_H
