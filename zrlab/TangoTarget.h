#ifndef TANGOTARGET_H
#define TANGOTARGET_H

#include "modulelist/ModuleKind.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// Where zrtango's devices are: the Tango host ("host:port", the database's
// or, without one, the server's own) and the family, the middle part of the
// device names. The functions only read text: no Tango call is made here.
struct TangoTarget
{
    QString tangoHost;
    QString family;
    bool database = true;

    // tango://HOST:PORT/zr/FAMILY[/DEVICE][#dbase=no]; without #dbase=no the
    // database at HOST:PORT names the devices.
    static std::optional<TangoTarget> parseUrl(const QString &url, QString &error);
    // zrlab --tango FAMILY, with the database TANGO_HOST names.
    static std::optional<TangoTarget> ofFamily(const QString &family, const QString &tangoHostEnv, QString &error);
    // The full name a client gives a device: member "unit", "sspd3".
    static QString deviceUrl(const TangoTarget &target, const QString &member);
    // tango://HOST:PORT/zr/FAMILY, as the unit is shown.
    static QString familyUrl(const TangoTarget &target);
    // The family's module devices among the server's, by address.
    static QMap<quint8, QPair<ModuleKind, QString>> moduleDevices(const QStringList &devices, const QString &family);
};

#endif // TANGOTARGET_H
