#ifndef UNITCONNECTION_H
#define UNITCONNECTION_H

#include "modulelist/ModuleListParser.h"
#include "transport/zrTcpSocketIOInterface.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QVector>

// The connection to one control unit: its transport, its module list and
// the drivers bound to it, all owned by this object.
class UnitConnection : public QObject
{
    Q_OBJECT
public:
    UnitConnection(const QHostAddress &host, quint16 port, QObject *parent = nullptr);

    // Asks for the module list and waits the list wait (zrUnitService).
    // False with a message when the unit cannot be reached or sends nothing.
    bool readModuleList(QString &error);
    QVector<ModuleListParser::Entry> modules() const { return entries; }

    // A driver for the module listed with this number, bound to the
    // transport and owned here. It talks to the number's bus address, as
    // the panel does.
    template <class Driver>
    Driver *bind(int number)
    {
        auto *driver = new Driver(this);
        driver->setDevAddress(ModuleListParser::busAddress(number));
        driver->setIOInterface(tcp);
        return driver;
    }

    // "127.0.0.1:9876", for messages.
    QString unitText() const;

private:
    QHostAddress hostAddress;
    quint16 hostPort;
    zrTcpSocketIOInterface *tcp;
    QVector<ModuleListParser::Entry> entries;
};

#endif // UNITCONNECTION_H
