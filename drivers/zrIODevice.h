#ifndef ZRIODEVICE_H
#define ZRIODEVICE_H

#include <QObject>
#include <QString>

class zrIOInterface;

// One module on the control unit's bus, reached through a message interface
// under its one-byte bus address.
class zrIODevice : public QObject
{
    Q_OBJECT
public:
    explicit zrIODevice(QObject *parent = nullptr) : QObject(parent) {}

    virtual zrIOInterface *iOInterface() const = 0;
    virtual void setIOInterface(zrIOInterface *iOInterface) = 0;
    virtual quint8 devAddress() const = 0;
    virtual void setDevAddress(const quint8 &address) = 0;

public slots:
    virtual void sendMsg(quint8 command, quint8 dataLength, quint8 *data) = 0;
    virtual void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

signals:
    void errorInformation(QString text);
};

#endif // ZRIODEVICE_H
