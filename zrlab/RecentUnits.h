#ifndef RECENTUNITS_H
#define RECENTUNITS_H

#include <QString>
#include <QStringList>

// The units connected to lately, newest first, as "address:port" texts, in
// the program's settings.
namespace RecentUnits {

constexpr int kept = 8;

QStringList list();
// Puts the unit first, once.
void remember(const QString &address, quint16 port);
// Splits "192.168.10.1:9876"; false when the text is not of that form.
bool split(const QString &entry, QString &address, quint16 &port);

} // namespace RecentUnits

#endif // RECENTUNITS_H
