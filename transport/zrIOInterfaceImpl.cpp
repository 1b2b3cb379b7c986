/*
 * Passes each public call straight to its protected hook and returns the hook's result unchanged.
 */
#include "zrIOInterfaceImpl.h"

zrIOInterfaceImpl::zrIOInterfaceImpl(QObject *parent) : zrIOInterface(parent) {}

bool zrIOInterfaceImpl::initialize()
{
    return pInitialize();
}

bool zrIOInterfaceImpl::sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data)
{
    return pSendMsg(address, command, dataLength, data);
}
