#ifndef ZRIOINTERFACEIMPL_H
#define ZRIOINTERFACEIMPL_H

#include "transport/zrIOInterface.h"

// Forwards the public operations to the protected hooks an implementation provides.
class zrIOInterfaceImpl : public zrIOInterface
{
    Q_OBJECT
public:
    explicit zrIOInterfaceImpl(QObject *parent = nullptr);

public slots:
    bool initialize() override;
    bool sendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) override;

protected:
    virtual bool pInitialize() = 0;
    virtual bool pSendMsg(quint8 address, quint8 command, quint8 dataLength, quint8 *data) = 0;
};

#endif // ZRIOINTERFACEIMPL_H
