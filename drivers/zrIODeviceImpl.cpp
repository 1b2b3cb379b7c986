/*
 * Ties a device to one message interface: requests go out under the device's address, while
 * incoming frames and a lost connection reach the virtual handlers.
 */
#include "zrIODeviceImpl.h"

#include "transport/zrIOInterface.h"

zrIODeviceImpl::zrIODeviceImpl(QObject *parent) : zrIODevice(parent) {}

zrIOInterface *zrIODeviceImpl::iOInterface() const
{
    return interface;
}

void zrIODeviceImpl::setIOInterface(zrIOInterface *iOInterface)
{
    if (!iOInterface)
        return;
    // Bound twice or to another transport: frames must still arrive once, from one transport.
    if (interface && interface != iOInterface)
        disconnect(interface, nullptr, this, nullptr);
    interface = iOInterface;
    connect(interface, &zrIOInterface::msgReceived, this, &zrIODeviceImpl::msgReceived, Qt::UniqueConnection);
    connect(interface, &zrIOInterface::connectionLost, this, &zrIODeviceImpl::pConnectionLost,
            Qt::UniqueConnection);
    // Comes after the connects, so signals emitted during start-up already reach this device.
    interface->initialize();
}

quint8 zrIODeviceImpl::devAddress() const
{
    return address;
}

void zrIODeviceImpl::setDevAddress(const quint8 &address)
{
    this->address = address;
}

void zrIODeviceImpl::sendMsg(quint8 command, quint8 dataLength, quint8 *data)
{
    // Before an interface is bound, the request is dropped without any sign to the caller.
    if (interface)
        interface->sendMsg(address, command, dataLength, data);
}

void zrIODeviceImpl::msgReceived(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    // No address filter here: the handler must tell its own frames from foreign ones.
    pMsgReceived(address, command, dataLength, data);
}
