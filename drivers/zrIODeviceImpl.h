#ifndef ZRIODEVICEIMPL_H
#define ZRIODEVICEIMPL_H

#include "drivers/zrIODevice.h"

// Binding and addressing; every frame the interface delivers goes to pMsgReceived.
class zrIODeviceImpl : public zrIODevice
{
    Q_OBJECT
public:
    explicit zrIODeviceImpl(QObject *parent = nullptr);

    zrIOInterface *iOInterface() const override;
    // A null interface is ignored. Binding connects the interface's frames to
    // this device and starts the connection if it is not ready yet.
    void setIOInterface(zrIOInterface *iOInterface) override;
    quint8 devAddress() const override;
    void setDevAddress(const quint8 &address) override;

public slots:
    void sendMsg(quint8 command, quint8 dataLength, quint8 *data) override;
    void msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

protected:
    // The bound interface lost its connection; nothing outstanding will be answered.
    virtual void pConnectionLost() {}

    // The answer handler: true when the frame was fully handled at that level.
    // data is valid only during the call.
    virtual bool pMsgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;

private:
    zrIOInterface *interface = nullptr;
    quint8 address = 0;
};

#endif // ZRIODEVICEIMPL_H
